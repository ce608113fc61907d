// A host that pushes coded packets, frames or a container's bytes, as the public interface alone lets it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "jobs/support/job.h"

namespace jobs {
namespace {

using testing::HasSubstr;

/// The packets of a file's first stream as a job gives them to a host.
std::vector<Packet> packets_of(const std::string& path, Ref<StreamInfo> copy = audio_of(StreamType::Unknown)) {
    Job source(file_socket(path), host_socket({copy}));
    EXPECT_TRUE(source->open()) << source.outcome();
    return source.pull_all();
}

Ref<MediaSample> sample_of(const Packet& packet) {
    Ref<MediaSample> sample = jobs::sample_of(packet.bytes, packet.start_time);
    sample->setEndTime(packet.end_time);
    return sample;
}

Socket vorbis_input(int bitrate = 0) {
    const Ref<AudioStreamInfo> vorbis = audio_of(StreamType::Vorbis);
    vorbis->setSampleRate(48000);
    vorbis->setChannels(2);
    vorbis->setBitrate(bitrate);
    return host_socket({vorbis}, StreamType::Vorbis);
}

/// A host's input that describes a file's first stream as the probe does.
Socket described_input(const std::string& path) {
    const auto probe = adopt(crv_create_media_info());
    probe->setInputFile(toUtf16(path).c_str());
    EXPECT_TRUE(probe->open()) << path;
    return host_socket({adopt(probe->streams()->at(0)->clone())});
}

/// Pushes the packets into a file of the path's container, with their start times or, untimed, without.
void push_into_file(const Socket& input, const std::string& path, const std::vector<Packet>& packets, bool timed) {
    Job job(input, file_socket(path, {audio_of(StreamType::Unknown)}));
    ASSERT_TRUE(job->open()) << job.outcome();
    for (const Packet& packet : packets) {
        const Ref<MediaSample> sample = jobs::sample_of(packet.bytes, timed ? packet.start_time : kNoTime);
        ASSERT_TRUE(job->push(0, sample.get())) << job.outcome();
    }
    ASSERT_TRUE(job->flush()) << job.outcome();
    job->close();
}

double duration_of(const std::string& path) {
    return std::stod(ffprobe("-show_entries format=duration -of default=nw=1:nk=1 " + path));
}

// A Vorbis stream's three headers take no time, and its first packet lasts none: it only primes the overlap of the
// next. So the first two sound packets start where the stream does, and the headers before them have no time or that
// same time. A host that pushes them as a job gives them out is followed, whatever bit rate its pin states.
TEST(PushedJobs, CodedSoundMayRepeatTheTimeOfAPacketThatLastsNoTime) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=48000:d=2 -ac 2 -c:a libvorbis " + dir / "in.ogg");
    const std::vector<Packet> packets = packets_of(dir / "in.ogg");
    ASSERT_GT(packets.size(), 5u);
    ASSERT_EQ(packets[3].start_time, 0);
    ASSERT_EQ(packets[3].end_time, 0);
    ASSERT_EQ(packets[4].start_time, 0);

    for (const int bitrate : {0, 128000}) {
        for (const bool timed_headers : {false, true}) {
            for (const std::string name : {"out.ogg", "out.webm"}) {
                SCOPED_TRACE(name + " at " + std::to_string(bitrate) + (timed_headers ? ", headers at 0" : ""));
                const std::string out = dir / (std::to_string(bitrate) + (timed_headers ? "-timed-" : "-") + name);
                Job job(vorbis_input(bitrate), file_socket(out, {audio_of(StreamType::Unknown)}));
                ASSERT_TRUE(job->open()) << job.outcome();
                for (size_t index = 0; index < packets.size(); ++index) {
                    const Ref<MediaSample> sample = sample_of(packets[index]);
                    if (timed_headers && index < 3) sample->setStartTime(0);
                    ASSERT_TRUE(job->push(0, sample.get())) << index << ": " << job.outcome();
                }
                ASSERT_TRUE(job->flush()) << job.outcome();
                job->close();
                EXPECT_NEAR(duration_of(out), 2, 0.002);
            }
        }
    }

