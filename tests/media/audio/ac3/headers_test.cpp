// The headers that the AC-3 decoder, splitters and writers share, on streams written by the judge.
#include <gtest/gtest.h>

#include "media/audio/ac3/headers/sync_frame_header.h"
#include "support/judge.h"

namespace kvx {
namespace {

support::Bytes tone(int rate, const std::string& options) {
    return support::ffmpeg("-f lavfi -i sine=d=0.5:r=" + std::to_string(rate) + " " + options + " -");
}

TEST(Ac3Header, SizesLeadFromFrameToFrame) {
    for (const int rate : ac3::kSampleRates) {
        const auto stream = tone(rate, "-ac 6 -b:a 448k -f ac3");
        size_t at = 0;
        while (const auto info = ac3::parse_sync_info(ByteSpan(stream).subspan(at))) at += info->frame_size();
        EXPECT_EQ(at, stream.size());
        BitReader bits(ByteSpan(stream).subspan(ac3::kSyncInfoSize));
        EXPECT_EQ(ac3::parse_bit_stream_info(bits).value().channels(), 6);
    }
}

}  // namespace
}  // namespace kvx
