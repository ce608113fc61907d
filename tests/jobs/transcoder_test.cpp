// The transcoder's and the media info's states, errors and callbacks, on formats that need no codec.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>

#include "jobs/support/job.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr int kPcm = StreamType::Lpcm;
constexpr int kRaw = StreamType::UncompressedVideo;
const Outcome kInputFull = transcoder_error(TranscoderError::InputFull);
const Outcome kInputNeeded = transcoder_error(TranscoderError::InputNeeded);
const Outcome kEndOfStream = codec_error(CodecError::EndOfStream);
const Outcome kInvalidOperation = codec_error(CodecError::InvalidOperation);

class Recorder final : public ProgressRecorder {
public:
    void onStatus(int) override { ++completions; }
    bool onContinue(double current_time) override { return current_time < stop_time; }

    double stop_time = 1e9;
    int completions = 0;
};

/// An MP4 file whose movie box holds its header alone, without a track (ISO/IEC 14496-12 8.2.2, 8.3.1).
Bytes movie_without_tracks() {
    const auto box = [](std::string_view type, Bytes payload) {
        const auto size = static_cast<uint32_t>(payload.size() + 8);
        Bytes bytes{uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        bytes.insert(bytes.end(), type.begin(), type.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    };
    Bytes header(100);  // Version 0: times, a time scale of 1000, the rate and volume of 1, the unit matrix.
    header[14] = 0x03, header[15] = 0xE8, header[21] = 1, header[24] = 1, header[37] = 1, header[53] = 1;
    header[68] = 0x40, header[99] = 1;
    Bytes file = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm'});
    for (const Bytes& part : {box("moov", box("mvhd", header)), box("mdat", {})})
        file.insert(file.end(), part.begin(), part.end());
    return file;
}

class Transcoding : public testing::Test {
protected:
    /// Two seconds, read in samples of 1/8 s.
    FallibleStream wav_{make_wav()};
    FallibleStream sink_;
    const Socket wav_input_ = stream_socket(wav_, StreamType::Wave);
    const Socket wav_output_ = stream_socket(sink_, StreamType::Wave, {audio_of(kPcm)});

private:
    static Bytes make_wav() {
        FallibleStream samples(random_bytes(4 * 8192)), file;
        run(stream_socket(samples, kPcm, {pcm(8192, 1)}), stream_socket(file, StreamType::Wave, {audio_of(kPcm)}));
        return file.bytes;
    }
};

TEST_F(Transcoding, OpenNeedsAnInitialisedLibrary) {
    Job job(wav_input_, wav_output_);
    crv_shutdown();
    EXPECT_FALSE(crv_is_initialized());
    EXPECT_EQ(job.run(), (Outcome{ErrorFacility::Library, LibraryError::NotInitialized}));
    ASSERT_TRUE(crv_initialize());
    EXPECT_EQ(job.run(), kSuccess);
}

TEST_F(Transcoding, EachOperationNeedsItsState) {
    Job job(wav_input_, wav_output_);
    const auto sample = sample_of(Bytes(2));
    int index = 0;
    const auto outcome = [&](bool succeeded) { return succeeded ? kSuccess : job.outcome(); };
    EXPECT_EQ(outcome(job->run()), kInvalidOperation);
    EXPECT_THAT(job.outcome().text, HasSubstr("| The job is not open. |"));
    EXPECT_EQ(outcome(job->flush()), kInvalidOperation);
    EXPECT_EQ(outcome(job->push(0, sample.get())), kInvalidOperation);
    EXPECT_EQ(outcome(job->pull(index, sample.get())), kInvalidOperation);

    ASSERT_TRUE(job->open());
    EXPECT_EQ(outcome(job->open()), kInvalidOperation);
    EXPECT_THAT(job.outcome().text, HasSubstr("| The job is open already. |"));
    EXPECT_EQ(outcome(job->push(0, sample.get())), kInvalidOperation);
    EXPECT_EQ(outcome(job->endOfInput(1)), codec_error(CodecError::InvalidParams));
    EXPECT_THAT(job.outcome().text, HasSubstr("| There is no input #1: the job has 1. |"));
    EXPECT_EQ(outcome(job->push(-1, sample.get())), codec_error(CodecError::InvalidParams));
    EXPECT_THAT(job.outcome().text, HasSubstr("| There is no input #-1: the job has 1. |"));
    EXPECT_EQ(outcome(job->pull(index, nullptr)), codec_error(CodecError::NullPointer));
    EXPECT_THAT(job.outcome().text, HasSubstr("| pull() was given no sample to fill. |"));
    EXPECT_EQ(outcome(job->run()), kSuccess);
    EXPECT_EQ(sink_.bytes, wav_.bytes);
    EXPECT_EQ(outcome(job->run()), kEndOfStream);
    EXPECT_THAT(job.outcome().text, HasSubstr("| The job has run to its end. |"));
    const Outcome no_input = Job(std::vector<Socket>{}, {wav_output_}).run();
    EXPECT_TRUE(refused(no_input, transcoder_error(TranscoderError::NoChain), {"| The job has no input. |"}));
}

TEST_F(Transcoding, OpenSaysWhatIsWrongAndLeavesNoFile) {
    const TempDir dir;
    const std::string existing = dir.write("old.wav", wav_.bytes);
    const Socket output = file_socket(dir / "out.wav", {audio_of(kPcm)});
    std::filesystem::create_directory(dir / "folder.wav");
    FallibleStream pipe(wav_.bytes);
    pipe.seekable = false;
    const Outcome unsupported = codec_error(CodecError::Unsupported);
    const Outcome undefined = transcoder_error(TranscoderError::UndefinedSocketType);
    const Outcome invalid = codec_error(CodecError::InvalidParams);
    const auto named = [&](const char16_t* name) {
        const Socket socket = file_socket(dir / "out.wav", {audio_of(kPcm)});
        socket->setFile(name);
        return socket;
    };

    // Each failure names its cause after the code's own text.
    const std::tuple<Socket, Socket, Outcome, std::string> cases[] = {
        {file_socket(dir / "missing.wav"), output, {ErrorFacility::System, ENOENT}, "missing.wav"},
        {file_socket(dir.write("a.what", wav_.bytes)), output, unsupported, "looks like WAVE"},
        {file_socket(dir.write("tracks.mp4", movie_without_tracks())), output, unsupported,
         "Input #0 (" + dir / "tracks.mp4" + ") has no streams: its container lists none."},
        {stream_socket(wav_, StreamType::Unknown, {pcm(8000, 1)}), output, undefined,
         "Input #0 reads a host's stream, which has no file name to tell its container"},
        // The probe of a host's stream, which calls it "the input", names it by its number, where a job may read
        // several.
        {stream_socket(wav_, StreamType::Mp4), output, codec_error(CodecError::InvalidStream),
         "Input #0 looks like WAVE, not MP4: give the input that stream type to open it"},
        {stream_socket(pipe, StreamType::Wave), output, unsupported,
         "Input #0 reads a host's stream that can't seek, so its pins must describe its streams."},
        {stream_socket(pipe, StreamType::Ogg, {audio_of(StreamType::Vorbis)}), output, unsupported,
         "Input #0: ogg-demuxer\nThe input must be able to seek."},
        {host_socket({}, StreamType::Wave), output, unsupported, "not as WAVE"},
        {stream_socket(wav_, StreamType::Wave, {raw_video(2, 2), pcm(8192, 1)}), output,
         codec_error(CodecError::Failed), "input #0 has no stream #1, as its container holds 1 stream."},
        {stream_socket(wav_, kRaw, {video_of(kRaw)}), host_socket({video_of(kRaw)}),
         codec_error(CodecError::InvalidParams), "The input pin's frame size is 0x0"},
        {stream_socket(wav_, kRaw, {video_of(StreamType::Vp8)}), host_socket({video_of(kRaw)}),
         transcoder_error(TranscoderError::NoChain),
         "A headerless input holds raw pictures or a still picture, not VP8"},
        {nullptr, output, codec_error(CodecError::InvalidParams), "A socket is null."},
        {file_socket(existing),
         file_socket(existing, {audio_of(kPcm)}),
         {ErrorFacility::System, EEXIST},
         "Output socket #0 names the file of input #0, " + existing +
             ": a job writes only new files, and never over what it reads."},
        {file_socket(existing),
         file_socket(dir / "folder.wav", {audio_of(kPcm)}),
         {ErrorFacility::System, EISDIR},
         "folder.wav"},
        {file_socket(existing),
         file_socket(existing + "/out.wav", {audio_of(kPcm)}),
         {ErrorFacility::System, ENOTDIR},
         "Output #0 (" + existing + "/out.wav)"},
        {file_socket(existing), file_socket(dir / "out.avi", {audio_of(kPcm)}), unsupported,
         "writes AVI files.\nOutput #0 (" + dir / "out.avi" + ")"},
        {file_socket(existing), file_socket(dir / "out.ts", {audio_of(kPcm)}, StreamType::Wave), invalid,
         "out.ts) is to be WAVE, but its extension .ts names MPEG_TS: give it .wav, or leave its type to the name."},
        {file_socket(existing), file_socket(dir / "out.m4a", {audio_of(StreamType::Aac)}, StreamType::Aac), invalid,
         "out.m4a) is to be AAC, but its extension .m4a names MP4: give it .aac,"},
        {file_socket(existing), stream_socket(sink_, StreamType::Unknown, {audio_of(kPcm)}), undefined,
         "Output #0 writes into a host's stream, which has no file name to tell its container"},
        {file_socket(existing), host_socket({video_of(kRaw)}), transcoder_error(TranscoderError::NoChain),
         "the outputs want Video"},
        {file_socket(existing), host_socket({audio_of(StreamType::Ac3)}), transcoder_error(TranscoderError::NoCodec),
         "nothing here encodes AC3"},
        {file_socket(existing), file_socket(dir / "out.wav", {pcm(0, 5)}), codec_error(CodecError::InvalidParams),
         "into 5 channels"},
        {file_socket(existing), named(u""), invalid, "file name is empty"},
        {file_socket(existing), named(u"out\xD800.wav"), invalid, "not valid text"},
        // A type that no constant names, where the messages named it as nothing ("is to be , but").
        {file_socket(existing, {}, 123456), output, invalid, "Input #0 has the stream type 123456, which names none."},
        {file_socket(existing), file_socket(dir / "out.bin", {audio_of(kPcm)}, 123456), invalid,
         "Output #0 has the stream type 123456, which names none."},
        {file_socket(existing), host_socket({audio_of(kPcm)}, 123456), invalid,
         "Output #0 has the stream type 123456, which names none."},
    };
    for (const auto& [from, to, expected, cause] : cases) {
        const Outcome outcome = run(from ? adopt(from->clone()) : nullptr, adopt(to->clone()));
        EXPECT_EQ(outcome, expected);
        EXPECT_THAT(outcome.text, HasSubstr(cause));
    }
    const Outcome untyped = run(host_socket({}), adopt(output->clone()));
    EXPECT_TRUE(refused(untyped, unsupported,
                        {"A pushed input without pins needs its stream type, which is one of H.264, an MPEG program "
                         "stream or an MPEG transport stream"},
                        dir / "out.wav"));
    EXPECT_EQ(read_file(existing), wav_.bytes);
}

// A file or stream that no input stream reaches would not be written: the job can't answer that it wrote it. A pulled
// output only has nothing to give.
// MP4, AVI and WebM files are read by the sizes of their boxes, chunks and elements within the input's: a host's stream
// that can seek but tells no size is refused saying so, where MP4 and AVI gave no cause and WebM blamed damage in its
// header. Told the size, the same bytes are read.
TEST(HostStreams, ThatTellNoSizeAreRefusedByContainersReadBySizesSayingSo) {
    const TempDir dir;
    for (const auto& [format, type] :
         {std::pair{"mp4", StreamType::Mp4}, {"avi", StreamType::Avi}, {"webm", StreamType::WebM}}) {
        SCOPED_TRACE(format);
        const std::string file = dir / (std::string("in.") + format);
        ffmpeg(std::string("-f lavfi -i sine=d=0.5 -c:a ") + (type == StreamType::WebM ? "libvorbis " : "mp2 ") + file);
        for (const bool tells_size : {false, true}) {
            FallibleStream input(read_file(file)), output;
            input.tells_size = tells_size;
            const Outcome outcome =
                run(stream_socket(input, type), stream_socket(output, StreamType::Wave, {audio_of(kPcm)}));
            if (tells_size)
                EXPECT_EQ(outcome, kSuccess);
            else
                EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported), {"The input must tell its size."}));
        }
    }
}