    // What may not repeat or go back still can't: sound that goes back, a packet that said how long it lasts, by its
    // end time or by the samples that its frame header tells, and PCM, whose every sample lasts.
    ffmpeg("-f lavfi -i sine=d=1 " + dir / "in.aac");
    ffmpeg("-f lavfi -i sine=d=1 " + dir / "in.mp3");
    ffmpeg("-f lavfi -i sine=d=1 " + dir / "in.m4a");
    const std::vector<Packet> adts = packets_of(dir / "in.aac"), mp3 = packets_of(dir / "in.mp3"),
                              units = packets_of(dir / "in.m4a");
    const Packet& lasting = packets[4];
    const struct {
        Socket input;
        std::vector<Packet> accepted;
        Packet unaccepted;
        std::string refusal;
    } refusals[] = {
        {vorbis_input(), {packets[3], lasting}, {packets[5].bytes, 0}, "0 s of a sample pushed to input #0 does not"},
        {vorbis_input(), {{packets[5].bytes, 0.5}}, {packets[6].bytes, 0.25}, "0.25 s of a sample pushed to input #0"},
        {host_socket({pcm(8000, 1)}), {{Bytes(16), 0}}, {Bytes(16), 0}, "0 s of a sample pushed to input #0 does not"},
        {described_input(dir / "in.aac"), {{adts[0].bytes, 1}}, {adts[1].bytes, 1}, "1 s of a sample pushed to input"},
        {described_input(dir / "in.mp3"), {{mp3[0].bytes, 2}}, {mp3[1].bytes, 2}, "2 s of a sample pushed to input"},
        {described_input(dir / "in.m4a"),
         {{units[0].bytes, 3}},
         {units[1].bytes, 3},
         "3 s of a sample pushed to input"},
    };
    for (const auto& [input, accepted, unaccepted, refusal] : refusals) {
        SCOPED_TRACE(refusal);
        Job job(input, host_socket({audio_of(StreamType::Unknown)}));
        ASSERT_TRUE(job->open()) << job.outcome();
        for (const Packet& packet : accepted) {
            ASSERT_TRUE(job->push(0, sample_of(packet).get())) << job.outcome();
            job.pull_all();
        }
        EXPECT_FALSE(job->push(0, sample_of(unaccepted).get()));
        EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidParams), {refusal}));
    }
}

// Packets without times follow each other by the samples that their frame headers tell. The pin's bit rate is only
// an average, by which a copy's sound would end elsewhere than the same packets with their times. An ADTS header
// tells the rate of the core, which is half the pin's where HE-AAC's SBR is signalled only within the sound.
TEST(PushedJobs, UntimedCodedSoundFollowsTheSamplesOfItsFrames) {
    const TempDir dir;
    for (const auto& [name, sound, pin_rate] : {std::tuple{"in.mp3", "", 0},
                                                {"in.mp2", "", 0},
                                                {"in.aac", "", 0},
                                                {"in.ac3", "", 0},
                                                {"he.aac", "-ar 24000 ", 48000}}) {
        SCOPED_TRACE(name);
        ffmpeg("-f lavfi -i sine=d=2 " + std::string(sound) + dir / name);
        const std::vector<Packet> packets = packets_of(dir / name);
        std::vector<std::string> spans;
        for (const bool timed : {true, false}) {
            const std::string out = dir / (std::string(name) + (timed ? ".timed.mp4" : ".mp4"));
            const Socket input = described_input(dir / name);
            if (pin_rate > 0)
                dynamic_cast<AudioStreamInfo*>(input->pins()->at(0)->streamInfo())->setSampleRate(pin_rate);
            ASSERT_NO_FATAL_FAILURE(push_into_file(input, out, packets, timed));
            spans.push_back(ffprobe("-show_entries stream=start_time,duration -of csv=p=0 " + out));
        }
        EXPECT_EQ(spans[1], spans[0]);
        EXPECT_NEAR(std::stod(spans[1].substr(spans[1].find(',') + 1)), 2, 0.05);
    }
}

// A Vorbis packet tells no samples of its own: it lasts by the block sizes of its mode and of the packet before, which
// the stream's headers tell (Vorbis I, 4.3.8). Untimed packets follow by them, whatever rates the pin states; by a
// pin's bit rate, two seconds came out as 0.39 s.
TEST(PushedJobs, UntimedVorbisFollowsTheBlocksOfItsPackets) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=48000:d=2 -ac 2 -c:a libvorbis " + dir / "in.ogg");
    const std::vector<Packet> packets = packets_of(dir / "in.ogg");
    for (const std::string container : {".ogg", ".webm"}) {
        std::vector<std::string> times;
        for (const auto& [timed, sample_rate, bitrate] :
             {std::tuple{true, 48000, 128000}, {false, 48000, 128000}, {false, 48000, 0}, {false, 0, 0}}) {
            const std::string name =
                std::to_string(timed) + "-" + std::to_string(sample_rate) + "-" + std::to_string(bitrate) + container;
            SCOPED_TRACE(name);
            const Socket input = vorbis_input(bitrate);
            dynamic_cast<AudioStreamInfo*>(input->pins()->at(0)->streamInfo())->setSampleRate(sample_rate);
            ASSERT_NO_FATAL_FAILURE(push_into_file(input, dir / name, packets, timed));
            times.push_back(ffprobe("-show_entries packet=pts_time -of csv=p=0 " + dir / name));
            EXPECT_NEAR(duration_of(dir / name), 2, 0.025);
            EXPECT_EQ(times.back(), times.front());
        }
    }
}

