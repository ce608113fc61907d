/*
 * Checks how an error object carries its facility, code, message, hint and component, and how a
 * stream info is put into one line of text. The error tests set or import a failure, then read it
 * back directly, through a clone or after a place was added to the hint. Texts leave these objects
 * as UTF-16, so most comparisons go through toUtf8.
 */
#include <gtest/gtest.h>

#include "api/codec.h"
#include "api/error_info.h"
#include "api/stream_info.h"
#include "api/stream_text.h"

namespace kovix::codecs {
namespace {

/// Fails without giving a reason.
class SilentCodec final : public CodecBase {
public:
    SilentCodec() : CodecBase("silent", nullptr, 0) {}
    bool open(const StreamInfo*, const StreamInfo*, const CodecParams*) override { return false; }
    bool process(MediaSample*, MediaSample*) override { return false; }
    bool close() override { return true; }
    bool isOpen() const override { return false; }
};

TEST(ErrorInfo, CodeBringsItsMessageAndDropsOldTexts) {
    ErrorInfoImpl error;
    // Setting an error replaces the whole state, hint included, so a hint has to be set after the
    // code it belongs to, as further down.
    error.setHint(u"stale");
    error.setTranscoderError(TranscoderError::NoCodec);
    EXPECT_EQ(toUtf8(error.message()), "No codec");
    EXPECT_EQ(toUtf8(error.hint()), "");

    error.setSystemError(ENOENT);
    // This character takes two UTF-16 units, so the clone and the conversion both have to keep the
    // pair together.
    error.setHint(u"\U0001F3AC");
    const ErrorInfoImpl copy(*clone_of<error::ErrorInfo>(&error));
    EXPECT_EQ(std::pair(copy.facility(), copy.code()), std::pair(ErrorFacility::System, ENOENT));
    EXPECT_EQ(toUtf8(copy.message()), "No such file or directory");
    EXPECT_EQ(toUtf8(copy.hint()), "\U0001F3AC");

    error.setCodecError(CodecError::Success);
    EXPECT_FALSE(error.failed());
    // Success gives an empty message and not a null one, since a std::u16string can't be built
    // from null.
    EXPECT_EQ(std::u16string(error.message()), u"");
}

TEST(ErrorInfo, FailureOfAComponentIsNeverTakenForSuccess) {
    const SilentCodec codec;
    // Nothing has reported an error on this codec, yet the import yields CodecError::Failed, with
    // the codec's name as component and, for want of a cause, as hint.
    const ErrorInfoImpl error = ErrorInfoImpl::initFromCodec(codec);
    EXPECT_TRUE(error.isCodecError(CodecError::Failed));
    EXPECT_EQ(toUtf8(error.component()), "silent");
    EXPECT_EQ(toUtf8(error.hint()), "silent");

    // The refused query comes first on purpose: the import after it reports what that query left
    // behind, although the codec is const.
    EXPECT_EQ(codec.outputInfo(), nullptr);
    EXPECT_EQ(toUtf8(ErrorInfoImpl::initFromCodec(codec).message()), "Not initialized");
}

// Where a failure happened follows its cause on a line of its own, and reads apart from it on one line too.
TEST(ErrorInfo, APlaceFollowsTheCauseAsALineOfItsOwn) {
    const std::string place = "Output #1 stream #0 (audio AAC)";
    // Each pair is the hint before and after closing. A sentence without a full stop gets one, a
    // sentence that has one keeps it, a bare name gets none, and a hint that already ends with the
    // place stays as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"", place},
        {"AAC has no bit rate of 1 bit/s", "AAC has no bit rate of 1 bit/s.\n" + place},
        {"A WAV file holds one stream.", "A WAV file holds one stream.\n" + place},
        // A component's name, where it gave no cause.
        {"aac-enc", "aac-enc\n" + place},
        {"Stale.\n" + place, "Stale.\n" + place},
    };
    for (const auto& [hint, closed] : cases) {
        // Each case needs a fresh error, as closing changes the hint; the code must come through
        // untouched.
        ErrorInfoImpl error = ErrorInfoImpl::initWithCodecError(CodecError::InvalidParams, hint);
        error.closeHintWith(place);
        EXPECT_EQ(toUtf8(error.hint()), closed);
        EXPECT_TRUE(error.isCodecError(CodecError::InvalidParams));
    }
}

TEST(StreamText, DescribesEachKindInOneLine) {
    const auto video = create_video_stream_info();
    video->setStreamType(StreamType::H264);
    video->setStreamSubType(StreamSubType::Avc1);
    video->setFrameWidth(1280);
    video->setFrameHeight(720);
    video->setDisplayRatioWidth(16);
    video->setDisplayRatioHeight(9);
    // 30000 / 1001 is 29.97002997, which the description shortens to 29.97.
    video->setFrameRate(30000.0 / 1001);
    video->setColorFormat(ColorFormat::YV12);
    video->setBitrate(2'000'000);
    video->setBitrateMode(BitrateMode::Cbr);
    // No scan type was set, so its name is empty and two spaces stay before the brace.
    EXPECT_EQ(describeStreamInfo(*video),
              "stream { Video, type: AVC/H.264, subtype: AVC1, frame size: 1280x720, display ratio: 16:9, frame rate: "
              "29.97, color format: YV12, bitrate bps: 2000000, bitrate mode: CBR, scan type:  };");

    const auto audio = create_audio_stream_info();
    audio->setStreamType(StreamType::Lpcm);
    audio->setPcmFlags(PcmFlags::BigEndian);
    EXPECT_EQ(
        describeStreamInfo(*audio),
        "stream { Audio, type: LPCM, subtype: Unknown, sample rate: 0, channels: 0, bits per sample: 0, bytes per "
        "frame: 0, bitrate bps: 0, bitrate mode: Unknown, channel layout: 0, pcm flags: 4 };");
    // A generic info has no name for its kind, which leaves the gap before the comma.
    EXPECT_EQ(describeStreamInfo(*create_generic_stream_info()), "stream { , type: Unknown, subtype: Unknown };");
}

}  // namespace
}  // namespace kovix::codecs