TEST_F(Transcoding, AnOutputThatNoStreamReachesFailsOpenByItsNumber) {
    const TempDir dir;
    FallibleStream unused;
    for (const Socket& unreached : {file_socket(dir / "pictures.mp4", {video_of(StreamType::Unknown)}),
                                    stream_socket(unused, StreamType::Wave)}) {
        Job job({stream_socket(wav_, StreamType::Wave)}, {file_socket(dir / "sound.wav", {audio_of(kPcm)}), unreached});
        EXPECT_FALSE(job->open());
        EXPECT_TRUE(
            refused(job.outcome(), transcoder_error(TranscoderError::NoChain), {"Output #1 receives no stream"}));
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    Job pulled({stream_socket(wav_, StreamType::Wave)},
               {file_socket(dir / "sound.wav", {audio_of(kPcm)}), host_socket({video_of(kRaw)})});
    EXPECT_EQ(pulled.run(), kSuccess);
}

// Pairing numbers the host's pins, and a socket keeps its numbers for the next job, whose new output pins then pair
// with none of them. The refusal says so, and not that no input stream has the media type of an output stream.
TEST_F(Transcoding, NoChainTellsWhetherTypesOrNumbersKeptPinsApart) {
    EXPECT_EQ(run(wav_input_, wav_output_), kSuccess);
    FallibleStream sink;
    const Outcome outcome = run(wav_input_, stream_socket(sink, StreamType::Wave, {audio_of(kPcm)}));
    EXPECT_EQ(outcome, transcoder_error(TranscoderError::NoChain));
    EXPECT_THAT(outcome.text, HasSubstr("No input pin has the connection number of an output pin. The inputs have "
                                        "Audio LPCM at connection 1; the outputs want Audio LPCM."));
}

// A failed open leaves the sockets as the host gave them, so that the host can mend them and open again: pins that the
// pairing numbered await a number again, and pair with the pins of an output put in place of the one refused.
TEST_F(Transcoding, AFailedOpenLeavesThePinsToPairAgain) {
    const TempDir dir;
    Job job(wav_input_, file_socket(dir / "out.what", {audio_of(kPcm)}));
    EXPECT_FALSE(job->open());
    EXPECT_EQ(wav_input_->pins()->at(0)->connection(), 0);
    job->outputs()->set(0, file_socket(dir / "out.wav", {audio_of(kPcm)}).get());
    EXPECT_TRUE(job->open()) << job.outcome();
}

// Two input streams of one number would feed one output stream, and interleave their samples in one track.
TEST_F(Transcoding, AnOutputStreamTakesOneInputStream) {
    const TempDir dir;
    FallibleStream other(wav_.bytes);
    Job job(
        {stream_socket(wav_, StreamType::Wave, {pcm(8192, 1)}), stream_socket(other, StreamType::Wave, {pcm(8192, 1)})},
        {file_socket(dir / "out.wav", {audio_of(kPcm)})});
    for (int input = 0; input < 2; ++input) job->inputs()->at(input)->pins()->at(0)->setConnection(1);
    job->outputs()->at(0)->pins()->at(0)->setConnection(1);
    EXPECT_FALSE(job->open());
    EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidParams),
                        {"Both input #0 stream #0 and input #1 stream #0 have connection 1"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Two outputs of one file, as a file and a stream or two presets, take the file as two inputs. Where they took it
// once, the second output's refusal said that no input stream was paired with it, and that the input had one at the
// very connection that it wanted.
TEST_F(Transcoding, AnInputStreamFeedsOneOutputAndAnotherOutputTakesTheInputAgain) {
    const TempDir dir;
    const std::string input = dir.write("in.wav", wav_.bytes);
    const auto outputs = [&] {
        return std::vector{file_socket(dir / "one.wav", {audio_of(kPcm)}),
                           file_socket(dir / "two.wav", {audio_of(kPcm)})};
    };
    for (const bool numbered : {false, true}) {
        SCOPED_TRACE(numbered ? "numbered" : "paired by media type");
        Job job({file_socket(input, {pcm(8192, 1)})}, outputs());
        if (numbered) {
            job->inputs()->at(0)->pins()->at(0)->setConnection(1);
            for (int output = 0; output < 2; ++output) job->outputs()->at(output)->pins()->at(0)->setConnection(1);
        }
        EXPECT_FALSE(job->open());
        EXPECT_TRUE(refused(job.outcome(), transcoder_error(TranscoderError::NoChain),
                            {"Each input stream feeds one output stream, and those that this one "
                             "could take feed output #0: to make another output of the same "
                             "input, add that input to the job once more."}));
    }
    ASSERT_EQ(Job({file_socket(input), file_socket(input)}, outputs()).run(), kSuccess);
    EXPECT_EQ(read_file(dir / "one.wav"), wav_.bytes);
    EXPECT_EQ(read_file(dir / "two.wav"), wav_.bytes);
}

TEST_F(Transcoding, PinsArePairedByMediaTypeWithUnusedNumbers) {
    const Socket input = host_socket({raw_video(2, 2), pcm(8000, 1), pcm(8000, 1), pcm(8000, 1), pcm(8000, 1)});
    const Socket output = host_socket({audio_of(kPcm), video_of(kRaw), audio_of(kPcm)});
    input->pins()->at(1)->setConnection(-1);
    input->pins()->at(4)->setConnection(1);
    output->pins()->at(2)->setConnection(1);
    ASSERT_TRUE(Job(input, output)->open());

    const auto numbers = [](const Socket& socket) {
        std::vector<int> found;
        for (int pin = 0; pin < socket->pins()->count(); ++pin) found.push_back(socket->pins()->at(pin)->connection());
        return found;
    };
    EXPECT_THAT(numbers(input), ElementsAre(3, -1, 2, 0, 1));
    EXPECT_THAT(numbers(output), ElementsAre(2, 3, 1));
}

// A stream that the host asks for and that no input stream feeds would be left out of a file that the job calls
// complete. A preset's streams are offers that the input's streams take up, and those left take no place in the
// multiplexer; a pulled output only has nothing to give.
TEST_F(Transcoding, AnOutputStreamThatNoInputFeedsFailsOpenByItsName) {
    const TempDir dir;
    const auto input = [&] { return stream_socket(wav_, StreamType::Wave); };
    const Socket asked = file_socket(dir / "out.wav", {audio_of(kPcm), audio_of(kPcm)});
    asked->pins()->at(0)->setConnection(7);
    Job job(input(), asked);
    EXPECT_FALSE(job->open());
    EXPECT_TRUE(refused(job.outcome(), transcoder_error(TranscoderError::NoChain),
                        {"Output #0 stream #0 (audio LPCM) is paired with no input stream"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    const Socket offered = adopt(crv_create_media_socket_from_preset(Preset::DvdNtsc_4x3Pcm));
    offered->setFile(toUtf16(dir / "sound.mpg").c_str());
    EXPECT_EQ(run(input(), offered), kSuccess);

    const Socket pulled = host_socket({audio_of(kPcm), audio_of(kPcm)});
    pulled->pins()->at(0)->setConnection(7);
    EXPECT_TRUE(Job(input(), pulled)->open());
}

TEST_F(Transcoding, TheChainThatIsFurthestBehindGoesFirst) {
    FallibleStream audio(Bytes(3 * 100)), video(Bytes(2 * 6));
    Job job({stream_socket(audio, kPcm, {pcm(1000, 1)}), stream_socket(video, kRaw, {raw_video(2, 2, 10)})},
            {host_socket({audio_of(kPcm)}), host_socket({video_of(kRaw)})});
    ASSERT_TRUE(job->open());
    std::vector<std::pair<int, double>> order;
    for (const Packet& packet : job.pull_all()) order.emplace_back(packet.output_index, packet.start_time);
    EXPECT_EQ(order, (decltype(order){{0, 0}, {0, 0.05}, {1, 0}, {1, 0.1}, {0, 0.1}}));
}

TEST_F(Transcoding, ReportsProgressTwiceASecond) {
    Recorder recorder;
    Job job(wav_input_, wav_output_);
    job->setCallback(&recorder);
    ASSERT_EQ(job.run(), kSuccess);
    EXPECT_THAT(recorder.times, ElementsAre(0, 0.5, 1, 1.5));
    EXPECT_EQ(recorder.total, 2);
    EXPECT_EQ(recorder.completions, 1);
}

// The time that the host is told only rises, and never passes the total: the last frame of AAC in an MP4 file, which
// its lead-in moves on, starts 8 ms behind the end of the file's 3 s, and the host is told no more than 3 of 3.
TEST(TranscodingFiles, TheTimeToldRisesAndStaysWithinTheTotal) {
    struct Told final : ProgressRecorder {
        bool onContinue(double current_time) override {
            continued.push_back(current_time);
            return true;
        }
        std::vector<double> continued;
    };
    const TempDir dir;
    const std::string sound = "-f lavfi -i sine=r=48000:d=3 -c:a aac ";
    ffmpeg(sound + dir / "in.m4a");
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=3 " + sound + "-c:v libx264 " + dir / "in.mp4");
    for (const std::string in : {"in.m4a", "in.mp4"}) {
        SCOPED_TRACE(in);
        Told told;
        Job job(file_socket(dir / in), file_socket(dir / (in + ".ts"), copies()));
        job->setCallback(&told);
        ASSERT_EQ(job.run(), kSuccess);
        ASSERT_EQ(told.total, 3);
        for (const std::vector<double>& times : {told.times, told.continued}) {
            ASSERT_FALSE(times.empty());
            EXPECT_TRUE(std::ranges::is_sorted(times));
            EXPECT_LE(times.back(), told.total);
        }
        EXPECT_GT(told.continued.back(), 2.95);
    }
}

TEST_F(Transcoding, AStoppedJobDrainsItsCodecsAndFinishesItsOutput) {
    Recorder recorder;
    recorder.stop_time = 1;
    Job job(wav_input_, stream_socket(sink_, StreamType::Wave, {pcm(4096, 1)}));
    job->setCallback(&recorder);
    ASSERT_EQ(job.run(), kSuccess);
    const TempDir dir;
    EXPECT_EQ(ffmpeg_decode_audio(dir.write("stopped.wav", sink_.bytes)).size(), 4096u * 9 / 8);
}

// A host may let go of the job from its callback, as when a window that owns it closes: the job lives until the call
// that made the callback returns, and finishes its output as it goes. While it lives, its list holds the output.
TEST_F(Transcoding, AJobReleasedFromItsCallbackLivesUntilTheCallReturns) {
    struct Owner final : TranscoderCallback {
        void onProgress(double, double) override {
            if (!job) return;
            job.reset();
            held_in_the_callback = output->refCount() > 1;
        }
        Ref<Transcoder> job;
        MediaSocket* output = nullptr;
        bool held_in_the_callback = false;
    } owner;

    ASSERT_TRUE(crv_initialize());
    owner.job = adopt(crv_create_transcoder());
    owner.output = wav_output_.get();
    Transcoder* const transcoder = owner.job.get();
    transcoder->inputs()->add(wav_input_.get());
    transcoder->outputs()->add(wav_output_.get());
    transcoder->setCallback(&owner);
    ASSERT_TRUE(transcoder->open());
    EXPECT_TRUE(transcoder->run());
    EXPECT_TRUE(owner.held_in_the_callback);
    EXPECT_EQ(wav_output_->refCount(), 1);
    EXPECT_EQ(sink_.bytes, wav_.bytes);
    crv_shutdown();
}

// A host may close the job from its callback, as it does when the window that owns the job closes: the call under way
// ends as the close ended the job, which finishes the outputs where the job stands, or fails by a stream that has
// received nothing yet. The run answered "The job is not open.", whatever the close had done, and left the file of a
// job that it said had failed.
TEST_F(Transcoding, AJobClosedFromItsCallbackEndsAsTheCloseEndedIt) {
    struct Closer final : TranscoderCallback {
        bool onContinue(double time) override {
            if (job && time >= close_time) std::exchange(job, nullptr)->close();
            return true;
        }
        void onStatus(int) override { ++completions; }
        Transcoder* job = nullptr;
        double close_time = 0;
        int completions = 0;
    };
    const TempDir dir;
    const std::string cut = dir / "cut.wav", coded = dir / "coded.aac";
    const std::tuple<Socket, double, Outcome, std::string> cases[] = {
        {file_socket(cut, {audio_of(kPcm)}), 1, kSuccess, ""},
        // The encoder holds the first samples that it codes.
        {file_socket(coded, {audio_of(StreamType::Aac)}), 0, codec_error(CodecError::Failed),
         "Output #0 stream #0 (audio AAC) received no sample: the job was closed before the stream's first sample."},
    };
    for (const auto& [output, close_time, expected, cause] : cases) {
        Closer closer;
        closer.close_time = close_time;
        Job job(adopt(wav_input_->clone()), output);
        closer.job = job.operator->();
        job->setCallback(&closer);
        ASSERT_TRUE(job->open());
        const bool succeeded = job->run();
        EXPECT_EQ(succeeded, expected == kSuccess);
        EXPECT_EQ(closer.completions, succeeded ? 1 : 0);
        EXPECT_TRUE(succeeded || refused(job.outcome(), expected, {cause}, coded));
        EXPECT_EQ(job->run(), false);
        EXPECT_THAT(job.outcome().text, HasSubstr("The job is not open."));
    }
    // Cut where the job stood: more than the first sample of 1/8 s, less than the whole.
    const size_t samples = ffmpeg_decode_audio(cut).size();
    EXPECT_GT(samples, 8192u / 8);
    EXPECT_LT(samples, 8192u * 2);
}

// A callback comes in the middle of the operation that made it: an operation that it calls is refused, saying so, and
// the job goes on as though it had not been called, where a run called from a progress report ran the job to its end
// inside a step of the run under way, and the refusal of an open failed that run.
TEST_F(Transcoding, AnOperationCalledFromACallbackIsRefusedAndTheJobGoesOn) {
    struct Caller final : TranscoderCallback {
        void onProgress(double, double) override {
            if (std::exchange(called, true)) return;
            const auto sample = sample_of(Bytes(2));
            int index = 0;
            const std::pair<const char*, std::function<bool()>> operations[] = {
                {"open", [&] { return job->open(); }},
                {"run", [&] { return job->run(); }},
                {"flush", [&] { return job->flush(); }},
                {"push", [&] { return job->push(0, sample.get()); }},
                {"pull", [&] { return job->pull(index, sample.get()); }},
                {"endOfInput", [&] { return job->endOfInput(0); }}};
            for (const auto& [name, operation] : operations) {
                const bool succeeded = operation();
                refusals.push_back({name, succeeded ? kSuccess : Outcome::of(*job->error())});
            }
        }
        Transcoder* job = nullptr;
        bool called = false;
        std::vector<std::pair<std::string, Outcome>> refusals;
    } caller;
    Job job(wav_input_, wav_output_);
    caller.job = job.operator->();
    job->setCallback(&caller);
    EXPECT_EQ(job.run(), kSuccess);
    EXPECT_EQ(sink_.bytes, wav_.bytes);
    ASSERT_EQ(caller.refusals.size(), 6u);
    for (const auto& [name, outcome] : caller.refusals) {
        EXPECT_TRUE(refused(outcome, kInvalidOperation,
                            {name + "() was called from a callback of the job's run(), in the middle of it: a "
                                    "callback may close the job, or stop it through onContinue."}));
    }
}

// A callback that throws fails the operation that called it, naming the call, where the job failed as some exception
// that nothing named; the run's file goes, as that of any failed run.
TEST_F(Transcoding, ACallbackThatThrowsFailsTheRunNamingTheCall) {
    struct Thrower final : TranscoderCallback {
        void onProgress(double time, double) override { check("onProgress", time); }
        bool onContinue(double time) override { return check("onContinue", time); }
        void onStatus(int) override { check("onStatus", 2); }
        bool check(const std::string& call, double time) const {
            if (call != thrown_at || time < 1) return true;
            if (is_standard) throw std::runtime_error("the window is gone");
            throw 1;
        }
        std::string thrown_at;
        bool is_standard = true;
    };
    const TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {"onProgress", "onProgress() at 1 s of 2 s"},
        {"onContinue", "onContinue() at 1 s"},
        {"onStatus", "onStatus(0)"},
    };
    for (const auto& [call, described] : cases) {
        for (const bool is_standard : {true, false}) {
            Thrower thrower;
            thrower.thrown_at = call;
            thrower.is_standard = is_standard;
            Job job(adopt(wav_input_->clone()), file_socket(dir / "out.wav", {audio_of(kPcm)}));
            job->setCallback(&thrower);
            EXPECT_TRUE(refused(job.run(), codec_error(CodecError::Failed),
                                {"| The host's callback threw at " + described + ". " +
                                 (is_standard ? "An exception was thrown: the window is gone"
                                              : "An exception that is no std::exception was thrown.")},
                                dir / "out.wav"));
        }
    }
}

TEST_F(Transcoding, RunFailsWhereTheHostWouldHaveToPullOrPush) {
    const Outcome outcome = run(wav_input_, host_socket({audio_of(kPcm)}));
    EXPECT_EQ(outcome, codec_error(CodecError::BuffersFull));
    EXPECT_THAT(outcome.text,
                HasSubstr("No file or stream is set on output #0, whose samples wait for the host to pull them."));
    const Outcome pushed = run(host_socket({pcm(8000, 1)}), wav_output_);
    EXPECT_EQ(pushed, kInputNeeded);
    EXPECT_THAT(pushed.text, HasSubstr("Input #0 takes what the host pushes, which run() can't wait for"));
}

TEST_F(Transcoding, AFailureToFinishIsReportedByFlushForGoodOrElseByClose) {
    const Outcome write_failed = codec_error(CodecError::StreamWrite);
    sink_.write_budget = 50;
    Job job(host_socket({pcm(8000, 1)}), wav_output_);
    ASSERT_TRUE(job->open() && job->push(0, sample_of(Bytes(100)).get()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(job->flush());
        EXPECT_EQ(job.outcome(), write_failed);
    }

    job->close();
    ASSERT_TRUE(job->open() && job->push(0, sample_of(Bytes(100)).get()));
    EXPECT_TRUE(job.pull_all().empty());
    job->close();
    EXPECT_EQ(job.outcome(), write_failed);
}

// A job that the host closes before it has pushed anything has an output without media, which is no success.
TEST_F(Transcoding, AJobClosedBeforeItsOutputGotASampleFailsByTheStream) {
    Job job(host_socket({pcm(8000, 1)}), wav_output_);
    ASSERT_TRUE(job->open());
    job->close();
    EXPECT_TRUE(
        refused(job.outcome(), codec_error(CodecError::Failed),
                {"| Output #0 stream #0 (audio LPCM) received no sample: the job was closed before the stream's "
                 "first sample. |"}));

    ASSERT_TRUE(job->open() && job->push(0, sample_of(Bytes(100)).get()));
    job->close();
    EXPECT_EQ(job.outcome(), kSuccess);
}

// A file that the job created and can't complete is removed as soon as the job fails, however the host drives it; what
// went into a host's stream stays the host's.
TEST_F(Transcoding, AJobThatFailsRemovesTheFilesThatItCreatedAndNoneOfTheHosts) {
    const TempDir dir;
    const std::string out = dir / "out.wav";
    wav_.fail_at = std::ssize(wav_.bytes) / 2;
    const auto run_only = [](Job& job) { return job->open() && job->run(); };
    const auto close_unfed = [](Job& job) {
        job->close();
        return false;
    };
    const auto push_then_close = [](Job& job) {
        const bool pushed = job->push(0, sample_of(Bytes(100)).get());
        job->close();
        return pushed;
    };
    const struct {
        std::string name;
        Socket input;
        std::function<bool(Job&)> drive;
        Outcome expected;
    } cases[] = {
        {"run", wav_input_, run_only, codec_error(CodecError::StreamRead)},
        {"close", host_socket({pcm(8000, 1)}), close_unfed, codec_error(CodecError::Failed)},
        {"push", host_socket({pcm(8000, 1)}), push_then_close, kSuccess},
    };
    for (const auto& [name, input, drive, expected] : cases) {
        SCOPED_TRACE(name);
        Job job(adopt(input->clone()), file_socket(out, {audio_of(kPcm)}));
        ASSERT_TRUE(name == "run" || job->open());
        EXPECT_EQ(drive(job), expected == kSuccess);
        EXPECT_EQ(job.outcome(), expected);
        EXPECT_EQ(std::filesystem::exists(out), expected == kSuccess);
        std::filesystem::remove(out);
    }

    Job job(wav_input_, wav_output_);
    EXPECT_EQ(job.run(), codec_error(CodecError::StreamRead));
    EXPECT_GT(sink_.bytes_written, 44);
}

TEST_F(Transcoding, PullMovesOnWhatWaitsInAnyPushedChain) {
    Job job({host_socket({pcm(8000, 1)}), host_socket({pcm(8000, 1)})},
            {host_socket({pcm(8000, 2)}), host_socket({pcm(8000, 2)})});
    ASSERT_TRUE(job->open());
    const auto sample = sample_of(Bytes(2 * 1000), 5);
    ASSERT_TRUE(job->push(1, sample.get()));
    const int left = sample->buffer()->dataSize();
    EXPECT_FALSE(job->push(1, sample.get()));
    EXPECT_EQ(job.outcome(), kInputFull);
    EXPECT_EQ(sample->buffer()->dataSize(), left);

    const std::vector<Packet> packets = job.pull_all();
    EXPECT_EQ(job.outcome(), kInputNeeded);
    EXPECT_EQ(joined(packets).size(), 2u * (2 * 1000 - left));
    EXPECT_EQ(packets.front().output_index, 1);
    EXPECT_EQ(packets.front().start_time, 5);

    ASSERT_TRUE(job->endOfInput(0) && job->push(1, nullptr));
    EXPECT_FALSE(job->push(1, sample.get()));
    EXPECT_EQ(job.outcome(), kInvalidOperation);
    EXPECT_THAT(job.outcome().text, HasSubstr("| Input #1 has ended: endOfInput() was called for it. |"));
    job.pull_all();
    EXPECT_EQ(job.outcome(), kEndOfStream);
}

// "End of stream" tells a host that pulls that the job has given all it had. Closed then, the job has succeeded.
TEST_F(Transcoding, AJobPulledToItsEndClosesWithoutFailure) {
    Job job(host_socket({pcm(8000, 1)}), host_socket({pcm(8000, 2)}));
    EXPECT_EQ(joined(job.push_and_pull({{Bytes(2 * 1000), 0.0}})).size(), 2u * 2 * 1000);
    EXPECT_EQ(job.outcome(), kEndOfStream);
    job->close();
    EXPECT_EQ(job.outcome(), kSuccess);
}

// An input whose pins no output pin pairs with has no stream to take what the host pushes.
TEST_F(Transcoding, AnInputThatFeedsNoOutputIsNamed) {
    Job job({host_socket({pcm(8000, 1)}), host_socket({pcm(8000, 1)})}, {host_socket({pcm(8000, 1)})});
    ASSERT_TRUE(job->open());
    for (const auto& call : {std::function<bool()>([&] { return job->push(1, sample_of(Bytes(2)).get()); }),
                             std::function<bool()>([&] { return job->endOfInput(1); })}) {
        EXPECT_FALSE(call());
        EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidParams), {"Input #1 feeds no output"}));
    }
}

// A value that no stream can have is refused by the field and the value, before any filter takes it for its own.
TEST_F(Transcoding, AnOutputPinOutOfRangeIsRefusedByItsFieldAndValue) {
    const auto video = [](const std::function<void(VideoStreamInfo&)>& set) {
        Ref<VideoStreamInfo> info = video_of(kRaw);
        set(*info);
        return Ref<StreamInfo>(info.get());
    };
    const auto audio = [](const std::function<void(AudioStreamInfo&)>& set) {
        Ref<AudioStreamInfo> info = audio_of(kPcm);
        set(*info);
        return Ref<StreamInfo>(info.get());
    };
    const std::pair<Ref<StreamInfo>, const char*> cases[] = {
        {video([](auto& v) { v.setFrameWidth(-5); }), "a frame width of -5, which is below 0"},
        {video([](auto& v) { v.setFrameHeight(-8); }), "a frame height of -8, which is below 0"},
        {video([](auto& v) { v.setFrameRate(-25); }), "a frame rate of -25, which is no finite number"},
        {video([](auto& v) { v.setFrameRate(std::numeric_limits<double>::quiet_NaN()); }), "a frame rate of nan"},
        {video([](auto& v) { v.setFrameRate(std::numeric_limits<double>::infinity()); }), "a frame rate of inf"},
        {video([](auto& v) { v.setDisplayRatioWidth(-4); }), "a display ratio of -4:0, which has a term below 0"},
        {video([](auto& v) { v.setDisplayRatioWidth(0), v.setDisplayRatioHeight(1); }),
         "a display ratio of 0:1, which has one term of 0 and so no aspect"},
        {video([](auto& v) { v.setDisplayRatioWidth(16); }), "a display ratio of 16:0, which has one term of 0"},
        {video([](auto& v) { v.setColorFormat(999); }), "the colour format 999, which names none"},
        {video([](auto& v) { v.setScanType(77); }), "the scan type 77, which names none"},
        {video([](auto& v) { v.setStreamType(12345); }), "the stream type 12345, which names none"},
        {video([](auto& v) { v.setBitrate(-1); }), "a bit rate of -1, which is below 0"},
        {audio([](auto& a) { a.setBitrateMode(9); }), "the bit rate mode 9, which names none"},
        {audio([](auto& a) { a.setSampleRate(-1); }), "a sample rate of -1, which is below 0"},
        {audio([](auto& a) { a.setChannels(-2); }), "a channel count of -2, which is below 0"},
        {audio([](auto& a) { a.setBitsPerSample(-16); }), "a sample size in bits of -16, which is below 0"},
    };
    for (const auto& [pin, hint] : cases) {
        const Ref<StreamInfo> input = pin->mediaType() == MediaType::Video ? Ref<StreamInfo>(raw_video(16, 16).get())
                                                                           : Ref<StreamInfo>(pcm(8000, 1).get());
        Job job(host_socket({input}), host_socket({pin}));
        EXPECT_FALSE(job->open()) << hint;
        EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidParams),
                            {std::string("Output #0 pin #0 asks for ") + hint}))
            << hint;
    }
}

