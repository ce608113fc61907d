// The DTS core header that the elementary splitter and the transport and program stream readers share, on streams
// written by the judge.
#include <gtest/gtest.h>

#include "media/audio/dts/core_header.h"
#include "support/judge.h"

namespace kvx {
namespace {

struct Case {
    int sample_rate;
    const char* layout;
    int channels;  ///< The low frequencies' counted
    int bit_rate;  ///< 1411.2 kbit/s is the rate of a CD's PCM
};

TEST(DtsCoreHeader, DescribesTheJudgesFramesFromFrameToFrame) {
    constexpr Case kCases[] = {{48000, "stereo", 2, 1411200}, {44100, "5.1", 6, 768000}, {32000, "mono", 1, 256000}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.layout);
        const support::Bytes stream = support::ffmpeg(
            "-f lavfi -i sine=d=0.5:r=" + std::to_string(c.sample_rate) + " -af aformat=channel_layouts=" + c.layout +
            " -c:a dca -strict -2 -b:a " + std::to_string(c.bit_rate) + " -f dts -");
        size_t at = 0;
        int frames = 0;
        while (const auto header = dts::parse_core_header(ByteSpan(stream).subspan(at))) {
            EXPECT_EQ(header->channels, c.channels);
            EXPECT_EQ(header->sample_rate, c.sample_rate);
            EXPECT_EQ(header->bit_rate, c.bit_rate);
            EXPECT_EQ(header->samples, 512);
            at += header->frame_size;
            ++frames;
        }
        EXPECT_EQ(at, stream.size());
        EXPECT_GT(frames, 1);
    }
}

TEST(DtsCoreHeader, RefusesWhatIsNoWholeHeader) {
    const support::Bytes stream = support::ffmpeg("-f lavfi -i sine=d=0.1 -c:a dca -strict -2 -f dts -");
    ASSERT_TRUE(dts::parse_core_header(stream).has_value());
    EXPECT_FALSE(dts::parse_core_header(ByteSpan(stream).first(dts::kHeaderSize - 1)).has_value());
    EXPECT_FALSE(dts::parse_core_header(ByteSpan(stream).subspan(1)).has_value());
    support::Bytes invalid_rate(stream.begin(), stream.begin() + dts::kHeaderSize);
    invalid_rate[8] &= 0xC3;  // SFREQ 0
    EXPECT_FALSE(dts::parse_core_header(invalid_rate).has_value());
}

}  // namespace
}  // namespace kvx
