#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "jobs/support/job.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

using Samples = std::vector<int16_t>;

/// 16024 samples, which are not whole frames.
const Samples& pink_noise() {
    static const Samples noise =
        samples_of<int16_t>(ffmpeg("-f lavfi -i anoisesrc=c=pink:r=8000:d=2.003:a=0.5:seed=1 -f s16le -"));
    return noise;
}

Ref<AudioStreamInfo> speech(int type, int subtype = StreamSubType::Unknown, int bit_rate = 0) {
    const Ref<AudioStreamInfo> info = audio_of(type, subtype);
    info->setSampleRate(8000);
    info->setChannels(1);
    info->setBitrate(bit_rate);
    return info;
}

/// Pushes pieces that fit no frame size.
Bytes convert(const Bytes& bytes, const Ref<AudioStreamInfo>& from, const Ref<AudioStreamInfo>& to) {
    return joined(Job(host_socket({from}), host_socket({to})).push_and_pull(pieces_of(bytes, 334)));
}

Samples decode_file(const std::string& path) {
    FallibleStream output;
    EXPECT_EQ(run(file_socket(path), stream_socket(output, StreamType::Lpcm, {audio_of(StreamType::Lpcm)})), kSuccess);
    return samples_of<int16_t>(output.bytes);
}

TEST(Speech, G711DecodesEveryCodeAsTheJudgeAndEncodesWithinOneStep) {
    const TempDir dir;
    Bytes codes(256 + 27);
    std::iota(codes.begin(), codes.end(), 0);
    Samples ramp(65536);
    std::iota(ramp.begin(), ramp.end(), INT16_MIN);
    const std::string ramp_input = "-f s16le -ar 8000 -i " + dir.write("ramp.raw", bytes_of(ramp));

    for (const auto& [type, law] : {std::pair{StreamType::AlawPcm, "alaw"}, {StreamType::MulawPcm, "mulaw"}}) {
        const std::string format = std::string(" -f ") + law + " -ar 8000 ", wav = dir / "codes.wav";
        ffmpeg(format + "-i " + dir.write("codes.raw", codes) + " -c copy " + wav);
        Samples levels = ffmpeg_decode_audio(wav);
        EXPECT_EQ(decode_file(wav), levels) << law;

        const Bytes ours = convert(bytes_of(ramp), pcm(8000, 1), speech(type));
        const Bytes theirs = ffmpeg(ramp_input + format + "-");
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            const auto [low, high] = std::minmax(levels[ours[i]], levels[theirs[i]]);
            if (low == high) continue;
            ASSERT_TRUE(std::ranges::none_of(levels, [low = low, high = high](int v) { return low < v && v < high; }))
                << i;
        }
    }
}

TEST(Speech, G726IsExchangedWithTheJudgeInBothOrders) {
    const TempDir dir;
    const std::string source = dir.write("source.raw", bytes_of(pink_noise()));
    for (const auto& [subtype, order] :
         {std::pair{StreamSubType::G726MsbFirst, "g726"}, {StreamSubType::G726LsbFirst, "g726le"}}) {
        for (const auto& [bits, least_snr] : {std::pair{2, 11}, {3, 17}, {4, 23}, {5, 27}}) {
            SCOPED_TRACE(order + std::to_string(bits));
            const auto coded = speech(StreamType::G726Adpcm, subtype, bits * 8000);
            const auto decode = [&](const Bytes& bytes) {
                return samples_of<int16_t>(convert(bytes, coded, pcm(8000, 1)));
            };
            const Bytes ours = convert(bytes_of(pink_noise()), pcm(8000, 1), coded);
            EXPECT_GT(snr(pink_noise(), decode(ours)), least_snr);
            // At 40 kbit/s the judge leaks the predictor faster than the standard does.
            if (bits == 5) continue;

            const std::string format = std::string(" -f ") + order + " -code_size " + std::to_string(bits);
            EXPECT_GT(snr(pink_noise(), ffmpeg_decode_audio(dir.write("ours.bin", ours), format)), least_snr);
            const Bytes theirs =
                ffmpeg("-f s16le -ar 8000 -i " + source + " -b:a " + std::to_string(bits * 8000) + format + " -");
            EXPECT_GT(snr(pink_noise(), decode(theirs)), least_snr);
        }
    }
}

