/*
 * Reads and writes the side information through one description of its syntax. The two `transfer`
 * templates visit the fields in bitstream order, and the functor they are given either stores the
 * bits it reads into each field or writes the field out, so both directions stay in step.
 */
#include "media/audio/mpeg/layer3/side_info.h"

namespace kvx::mpa {
namespace {

// The syntax is stated once: `field(value, bits)` reads or writes one element.

template <typename Field>
void transfer(Field field, GranuleInfo& granule, bool lsf) {
    field(granule.part2_3_length, 12);
    field(granule.big_values, 9);
    field(granule.global_gain, 8);
    field(granule.scalefac_compress, lsf ? 9 : 4);
    field(granule.window_switching_flag, 1);
    // Both branches take 22 bits (2 + 1 + 10 + 9 and 15 + 4 + 3), so the length doesn't depend on
    // the block type. Fields of the branch not taken keep their zeros on reading.
    if (granule.window_switching_flag) {
        field(granule.block_type, 2);
        field(granule.mixed_block_flag, 1);
        field(granule.table_select[0], 5);
        field(granule.table_select[1], 5);
        for (int& gain : granule.subblock_gain) field(gain, 3);
    } else {
        for (int& table : granule.table_select) field(table, 5);
        field(granule.region0_count, 4);
        field(granule.region1_count, 3);
    }
    if (!lsf) field(granule.preflag, 1);
    field(granule.scalefac_scale, 1);
    field(granule.count1table_select, 1);
}

template <typename Field>
void transfer(Field field, SideInfo& side_info, const FrameHeader& header) {
    const int channels = header.channels();
    // Private bits are dropped on reading and written as zeros.
    int private_bits = 0;
    if (header.is_lsf()) {
        field(side_info.main_data_begin, 8);
        field(private_bits, channels);
    } else {
        field(side_info.main_data_begin, 9);
        field(private_bits, channels == 1 ? 5 : 3);
        for (int ch = 0; ch < channels; ++ch) field(side_info.scfsi[ch], 4);
    }
    for (int gr = 0; gr < granule_count(header); ++gr)
        for (int ch = 0; ch < channels; ++ch) transfer(field, side_info.granules[gr][ch], header.is_lsf());
}

}  // namespace

SideInfo read_side_info(BitReader& bits, const FrameHeader& header) {
    SideInfo side_info;
    transfer([&bits](int& value, int count) { value = static_cast<int>(bits.read(count)); }, side_info, header);
    return side_info;
}

// `side_info` is taken by value because `transfer` needs fields it could modify.
void write_side_info(BitWriter& bits, const FrameHeader& header, SideInfo side_info) {
    transfer([&bits](int value, int count) { bits.write(value, count); }, side_info, header);
}

}  // namespace kvx::mpa
