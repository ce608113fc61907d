/*
 * Turns the bits of a VUI into a Vui one group at a time, and derives timing terms from a frame
 * rate. The group parsers share a signature so that parse_vui() can run them from a list, in
 * bitstream order, each starting at the bit where the one before stopped. They return false only
 * for an invalid value and leave running out of bits to parse_vui(). read_to_timing() calls the
 * first two groups directly, to learn where their flags stand.
 */
#include "media/h264/vui.h"

#include <algorithm>
#include <cmath>

namespace kvx::h264 {
namespace {

bool parse_aspect_ratio(BitReader& bits, Vui& vui) {
    if (!bits.read_flag()) return true;
    const uint32_t aspect_ratio_idc = bits.read(8);
    // Zero terms stand for no ratio: an aspect_ratio_idc of 0 or one past the table leaves them,
    // so the default 1:1 is kept.
    SampleAspectRatio ratio{0, 0};
    if (aspect_ratio_idc == kExtendedSar) {
        ratio.width = bits.read(16);
        ratio.height = bits.read(16);
    } else if (aspect_ratio_idc >= 1 && aspect_ratio_idc <= kSampleAspectRatios.size()) {
        ratio = kSampleAspectRatios[aspect_ratio_idc - 1];
    }
    vui.aspect_ratio_info_present_flag = ratio.width > 0 && ratio.height > 0;
    if (vui.aspect_ratio_info_present_flag) vui.sample_aspect_ratio = ratio;
    return true;
}

bool read_signal_description(BitReader& bits, Vui& vui, VuiFlagPositions& positions) {
    vui.overscan_info_present_flag = bits.read_flag();
    if (vui.overscan_info_present_flag) vui.overscan_appropriate_flag = bits.read_flag();
    // Taken before the read, so that it is the position of the flag itself and not of the bit
    // behind it.
    positions.video_signal_type = bits.position();
    if (bits.read_flag()) {  // video_signal_type_present_flag
        vui.video_format = bits.read(3);
        vui.video_full_range_flag = bits.read_flag();
        positions.colour_description = bits.position();
        vui.colour_description_present_flag = bits.read_flag();
        if (vui.colour_description_present_flag) {
            vui.colour_primaries = bits.read(8);
            vui.transfer_characteristics = bits.read(8);
            vui.matrix_coefficients = bits.read(8);
        }
    }
    if (bits.read_flag()) {  // chroma_loc_info_present_flag
        vui.chroma_sample_loc_type_top_field = bits.read_ue();
        vui.chroma_sample_loc_type_bottom_field = bits.read_ue();
    }
    return true;
}

bool parse_signal_description(BitReader& bits, Vui& vui) {
    VuiFlagPositions positions;
    return read_signal_description(bits, vui, positions);
}

bool parse_timing(BitReader& bits, Vui& vui) {
    if (!bits.read_flag()) return true;
    vui.num_units_in_tick = bits.read(32);
    vui.time_scale = bits.read(32);
    vui.fixed_frame_rate_flag = bits.read_flag();
    // frame_rate() divides by num_units_in_tick and relies on this flag to rule out zero.
    vui.timing_info_present_flag = vui.num_units_in_tick != 0 && vui.time_scale != 0;
    return true;
}

// E.1.2
bool parse_hrd(BitReader& bits, Hrd& hrd) {
    const uint32_t cpb_cnt_minus1 = bits.read_ue();
    // Keeps the loop below inside the array: the highest value accepted, 31, gives 32 entries.
    if (cpb_cnt_minus1 >= hrd.cpb.size()) return false;
    hrd.cpb_count = cpb_cnt_minus1 + 1;
    const int bit_rate_scale = bits.read(4);
    const int cpb_size_scale = bits.read(4);
    for (int i = 0; i < hrd.cpb_count; ++i) {
        // Widened before the addition, since the sum and the shift of up to 21 can exceed 32 bits.
        // A coded 999 with a scale of 0 gives 1000 << 6 = 64000 bit/s.
        hrd.cpb[i].bit_rate = (uint64_t{bits.read_ue()} + 1) << (6 + bit_rate_scale);
        hrd.cpb[i].size = (uint64_t{bits.read_ue()} + 1) << (4 + cpb_size_scale);
        hrd.cpb[i].cbr_flag = bits.read_flag();
    }
    hrd.initial_cpb_removal_delay_length = bits.read(5) + 1;
    hrd.cpb_removal_delay_length = bits.read(5) + 1;
    hrd.dpb_output_delay_length = bits.read(5) + 1;
    hrd.time_offset_length = bits.read(5);
    return true;
}

bool parse_buffer_model(BitReader& bits, Vui& vui) {
    if (bits.read_flag() && !parse_hrd(bits, vui.nal_hrd.emplace())) return false;
    if (bits.read_flag() && !parse_hrd(bits, vui.vcl_hrd.emplace())) return false;
    // Coded once for both sets of parameters, and only if at least one is there.
    if (vui.hrd()) vui.low_delay_hrd_flag = bits.read_flag();
    vui.pic_struct_present_flag = bits.read_flag();
    return true;
}

bool parse_restrictions(BitReader& bits, Vui& vui) {
    vui.bitstream_restriction_flag = bits.read_flag();
    if (!vui.bitstream_restriction_flag) return true;
    // These five values aren't kept, but must be consumed to reach the two behind them.
    bits.skip(1);    // motion_vectors_over_pic_boundaries_flag
    bits.read_ue();  // max_bytes_per_pic_denom
    bits.read_ue();  // max_bits_per_mb_denom
    bits.read_ue();  // log2_max_mv_length_horizontal
    bits.read_ue();  // log2_max_mv_length_vertical
    vui.max_num_reorder_frames = bits.read_ue();
    vui.max_dec_frame_buffering = bits.read_ue();
    return true;
}

}  // namespace

void state_timing_terms(double frame_rate, Vui& vui) {
    constexpr double kTolerance = 0.001;
    for (const uint32_t nominal_rate : {24, 30, 60}) {
        // The tolerance admits rounded rates: 29.97 matches 30 / 1.001 and becomes 60000 / 1001.
        if (std::abs(frame_rate - nominal_rate / 1.001) < kTolerance) {
            vui.time_scale = 2000 * nominal_rate;
            vui.num_units_in_tick = 1001;
            return;
        }
    }
    // A frame lasts two ticks. At 7.3 frames per second that makes 14.6 ticks, first whole at 5
    // units: 73 / 5.
    const double ticks_per_second = 2 * frame_rate;
    const auto is_whole = [](double value) { return value > 0.5 && std::abs(value - std::round(value)) < 1e-6; };
    uint32_t units = 1;
    while (units <= 1001 && !is_whole(ticks_per_second * units)) ++units;
    // Brings time_scale near 1e9, which fits 32 bits; the lower bound of 1 keeps the divisor from
    // being zero.
    if (units > 1001) units = static_cast<uint32_t>(1e9 / std::max(ticks_per_second, 1.0));
    vui.num_units_in_tick = units;
    vui.time_scale = static_cast<uint32_t>(std::llround(ticks_per_second * units));
}

VuiFlagPositions read_to_timing(BitReader& bits, Vui& vui) {
    VuiFlagPositions positions;
    parse_aspect_ratio(bits, vui);
    read_signal_description(bits, vui, positions);
    positions.timing = bits.position();
    return positions;
}

bool parse_vui(BitReader& bits, Vui& vui) {
    for (const auto parse_group :
         {parse_aspect_ratio, parse_signal_description, parse_timing, parse_buffer_model, parse_restrictions}) {
        // Each group fills a copy that is adopted only when complete, so a cut inside one leaves
        // no half-read fields.
        Vui extended = vui;
        const bool valid = parse_group(bits, extended);
        // Checked before `valid`, since a value read past the end may look invalid where the VUI
        // is merely short.
        if (bits.overrun()) break;
        if (!valid) return false;
        vui = extended;
    }
    return true;
}

}  // namespace kvx::h264