TEST(Speech, WavFilesKeepEverySample) {
    const TempDir dir;
    const std::string source = dir / "source.wav";
    ffmpeg("-f s16le -ar 8000 -i " + dir.write("source.raw", bytes_of(pink_noise())) + " " + source);
    const std::pair<Ref<AudioStreamInfo>, std::string> cases[] = {
        {audio_of(StreamType::AlawPcm), ""},
        {audio_of(StreamType::MulawPcm), ""},
        {audio_of(StreamType::G726Adpcm, StreamSubType::G726LsbFirst), "-c:a g726le"}};
    for (const auto& [format, judge_options] : cases) {
        const std::string coded = dir / (std::to_string(format->streamType()) + ".wav");
        ASSERT_EQ(run(file_socket(source), file_socket(coded, {format})), kSuccess);
        EXPECT_GT(snr(pink_noise(), ffmpeg_decode_audio(coded, judge_options)), 23);
        EXPECT_GT(snr(pink_noise(), decode_file(coded)), 23);
    }
}

// A pin that leaves the rate and the channels open gets the one format that these codings have: the sound is
// resampled and mixed down to it, not refused for the input's.
TEST(Speech, AnOpenPinCodesWideStereoSoundAt8000HzInOneChannel) {
    const TempDir dir;
    const std::string source = dir / "source.wav";
    ffmpeg("-f lavfi -i sine=f=440:r=48000:d=1 -af volume=2 -ac 2 " + source);
    const std::pair<Ref<AudioStreamInfo>, std::string> cases[] = {
        {audio_of(StreamType::AlawPcm), ""},
        {audio_of(StreamType::MulawPcm), ""},
        {audio_of(StreamType::G726Adpcm, StreamSubType::G726LsbFirst), "-c:a g726le"}};
    for (const auto& [format, judge_options] : cases) {
        SCOPED_TRACE(format->streamType());
        const std::string coded = dir / (std::to_string(format->streamType()) + ".wav");
        ASSERT_EQ(run(file_socket(source), file_socket(coded, {format})), kSuccess);
        EXPECT_EQ(ffprobe("-show_entries stream=sample_rate,channels -of csv=p=0 " + coded), "8000,1");
        const Samples decoded = ffmpeg_decode_audio(coded, judge_options);
        EXPECT_NEAR(std::ssize(decoded), 8000, 80);                 // within a frame of 10 ms
        EXPECT_GT(tone_amplitude(decoded, 1, 0, 440, 8000), 0.15);  // two channels of 0.25, mixed at -3 dB
    }
}

TEST(Speech, AWavFileRefusesG726OfTheOtherBitOrderSayingWhy) {
    const TempDir dir;
    const std::string source = dir / "source.wav";
    ffmpeg("-f s16le -ar 8000 -i " + dir.write("source.raw", bytes_of(pink_noise())) + " " + source);
    EXPECT_TRUE(refused(run(file_socket(source),
                            file_socket(dir / "out.wav", {speech(StreamType::G726Adpcm, StreamSubType::G726MsbFirst)})),
                        codec_error(CodecError::Unsupported),
                        {"a WAV file can't carry G726_ADPCM (stream 0: the first code of each byte lies in its high "
                         "bits, where a WAV file (format 0x45) has it in the low bits)"}));
}

TEST(Speech, TimesAdvanceWithinAnInputAndTheRestIsPaddedToAGroup) {
    Job job(host_socket({pcm(8000, 1)}), host_socket({speech(StreamType::G726Adpcm, StreamSubType::G726MsbFirst)}));
    const std::vector<Packet> packets = job.push_and_pull({{Bytes(2 * 100), 0.0}, {Bytes(2 * 141), 100 / 8000.0}});
    ASSERT_EQ(packets.size(), 4u);
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_NEAR(packets[i].start_time, 0.01 * i, 1e-9);
    EXPECT_EQ(packets.back().bytes.size(), 4u);
}

/// A seek in a headerless stream was ignored, and one beyond its end succeeded.
TEST(Speech, ASeekInAHeaderlessStreamStartsThereAndFailsBeyondTheEnd) {
    const Bytes coded = random_bytes(8000);  // 2 s at 32 kbit/s
    const auto g726 = speech(StreamType::G726Adpcm, StreamSubType::G726MsbFirst, 32000);
    for (const bool seekable : {true, false}) {
        for (const double seek : {0.5, 2.0}) {
            FallibleStream input(coded);
            input.seekable = seekable;
            const Socket socket = stream_socket(input, StreamType::G726Adpcm, {g726});
            socket->setSeekTime(seek);
            Job job(socket, host_socket({g726}));
            const std::vector<Packet> packets = job->open() ? job.pull_all() : std::vector<Packet>{};
            if (seek >= 2) {
                EXPECT_TRUE(packets.empty()) << seekable;
                EXPECT_NE(job.outcome().text.find("The seek time lies beyond the end"), std::string::npos)
                    << seekable << job.outcome();
                continue;
            }
            ASSERT_FALSE(packets.empty()) << seekable;
            EXPECT_TRUE(joined(packets) == Bytes(coded.begin() + 2000, coded.end())) << seekable;
        }
    }
}