TEST_F(Transcoding, PushLeavesTheHostsTimesAndCountsUntimedSamplesInOrder) {
    Job job(host_socket({raw_video(2, 2, 10)}), host_socket({video_of(kRaw)}));
    ASSERT_TRUE(job->open());
    const auto frame = sample_of(Bytes(6));
    std::vector<double> times;
    for (const double time : {kNoTime, kNoTime, 0.5, kNoTime}) {
        frame->buffer()->setData(0, 6);
        frame->setStartTime(time);
        ASSERT_TRUE(job->push(0, frame.get())) << job.outcome();
        EXPECT_EQ(frame->startTime(), time);
        EXPECT_EQ(frame->endTime(), kNoTime);
        for (const Packet& packet : job.pull_all()) times.push_back(packet.start_time);
    }
    EXPECT_THAT(times, ElementsAre(0, 0.1, 0.5, 0.6));

    // What is not taken of a sample comes again, from where the part taken ends.
    Job audio(host_socket({pcm(8000, 1)}), host_socket({pcm(8000, 2)}));
    ASSERT_TRUE(audio->open());
    const auto samples = sample_of(Bytes(2 * 1000), 5);
    std::vector<Packet> packets;
    for (int pushes = 0; samples->buffer()->dataSize() > 0; ++pushes) {
        ASSERT_TRUE(audio->push(0, samples.get())) << audio.outcome();
        const int taken = 1000 - samples->buffer()->dataSize() / 2;
        if (taken < 1000) {
            EXPECT_DOUBLE_EQ(samples->startTime(), 5 + taken / 8000.0);
        }
        const std::vector<Packet> pulled = audio.pull_all();
        packets.insert(packets.end(), pulled.begin(), pulled.end());
        ASSERT_LT(pushes, 100);
    }
    ASSERT_TRUE(audio->endOfInput(0));
    EXPECT_TRUE(audio.pull_all().empty());
    EXPECT_EQ(joined(packets).size(), 2u * 2 * 1000);
    for (size_t index = 1; index < packets.size(); ++index) {
        const double previous_end = packets[index - 1].start_time + packets[index - 1].bytes.size() / 4 / 8000.0;
        EXPECT_NEAR(packets[index].start_time, previous_end, 1e-9);
    }
}