// A copy into a container needs times. Untimed coded sound follows by the samples that its frame headers tell, also
// where the pin states no rate, and otherwise by its pin's bit rate. Where the pin states none, nothing could place the
// samples: the job is refused, rather than write every sample at one time. Samples that follow a timed one are placed
// from it.
TEST(PushedJobs, UntimedSoundIsPlacedByItsFramesOrItsPinOrRefused) {
    const TempDir dir;
    for (const char* name : {"in.m4a", "in.aac", "in.mp3", "in.ac3"}) ffmpeg("-f lavfi -i sine=d=2 " + dir / name);
    const struct {
        const char* name;
        bool keeps_rates, first_timed, fails;
    } cases[] = {
        {"in.m4a", false, false, true},  {"in.m4a", false, true, false},  {"in.m4a", true, false, false},
        {"in.aac", false, false, false}, {"in.mp3", false, false, false}, {"in.ac3", false, false, false},
    };
    for (const auto& [name, keeps_rates, first_timed, fails] : cases) {
        SCOPED_TRACE(std::string(name) + (keeps_rates ? " with" : " without") + " rates" +
                     (first_timed ? ", the first timed" : ""));
        const std::vector<Packet> units = packets_of(dir / name);
        const std::string out =
            dir / (std::string(name) + std::to_string(keeps_rates) + std::to_string(first_timed) + ".mp4");
        const Socket input = described_input(dir / name);
        if (!keeps_rates) {
            auto* sound = dynamic_cast<AudioStreamInfo*>(input->pins()->at(0)->streamInfo());
            sound->setBitrate(0);
            if (std::string_view(name) != "in.m4a") sound->setSampleRate(0);
        }
        Job job(input, file_socket(out, {audio_of(StreamType::Unknown)}));
        ASSERT_TRUE(job->open()) << job.outcome();
        bool pushed = true;
        for (size_t index = 0; index < units.size() && pushed; ++index)
            pushed = job->push(0, jobs::sample_of(units[index].bytes, first_timed && index == 0 ? 0 : kNoTime).get());
        if (fails) {
            EXPECT_FALSE(pushed);
            EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidParams),
                                {"Nothing tells how long a sample pushed to input #0 lasts"}));
            continue;
        }
        ASSERT_TRUE(pushed) << job.outcome();
        ASSERT_TRUE(job->flush()) << job.outcome();
        job->close();
        EXPECT_NEAR(duration_of(out), 2, 0.15);
    }
}

// Sound that the host's times leave out is silence in the output, as the sound that a recording lost, so that what
// follows keeps its time: a WAV file has no times, and an encoder counts samples. A pulled output gives the silence
// first, and the host's sample that found the output full then comes again.
TEST(PushedJobs, AGapInPushedSoundBecomesSilence) {
    const TempDir dir;
    constexpr int kRate = 8000, kPiece = kRate / 100;
    std::vector<Packet> pushed;
    Bytes expected;
    for (int index = 0; index < 100; ++index) {
        Bytes piece(2 * kPiece);
        for (size_t at = 0; at < piece.size(); ++at) piece[at] = static_cast<uint8_t>(at * 13 + index);
        const bool lost = index >= 50 && index < 75;
        if (!lost) pushed.push_back({piece, index / 100.0});
        expected.insert(expected.end(), piece.begin(), piece.end());
        if (lost) std::fill(expected.end() - piece.size(), expected.end(), 0);
    }

    const Bytes pulled = joined(Job(host_socket({pcm(kRate, 1)}), host_socket({pcm(kRate, 1)})).push_and_pull(pushed));
    EXPECT_EQ(pulled, expected);
    for (const auto& [name, type] : {std::pair{"out.wav", StreamType::Lpcm}, {"out.m4a", StreamType::Aac}}) {
        SCOPED_TRACE(name);
        const std::string out = dir / name;
        Job job(host_socket({pcm(kRate, 1)}), file_socket(out, {audio_of(type)}));
        ASSERT_TRUE(job->open()) << job.outcome();
        for (const Packet& packet : pushed) ASSERT_TRUE(job->push(0, sample_of(packet).get())) << job.outcome();
        ASSERT_TRUE(job->flush()) << job.outcome();
        job->close();
        EXPECT_EQ(duration_of(out), 1);
        if (type == StreamType::Lpcm) {
            const std::vector<int16_t> decoded = ffmpeg_decode_audio(out);
            EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), reinterpret_cast<const int16_t*>(expected.data()),
                                   reinterpret_cast<const int16_t*>(expected.data() + expected.size())));
        }
    }
}

