/*
 * Converts the SBR header between its bits and its struct. Two optional groups of fields follow
 * the fixed part, each announced by a flag, and the flags precede both groups.
 */
#include "media/audio/aac/sbr/header.h"

namespace kvx::aac::sbr {

SBRHeader sbr_parse_header(BitReader& bits) {
    SBRHeader header;
    header.bs_amp_res = bits.read_flag();
    header.bands.bs_start_freq = bits.read(4);
    header.bands.bs_stop_freq = bits.read(4);
    header.bands.bs_xover_band = bits.read(3);
    bits.skip(2);  // bs_reserved
    const bool bs_header_extra_1 = bits.read_flag();
    const bool bs_header_extra_2 = bits.read_flag();
    // Groups that are absent leave the struct's defaults in place, not the values of an earlier
    // header.
    if (bs_header_extra_1) {
        header.bands.bs_freq_scale = bits.read(2);
        header.bands.bs_alter_scale = bits.read_flag();
        header.bands.bs_noise_bands = bits.read(2);
    }
    if (bs_header_extra_2) {
        header.bs_limiter_bands = bits.read(2);
        header.bs_limiter_gains = bits.read(2);
        header.bs_interpol_freq = bits.read_flag();
        header.bs_smoothing_mode = bits.read_flag();
    }
    return header;
}

void sbr_write_header(const SBRHeader& header, BitWriter& bits) {
    // Packs the group as it is sent, so one number serves for the comparison and for writing. The
    // defaults give 2 << 3 | 1 << 2 | 2 = 22; a single noise band gives 21, and all 5 bits are
    // sent. A value too large for its field would spill into its neighbour.
    const auto extra_1 = [](const SBRHeader& h) {
        return h.bands.bs_freq_scale << 3 | h.bands.bs_alter_scale << 2 | h.bands.bs_noise_bands;
    };
    const auto extra_2 = [](const SBRHeader& h) {
        return h.bs_limiter_bands << 4 | h.bs_limiter_gains << 2 | h.bs_interpol_freq << 1 | h.bs_smoothing_mode;
    };
    const bool bs_header_extra_1 = extra_1(header) != extra_1({});
    const bool bs_header_extra_2 = extra_2(header) != extra_2({});

    bits.write_flag(header.bs_amp_res);
    bits.write(header.bands.bs_start_freq, 4);
    bits.write(header.bands.bs_stop_freq, 4);
    bits.write(header.bands.bs_xover_band, 3);
    bits.write(0, 2);  // bs_reserved
    bits.write_flag(bs_header_extra_1);
    bits.write_flag(bs_header_extra_2);
    if (bs_header_extra_1) bits.write(extra_1(header), 5);
    if (bs_header_extra_2) bits.write(extra_2(header), 6);
}

}  // namespace kvx::aac::sbr