TEST_F(Transcoding, PushedTimesThatDoNotIncreaseAreRefused) {
    const double not_a_number = std::numeric_limits<double>::quiet_NaN();
    const std::tuple<std::vector<double>, std::string> cases[] = {
        {{0, 0.1, 0.1}, "The start time 0.1 s of a sample pushed to input #0 does not follow the time before, 0.1 s"},
        {{0, 0.2, 0.1}, "The start time 0.1 s of a sample pushed to input #0 does not follow the time before, 0.2 s"},
        {{kNoTime, kNoTime, 0.05},
         "The start time 0.05 s of a sample pushed to input #0 does not follow the time "
         "before, 0.1 s"},
        {{-0.04}, "The start time -0.04 s of a sample pushed to input #0 is negative"},
        {{0, not_a_number}, "The start time nan s of a sample pushed to input #0 is not a finite number"},
        {{std::numeric_limits<double>::infinity()},
         "The start time inf s of a sample pushed to input #0 is not a finite number"},
    };
    for (const auto& [times, refusal] : cases) {
        Job job(host_socket({raw_video(2, 2, 10)}), host_socket({video_of(kRaw)}));
        ASSERT_TRUE(job->open());
        for (size_t index = 0; index + 1 < times.size(); ++index) {
            ASSERT_TRUE(job->push(0, sample_of(Bytes(6), times[index]).get())) << job.outcome();
            job.pull_all();
        }
        const auto last = sample_of(Bytes(6), times.back());
        EXPECT_FALSE(job->push(0, last.get()));
        EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidParams), {refusal}));
        EXPECT_EQ(last->buffer()->dataSize(), 6);

        // The job goes on with a time that follows.
        EXPECT_TRUE(job->push(0, sample_of(Bytes(6), 1).get())) << job.outcome();
        EXPECT_TRUE(job->endOfInput(0));
        EXPECT_EQ(job.pull_all().back().start_time, 1);
    }

    // Coded pictures come in the order of decoding, where B pictures go back.
    const Ref<VideoStreamInfo> coded = raw_video(2, 2, 10, ColorFormat::Unknown);
    coded->setStreamType(StreamType::Mpeg4Video);
    Job job(host_socket({coded}), host_socket({video_of(StreamType::Unknown)}));
    ASSERT_TRUE(job->open());
    for (const double time : {0.0, 0.3, 0.1, 0.2}) {
        ASSERT_TRUE(job->push(0, sample_of(Bytes(6, 1), time).get())) << job.outcome();
        job.pull_all();
    }
    EXPECT_FALSE(job->push(0, sample_of(Bytes(6, 1), 0.2).get()));
    EXPECT_THAT(job.outcome().text, HasSubstr("The start time 0.2 s of a sample pushed to input #0 does not follow"));
}