// Two inputs that seek start together: a copy of pictures from the key picture before the seek time, here at 1 s, makes
// every input start that early, as the sound of a WAV file does, and a headerless stream with its unit from then on.
TEST(Speech, AHeaderlessStreamThatSeeksBesideAContainerKeepsInStepWithIt) {
    const TempDir dir;
    const std::string pictures = dir / "pictures.mp4", wav = dir / "sound.wav", raw = dir / "sound.g726";
    ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=4 -c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 " + pictures);
    ffmpeg("-f lavfi -i sine=r=8000:d=4 -c:a g726le -b:a 32k -f g726le " + raw);
    const auto g726 = speech(StreamType::G726Adpcm, StreamSubType::G726LsbFirst, 32000);
    ASSERT_EQ(run(file_socket(raw, {g726}, StreamType::G726Adpcm), file_socket(wav, {audio_of(StreamType::Unknown)})),
              kSuccess);
    for (const auto& [sound, name] : {std::pair{file_socket(wav), "from-wav.mp4"},
                                      {file_socket(raw, {g726}, StreamType::G726Adpcm), "from-raw.mp4"}}) {
        const Socket video = file_socket(pictures);
        video->setSeekTime(1.3);
        sound->setSeekTime(1.3);
        const std::string out = dir / name;
        SCOPED_TRACE(out);
        ASSERT_EQ(
            Job({video, sound}, {file_socket(out, {video_of(StreamType::Unknown), audio_of(StreamType::Aac)})}).run(),
            kSuccess);
        EXPECT_NEAR(ffprobe_start_time(out, "a") - ffprobe_start_time(out, "v"), 0, 0.001);
    }
}

// A WAV file has no start time of its own: written beside pictures that a copy starts at their key picture, its sound
// starts there too, so that both files play in step from their first sample and picture to their common end. A copy
// from a headerless stream or a WAV file can start at any block.
TEST(Speech, SoundWrittenApartFromPicturesAfterASeekStartsWithThem) {
    const TempDir dir;
    const std::string pictures = dir / "pictures.mp4", raw = dir / "sound.g726", wav = dir / "sound.wav";
    ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=4 -c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 " + pictures);
    ffmpeg("-f lavfi -i sine=r=8000:d=4 -c:a g726le -b:a 32k -f g726le " + raw);
    ffmpeg("-f lavfi -i sine=r=8000:d=4 -c:a g726 -b:a 32k " + wav);
    const auto g726 = speech(StreamType::G726Adpcm, StreamSubType::G726LsbFirst, 32000);
    for (const auto& [seek, in_wav] : {std::pair{1.3, false}, {0.2, false}, {1.3, true}, {0.2, true}}) {
        SCOPED_TRACE(testing::Message() << seek << (in_wav ? " from a WAV file" : " from a headerless stream"));
        const Socket video = file_socket(pictures),
                     sound = in_wav ? file_socket(wav) : file_socket(raw, {g726}, StreamType::G726Adpcm);
        video->setSeekTime(seek);
        sound->setSeekTime(seek);
        const std::string out = dir / "out.wav", copy = dir / "copy.mp4";
        std::filesystem::remove(out);
        std::filesystem::remove(copy);
        ASSERT_EQ(Job({video, sound}, {file_socket(copy, {video_of(StreamType::Unknown)}),
                                       file_socket(out, {audio_of(StreamType::Unknown)})})
                      .run(),
                  kSuccess);
        // From the key picture at 1 s or at the start, at 25 pictures and 8000 samples a second.
        const int pictures_kept = 100 - (seek > 1 ? 25 : 0);
        EXPECT_EQ(ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " + copy),
                  std::to_string(pictures_kept));
        EXPECT_EQ(ffmpeg_decode_audio(out).size(), static_cast<size_t>(pictures_kept * 320));
    }
}

// A copy of pictures from the key picture at 1.6 s makes the sound start there, before the end of its 2 s. The seek
// time lies beyond that end all the same, as it would in a WAV file, also where only reading the stream tells.
TEST(Speech, ASeekBeyondTheEndOfAHeaderlessStreamFailsWhereACopyBesideItStartsBefore) {
    const TempDir dir;
    const std::string pictures = dir / "pictures.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=4 -c:v libx264 -g 40 -keyint_min 40 -sc_threshold 0 -bf 0 " + pictures);
    const std::string wav = dir / "sound.wav";
    ffmpeg("-f lavfi -i sine=r=8000:d=2 -c:a g726 -b:a 32k " + wav);
    const Bytes coded = random_bytes(8000);  // 2 s at 32 kbit/s
    const auto g726 = speech(StreamType::G726Adpcm, StreamSubType::G726MsbFirst, 32000);
    for (const std::string source : {"a WAV file", "a headerless stream", "one that can't seek"}) {
        SCOPED_TRACE(source);
        FallibleStream input(coded);
        input.seekable = source != "one that can't seek";
        const Socket video = file_socket(pictures), sound = source == "a WAV file"
                                                                ? file_socket(wav)
                                                                : stream_socket(input, StreamType::G726Adpcm, {g726});
        video->setSeekTime(2.5);
        sound->setSeekTime(2.5);
        const Outcome outcome =
            Job({video, sound},
                {file_socket(dir / "out.mp4", {video_of(StreamType::Unknown), audio_of(StreamType::Aac)})})
                .run();
        EXPECT_EQ(outcome, codec_error(CodecError::EndOfStream));
        EXPECT_NE(outcome.text.find("The seek time lies beyond the end"), std::string::npos) << outcome;
    }
}