// Coded packets that the host's times leave out, as a stream that lost packets, leave a gap that the decoded sound
// keeps as silence: the sound after it has the time of the packet that it came from, and a WAV file lasts as long as
// the whole stream.
TEST(PushedJobs, DecodedSoundAfterLostPacketsKeepsItsTime) {
    const TempDir dir;
    for (const std::string name : {"in.aac", "in.mp3", "in.mp2", "in.ac3"}) {
        SCOPED_TRACE(name);
        ffmpeg("-f lavfi -i sine=r=48000:d=2 -ac 2 " + dir / name);
        std::vector<Packet> packets = packets_of(dir / name);
        ASSERT_GT(packets.size(), 40u);
        const double whole = packets.back().end_time - packets.front().start_time;
        ASSERT_GT(whole, 2);
        packets.erase(packets.begin() + 20, packets.begin() + 30);

        const std::string out = dir / (name + ".wav");
        Job job(described_input(dir / name), file_socket(out, {audio_of(StreamType::Lpcm)}));
        ASSERT_TRUE(job->open()) << job.outcome();
        for (const Packet& packet : packets) ASSERT_TRUE(job->push(0, sample_of(packet).get())) << job.outcome();
        ASSERT_TRUE(job->flush()) << job.outcome();
        job->close();
        EXPECT_NEAR(duration_of(out), whole, 0.001);
    }
}

// The decoder's output is set up from what the input's pin describes, so Vorbis headers of other sound fail the job,
// saying what each describes.
TEST(PushedJobs, VorbisThatItsPinMisdescribesFailsNamingBoth) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=48000:d=1 -ac 2 -c:a libvorbis " + dir / "in.ogg");
    const std::vector<Packet> packets = packets_of(dir / "in.ogg");
    const auto vorbis = [](int rate, int channels) {
        const Ref<AudioStreamInfo> sound = audio_of(StreamType::Vorbis);
        sound->setSampleRate(rate);
        sound->setChannels(channels);
        return host_socket({sound});
    };
    for (const auto& [rate, channels] : {std::pair{0, 0}, {44100, 2}, {48000, 1}}) {
        SCOPED_TRACE(std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
        Job job(vorbis(rate, channels), host_socket({audio_of(StreamType::Lpcm)}));
        ASSERT_TRUE(job->open()) << job.outcome();
        bool pushed = true;
        for (size_t index = 0; index < packets.size() && pushed; ++index)
            pushed = job->push(0, sample_of(packets[index]).get());
        EXPECT_FALSE(pushed);
        EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InitFailed),
                            {"The Vorbis identification header describes 2 channels at 48000 Hz, the input " +
                             std::to_string(channels) + (channels == 1 ? " channel at " : " channels at ") +
                             std::to_string(rate) + " Hz."}));
    }
    Job job(vorbis(48000, 2), host_socket({audio_of(StreamType::Lpcm)}));
    EXPECT_GT(job.push_and_pull(packets).size(), 40u);
}