TEST_F(Transcoding, TwoOutputsCannotShareAFile) {
    const TempDir dir;
    Job job({wav_input_, stream_socket(wav_, StreamType::Wave)},
            {file_socket(dir / "out.wav", {audio_of(kPcm)}), file_socket(dir / "./out.wav", {audio_of(kPcm)})});
    EXPECT_FALSE(job->open());
    EXPECT_TRUE(refused(job.outcome(), Outcome{ErrorFacility::System, EEXIST},
                        {"Output sockets #0 and #1 both name " + dir / "./out.wav"}, dir / "out.wav"));

    // The second may also be one that no stream would have reached.
    Job one_stream({wav_input_}, {file_socket(dir / "out.wav"), file_socket(dir / "out.wav")});
    EXPECT_FALSE(one_stream->open());
    EXPECT_EQ(one_stream.outcome(), (Outcome{ErrorFacility::System, EEXIST}));
}

TEST_F(Transcoding, AProbePublishesAFrozenSocketFromWhichAJobCanRead) {
    const auto info = adopt(crv_create_media_info());
    EXPECT_FALSE(info->open());
    EXPECT_TRUE(refused(Outcome::of(*info->error()), codec_error(CodecError::Unsupported),
                        {"neither file nor stream, and pushed bytes are probed as MPEG audio, MPEG-1 or MPEG-2 video, "
                         "H.264, an MPEG program stream or an MPEG transport stream, not as Unknown"}));
    info->setInputStreamType(123456);
    EXPECT_FALSE(info->open());
    EXPECT_TRUE(refused(Outcome::of(*info->error()), codec_error(CodecError::InvalidParams),
                        {"The input has the stream type 123456, which names none."}));
    info->setInputStreamType(StreamType::Unknown);
    EXPECT_FALSE(info->push(0, nullptr));
    EXPECT_THAT(Outcome::of(*info->error()).text, HasSubstr("MediaInfo is not open."));
    int index = 0;
    EXPECT_FALSE(info->pull(index, sample_of(Bytes(1)).get()));
    EXPECT_EQ(Outcome::of(*info->error()), kInvalidOperation);
    EXPECT_THAT(Outcome::of(*info->error()).text, HasSubstr("A media info only describes its input"));

    info->setInputStream(&wav_);
    info->setInputStreamType(StreamType::Wave);
    const Socket input = adopt(crv_create_media_socket_from_media_info(info.get()));
    ASSERT_TRUE(input && info->isOpen());
    EXPECT_TRUE(info->outputs()->at(0)->pins()->at(0)->streamInfo()->isFrozen());
    EXPECT_FALSE(info->streams()->at(0)->isFrozen());
    EXPECT_EQ(info->streams()->at(0)->duration(), 2);
    EXPECT_EQ(run(input, wav_output_), kSuccess);
    EXPECT_EQ(sink_.bytes, wav_.bytes);

    // Open on a stream, it reads that itself and takes no push.
    EXPECT_FALSE(info->push(0, sample_of(Bytes(188, 0x47)).get()));
    EXPECT_EQ(Outcome::of(*info->error()), kInvalidOperation);
    EXPECT_THAT(Outcome::of(*info->error()).text, HasSubstr("opened on a file or stream, which it reads itself"));
}