TEST(Speech, OtherFormatsAreRefused) {
    const auto refusal = [](const Ref<AudioStreamInfo>& from, const Ref<AudioStreamInfo>& to) {
        Job job(host_socket({from}), host_socket({to}));
        EXPECT_FALSE(job->open());
        return job.outcome();
    };
    const auto says = [](const Outcome& outcome, const std::string& text) {
        return outcome.text.find("G.711 and G.726 are coded here at 8000 Hz in one channel, not at " + text) !=
               std::string::npos;
    };
    // Asked for, a rate or a channel count is kept, and refused; left open, it would be coded at 8000 Hz in one.
    const auto wide_alaw = audio_of(StreamType::AlawPcm);
    wide_alaw->setSampleRate(44100);
    const Outcome wide = refusal(pcm(44100, 1), wide_alaw);
    EXPECT_EQ(wide, codec_error(CodecError::Unsupported));
    EXPECT_TRUE(says(wide, "44100 Hz in 1 channel.")) << wide.text;
    const auto stereo_alaw = audio_of(StreamType::AlawPcm);
    stereo_alaw->setChannels(2);
    const Outcome pair = refusal(pcm(8000, 2), stereo_alaw);
    EXPECT_EQ(pair, codec_error(CodecError::Unsupported));
    EXPECT_TRUE(says(pair, "8000 Hz in 2 channels.")) << pair.text;
    // Without the order of its bits, G.726 is coded in neither, and the refusal says what would be.
    for (const Outcome& unordered :
         {refusal(pcm(8000, 1), speech(StreamType::G726Adpcm)), refusal(speech(StreamType::G726Adpcm), pcm(8000, 1))}) {
        EXPECT_EQ(unordered, codec_error(CodecError::Unsupported));
        EXPECT_NE(unordered.text.find("G.726 is coded here in the order of bits that the stream's subtype names, "
                                      "G726MsbFirst (9) or G726LsbFirst (10), not subtype 0."),
                  std::string::npos)
            << unordered.text;
    }
    const auto stereo = speech(StreamType::MulawPcm);
    stereo->setChannels(2);
    const Outcome two = refusal(stereo, pcm(8000, 2));
    EXPECT_EQ(two, codec_error(CodecError::Failed));
    EXPECT_TRUE(says(two, "8000 Hz in 2 channels.")) << two.text;
}

TEST(Speech, EncodersRefuseABitRateThatTheyDontCode) {
    struct Case {
        int type, subtype, bit_rate;
        const char* refusal;  ///< Empty where the rate is coded as asked.
    };
    for (const Case& test_case :
         {Case{StreamType::AlawPcm, StreamSubType::Unknown, 1, "G711A has no bit rate of 1 bit/s, only 64000 bit/s."},
          Case{StreamType::MulawPcm, StreamSubType::Unknown, 8000, "G711U has no bit rate of 8000 bit/s, only 64000"},
          Case{StreamType::G726Adpcm, StreamSubType::G726MsbFirst, 20000,
               "G726 has no bit rate of 20000 bit/s, only 40000, 32000, 24000 and 16000 bit/s."},
          Case{StreamType::G726Adpcm, StreamSubType::G726LsbFirst, 100'000'000, "G726 has no bit rate of 100000000"},
          Case{StreamType::G726Adpcm, StreamSubType::G726LsbFirst, 24000, ""},
          Case{StreamType::AlawPcm, StreamSubType::Unknown, 64000, ""}}) {
        Job job(host_socket({pcm(8000, 1)}),
                host_socket({speech(test_case.type, test_case.subtype, test_case.bit_rate)}));
        const bool opened = job->open();
        EXPECT_EQ(opened, *test_case.refusal == 0) << test_case.bit_rate;
        if (opened) continue;
        EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidParams), {test_case.refusal}));
    }
}

}  // namespace
}  // namespace jobs
