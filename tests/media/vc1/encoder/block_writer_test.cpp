#include <gtest/gtest.h>

#include "media/vc1/encoder/block_writer.h"

namespace kvx::vc1 {
namespace {

// The length that prices a level is the count of what the writer writes, for every run, level, last flag and coding
// set (SMPTE 421M 8.1.3.10), with both sizes of escape mode 3 and before and after the escape sizes are sent.
TEST(Vc1BlockWriter, LevelLengthsAreWhatItWrites) {
    struct Case {
        int pqindex, transacfrm, transacfrm2;
    };
    // PQINDEX 3 sends mode 3 levels in 11 bits, 20 in 8; above 8 a TRANSACFRM of 0 takes the high-rate sets.
    for (const auto& [pqindex, transacfrm, transacfrm2] :
         {Case{3, 0, 0}, Case{3, 1, 2}, Case{3, 2, 1}, Case{20, 0, 0}, Case{20, 1, 1}, Case{20, 2, 2}}) {
        PictureHeader header;
        header.type = PictureType::kP;
        header.set_pqindex(pqindex, QuantiserMode::kUniform);
        header.transacfrm = transacfrm;
        header.transacfrm2 = transacfrm2;
        BitCounter bits;
        BlockWriter writer(header, bits);
        const int largest = pqindex <= 7 ? 2047 : 255;
        for (const auto& [block, intra] : {std::pair{0, true}, std::pair{4, false}}) {
            const CodingSet& set = writer.coding_set(block, intra);
            for (int last = 0; last < 2; ++last) {
                for (int run = 0; run < 64; ++run) {
                    for (int level = 1; level <= largest; level += level < 300 ? 1 : 97) {
                        SCOPED_TRACE(testing::Message() << "PQINDEX " << pqindex << ", TRANSACFRM " << transacfrm << "/"
                                                        << transacfrm2 << ", block " << block << ", last " << last
                                                        << ", run " << run << ", level " << level);
                        const RunLevel value{last, run, level};
                        const LevelCode code = choose_ac_escape_mode(set, value);
                        for (const bool sent : {false, true}) {
                            writer.set_escape_sizes_sent(sent);
                            bits.clear();
                            writer.write_level(block, intra, value, level % 2 != 0);
                            const int sizes = !sent && code.mode == 3 ? writer.escape_sizes_length() : 0;
                            ASSERT_EQ(writer.level_length(set, code) + sizes, static_cast<int>(bits.position()));
                        }
                    }
                }
            }
        }
    }
}

// MQDIFF sends the quantisers from PQUANT to PQUANT + 6 in 3 bits, ABSMQ the others in 5 more; with two quantisers
// one bit tells ALTPQUANT (SMPTE 421M 7.1.3.4).
TEST(Vc1BlockWriter, MquantTakesTheShortestForm) {
    struct Case {
        QuantiserProfile profile;
        int mquant, bits;
        uint32_t value;
    };
    constexpr int kPquant = 9;
    for (const auto& [profile, mquant, length, value] :
         {Case{QuantiserProfile::kEachMacroblock, 9, 3, 0}, Case{QuantiserProfile::kEachMacroblock, 15, 3, 6},
          Case{QuantiserProfile::kEachMacroblock, 16, 8, 7 << 5 | 16},
          Case{QuantiserProfile::kEachMacroblock, 7, 8, 7 << 5 | 7}, Case{QuantiserProfile::kBilevel, 9, 1, 0},
          Case{QuantiserProfile::kBilevel, 12, 1, 1}, Case{QuantiserProfile::kEdges, 12, 0, 0},
          Case{QuantiserProfile::kNone, 12, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "profile " << static_cast<int>(profile) << ", MQUANT " << mquant);
        PictureHeader header;
        header.type = PictureType::kP;
        header.set_pqindex(kPquant, QuantiserMode::kUniform);
        header.dqprofile = profile;
        header.altpquant = 12;
        BitWriter bits;
        BlockWriter writer(header, bits);
        writer.write_mquant(2 * mquant);
        ASSERT_EQ(static_cast<int>(bits.position()), length);
        bits.align();
        uint32_t written = 0;
        for (const uint8_t byte : bits.bytes()) written = written << 8 | byte;
        EXPECT_EQ(length ? written >> (8 * bits.bytes().size() - length) : 0, value);
    }
}

}  // namespace
}  // namespace kvx::vc1