// "Success" promises complete files, and an output stream without a single sample is none: a seek beyond the end of
// the input, a source without pictures or sound, or an encoder that drops every frame.
TEST(Jobs, AStreamThatReceivesNoSampleFailsTheJobByNameAndLeavesNoFile) {
    const TempDir dir;
    const std::string noise = "-f lavfi -i color=black:s=64x48:r=25:d=2,noise=alls=4:allf=t ";
    ffmpeg(noise + "-f lavfi -i sine=d=2 -c:v mpeg2video -c:a ac3 " + dir / "in.ts");
    ffmpeg("-f lavfi -i sine=d=2 -c:a libvorbis " + dir / "in.ogg");
    ffmpeg("-f lavfi -i testsrc=s=64x48 -frames:v 0 -c:v libvpx " + dir / "none.webm");
    ffmpeg(noise + "-c:v mpeg4 " + dir / "in.avi");
    // A sound stream that has no chunk: an encoder drained without input gives only its padding.
    ffmpeg(noise + "-f lavfi -i sine=d=2 -c:v mjpeg -c:a ac3 -frames:a 0 " + dir / "silent.avi");
    // A Vorbis track that has its headers and no sound.
    ffmpeg(noise + "-f lavfi -i sine=d=2 -c:v libvpx -c:a libvorbis -frames:a 0 " + dir / "silent.webm");

    const struct {
        std::string options, input, output;
    } empty[] = {
        {"--seek 10 --audio pcm", "in.ts", "out.wav"},
        {"--seek 10 --audio pcm", "in.ogg", "out.wav"},
        {"--seek 10 --audio copy", "in.ogg", "out.ogg"},
        {"--video h264", "none.webm", "out.ts"},
        {"--video h264", "none.webm", "out.h264"},
        {"--seek 10 --video copy --audio copy", "in.ts", "out.mp4"},
        {"--video mpeg2", "none.webm", "out.m2v"},
        {"", "silent.avi", "out.mp3"},
        {"", "silent.avi", "out.aac"},
        // Their multiplexers would miss the Vorbis headers before they heard that no sound had come.
        {"", "silent.avi", "out.ogg"},
        {"", "silent.avi", "out.webm"},
        {"", "silent.webm", "out.ogg"},
        {"--video copy --audio copy", "silent.webm", "copy.webm"},
    };
    for (const auto& [options, input, output] : empty) {
        const std::string arguments = options + " " + dir / input;
        const CommandResult result = transcode(arguments + " " + dir / output);
        EXPECT_TRUE(refused(result, {}, dir / output)) << arguments;
        EXPECT_THAT(result.messages, testing::AnyOf(HasSubstr("received no sample"), HasSubstr("beyond the end"),
                                                    HasSubstr("The file ends before the first frame of track "),
                                                    HasSubstr("The file ends before the first chunk of stream ")))
            << arguments;
    }

    // The share of the default rate for a tiny frame is below 1 kbit/s, which must not become 0 and drop every frame.
    for (const std::string size : {"16x16", "8x8"}) {
        const std::string out = dir / (size + ".webm");
        ASSERT_TRUE(transcode("--video vp8,size=" + size + " " + dir / "in.avi " + out).silent_success()) << size;
        EXPECT_EQ(ffprobe("-count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out), "50") << size;
    }
}

// The last picture is shown for a frame period from its start, so a seek into that period lands before the end of the
// input. A copy takes the pictures from the one shown then; what decodes shows that picture from the seek time, as a
// player does, where no later one starts. Only a time at or past the end lies beyond it.
TEST(Jobs, ASeekIntoTheLastPicturesShowingLiesWithinTheInputAndShowsIt) {
    const TempDir dir;
    const std::pair<std::string, std::string> sources[] = {
        {"-c:v libx264 -bf 2", "in.mp4"},
        {"-c:v mpeg2video -bf 2", "in.ts"},
        {"-c:v mpeg2video -bf 2 -f vob", "in.mpg"},
        {"-c:v mjpeg -pix_fmt yuvj420p", "in.avi"},
        {"-c:v mpeg2video", "in.m2v"},
        {"-c:v libvpx", "in.webm"},
    };
    for (const auto& [recipe, input] : sources) {
        SCOPED_TRACE(input);
        const std::string in = dir / input, kind = input.ends_with(".webm") ? ".webm" : ".mp4";
        const std::string copy = in + ".copy" + kind, beyond = in + ".beyond" + kind;
        ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=1 " + recipe + " " + in);
        const auto pictures = [](const std::string& path) {
            return ffmpeg_frame_listing("-i " + path + " -map 0:v").rows;
        };

        ASSERT_TRUE(transcode("--seek 0.98 --video copy " + in + " " + copy).silent_success());
        const auto copied = pictures(copy);
        ASSERT_FALSE(copied.empty());
        EXPECT_EQ(copied.back().hash, pictures(in).back().hash);

        ASSERT_TRUE(transcode("--seek 0.98 --video mpeg4 " + in + " " + in + ".mp4").silent_success());
        const Bytes last = ffmpeg_decode_video(in + ".mp4"), source = ffmpeg_decode_video(in);
        const size_t frame = 64 * 48 * 3 / 2;
        ASSERT_EQ(last.size(), frame);
        EXPECT_GT(psnr(std::span(source).last(frame), last), 30);

        EXPECT_TRUE(refused(transcode("--seek 1.02 --video copy " + in + " " + beyond),
                            {"The seek time lies beyond the end of the input. Input #0 (" + in +
                             ") is sought to 1.02 s, and lasts 1.000 s."},
                            beyond));
    }
}

// The input ends with its last sample's end as the input tells it, though the sound's last coded frame runs on into
// the padding that the edit leaves out: a seek there lies beyond the end, copied or coded anew.
// Sound whose frames tell only their start, beside pictures, plays its last frame for a frame's length: the sound
// alone, sought into that frame, plays from the seek time to the end. Its last frame starts at 0.96 s in AVI, at 0.984
// s as MPEG audio.
TEST(Jobs, ASeekIntoTheLastFrameOfSoundLiesWithinTheInput) {
    const TempDir dir;
    const std::pair<std::string, std::string> sources[] = {
        {"-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le", "in.avi"},
        {"-c:v mpeg2video -c:a mp2", "in.ts"},
        {"-c:v mpeg2video -c:a mp2 -f vob", "in.mpg"},
    };
    for (const auto& [recipe, input] : sources) {
        SCOPED_TRACE(input);
        const std::string in = dir / input;
        ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=1 -f lavfi -i sine=r=48000:d=1 " + recipe + " " + in);
        const auto seconds_from = [&](const std::string& seek) {
            const std::string out = in + "." + seek + ".wav";
            EXPECT_TRUE(transcode("--seek " + seek + " --audio pcm " + in + " " + out).silent_success()) << seek;
            return static_cast<double>(ffmpeg_decode_audio(out).size()) / 48000;
        };
        EXPECT_NEAR(seconds_from("0.97") - seconds_from("0.99"), 0.02, 0.001);
    }
}

// The seek is settled before the encoders open, which may code trial pictures for seconds at large sizes: one that
// would refuse its settings there leaves the refusal to the seek. In a transport stream the encoder's priming puts
// the sound's first frame 21 ms before the first picture, which is shown from the input's start, and the sound ends
// with the pictures (1.28 s is 60 frames of AAC): the refusal had said that the input lasts 1.301 s, past the seek.
TEST(Jobs, ASeekAtTheEndOfTheInputLiesBeyondIt) {
    const TempDir dir;
    for (const std::string input : {"in.mp4", "in.ts"}) {
        const std::string in = dir / input;
        ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=1.28 -f lavfi -i sine=r=48000:d=1.28 -c:v libx264 -bf 2 -c:a aac " +
               in);
        for (const std::string coding : {"", "--video copy --audio copy ", "--video h264,bitrate=1 "}) {
            SCOPED_TRACE(input + " " + coding);
            EXPECT_TRUE(refused(transcode("--seek 1.28 " + coding + in + " " + dir / "out.mp4"),
                                {"The seek time lies beyond the end of the input.", "and lasts 1.280 s."},
                                dir / "out.mp4"));
        }
    }
}

// Decoded sound sought within its last samples keeps every one from the sample nearest to the seek time to the end,
// which the cut at the end had counted a sample short from a start that the seek left between two samples. A seek
// whose nearest sample is the end lies beyond it, where nothing was left and the job failed for want of a sample.
TEST(Jobs, SoundSoughtWithinItsLastSamplesKeepsEachToTheEnd) {
    const TempDir dir;
    const std::pair<std::string, std::string> sources[] = {
        {"", "in.wav"},         {"-c:a libvorbis", "in.ogg"}, {"-c:a pcm_s16le -f mov", "in.mov"},
        {"-c:a aac", "in.mp4"}, {"-c:a pcm_s16le", "in.avi"},
    };
    for (const auto& [recipe, input] : sources) {
        SCOPED_TRACE(input);
        const std::string in = dir / input, out = dir / "out.wav";
        ffmpeg("-f lavfi -i sine=r=48000:d=3 " + recipe + " " + in);
        // At 48 kHz, 33.6 and 1.92 samples before the end
        for (const auto& [seek, kept] : {std::pair{"2.9993", 34}, {"2.99996", 2}}) {
            SCOPED_TRACE(seek);
            std::filesystem::remove(out);
            ASSERT_TRUE(transcode("--seek " + std::string(seek) + " --audio pcm " + in + " " + out).silent_success());
            EXPECT_EQ(std::ssize(ffmpeg_decode_audio(out)), kept);
        }
        std::filesystem::remove(out);
        EXPECT_TRUE(refused(transcode("--seek 2.99999 --audio pcm " + in + " " + out),
                            {"The seek time lies beyond the end of the input."}, out));
    }
}

// Sound that ends before the pictures, sought after its end, has nothing left to copy: the frames that its edit leaves
// out at the end don't play then, and a copy refuses the stream, where it held them under the last pictures, sound of
// 0.8 s played at 0.92 s. Sought before its end, the copy holds its rest.
TEST(Jobs, ACopyOfSoundSoughtPastItsEndHoldsNoneOfIt) {
    const TempDir dir;
    const std::string in = dir / "in.mp4", out = dir / "out.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=1 -f lavfi -i sine=r=48000:d=0.9 -c:v libx264 -bf 2 -g 5 -c:a aac " +
           in);
    ASSERT_TRUE(transcode("--seek 0.85 --video copy --audio copy " + in + " " + out).silent_success());
    EXPECT_NEAR(std::stod(ffprobe("-select_streams a -show_entries stream=duration -of csv=p=0 " + out)), 0.06, 0.001);
    std::filesystem::remove(out);
    EXPECT_TRUE(refused(
        transcode("--seek 0.93 --video copy --audio copy " + in + " " + out),
        {"received no sample: nothing of input #0 (" + in + ") stream #1 (audio AAC) lies behind the seek"}, out));
}

