#include <gtest/gtest.h>

#include <utility>

#include "media/vc1/encoder/block_layer/block_writer.h"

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
        EXPECT_EQ(BitReader(bits.bytes()).read(length), value);
    }
}

// A field's MVDATA reads back as the differential and flag that were written, with one or two reference fields, in
// half and quarter samples, with every MVRANGE and DMVRANGE: size class bounds, the largest classes and the escape,
// which sends the components modulo their sizes. The counter counts what the writer writes.
TEST(Vc1BlockWriter, FieldVectorsReadBack) {
    const int values[] = {0, 1, -1, 2, 3, -4, 7, 8, -15, 16, 63, -64, 127, 128, -255, 256, 510, -511, 1023};
    for (const bool two : {false, true}) {
        for (const bool quarter : {false, true}) {
            for (int mvrange = 0; mvrange < 4; ++mvrange) {
                for (int dmvrange = 0; dmvrange < 4; ++dmvrange) {
                    PictureHeader header;
                    header.type = PictureType::kP;
                    header.fcm = FrameCoding::kFields;
                    header.numref = two;
                    header.mvtab = two ? 5 : 2;
                    header.mvmode = quarter ? VectorMode::kQuarterSample : VectorMode::kHalfSampleBilinear;
                    header.mvrange = mvrange;
                    header.dmvrange = dmvrange;
                    const int unit = quarter ? 1 : 2;
                    for (const int x : values) {
                        for (const int y : values) {
                            for (const bool non_dominant : {false, true}) {
                                // MBMODE says that no differential is sent.
                                if ((non_dominant && !two) || (!x && !y && !non_dominant)) continue;
                                SCOPED_TRACE(testing::Message()
                                             << "two references " << two << ", quarter " << quarter << ", MVRANGE "
                                             << mvrange << ", DMVRANGE " << dmvrange << ", differential " << x << ", "
                                             << y << ", other field " << non_dominant);
                                BitWriter bits;
                                BlockWriter(header, bits).write_field_vector({unit * x, unit * y}, non_dominant);
                                BitCounter counter;
                                BlockWriter(header, counter).write_field_vector({unit * x, unit * y}, non_dominant);
                                ASSERT_EQ(counter.position(), bits.position());
                                const int written = static_cast<int>(bits.position());
                                bits.align();
                                BitReader reader(bits.bytes());
                                const int symbol = mvdata_codes_of(header).read(reader);
                                const auto read = interlaced_mvdata(symbol, two, header.k_x(), header.k_y(), dmvrange,
                                                                    [&](int length) { return reader.read(length); });
                                ASSERT_EQ(static_cast<int>(reader.position()), written);
                                EXPECT_EQ(read.non_dominant, non_dominant);
                                const int x_bits = header.k_x(), y_bits = header.k_y() - two;
                                EXPECT_EQ((read.x - x) & ((1 << x_bits) - 1), 0);
                                EXPECT_EQ((read.y - y) & ((1 << y_bits) - 1), 0);
                                if (symbol != (two ? kTwoReferenceEscape : kOneReferenceEscape)) {
                                    EXPECT_EQ(std::pair(read.x, read.y), std::pair(x, y));
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace kvx::vc1