// Headers that a Vorbis decoder can't take are refused by the file that was to hold them, alike in Ogg and WebM, saying
// which header and which output: a damaged setup header, or a missing comment header.
TEST(PushedJobs, VorbisHeadersThatNoDecoderTakesAreRefusedNamingTheHeader) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=48000:d=1 -ac 2 -c:a libvorbis " + dir / "in.ogg");
    const std::vector<Packet> packets = packets_of(dir / "in.ogg");
    ASSERT_GT(packets.size(), 5u);
    std::vector<Packet> damaged = packets;
    Bytes& setup = damaged[2].bytes;
    // The sync pattern of the first codebook, behind the packet type, "vorbis" and the codebook count (Vorbis
    // I, 3.2.1).
    ASSERT_EQ(std::string(setup.begin() + 8, setup.begin() + 11), "BCV");
    setup[8] ^= 0xFF;
    std::vector<Packet> headless = packets;
    headless.erase(headless.begin() + 1);
    for (const auto& [pushed, cause] : {std::pair{damaged, "Stream 0: The Vorbis setup header is damaged."},
                                        {headless,
                                         "Stream 0: The Vorbis comment header is missing: the setup "
                                         "header stands in its place."}}) {
        for (const std::string name : {"out.ogg", "out.webm"}) {
            SCOPED_TRACE(name + ": " + cause);
            Job job(vorbis_input(), file_socket(dir / name, {audio_of(StreamType::Unknown)}));
            ASSERT_TRUE(job->open()) << job.outcome();
            bool went = true;
            for (size_t index = 0; index < pushed.size() && went; ++index)
                went = job->push(0, sample_of(pushed[index]).get());
            if (went) went = job->flush();
            EXPECT_FALSE(went);
            job->close();
            EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::Unsupported),
                                {std::string(cause) + "\nOutput #0 (" + dir / name + ")"}, dir / name));
        }
    }
}

// A recording may keep much less sound than it loses, as one whose sound a bad link or a voice turns on and off: each
// drop-out is still silence in front of the sound after it, however far the silence outweighs the sound.
TEST(PushedJobs, DecodedSoundKeptInPiecesAmongLongerDropOutsPlaysWhole) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=24000:d=40 " + dir / "in.wav");
    ASSERT_TRUE(transcode("--audio mp2 " + dir / "in.wav" + " " + dir / "in.mp2").silent_success());
    std::vector<Packet> packets = packets_of(dir / "in.mp2");
    ASSERT_GT(packets.size(), 800u);
    const double whole = packets.back().end_time - packets.front().start_time;
    // Four packets lost in every five leave four times as much silence as sound.
    std::vector<Packet> kept;
    for (size_t index = 0; index < packets.size(); index += 5) kept.push_back(packets[index]);
    const double last_end = kept.back().end_time;

    const std::string out = dir / "out.wav";
    Job job(described_input(dir / "in.mp2"), file_socket(out, {audio_of(StreamType::Lpcm)}));
    ASSERT_TRUE(job->open()) << job.outcome();
    for (const Packet& packet : kept) ASSERT_TRUE(job->push(0, sample_of(packet).get())) << job.outcome();
    ASSERT_TRUE(job->flush()) << job.outcome();
    job->close();
    EXPECT_NEAR(duration_of(out), last_end - packets.front().start_time, 0.001);
    EXPECT_GT(last_end - packets.front().start_time, whole - 0.25);
}

// A WebM file places each frame after the one before it, and a frame that would go back is refused with its time.
TEST(PushedJobs, AWebMFileRefusesAPictureWhoseTimeGoesBackAndSaysSo) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=1 -c:v libvpx " + dir / "in.webm");
    const std::vector<Packet> packets = packets_of(dir / "in.webm", video_of(StreamType::Unknown));
    ASSERT_FALSE(packets.empty());
    Job job(described_input(dir / "in.webm"), file_socket(dir / "out.webm", {video_of(StreamType::Unknown)}));
    ASSERT_TRUE(job->open()) << job.outcome();
    bool pushed = true;
    for (const double time : {0.0, 0.4, 0.2}) {
        const Ref<MediaSample> sample = jobs::sample_of(packets[0].bytes, time);
        if (!(pushed = job->push(0, sample.get()))) break;
    }
    if (pushed) pushed = job->flush();
    EXPECT_FALSE(pushed);
    EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::Unsupported),
                        {"Stream 0 goes back in time: a frame at 0.200 s follows one at 0.400 s."}));
}

// Pictures that the host's times leave out, as a stream that lost packets, leave a gap: the pictures after it keep
// their times, in order, and a WebM file takes them.
TEST(PushedJobs, DecodedPicturesAfterLostPacketsKeepTheirTimes) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=4 -c:v mpeg2video -bf 2 -g 12 " + dir / "in.ts");
    std::vector<Packet> packets = packets_of(dir / "in.ts", video_of(StreamType::Unknown));
    ASSERT_GT(packets.size(), 80u);
    packets.erase(packets.begin() + 40, packets.begin() + 50);

    const std::string out = dir / "out.webm";
    Job job(described_input(dir / "in.ts"), file_socket(out, {video_of(StreamType::Vp8)}));
    ASSERT_TRUE(job->open()) << job.outcome();
    for (const Packet& packet : packets) ASSERT_TRUE(job->push(0, sample_of(packet).get())) << job.outcome();
    ASSERT_TRUE(job->flush()) << job.outcome();
    job->close();
    EXPECT_NEAR(duration_of(out), 4, 0.05);
}

