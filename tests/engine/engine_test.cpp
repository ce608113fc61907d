/*
 * Runs whole transcoding jobs on scripted components and checks what reaches the writer, which
 * components were opened, and how a job fails. A test fills the shared script with streams, units
 * and, where it matters, a decode function; the job then reads those units, and the script records
 * what was opened and written. The fixture empties the script before each test, while run_into
 * clears only the records, so one script can serve several jobs in a row. Jobs that the host feeds
 * or drains are driven through Job rather than run_into.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "adapters/bridge/pending_frame.h"
#include "api/component_params.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "engine/scripted_components.h"
#include "support/files.h"
#include "support/signals.h"

namespace jobs {
namespace {

using namespace StreamType;
using testing::ElementsAre;
using testing::IsEmpty;

// At 2 pictures a second each lasts half a second, which is the step between the times expected
// for counted or shifted pictures.
Ref<VideoStreamInfo> coded_video(int type = H264, int subtype = StreamSubType::AvcAnnexB) {
    auto video = raw_video(640, 480, 2);
    video->setStreamType(type);
    video->setStreamSubType(subtype);
    return video;
}

// At 8 kHz mono a sample lasts 125 us and half a second holds 4000 samples; the tests of decoded
// audio count on both.
Ref<AudioStreamInfo> coded_audio(int type = Aac, int subtype = StreamSubType::AacAdts) {
    auto audio = pcm(8000, 1);
    audio->setStreamType(type);
    audio->setStreamSubType(subtype);
    return audio;
}

// Readable bytes, so that a configuration can be recognised in the text that written() gives.
Ref<MediaBuffer> config() {
    return copy_to_media_buffer(Bytes{'c', 'f', 'g'});
}

class Engine : public testing::Test {
protected:
    // The script outlives a test, so whatever the last one set, a decode function or a refusal of
    // seeks, has to go before the next begins.
    Engine() { script = {}; }

    // Clears what the last job recorded but keeps streams, units and decode function, so a test
    // can run the same script with other pins or another seek time. The seek time is set on the
    // input, and the output pins decide between copying and encoding.
    Outcome run_into(const Pins& pins, int container = Mp4, double seek_time = 0) {
        script.opened.clear();
        script.opened_with.clear();
        script.written.clear();
        const Socket input = stream_socket(file_, Mp4);
        input->setSeekTime(seek_time);
        return run(input, stream_socket(file_, container, pins));
    }

    /// Each sample as input:bytes@time.
    static std::string written() {
        // Units stand in the order of writing across all streams, so a comparison also checks the
        // interleaving. Each ends in a space, the last one too, and times have at most six
        // significant digits, just enough for 0.250125.
        std::ostringstream text;
        for (const Unit& unit : script.written) text << unit.stream << ':' << unit.bytes << '@' << unit.time << ' ';
        return text.str();
    }

    // Input and output of a job share this one stream; the media itself comes from the script and
    // goes back to it.
    FallibleStream file_;
};

TEST_F(Engine, ADemuxerThatIsBlockedOnAnotherStreamLosesNothing) {
    script.streams = {{coded_video()}, {coded_audio()}, {coded_audio()}};
    // Three units of audio precede the first picture, and one belongs to the second audio stream,
    // which no pin takes. The job has to read past that one without losing what lies around it.
    script.units = {{1, 0, "a"}, {1, 1, "b"}, {2, 0, "unused"}, {1, 2, "c"}, {0, 0, "d"}, {1, 3, "e"}, {0, 1, "f"}};
    ASSERT_EQ(run_into({video_of(H264), audio_of(Aac)}), kSuccess);
    EXPECT_EQ(written(), "1:a@0 1:b@1 1:c@2 0:d@0 1:e@3 0:f@1 ");
    // Both pins name the coding that the input already has, so the streams are copied and no codec
    // is opened.
    EXPECT_THAT(script.opened, IsEmpty());
}

TEST_F(Engine, ARefusalWithoutAReasonIsStillAFailure) {
    script.streams = {{coded_video()}};
    // The script refuses without giving a reason. The job must still answer with an error of its
    // own rather than pass on an empty one as success.
    script.refuses_seeks = true;
    EXPECT_EQ(run_into({video_of(H264)}, Mp4, 1), codec_error(CodecError::Failed));
}

TEST_F(Engine, AStreamWithoutTimesIsCountedForAMultiplexerButNotForADecoder) {
    script.streams = {{coded_video()}};
    script.units = {{0, kNoTime, "a"}, {0, kNoTime, "b"}, {0, kNoTime, "c"}};
    // Copied pictures need times in the container, so they are counted from the frame rate: 0, 0.5
    // and 1.
    ASSERT_EQ(run_into({video_of(H264)}), kSuccess);
    EXPECT_EQ(written(), "0:a@0 0:b@0.5 0:c@1 ");

    // The decoder must see that the time is missing, not a counted one. It sets no time on its
    // output either, so the pictures are counted after decoding.
    script.decode = [](MediaSample* input, MediaSample& output, StreamInfo&) {
        if (!input) return CodecError::EndOfStream;
        EXPECT_EQ(input->startTime(), kNoTime);
        assign_data(output, bytes_of(input));
        input->clear();
        return CodecError::Success;
    };
    // Counted at 2 a second, a, b and c fall at 0, 0.5 and 1. The seek to 0.5 drops a and moves
    // the other two to 0 and 0.5.
    ASSERT_EQ(run_into({video_of(UncompressedVideo)}, Mp4, 0.5), kSuccess);
    EXPECT_EQ(written(), "0:b@0 0:c@0.5 ");
}

TEST_F(Engine, ASeekIsExactWhenDecodingAndFromTheKeyFrameWhenCopying) {
    script.streams = {{coded_video()}};
    script.units = {{0, 0.5, "a"}, {0, 1, "b"}, {0, 1.5, "c"}, {0, 2, "d"}};
    // The input's own coding is encoded anew too, unless the pin asks for a copy.
    for (const int coding : {Vp8, H264}) {
        // Decoding can begin earlier and discard, so the output starts exactly at c, whose 1.5
        // becomes 0.
        ASSERT_EQ(run_into({video_of(coding)}, Mp4, 1.5), kSuccess);
        EXPECT_EQ(written(), "0:c@0 0:d@0.5 ");
    }
    // A copy cannot start between key frames. It begins with b at 1, which becomes 0, and so c and
    // d follow at 0.5 and 1.
    ASSERT_EQ(run_into({video_of(Unknown)}, Mp4, 1.5), kSuccess);
    EXPECT_EQ(written(), "0:b@0 0:c@0.5 0:d@1 ");
    // The last picture starts at 2, so a seek to 9 finds nothing to play.
    EXPECT_EQ(run_into({video_of(Unknown)}, Mp4, 9), codec_error(CodecError::EndOfStream));
}

// A header may state less than the file holds: what the seek finds there decides, and a picture is shown for its
// period, half a second at 2 a second.
TEST_F(Engine, ASeekPastAStatedDurationThatIsShortFailsOnlyWhereNothingPlays) {
    script.streams = {{coded_video()}};
    // The stated duration ends at 1, yet the units run on to 2, so a job that trusted it would
    // refuse the seeks to 1.5 and 2.25.
    script.streams[0].streamInfo->setDuration(1);
    script.units = {{0, 0, "a"}, {0, 1, "b"}, {0, 1.5, "c"}, {0, 2, "d"}};
    // At 2.25 the picture d, shown from 2 to 2.5, is still on display, so the copy starts with it.
    const std::pair<double, std::string> within[] = {{1.5, "0:b@0 0:c@0.5 0:d@1 "}, {2.25, "0:d@0 "}};
    for (const auto& [seek, copied] : within) {
        EXPECT_EQ(run_into({video_of(Unknown)}, Mp4, seek), kSuccess) << seek;
        EXPECT_EQ(written(), copied) << seek;
    }
    // The end itself counts as beyond: at 2.5 the last picture has just finished.
    for (const double beyond : {2.5, 9.0}) {
        const Outcome outcome = run_into({video_of(Unknown)}, Mp4, beyond);
        EXPECT_EQ(outcome, codec_error(CodecError::EndOfStream)) << beyond;
        EXPECT_THAT(outcome.text, testing::HasSubstr("The seek time lies beyond the end of the input.")) << beyond;
    }
}

TEST_F(Engine, DecodedAudioStaysInStepWithVideoThatIsCopiedFromAnEarlierKeyFrame) {
    script.streams = {{coded_video()}, {coded_audio()}};
    script.units = {{0, 1, "v"}, {1, 1.25, "aa"}, {1, 1.75, "bb"}};
    // The copied picture at 1 sets the zero of the output, though the seek asks for 1.5. The audio
    // at 1.25 therefore lands at 0.25 and keeps its distance from the picture. The 3999 silent
    // samples, of two bytes each, fill the gap from 0.250125 to 0.75.
    ASSERT_EQ(run_into({video_of(Unknown), audio_of(Vorbis)}, Mp4, 1.5), kSuccess);
    // Of 8 kHz mono, each sample lasts 125 us: the rest of the half second between them is silence in front of the
    // second, which still sounds at 0.75.
    EXPECT_EQ(written(), "0:v@0 1:aa@0.25 1:" + std::string(2 * 3999, '\0') + "bb@0.250125 ");
}

TEST_F(Engine, InputIsDroppedOnlyWhenACodecThatWantsMoreTookNoneOfIt) {
    script.streams = {{coded_video()}};
    // In the decoder below, a dash is consumed without output, a letter is consumed and given out,
    // and a question mark is left where it is. The first unit thus takes several calls and yields
    // a and b; at the question mark nothing was taken, so the rest is dropped and the next unit
    // follows.
    script.units = {{0, 0, "-a-b?lost"}, {0, 1, "c"}};
    script.decode = [](MediaSample* input, MediaSample& output, StreamInfo&) {
        // At the end there is no input, which is treated like the question mark: no output and
        // nothing consumed.
        const uint8_t first = input ? bytes_of(input)[0] : '?';
        if (first == '?') return CodecError::NoOutput;
        // The byte is taken before the answer, so that a call without output still shows progress
        // and the job comes back with the rest.
        input->buffer()->consume(1);
        if (first == '-') return CodecError::NoOutput;
        assign_data(output, Bytes{first});
        return CodecError::Success;
    };
    ASSERT_EQ(run_into({video_of(UncompressedVideo)}), kSuccess);
    EXPECT_EQ(written(), "0:a@0 0:b@0.5 0:c@1 ");

    // Success with neither output nor input consumed would repeat for ever, so the job has to fail
    // instead.
    script.decode = [](MediaSample*, MediaSample&, StreamInfo&) { return CodecError::Success; };
    EXPECT_EQ(run_into({video_of(UncompressedVideo)}), codec_error(CodecError::Failed));
}

// After a stop, what the decoder made of the stream is not judged, but the output stream that got nothing fails the job
// all the same, where the stop had left it without media and answered true.
TEST_F(Engine, ADecoderThatMadeNothingOfItsDataFailsTheJobByItsNameOrAfterAStopByTheOutputStream) {
    // Stops the job the first time it asks whether to go on.
    struct Stopper final : TranscoderCallback {
        bool onContinue(double) override { return false; }
    };
    script.streams = {{coded_video()}};
    script.units = {{0, 0, "a"}, {0, 1, "b"}, {0, 2, "c"}};
    // Takes all the data and gives no picture, then reports a regular end, so no single call fails
    // and the job has to judge by the whole.
    script.decode = [](MediaSample* input, MediaSample&, StreamInfo&) {
        if (!input) return CodecError::EndOfStream;
        input->clear();
        return CodecError::NoOutput;
    };
    const Outcome outcome = run_into({video_of(UncompressedVideo)});
    EXPECT_EQ(outcome, codec_error(CodecError::InvalidStream));
    EXPECT_THAT(outcome.text, testing::HasSubstr("decoder"));

    // Declared before the job that is given its address, so it is destroyed after it.
    Stopper stopper;
    Job stopped(stream_socket(file_, Mp4), stream_socket(file_, Mp4, {video_of(UncompressedVideo)}));
    stopped->setCallback(&stopper);
    const Outcome after_stop = stopped.run();
    EXPECT_EQ(after_stop, codec_error(CodecError::Failed));
    EXPECT_THAT(after_stop.text,
                testing::HasSubstr("Output #0 stream #0 (video UncompressedVideo) received no sample: the job was "
                                   "stopped at 0.000 s, before the stream's first sample."));
}

// A stopped job reads on the pictures shown before the latest it read, but no more than a decoder could hold back:
// times that keep falling, as damaged ones may, would keep it reading to the end of the file.
TEST_F(Engine, AStoppedJobReadsNoMorePicturesThanADecoderHoldsBack) {
    struct Stopper final : TranscoderCallback {
        bool onContinue(double) override { return false; }
    } stopper;
    script.streams = {{coded_video()}};
    // The times fall from 60 to 1. Every picture after the first is shown before the latest one
    // read, so without a limit each would be a reason to read the next.
    for (int n = 0; n < 60; ++n) script.units.push_back({0, 60.0 - n, "p"});
    script.written.clear();
    Job stopped(stream_socket(file_, Mp4), stream_socket(file_, Mp4, {video_of(Unknown)}));
    stopped->setCallback(&stopper);
    ASSERT_EQ(stopped.run(), kSuccess);
    // At least two shows that the job did read on after the stop; at most 18 out of 60 shows that
    // it gave up long before the end.
    EXPECT_GE(script.written.size(), 2u);
    EXPECT_LE(script.written.size(), 18u);
}

TEST_F(Engine, AudioThatChangesItsFormatIsConvertedToThePlannedOne) {
    script.streams = {{coded_audio()}};
    script.units = {{0, 0, "2"}, {0, 0.5, "1"}, {0, 1, "3"}, {0, 1.5, "2"}};
    // Half a second at so many times the planned rate, with as many channels.
    script.decode = [](MediaSample* input, MediaSample& output, StreamInfo& format) {
        if (!input) return CodecError::NoOutput;
        // The digit in the unit is both the number of channels and the factor on the rate, and so
        // enters the count of values twice. A 2 gives 16 kHz stereo: 4000 * 2 * 2 = 16000 values,
        // which is 8000 for each channel and half a second. The level, 2000 here, tells later
        // which unit a sample came from.
        const int factor = bytes_of(input)[0] - '0';
        as_audio(&format)->setSampleRate(8000 * factor);
        as_audio(&format)->setChannels(factor);
        assign_data(output, support::bytes_of(std::vector<int16_t>(4000 * factor * factor, 1000 * factor)));
        output.setStartTime(input->startTime());
        input->clear();
        return CodecError::Success;
    };
    // The output is planned from the stream's description, 8 kHz mono, before the decoder has
    // reported any other format.
    Job job(stream_socket(file_, Mp4), host_socket({audio_of(Lpcm)}));
    ASSERT_TRUE(job->open());

    // Four half seconds at 8 kHz mono make 16000 samples. The ones looked at lie in the middle of
    // each unit, away from the joins, where a change of rate could blend neighbours.
    const auto samples = samples_of<int16_t>(joined(job.pull_all()));
    ASSERT_EQ(samples.size(), 16000u) << job.outcome();
    EXPECT_THAT((std::array{samples[2000], samples[6000], samples[10000], samples[14000]}),
                ElementsAre(2000, 1000, 3000, 2000));
}

TEST_F(Engine, PicturesThatChangeTheirSizeAreResizedToThePlannedOne) {
    script.streams = {{coded_video()}};
    script.units = {{0, 0, "="}, {0, 1, "<"}, {0, 2, "<"}, {0, 3, "="}};
    script.decode = [](MediaSample* input, MediaSample& output, StreamInfo& format) {
        if (!input) return CodecError::NoOutput;
        // Only the width changes, and it is reported with the picture itself, after the job was
        // planned for 640.
        as_video(&format)->setFrameWidth(bytes_of(input)[0] == '<' ? 320 : 640);
        assign_data(output, bytes_of(input));
        input->clear();
        return CodecError::Success;
    };
    ASSERT_EQ(run_into({video_of(UncompressedVideo)}), kSuccess);
    // One resizer serves both narrow pictures, and the return to the planned width opens no other.
    EXPECT_THAT(script.opened, ElementsAre("decoder", "resize"));
    EXPECT_EQ(script.written.size(), 4u);
}

TEST_F(Engine, ACopiedStreamGetsItsConfigurationAsItsOutputNeedsIt) {
    // An empty list in opened means that the samples are copied without a codec or reframer. Where
    // the list has entries, their order is the order of opening.
    struct Case {
        Ref<StreamInfo> input, output;
        int container;
        std::vector<std::string> opened;
        std::string written;
    };
    const auto raw_aac = coded_audio(Aac, StreamSubType::AacMp4);
    // Layer 3 is copied where the output names no layer, but asking for layer 2 makes it a
    // different coding, to be decoded and encoded.
    const auto mp3 = coded_audio(MpegAudio, StreamSubType::MpegAudioLayer3);
    // An audio decoder is opened once on trial, to learn what it gives, and so is a reframer, to learn whether the new
    // framing can describe the stream.
    const Case cases[] = {
        {raw_aac, audio_of(Aac), Mp4, {}, "0:cfg@-1 0:x@0 "},
        {raw_aac, audio_of(Aac), MpegTs, {"adts", "adts"}, "0:x@0 "},
        {raw_aac, audio_of(Vorbis), Mp4, {"decoder", "decoder", "encoder"}, "0:x@0 "},
        {coded_audio(), audio_of(Aac), Mp4, {}, "0:x@0 "},
        {coded_video(H264, StreamSubType::Avc1), video_of(H264), Mp4, {}, "0:cfg@-1 0:x@0 "},
        {coded_video(H264, StreamSubType::Avc1), video_of(H264), MpegTs, {"annexb"}, "0:x@0 "},
        {coded_video(Mpeg4Video, 0), video_of(Unknown), Mp4, {}, "0:cfgx@0 "},
        {mp3, audio_of(MpegAudio), Mp4, {}, "0:x@0 "},
        {mp3, audio_of(MpegAudio, StreamSubType::MpegAudioLayer2), Mp4, {"decoder", "decoder", "encoder"}, "0:x@0 "},
    };
    script.units = {{0, 0}};
    for (const Case& each : cases) {
        // All inputs carry the same configuration, so the written text shows what became of it: a
        // unit of its own at -1, bytes in front of the first sample as in cfgx, or nothing at all.
        script.streams = {{each.input, config()}};
        EXPECT_EQ(run_into({each.output}, each.container), kSuccess);
        EXPECT_EQ(script.opened, each.opened);
        EXPECT_EQ(written(), each.written);
    }
}

TEST_F(Engine, VideoFiltersComeInTheOrderThatKeepsFramesSmall) {
    using namespace ColorFormat;
    const auto interlaced = raw_video(640, 480, 30);
    interlaced->setScanType(ScanType::TopFieldFirst);
    // Size and colour already match the output, but rows lie 1024 bytes apart, so a pass through
    // the colour filter is still needed to lay them out anew.
    const auto padded = raw_video(640, 480);
    padded->setStride(1024);
    // Filters that shrink the data come early and those that enlarge it late. Lowering the rate
    // spares the later filters whole frames, and a change of colour comes before an enlargement
    // but may come after a reduction. Deinterlacing precedes resizing, since scaling would mix the
    // lines of the two fields.
    const std::tuple<Ref<VideoStreamInfo>, Ref<VideoStreamInfo>, std::vector<std::string>> cases[] = {
        {interlaced, raw_video(320, 240, 25, BGR24), {"rate", "deinterlace", "resize", "color"}},
        {raw_video(320, 240), raw_video(1280, 960, 25, BGR24), {"color", "resize"}},
        {raw_video(640, 480, 25, NV12), raw_video(320, 240), {"color", "resize"}},
        {raw_video(640, 480, 25, YUY2), raw_video(320, 240, 25, YUY2), {"color", "resize", "color"}},
        {padded, raw_video(640, 480), {"color"}},
    };
    script.units = {{0, 0}};
    for (const auto& [from, to, expected] : cases) {
        script.streams = {{from}};
        EXPECT_EQ(run_into({to}), kSuccess);
        EXPECT_EQ(script.opened, expected);
    }
    // The script still holds the last case's input, which is not interlaced. With the rate set to
    // 25, what remains to be refused is turning it into interlaced video.
    interlaced->setFrameRate(25);
    EXPECT_EQ(run_into({interlaced}), transcoder_error(TranscoderError::UnsupportedInterlacedConversion));
}

TEST_F(Engine, BarsKeepTheShapeOfThePicture) {
    // The display ratio is that of the whole output picture, so its pixels need not be square.
    const auto bars = [&](const Ref<VideoStreamInfo>& from, const Ref<VideoStreamInfo>& to, int x, int y) {
        to->setDisplayRatioWidth(x);
        to->setDisplayRatioHeight(y);
        script.streams = {{from}};
        script.units = {{0, 0}};
        EXPECT_EQ(run_into({to}), kSuccess);
        // A cast to a reference throws if the first component opened is not a resizer, so this
        // checks the choice of filter as well.
        const auto& resize = dynamic_cast<const ResizeParams&>(*script.opened_with.at(0));
        return std::array{resize.padLeft, resize.padRight, resize.padTop, resize.padBottom};
    };
    // A 4:3 picture 720 high is 960 wide with square pixels, which leaves 320 of 1280, or 160 on
    // each side.
    EXPECT_THAT(bars(raw_video(640, 480), raw_video(1280, 720), 16, 9), ElementsAre(160, 160, 0, 0));
    // 16:9 on a 4:3 display fills three quarters of the height, 432 of 576, which leaves 72 above
    // and below.
    EXPECT_THAT(bars(raw_video(1920, 1080), raw_video(720, 576), 4, 3), ElementsAre(0, 0, 72, 72));
    // The 720 columns are shown as 16:9, so 4:3 takes three quarters of them, 540, and leaves 90
    // on each side.
    EXPECT_THAT(bars(raw_video(640, 480), raw_video(720, 576), 16, 9), ElementsAre(90, 90, 0, 0));
}

// The end of the input is found in a buffer lent for a frame that never comes. The frames that came in lent memory
// stay as they came: none is read where the encoder still holds another.
TEST_F(Engine, RawFramesAreReadWhereTheEncoderLendsAndElsewhereWhereItLendsNone) {
    const Clip clip = moving_clip(32, 16, 6);
    FallibleStream frames(clip.bytes);
    // One entry for each time the encoder is asked for memory. Six are for frames, and the seventh
    // is the loan in which the end of the input is found.
    script.lends = {true, true, false, true, false, false, true};
    ASSERT_EQ(
        run(stream_socket(frames, UncompressedVideo, {raw_video(32, 16)}), stream_socket(file_, Mp4, {video_of(H264)})),
        kSuccess);
    EXPECT_EQ(script.taken, "LLoLoo");
    for (const auto& [index, memory] : script.lent) {
        // The last loan belongs to no frame, so there is nothing to compare its memory with.
        if (index < clip.frame_count()) {
            EXPECT_TRUE(std::ranges::equal(memory, clip.frame(index))) << index;
        }
    }
    ASSERT_EQ(script.written.size(), 6u);
    for (int index = 0; index < clip.frame_count(); ++index) {
        const std::string& written = script.written[index].bytes;
        EXPECT_TRUE(std::ranges::equal(Bytes(written.begin(), written.end()), clip.frame(index))) << index;
    }
}

// A raw file is written from the decoder's own pictures, whether their planes lie as a frame's or as rows with a
// border around them: no copy of them is made.
TEST_F(Engine, DecodedPicturesGoToARawFileWithoutACopy) {
    const FrameLayout layout = *layout_frame(640, 480, ColorFormat::YUV420);
    for (const int border : {0, 32}) {
        // The second border starts from an empty script, since streams, units and decode function
        // are all set anew below.
        script = {};
        script.streams = {{coded_video()}};
        script.units = {{0, 0, "a"}, {0, 1, "b"}};
        // Each picture's planes, with `border` samples on every side, one after the other.
        std::array<Bytes, 2> pictures;
        std::array<std::array<kvx::Plane<const uint8_t>, 3>, 2> planes;
        std::array<Bytes, 2> frames_expected;
        for (int picture = 0; picture < 2; ++picture) {
            std::array<size_t, 3> starts;
            size_t size = 0;
            for (int index = 0; index < 3; ++index) {
                const PlaneLayout& plane = layout.planes[index];
                // Skips the rows of the upper border and then the left border of the first row.
                // With a pitch of 640 and a border of 32, rows are 704 apart, so the plane starts
                // 32 * 705 = 22560 bytes in: 32 rows of 704 and 32 more.
                starts[index] = size + static_cast<size_t>(border * (plane.pitch + 2 * border + 1));
                size += static_cast<size_t>((plane.pitch + 2 * border) * (plane.height + 2 * border));
            }
            pictures[picture] = support::random_bytes(size);
            for (int index = 0; index < 3; ++index) {
                const PlaneLayout& plane = layout.planes[index];
                planes[picture][index] = {pictures[picture].data() + starts[index], plane.pitch + 2 * border,
                                          plane.row_bytes(), plane.height};
                for (int y = 0; y < plane.height; ++y) {
                    // Each row comes without its border, so the expected file is the bare rows of
                    // the three planes, one after the other.
                    const std::span<const uint8_t> row = planes[picture][index].samples(y);
                    frames_expected[picture].insert(frames_expected[picture].end(), row.begin(), row.end());
                }
            }
        }
        // Keeps the frames alive after the job, so that their own memory can be looked at.
        std::vector<Ref<codecs::PendingFrame>> frames;
        script.decode = [&](MediaSample* input, MediaSample& output, StreamInfo&) {
            if (!input) return CodecError::NoOutput;
            // The frame's own memory, which a copy of the picture would fill, is cleared in front.
            frames.push_back(make_ref<codecs::PendingFrame>());
            EXPECT_TRUE(frames.back()->setCapacity(layout.total_size, false));
            std::fill_n(frames.back()->start(), layout.total_size, uint8_t{0});
            // The frame was appended first, so its index is one less than the count. The planes
            // point into pictures, which outlives the job.
            EXPECT_TRUE(frames.back()->hold(layout, planes[frames.size() - 1]));
            output.setBuffer(frames.back().get());
            output.setStartTime(input->startTime());
            input->clear();
            return CodecError::Success;
        };
        const support::TempDir dir;
        ASSERT_EQ(run(stream_socket(file_, Mp4), file_socket(dir / "out.yuv", {video_of(UncompressedVideo)})),
                  kSuccess);

        ASSERT_EQ(frames.size(), 2u) << border;
        // The memory was cleared before the job, so if all of it is still zero, no picture was
        // copied there.
        for (const Ref<codecs::PendingFrame>& frame : frames)
            EXPECT_EQ(std::count(frame->start(), frame->start() + layout.total_size, 0), layout.total_size) << border;
        Bytes both = frames_expected[0];
        both.insert(both.end(), frames_expected[1].begin(), frames_expected[1].end());
        EXPECT_TRUE(support::read_file(dir / "out.yuv") == both) << border;
    }
}

TEST_F(Engine, APushedContainerIsDescribedByItsDataAndDrainedAtItsEnd) {
    script.streams = {{coded_video()}, {coded_audio()}, {coded_audio()}};
    script.units = {{1, 0, "a"}, {2, 0, "unused"}, {0, 0, "b"}, {0, 1, "c"}, {1, 1, "d"}};
    bool drained = false;
    script.decode = [&](MediaSample* input, MediaSample& output, StreamInfo&) {
        // The first call without input gives out one last picture, z, and the second reports the
        // end. The flag changes only when input is missing, because the exchange is not reached
        // otherwise.
        if (!input && std::exchange(drained, true)) return CodecError::EndOfStream;
        assign_data(output, input ? bytes_of(input) : std::span<const uint8_t>(Bytes{'z'}));
        if (input) input->clear();
        return CodecError::Success;
    };

    for (const int type : {MpegTs, H264}) {
        // The decode function refers to this flag, so without the reset the second type would get
        // no z.
        drained = false;
        // The input is given no pins, so its streams have to be learned from what is pushed.
        const Socket input = host_socket({}, type);
        Job job(std::vector{input}, {host_socket({video_of(UncompressedVideo)}), host_socket({audio_of(Aac)})});
        std::string pulled;
        for (const Packet& packet : job.push_and_pull(pieces_of(Bytes(5), 2))) {
            pulled += std::to_string(packet.output_index) + static_cast<char>(packet.bytes[0]);
        }
        // Each packet adds the number of its output and its first byte. Video is output 0 and
        // audio output 1, and z comes last because the decoder is drained after the final unit.
        EXPECT_EQ(pulled, "1a0b0c1d0z");
        // The audio stream that no output uses is described too.
        EXPECT_EQ(input->pins()->count(), 3);
    }
}

TEST_F(Engine, FlushWritesWhatAPushedContainerStillHolds) {
    script.streams = {{coded_video()}, {coded_audio()}};
    script.units = {{0, 0, "a"}, {1, 0, "b"}, {1, 1, "c"}};
    // The end may be announced by pushing null before the flush or left to the flush alone, and
    // both must write the same.
    for (const bool ends_by_push : {false, true}) {
        script.written.clear();
        Job job(host_socket({}, MpegPs), stream_socket(file_, Mp4, {video_of(H264), audio_of(Aac)}));
        ASSERT_TRUE(job->open() && job->push(0, sample_of(Bytes(3)).get()));
        // The null is pushed only when the case asks for it; otherwise the condition is met at
        // once and flush follows directly.
        EXPECT_TRUE((!ends_by_push || job->push(0, nullptr)) && job->flush()) << job.outcome();
        EXPECT_EQ(written(), "0:a@0 1:b@0 1:c@1 ");
    }
}

TEST_F(Engine, AProbeOfPushedDataOpensWithTheFirstUnit) {
    script.streams = {{coded_video()}, {coded_audio()}};
    // Only the video has a unit; the audio is known from the description alone.
    script.units = {{0, 0}};
    const auto info = adopt(crv_create_media_info());
    info->setInputStreamType(MpegTs);
    ASSERT_TRUE(info->open());
    // Opening succeeds before there is data, but the streams are not known until something is
    // pushed.
    EXPECT_FALSE(info->isOpen());
    ASSERT_TRUE(info->push(0, sample_of(Bytes(1)).get()));
    EXPECT_TRUE(info->isOpen());
    // Both streams are reported, though the one unit belongs to the first.
    EXPECT_EQ(info->streams()->count(), 2);
}

}  // namespace
}  // namespace jobs