// Sound that starts half a second before the pictures starts the input, and the pictures end it: a seek counts from
// the sound's start, and so does the input's duration, where each stream's own is short of the end by its wait. A seek
// into the last picture's period holds it; one past the end of the input, as ffprobe measures it, is refused. The
// MP4 files are copies of the transport stream, ours and the judge's, whose pictures wait in an empty edit.
TEST(Jobs, AnInputWhoseSoundLeadsItsPicturesLastsFromTheSoundsStartToThePicturesEnd) {
    const TempDir dir;
    const std::pair<std::string, std::string> sources[] = {
        {"-c:v mpeg2video -c:a mp2", "in.ts"},
        {"", "in.mp4"},
        {"judge", "judged.mp4"},
        {"-c:v libvpx -c:a libvorbis", "in.webm"},
    };
    for (const auto& [recipe, input] : sources) {
        SCOPED_TRACE(input);
        const std::string in = dir / input, out = dir / ("out" + std::filesystem::path(input).extension().string());
        if (recipe.empty()) {
            ASSERT_TRUE(transcode("--video copy --audio copy " + dir / "in.ts" + " " + in).silent_success());
        } else if (recipe == "judge") {
            ffmpeg("-i " + dir / "in.ts" + " -c copy " + in);
        } else {
            ffmpeg("-itsoffset 0.5 -f lavfi -i testsrc2=s=64x48:r=25:d=2.5 -f lavfi -i sine=r=48000:d=3 " + recipe +
                   " " + in);
        }
        const double end = std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + in));
        const auto sought = [&](double seek) {
            std::filesystem::remove(out);
            return transcode("--seek " + std::to_string(seek) + " --video copy --audio none " + in + " " + out);
        };
        const auto last_picture = [](const std::string& path) {
            return ffmpeg_frame_listing("-i " + path + " -map 0:v").rows.back().hash;
        };
        ASSERT_TRUE(sought(end - 0.015).silent_success());
        EXPECT_EQ(last_picture(out), last_picture(in));
        char lasts[32];
        std::snprintf(lasts, sizeof lasts, "and lasts %.2f", end);
        EXPECT_TRUE(refused(sought(end + 0.01), {"The seek time lies beyond the end of the input.", lasts}, out));
    }
}

// MP4, WebM and WAV files are finished by going back to what their start tells; a transport stream and Ogg are
// written in one pass, and so go into a pipe.
TEST_F(Transcoding, AnOutputFinishedInPlaceFailsOnAStreamThatCantSeekSayingWhy) {
    const struct {
        int container, coding;
        bool needs_seeking;
    } cases[] = {
        {StreamType::Wave, kPcm, true},
        {StreamType::Mp4, StreamType::Aac, true},
        {StreamType::WebM, StreamType::Vorbis, true},
        {StreamType::Ogg, StreamType::Vorbis, false},
        {StreamType::MpegTs, StreamType::MpegAudio, false},
    };
    for (const auto& [container, coding, needs_seeking] : cases) {
        SCOPED_TRACE(container);
        FallibleStream pipe;
        pipe.seekable = false;
        const Outcome outcome = run(adopt(wav_input_->clone()), stream_socket(pipe, container, {audio_of(coding)}));
        EXPECT_EQ(outcome, needs_seeking ? codec_error(CodecError::StreamSeek) : kSuccess);
        EXPECT_THAT(outcome.text, HasSubstr(needs_seeking ? "The output stream can't seek" : ""));
    }
}