// "Nothing more will be pushed" and then `close`: the codecs and the demultiplexer still hold the end of the streams,
// which must reach the file, and a stream that got nothing fails the job as it does in `flush`.
TEST(PushedJobs, EndingEveryInputAndClosingCompletesTheJobAsFlushDoes) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=2 -f lavfi -i sine=d=2 -c:v mpeg2video -c:a mp2 " + dir / "in.ts");
    ffmpeg("-f lavfi -i sine=r=48000:d=1 -ac 2 -c:a libvorbis " + dir / "in.ogg");
    Bytes sound(2 * 2 * 48000);
    for (size_t index = 0; index < sound.size(); ++index) sound[index] = static_cast<uint8_t>(index * 7 % 251);
    const Bytes container = read_file(dir / "in.ts");
    const std::vector<Packet> vorbis = packets_of(dir / "in.ogg");
    const std::vector<Packet> headers(vorbis.begin(), vorbis.begin() + 3);

    using Ending = std::function<bool(Job&)>;
    const Ending flush = [](Job& job) { return job->flush(); };
    const Ending end_and_close = [](Job& job) {
        if (!job->endOfInput(0)) return false;
        job->close();
        return job.outcome() == kSuccess;
    };
    const struct {
        std::string name;
        Pins input;
        int input_type;
        Pins pins;
        std::vector<Packet> pushed;
        double seconds;
    } jobs[] = {
        {"aac.m4a", {pcm(48000, 2)}, StreamType::Unknown, {audio_of(StreamType::Aac)}, pieces_of(sound, 1920), 1},
        {"vorbis.ogg", {pcm(48000, 2)}, StreamType::Unknown, {audio_of(StreamType::Vorbis)}, pieces_of(sound, 1920), 1},
        {"mp3.mp3", {pcm(48000, 2)}, StreamType::Unknown, {audio_of(StreamType::MpegAudio)}, pieces_of(sound, 1920), 1},
        {"copy.mp4", {}, StreamType::MpegTs, copies(), pieces_of(container, 4096), 2},
    };
    for (const auto& [name, input, input_type, pins, pushed, seconds] : jobs) {
        std::vector<double> durations;
        for (const Ending& ending : {flush, end_and_close}) {
            SCOPED_TRACE(name + (durations.empty() ? " flushed" : " ended and closed"));
            const std::string out = dir / (std::to_string(durations.size()) + name);
            Job job(host_socket(input, input_type), file_socket(out, pins));
            ASSERT_TRUE(job->open()) << job.outcome();
            for (const Packet& packet : pushed) {
                const Ref<MediaSample> sample = sample_of(packet);
                while (sample->buffer()->dataSize() > 0) ASSERT_TRUE(job->push(0, sample.get())) << job.outcome();
            }
            ASSERT_TRUE(ending(job)) << job.outcome();
            durations.push_back(duration_of(out));
        }
        EXPECT_EQ(durations[0], durations[1]) << name;
        EXPECT_GT(durations[1], seconds - 0.01) << name;
    }

    for (const Ending& ending : {flush, end_and_close}) {
        FallibleStream sink;
        Job job(vorbis_input(), stream_socket(sink, StreamType::Ogg, {audio_of(StreamType::Unknown)}));
        ASSERT_TRUE(job->open()) << job.outcome();
        for (const Packet& packet : headers) ASSERT_TRUE(job->push(0, sample_of(packet).get())) << job.outcome();
        EXPECT_FALSE(ending(job));
        EXPECT_TRUE(refused(
            job.outcome(), codec_error(CodecError::Failed),
            {"Output #0 stream #0 (audio Vorbis) received no sample: input #0 stream #0 (audio Vorbis) holds its "
             "headers alone, and no sound after them."}));
    }
}

