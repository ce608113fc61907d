/*
 * Round-trips macroblock flag planes through the bitplane writer and the parser that decoding
 * uses. The test fills the skipped flags, writes them under a forced or a chosen coding, and
 * compares them with what the helper parses back from the same bits. The chosen coding must also
 * stay within size limits.
 */
#include <gtest/gtest.h>

#include <random>

#include "media/vc1/encoder/bitplane_writer.h"
#include "media/vc1/syntax/bitplane.h"
#include "media/vc1/syntax/code_tables.h"

namespace kvx::vc1 {
namespace {

// Takes the height from the flag count, so the count must be a multiple of the width. Flags are
// read in macroblock order, since raw ones are still in the bitstream after parse().
std::vector<uint8_t> read_back(const PictureBitplanes& planes, const BitWriter& bits) {
    BitReader reader(bits.bytes());
    Bitplane plane;
    const int count = static_cast<int>(planes.flags[PictureBitplanes::kSkipped].size());
    plane.parse(reader, planes.width, count / planes.width);
    std::vector<uint8_t> flags(count);
    for (int macroblock = 0; macroblock < count; ++macroblock) flags[macroblock] = plane.read(reader, macroblock);
    // Fails a read past the written bits even where the flags happen to match.
    EXPECT_FALSE(reader.overrun());
    return flags;
}

// Every mode, with and without INVERT, on sizes that leave Norm-6 tiles of both shapes with columns and rows over, and
// on flags that are all clear, all set, scattered and in runs; raw flags go where the macroblocks hold them.
TEST(Vc1BitplaneWriter, EveryModeReadsBackAsTheFlagsItCoded) {
    // The fixed seed gives the same scattered flags on every run.
    std::mt19937 random(7);
    for (const auto& [width, height] : {std::pair{1, 1}, {2, 3}, {5, 3}, {7, 4}, {6, 5}, {22, 18}}) {
        for (int pattern = 0; pattern < 4; ++pattern) {
            PictureBitplanes planes;
            planes.start({PictureBitplanes::kSkipped}, width, width * height);
            std::vector<uint8_t>& flags = planes.flags[PictureBitplanes::kSkipped];
            // Pattern 3 alternates runs of five: flags 0 to 4 clear, 5 to 9 set.
            for (size_t i = 0; i < flags.size(); ++i)
                flags[i] = pattern == 1 || (pattern == 2 && random() % 3 == 0) || (pattern == 3 && i / 5 % 2);
            for (int mode = kRaw; mode <= kColumnSkip; ++mode) {
                for (const bool invert : {false, true}) {
                    SCOPED_TRACE(testing::Message() << width << "x" << height << " pattern " << pattern << " mode "
                                                    << mode << " invert " << invert);
                    // Raw is never inverted, so its two passes are the same.
                    planes.codings[PictureBitplanes::kSkipped] = {mode, invert && mode != kRaw};
                    BitWriter bits, macroblocks;
                    planes.write(PictureBitplanes::kSkipped, bits);
                    planes.append_macroblocks(macroblocks, bits);
                    EXPECT_EQ(read_back(planes, bits), flags);
                }
            }
            planes.choose_codings();
            BitWriter bits;
            planes.write(PictureBitplanes::kSkipped, bits);
            const size_t header_bits = bits.position();
            planes.append_macroblocks(BitWriter(), bits);
            EXPECT_EQ(read_back(planes, bits), flags);
            // For 22x18 the limit is 5 + 396 = 401 bits; for a uniform plane below, 5 + 18 = 23.
            EXPECT_LE(bits.position(), 5 + flags.size()) << "no dearer than raw";
            if (pattern < 2) {
                EXPECT_LE(header_bits, 5u + height) << "a uniform plane takes a bit a row at most";
            }
        }
    }
}

}  // namespace
}  // namespace kvx::vc1