// A host's stream that fails to open, or to go back to its start, is named by its socket and the call that failed,
// where the message named neither.
TEST_F(Transcoding, AHostsStreamThatFailsToOpenOrToRewindIsNamedBySocket) {
    struct Refusing final : FallibleStream {
        using FallibleStream::FallibleStream;
        bool isOpen() const override { return false; }
        bool open() override { return opens; }
        bool seek(int64_t position) override { return rewinds && FallibleStream::seek(position); }
        bool canWrite() const override { return writable; }
        bool opens = true;
        bool rewinds = true;
        bool writable = true;
    };
    const auto closed = [](Refusing stream) {
        stream.opens = false;
        return stream;
    };
    const auto stuck = [](Refusing stream) {
        stream.rewinds = false;
        return stream;
    };
    const auto read_only = [](Refusing stream) {
        stream.writable = false;
        return stream;
    };
    struct Case {
        Refusing input, output;
        Outcome expected;
        std::string cause;
    } cases[] = {
        {closed(Refusing(wav_.bytes)),
         {},
         codec_error(CodecError::StreamOpen),
         "Input #0: the host's stream answered false to open()."},
        {Refusing(wav_.bytes), closed({}), codec_error(CodecError::StreamOpen),
         "Output #0: the host's stream answered false to open()."},
        {stuck(Refusing(wav_.bytes)),
         {},
         codec_error(CodecError::StreamSeek),
         "Input #0: the host's stream answered false to seek(0)."},
        {Refusing(wav_.bytes), read_only({}), codec_error(CodecError::InvalidParams),
         "The stream can't be written: it answers false to canWrite().\nOutput #0"},
    };
    for (Case& row : cases) {
        const Outcome outcome = run(stream_socket(row.input, StreamType::Wave),
                                    stream_socket(row.output, StreamType::Wave, {audio_of(kPcm)}));
        EXPECT_TRUE(refused(outcome, row.expected, {row.cause}));
    }
}

// A read whose count of bytes can't be true fails the job saying so, where it failed as a read refused for no cause.
TEST_F(Transcoding, AReadThatTellsAnImpossibleCountFailsTheJobSayingSo) {
    struct Miscounting final : FallibleStream {
        using FallibleStream::FallibleStream;
        bool read(void* buffer, int32_t count, int32_t* bytes_read) override {
            FallibleStream::read(buffer, count, bytes_read);
            *bytes_read = told;
            return true;
        }
        int32_t told = 0;
    };
    for (const int32_t told : {-1, INT32_MAX}) {
        Miscounting stream(wav_.bytes);
        stream.told = told;
        EXPECT_TRUE(refused(run(stream_socket(stream, StreamType::Wave), adopt(wav_output_->clone())),
                            codec_error(CodecError::StreamRead),
                            {"The stream failed a read at byte 0. It answered that it had read " +
                             std::to_string(told) + " bytes, of "}));
    }
}

// A picture read from a host's stream that fails a read says where, and what it threw, and a job which input, where
// it said nothing.
TEST_F(Transcoding, APictureOnAHostsStreamThatFailsAReadSaysWhere) {
    const TempDir dir;
    ffmpeg("-f lavfi -i color=0x3060C0:8x6 -frames:v 1 " + dir / "in.png");
    struct Throwing final : FallibleStream {
        using FallibleStream::FallibleStream;
        bool read(void* buffer, int32_t count, int32_t* bytes_read) override {
            if (throws) throw std::runtime_error("the share went offline");
            return FallibleStream::read(buffer, count, bytes_read);
        }
        bool throws = false;
    };
    for (const bool throws : {false, true}) {
        Throwing picture(read_file(dir / "in.png"));
        picture.unreadable_byte = 0;
        picture.throws = throws;
        const auto info = adopt(crv_create_media_info());
        info->setInputStream(&picture);
        info->setInputStreamType(StreamType::Png);
        EXPECT_FALSE(info->open());
        const std::string cause =
            throws ? "The host's stream threw at read(). An exception was thrown: the share went offline" : "";
        EXPECT_TRUE(refused(Outcome::of(*info->error()), codec_error(CodecError::StreamRead),
                            {"The stream failed a read at byte 0.", cause}));
        // A job names the input, one of several that it may read.
        EXPECT_TRUE(refused(run(stream_socket(picture, StreamType::Png), host_socket({video_of(kRaw)})),
                            codec_error(CodecError::StreamRead),
                            {"Input #0: The stream failed a read at byte 0.", cause}));
    }
}

// What a host's own stream throws fails the job as a refused read, by the input, and its text says why.
TEST_F(Transcoding, AnExceptionFromTheHostsStreamFailsTheJobWithItsText) {
    class ThrowingStream final : public FallibleStream {
    public:
        using FallibleStream::FallibleStream;
        bool read(void*, int32_t, int32_t*) override { throw std::runtime_error("the disk was unplugged"); }
    } unplugged(wav_.bytes);
    const Outcome outcome = run(stream_socket(unplugged, StreamType::Wave), adopt(wav_output_->clone()));
    EXPECT_TRUE(refused(outcome, codec_error(CodecError::StreamRead),
                        {"Input #0: ", "An exception was thrown: the disk was unplugged"}));
}

// Every call of a host's stream that throws fails the job by the socket, the call and what it threw, by the code of
// what the call is for. A size, position or can-seek that threw failed the job as "Unknown failure", naming neither
// input nor call, and opened again the job reads the stream anew. The calls are counted from the job's opening, and
// the later ones come from the reader of the container or the writer of the file.
TEST_F(Transcoding, AnyCallOfAHostsStreamThatThrowsFailsTheJobNamingTheCall) {
    struct Thrower final : FallibleStream {
        using FallibleStream::FallibleStream;
        void hit(const std::string& call) const {
            if (call == thrown_at && ++calls_of_it == nth) throw std::runtime_error("the share went offline");
        }
        bool open() override { return hit("open()"), true; }
        bool isOpen() const override { return hit("isOpen()"), false; }
        bool canWrite() const override { return hit("canWrite()"), true; }
        bool canSeek() const override { return hit("canSeek()"), true; }
        int64_t size() const override { return hit("size()"), FallibleStream::size(); }
        int64_t position() const override { return hit("position()"), FallibleStream::position(); }
        std::string thrown_at;
        int nth = 1;
        mutable int calls_of_it = 0;
    };
    struct Case {
        std::string call;
        int nth;
        bool in_input;
        int code;
    };
    const Case cases[] = {
        {"open()", 1, true, CodecError::StreamOpen},       {"isOpen()", 1, true, CodecError::StreamOpen},
        {"canSeek()", 1, true, CodecError::StreamSeek},    {"canSeek()", 3, true, CodecError::StreamRead},
        {"size()", 1, true, CodecError::StreamSeek},       {"size()", 2, true, CodecError::StreamSeek},
        {"position()", 1, true, CodecError::StreamSeek},   {"position()", 2, true, CodecError::StreamRead},
        {"open()", 1, false, CodecError::StreamOpen},      {"isOpen()", 1, false, CodecError::StreamOpen},
        {"canWrite()", 1, false, CodecError::StreamWrite}, {"canSeek()", 1, false, CodecError::StreamSeek},
        {"position()", 1, false, CodecError::StreamSeek},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << row.call << " #" << row.nth << (row.in_input ? " of the input" : ""));
        Thrower input(wav_.bytes), output;
        Thrower& thrower = row.in_input ? input : output;
        thrower.thrown_at = row.call;
        thrower.nth = row.nth;
        // The probe of the input, which names it as a media info does, may meet the throw first.
        const auto names_the_socket = [&](const Outcome& outcome) {
            const auto has = [&](const std::string& text) { return outcome.text.find(text) != std::string::npos; };
            return row.in_input ? has("Input #0: ") || has("The input: ") : has("Output #0: ");
        };
        const std::string cause =
            "host's stream threw at " + row.call + ". An exception was thrown: the share went offline";
        Job job(stream_socket(input, StreamType::Wave), stream_socket(output, StreamType::Wave, {audio_of(kPcm)}));
        const Outcome outcome = job.run();
        EXPECT_TRUE(refused(outcome, codec_error(row.code), {cause}));
        EXPECT_TRUE(names_the_socket(outcome)) << outcome;
        output.bytes.clear();
        EXPECT_EQ(job.run(), kSuccess);
        EXPECT_EQ(output.bytes, wav_.bytes);
        if (!row.in_input || row.nth > 1) continue;
        // A media info that reads the stream alone fails alike.
        Thrower probed(wav_.bytes);
        probed.thrown_at = row.call;
        const auto info = adopt(crv_create_media_info());
        info->setInputStream(&probed);
        info->setInputStreamType(StreamType::Wave);
        EXPECT_FALSE(info->open());
        EXPECT_TRUE(refused(Outcome::of(*info->error()), codec_error(row.code), {cause}));
        EXPECT_TRUE(names_the_socket(Outcome::of(*info->error()))) << Outcome::of(*info->error());
    }
}

}  // namespace
}  // namespace jobs