// The pictures of a sample follow each other as the pin describes them. A sample that holds part of one more, or
// one less, is refused with its size and that of a picture, and keeps its bytes; the job goes on with whole pictures.
TEST(PushedJobs, ASampleOfPartPicturesIsRefusedWithItsSize) {
    const TempDir dir;
    constexpr int kPicture = 64 * 48 * 3 / 2;
    for (const int wrong : {kPicture - 6, kPicture + 6, 2 * kPicture + 1}) {
        SCOPED_TRACE(wrong);
        const std::string out = dir / (std::to_string(wrong) + ".mp4");
        Job job(host_socket({raw_video(64, 48, 25)}), file_socket(out, {video_of(StreamType::H264)}));
        ASSERT_TRUE(job->open()) << job.outcome();
        for (int number = 0; number < 10; ++number) {
            if (number == 5) {
                const Ref<MediaSample> piece = jobs::sample_of(Bytes(wrong, 0x80));
                EXPECT_FALSE(job->push(0, piece.get()));
                EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidParams),
                                    {"The " + std::to_string(wrong) +
                                     " bytes of a sample pushed to input #0 are no "
                                     "whole number of the 4608-byte 64x48 pictures that its pin describes."}));
                EXPECT_EQ(piece->buffer()->dataSize(), wrong);
            }
            ASSERT_TRUE(job->push(0, jobs::sample_of(Bytes(kPicture, static_cast<uint8_t>(20 * number))).get()))
                << job.outcome();
        }
        ASSERT_TRUE(job->flush()) << job.outcome();
        job->close();
        EXPECT_EQ(ffprobe("-count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out), "10");
    }
}

// A pushed stream is only what its pin says: no container tells the decoder's pictures apart from the pin's. A
// conversion that needs a value the pin leaves open is refused by the name of that value, and one stated in full goes.
TEST(PushedJobs, APinThatLeavesOpenWhatAConversionNeedsIsRefusedByThatValue) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc=s=128x96:r=25:d=1 -pix_fmt yuv420p -c:v libx264 -bf 2 " + dir / "in.h264");
    const std::vector<Packet> pictures = packets_of(dir / "in.h264", video_of(StreamType::Unknown));
    const auto h264 = [](bool sized, int scan_type) {
        const Ref<VideoStreamInfo> video = video_of(StreamType::H264, StreamSubType::AvcAnnexB);
        if (sized) {
            video->setFrameWidth(128);
            video->setFrameHeight(96);
        }
        video->setFrameRate(25);
        video->setScanType(scan_type);
        return video;
    };
    const struct {
        Ref<VideoStreamInfo> pin;
        Outcome refusal;
        std::string hint;
    } cases[] = {
        {h264(true, ScanType::Unknown), transcoder_error(TranscoderError::UnsupportedInterlacedConversion),
         "without a scan type"},
        {h264(false, ScanType::Progressive), codec_error(CodecError::InvalidParams), "without a frame size"},
    };
    for (const auto& [pin, refusal, hint] : cases) {
        Job job(host_socket({pin}), host_socket({raw_video(128, 96, 25)}));
        EXPECT_FALSE(job->open());
        EXPECT_TRUE(refused(job.outcome(), refusal, {hint}));
    }

    Job job(host_socket({h264(true, ScanType::Progressive)}), host_socket({raw_video(128, 96, 25)}));
    EXPECT_EQ(job.push_and_pull(pictures).size(), 25u);

    // NAL units behind lengths need the record that tells how long the lengths are, for a copy into start codes.
    const Ref<VideoStreamInfo> lengths = h264(true, ScanType::Progressive);
    lengths->setStreamSubType(StreamSubType::Avc1);
    Job copy(host_socket({lengths}), file_socket(dir / "out.ts", {video_of(StreamType::Unknown)}));
    EXPECT_FALSE(copy->open());
    EXPECT_TRUE(refused(copy.outcome(), codec_error(CodecError::InvalidParams),
                        {"come without their decoder configuration record"}));
}

// A host may stamp its pictures by the wall clock, counted from 1970: the file starts at its first picture, and a
// programme's clock with it. Times that no file of the format can count are refused by the time and the stream.
TEST(PushedJobs, PicturesTimedByAnyClockStartTheFileOrAreRefusedByTheirTime) {
    const TempDir dir;
    constexpr int kPicture = 64 * 48 * 3 / 2;
    const struct {
        double origin;
        std::string name;
        int type;
        std::string refusal;
    } cases[] = {
        {1.7e9, "out.webm", StreamType::Vp8, ""},
        {1.7e9, "out.mp4", StreamType::H264, ""},
        {1.7e9, "out.ts", StreamType::H264, ""},
        {1e12, "out.webm", StreamType::Vp8,
         "Stream 0 has a frame at 1000000000000.000 s, later than a WebM file can place."},
        {1e12, "out.mp4", StreamType::H264,
         "Stream 0 has a sample at 1e+12 s, beyond the 1e+12 s within which an MP4 file's ticks are counted exactly."},
    };
    for (const auto& [origin, name, type, refusal] : cases) {
        SCOPED_TRACE(name + " " + std::to_string(origin));
        const std::string out = dir / name;
        std::filesystem::remove(out);
        Job job(host_socket({raw_video(64, 48, 25)}), file_socket(out, {video_of(type)}));
        ASSERT_TRUE(job->open()) << job.outcome();
        bool pushed = true;
        for (int number = 0; number < 25 && pushed; ++number) {
            const Bytes picture(kPicture, static_cast<uint8_t>(5 * number));
            pushed = job->push(0, jobs::sample_of(picture, origin + number / 25.0).get());
        }
        if (pushed) pushed = job->flush();
        job->close();
        if (!refusal.empty()) {
            EXPECT_FALSE(pushed);
            EXPECT_THAT(job.outcome().text, HasSubstr(refusal));
            continue;
        }
        if (pushed) {
            // A programme's clock leads its first stamp by 0.3 s, or by more where the receiver of its pictures
            // takes longer to fill at the stream's rate.
            const std::string times = ffprobe("-show_entries format=start_time,duration -of csv=p=0 " + out);
            const double start = std::stod(times);
            EXPECT_EQ(times.substr(times.find(',')), ",1.000000");
            if (name.ends_with(".ts")) {
                EXPECT_GE(start, 0.3);
                EXPECT_LT(start, 0.6);
            } else {
                EXPECT_EQ(start, 0);
            }
        } else {
            ADD_FAILURE() << job.outcome();
        }
    }
}

// A picture that the host says lasts long, coded anew at a fixed rate, is repeated in steps of their own, as one read
// from a file is: the host hears of the time shown between them, and its stop ends the repeats where one push made
// them all. Raw pictures reach the converter as the host gave them, coded ones from their decoder, a picture late:
// each time the stop falls within the last push, and the input takes nothing after it.
TEST(PushedJobs, APictureThatLastsLongRepeatedAtAFixedRateStopsWhereTheHostSays) {
    struct StopAt final : ProgressRecorder {
        bool onContinue(double current_time) override { return current_time < 8; }
    };
    constexpr double kSeconds = 600;
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc=s=64x48:r=25 -frames:v 3 -c:v mpeg2video -g 1 " + dir / "in.m2v");
    const std::vector<Packet> coded = packets_of(dir / "in.m2v", video_of(StreamType::Unknown));
    ASSERT_EQ(coded.size(), 3u);
    const Ref<VideoStreamInfo> mpeg2 = video_of(StreamType::Mpeg2Video);
    mpeg2->setFrameWidth(64);
    mpeg2->setFrameHeight(48);
    const std::vector<Packet> raw(2, Packet{.bytes = Bytes(64 * 48 * 3 / 2, 128)});
    const struct {
        std::string name;
        Ref<VideoStreamInfo> pin;
        std::vector<Packet> pictures;
    } cases[] = {{"raw", raw_video(64, 48), raw}, {"coded", mpeg2, coded}};
    for (const auto& [name, pin, pictures] : cases) {
        SCOPED_TRACE(name);
        const std::string out = dir / (name + ".ts");
        pin->setFrameRate(1 / kSeconds);
        const Ref<VideoStreamInfo> h264 = video_of(StreamType::H264);
        h264->setFrameRate(25);
        StopAt host;
        Job job(host_socket({pin}), file_socket(out, {h264}));
        job->setCallback(&host);
        ASSERT_TRUE(job->open()) << job.outcome();
        for (size_t index = 0; index < pictures.size(); ++index) {
            const Ref<MediaSample> picture = jobs::sample_of(pictures[index].bytes, index * kSeconds);
            picture->setEndTime((index + 1) * kSeconds);
            EXPECT_TRUE(job->push(0, picture.get())) << job.outcome();
        }
        const Ref<MediaSample> late = jobs::sample_of(pictures.back().bytes, pictures.size() * kSeconds);
        EXPECT_FALSE(job->push(0, late.get()));
        EXPECT_THAT(job.outcome().text, HasSubstr("| Input #0 has ended: the host stopped the job. |"));
        EXPECT_TRUE(job->flush()) << job.outcome();
        job->close();
        EXPECT_EQ(job.outcome(), kSuccess);
        EXPECT_NEAR(duration_of(out), 8.5, 1);
        EXPECT_GT(host.times.size(), 10u);
    }
}

}  // namespace
}  // namespace jobs
