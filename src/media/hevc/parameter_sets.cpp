/*
 * Reads the few fields of HEVC parameter sets that a configuration record or a description of the
 * sequence needs. The syntax has no offsets, so whatever lies before a wanted field must be passed
 * over with its exact length, and a miscounted bit garbles all that follows. The hevc_parse
 * functions expect a reader already behind the unit header and merge into a record shared between
 * the sets. The functions that take a whole unit place the reader themselves through payload_of.
 * Both ways meet in parse_sps, which gives up quietly on impossible counts and leaves the fields
 * read so far.
 */
#include "media/hevc/parameter_sets.h"

#include <algorithm>

#include "media/video/vui/sample_aspect_ratio.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::hevc {
namespace {

// Counts above these are refused before they drive a loop or a skip, so a corrupt code can't cause
// billions of rounds.
constexpr uint32_t kMaxShortTermSets = 64, kMaxLongTermPictures = 32, kMaxDeltaPocs = 32, kMaxCpbCount = 32;

/// Passes over ue(v) and se(v) elements.
void skip_codes(BitReader& bits, int count) {
    while (count-- > 0) bits.read_ue();
}

// 7.3.3. The record describes all parameter sets together, so each one can only widen it.
void parse_profile_tier_level(BitReader& bits, int max_sub_layers_minus1, HevcConfigRecord& record) {
    // A VPS with three sub-layers and an SPS with one give 3, whichever is parsed first.
    record.num_temporal_layers = std::max(record.num_temporal_layers, max_sub_layers_minus1 + 1);
    record.general_profile_space = bits.read(2);
    const bool tier_flag = bits.read_flag();
    record.general_profile_idc = std::max<int>(record.general_profile_idc, bits.read(5));
    // A flag survives only if each set parsed has it, which is why the record starts with all of
    // them set.
    record.general_profile_compatibility_flags &= bits.read(32);
    // Read in its own statement because the operands of | have no fixed order of evaluation, and
    // these 16 bits come first in the stream.
    const uint64_t first_constraint_flags = bits.read(16);
    record.general_constraint_indicator_flags &= first_constraint_flags << 32 | bits.read(32);
    const int level_idc = bits.read(8);
    // Levels of different tiers don't compare, so the first set of the higher tier replaces the
    // level: 150 in the lower tier, then 120 in the higher, gives 120. Must be worked out before
    // the record's flag is updated below.
    const bool higher_tier = tier_flag && !record.general_tier_flag;
    record.general_level_idc = higher_tier ? level_idc : std::max(record.general_level_idc, level_idc);
    record.general_tier_flag |= tier_flag;

    if (max_sub_layers_minus1 == 0) return;
    // The flags of all sub-layers come before the data of the first, so the sizes are summed here
    // and skipped together.
    size_t sub_layer_bits = 0;
    for (int i = 0; i < max_sub_layers_minus1; ++i) {
        if (bits.read_flag()) sub_layer_bits += 88;  // sub_layer_profile_present_flag
        if (bits.read_flag()) sub_layer_bits += 8;   // sub_layer_level_present_flag
    }
    // Flags and padding together fill 16 bits. With two sub-layers flagged, 4 bits are flags and
    // 12 are padding; if both have profile and level, another 192 bits follow.
    bits.skip(2 * (8 - max_sub_layers_minus1) + sub_layer_bits);
}

// 7.3.4
void skip_scaling_list_data(BitReader& bits) {
    for (int size_id = 0; size_id < 4; ++size_id) {
        // 16, 64, 64 and 64 for the four sizes: larger matrices are coded as 64 coefficients.
        const int coefficient_count = std::min(64, 16 << 2 * size_id);
        for (int matrix = 0; matrix < (size_id == 3 ? 2 : 6); ++matrix) {
            const bool scaling_list_pred_mode_flag = bits.read_flag();
            // Without the flag a matrix refers to another one by a single code. With it the
            // coefficients follow, after a separate DC value for the two largest sizes, which
            // makes 65 codes.
            skip_codes(bits, scaling_list_pred_mode_flag ? (size_id > 1) + coefficient_count : 1);
        }
    }
}

// 7.3.7
bool skip_short_term_ref_pic_sets(BitReader& bits) {
    // The contents of a set don't matter here, but its number of entries does, because the next
    // set may be predicted from it and then has a length that depends on that number.
    const uint32_t set_count = bits.read_ue();
    if (set_count > kMaxShortTermSets) return false;
    uint32_t delta_poc_count = 0;
    for (uint32_t set = 0; set < set_count; ++set) {
        if (set > 0 && bits.read_flag()) {  // inter_ref_pic_set_prediction_flag
            bits.skip(1);                   // delta_rps_sign
            skip_codes(bits, 1);            // abs_delta_rps_minus1
            const uint32_t reference_count = delta_poc_count;
            delta_poc_count = 0;
            // One round more than the previous set has entries.
            for (uint32_t j = 0; j <= reference_count; ++j) {
                const bool used_by_curr_pic_flag = bits.read_flag();
                // The second flag is in the stream only if the first is 0, which the short circuit
                // follows. After a set of two entries, the bits 1, 01, 00 make three rounds and
                // leave two entries.
                delta_poc_count += used_by_curr_pic_flag || bits.read_flag();  // use_delta_flag
            }
        } else {
            const uint32_t num_negative_pics = bits.read_ue(), num_positive_pics = bits.read_ue();
            if (num_negative_pics > kMaxDeltaPocs || num_positive_pics > kMaxDeltaPocs) return false;
            delta_poc_count = num_negative_pics + num_positive_pics;
            for (uint32_t j = 0; j < delta_poc_count; ++j) {
                skip_codes(bits, 1);  // delta_poc_minus1
                bits.skip(1);         // used_by_curr_pic_flag
            }
        }
    }
    // Stops parse_sps from taking what lies beyond the end for further fields.
    return !bits.overrun();
}

// E.2.2 and E.2.3
bool skip_hrd_parameters(BitReader& bits, int max_sub_layers_minus1) {
    // Integers rather than flags, since their sum is the number of buffer lists that each
    // sub-layer has below.
    const int nal_hrd_present = bits.read(1), vcl_hrd_present = bits.read(1);
    bool sub_pic_hrd_params_present = false;
    if (nal_hrd_present || vcl_hrd_present) {
        sub_pic_hrd_params_present = bits.read_flag();
        // 23 bits, or 46 with the sub-picture parameters.
        bits.skip((sub_pic_hrd_params_present ? 19 + 4 : 0) + 8 + 15);  // scales and field lengths
    }
    for (int i = 0; i <= max_sub_layers_minus1; ++i) {
        const bool fixed_pic_rate_general = bits.read_flag();
        // The second flag is coded only if the first is 0, and otherwise counts as set.
        const bool fixed_pic_rate_within_cvs = fixed_pic_rate_general || bits.read_flag();
        if (fixed_pic_rate_within_cvs) skip_codes(bits, 1);  // elemental_duration_in_tc_minus1
        const bool low_delay_hrd = !fixed_pic_rate_within_cvs && bits.read_flag();
        // With low delay the count isn't coded and one buffer is meant.
        const uint32_t cpb_cnt_minus1 = low_delay_hrd ? 0 : bits.read_ue();
        if (cpb_cnt_minus1 >= kMaxCpbCount) return false;
        // NAL and VCL parameters each have a list of their own: a cpb_cnt_minus1 of 1 with both
        // present takes four rounds.
        for (uint32_t cpb = 0; cpb < (cpb_cnt_minus1 + 1) * (nal_hrd_present + vcl_hrd_present); ++cpb) {
            skip_codes(bits, sub_pic_hrd_params_present ? 4 : 2);  // bit rates and buffer sizes
            bits.skip(1);                                          // cbr_flag
        }
    }
    return true;
}

/// What the video usability information states of how pictures are shown.
struct Usability {
    std::optional<h26x::SampleAspectRatio> sample_aspect;
    // In pictures per second. Stays 0 where the stream gives no usable timing.
    double picture_rate = 0;
};

/// aspect_ratio_idc and what follows it (E.2.1); none for a reserved or unspecified one, or a ratio with a zero term.
std::optional<h26x::SampleAspectRatio> read_sample_aspect(BitReader& bits) {
    const int aspect_ratio_idc = bits.read(8);
    if (aspect_ratio_idc == h26x::kExtendedSar) {
        const int sar_width = bits.read(16), sar_height = bits.read(16);
        if (sar_width == 0 || sar_height == 0) return std::nullopt;
        return h26x::SampleAspectRatio{sar_width, sar_height};
    }
    // The table starts at aspect_ratio_idc 1, so an idc equal to its size still names the last
    // entry.
    if (aspect_ratio_idc == 0 || aspect_ratio_idc > std::ssize(h26x::kSampleAspectRatios)) return std::nullopt;
    return h26x::kSampleAspectRatios[aspect_ratio_idc - 1];
}

// E.2.1
void parse_vui(BitReader& bits, int max_sub_layers_minus1, HevcConfigRecord& record, Usability& usability) {
    // Each flag tells whether the fields behind it exist, so the reads must keep this order even
    // where the values are dropped.
    if (bits.read_flag()) usability.sample_aspect = read_sample_aspect(bits);  // aspect_ratio_info_present_flag
    if (bits.read_flag()) bits.skip(1);                                        // overscan_info
    if (bits.read_flag()) {                                                    // video_signal_type
        bits.skip(4);
        if (bits.read_flag()) bits.skip(24);  // colour_description
    }
    if (bits.read_flag()) skip_codes(bits, 2);  // chroma_loc_info
    bits.skip(1);                               // neutral_chroma_indication_flag
    const bool field_seq_flag = bits.read_flag();
    bits.skip(1);                               // frame_field_info_present_flag
    if (bits.read_flag()) skip_codes(bits, 4);  // default_display_window
    if (bits.read_flag()) {                     // vui_timing_info
        // 1001 and 60000 give about 59.94 pictures per second.
        const uint32_t num_units_in_tick = bits.read(32), time_scale = bits.read(32);
        // A tick is a picture's period, and a field's where the pictures are fields (E.3.1).
        if (num_units_in_tick > 0 && time_scale > 0 && !field_seq_flag && !bits.overrun())
            usability.picture_rate = static_cast<double>(time_scale) / num_units_in_tick;
        if (bits.read_flag()) skip_codes(bits, 1);  // vui_num_ticks_poc_diff_one_minus1
        // Where the length of the HRD parameters can't be told, the rest is out of reach. The
        // picture rate found above stays, and the segmentation keeps its previous value.
        if (bits.read_flag() && !skip_hrd_parameters(bits, max_sub_layers_minus1)) return;
    }
    if (bits.read_flag()) {  // bitstream_restriction
        bits.skip(3);
        // Stored as read; build_hevc_config_record replaces a value too large for its field with
        // 0.
        record.min_spatial_segmentation_idc = bits.read_ue();
    }
}

// 7.3.2.2
void parse_sps(BitReader& bits, HevcConfigRecord& record, Usability& usability) {
    constexpr uint32_t kChroma444 = 3;
    bits.skip(4);  // sps_video_parameter_set_id
    const int max_sub_layers_minus1 = bits.read(3);
    record.temporal_id_nested = bits.read_flag();
    parse_profile_tier_level(bits, max_sub_layers_minus1, record);

    skip_codes(bits, 1);  // sps_seq_parameter_set_id
    record.chroma_format = bits.read_ue();
    // In the stream for 4:4:4 only; passing over it in other formats would shift all later fields
    // by a bit.
    if (record.chroma_format == kChroma444) bits.skip(1);  // separate_colour_plane_flag
    skip_codes(bits, 2);                                   // width, height
    if (bits.read_flag()) skip_codes(bits, 4);             // conformance_window
    record.bit_depth_luma_minus8 = bits.read_ue();
    record.bit_depth_chroma_minus8 = bits.read_ue();
    // The width of a picture order count in the long-term list further down. A code of 4 means 8
    // bits, hence 9 for each entry with its flag. The cap holds the width to 16.
    const size_t order_count_bits = std::min(bits.read_ue(), 12u) + 4;

    const bool sub_layer_ordering_info_present = bits.read_flag();
    // Three codes for each sub-layer, or a single set of three that serves them all.
    skip_codes(bits, 3 * (sub_layer_ordering_info_present ? max_sub_layers_minus1 + 1 : 1));
    skip_codes(bits, 6);  // block sizes and transform depths
    const bool scaling_list_enabled = bits.read_flag();
    // Two flags in a row: lists may be enabled without being in the stream, and then there is
    // nothing to skip.
    if (scaling_list_enabled && bits.read_flag()) skip_scaling_list_data(bits);
    bits.skip(2);            // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (bits.read_flag()) {  // pcm_enabled_flag
        bits.skip(8);
        skip_codes(bits, 2);
        bits.skip(1);
    }
    // Leaving here costs only the usability information; profile, chroma format and bit depths are
    // already in the record.
    if (!skip_short_term_ref_pic_sets(bits)) return;
    if (bits.read_flag()) {  // long_term_ref_pics_present_flag
        const uint32_t picture_count = bits.read_ue();
        if (picture_count > kMaxLongTermPictures) return;
        bits.skip(picture_count * (order_count_bits + 1));
    }
    bits.skip(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    if (bits.read_flag()) parse_vui(bits, max_sub_layers_minus1, record, usability);
}

/// The payload of a whole unit, behind its header, with emulation prevention removed.
BitReader payload_of(ByteSpan nal_unit, std::vector<uint8_t>& storage) {
    // The reader may read from `storage`, so the caller owns it and must keep it unchanged for as
    // long as the reader is in use.
    BitReader bits(remove_emulation_prevention(nal_unit, storage));
    bits.skip(16);  // nal_unit_header
    return bits;
}

/// 7.3.2.2, up to sps_seq_parameter_set_id, which it returns.
uint32_t read_sps_id(BitReader& bits) {
    // The profile and level have a variable length and must be parsed to get past them; their
    // values go into this record and are dropped.
    HevcConfigRecord unused;
    bits.skip(4);  // sps_video_parameter_set_id
    const int max_sub_layers_minus1 = bits.read(3);
    bits.skip(1);  // sps_temporal_id_nesting_flag
    parse_profile_tier_level(bits, max_sub_layers_minus1, unused);
    return bits.read_ue();
}

}  // namespace

std::optional<uint32_t> parameter_set_id(ByteSpan nal_unit) {
    // Two bytes of header and at least one of payload.
    if (nal_unit.size() < 3) return std::nullopt;
    std::vector<uint8_t> storage;
    BitReader bits = payload_of(nal_unit, storage);
    uint32_t id = 0;
    switch (nal_unit_type(nal_unit[0])) {
        case NalUnitType::kVps: id = bits.read(4); break;
        case NalUnitType::kSps: id = read_sps_id(bits); break;
        case NalUnitType::kPps: id = bits.read_ue(); break;
        default: return std::nullopt;
    }
    // An id that runs past the end doesn't count, which makes HevcParameterSets::store ignore the
    // unit.
    return bits.overrun() ? std::nullopt : std::optional(id);
}

std::optional<PictureSize> picture_size(ByteSpan sps) {
    constexpr uint32_t kChroma420 = 1, kChroma444 = 3, kLargestSide = 1 << 16;
    if (sps.size() < 3 || nal_unit_type(sps[0]) != NalUnitType::kSps) return std::nullopt;
    std::vector<uint8_t> storage;
    BitReader bits = payload_of(sps, storage);
    // Called only to bring the reader to chroma_format_idc; the id itself isn't needed.
    read_sps_id(bits);
    const uint32_t chroma_format_idc = bits.read_ue();
    const bool separate_colour_planes = chroma_format_idc == kChroma444 && bits.read_flag();
    const uint32_t width = bits.read_ue(), height = bits.read_ue();
    // Table 6-1: the offsets count chroma samples.
    const bool subsampled = !separate_colour_planes && chroma_format_idc != 0 && chroma_format_idc != kChroma444;
    // 4:2:0 halves both directions, 4:2:2 only the width. The 64-bit types keep the sums and
    // products of the offsets below from wrapping.
    const uint64_t sub_width = subsampled ? 2 : 1, sub_height = chroma_format_idc == kChroma420 ? 2 : 1;
    uint64_t left = 0, right = 0, top = 0, bottom = 0;
    if (bits.read_flag()) {  // conformance_window_flag
        left = bits.read_ue(), right = bits.read_ue(), top = bits.read_ue(), bottom = bits.read_ue();
    }
    // A 4:2:0 picture coded as 1920x1088 with a bottom offset of 4 loses 8 rows and comes out as
    // 1920x1080.
    const uint64_t cut_width = sub_width * (left + right), cut_height = sub_height * (top + bottom);
    // The comparisons with the cuts also refuse a width or height of 0, so both sides of a
    // returned size are at least 1.
    if (bits.overrun() || width >= kLargestSide || height >= kLargestSide || cut_width >= width || cut_height >= height)
        return std::nullopt;
    return PictureSize{static_cast<int>(width - cut_width), static_cast<int>(height - cut_height)};
}

// 7.3.2.1
void hevc_parse_vps(BitReader& bits, HevcConfigRecord& record) {
    bits.skip(12);  // the id, the base layer's flags, vps_max_layers_minus1
    const int max_sub_layers_minus1 = bits.read(3);
    bits.skip(17);  // vps_temporal_id_nesting_flag, vps_reserved_0xffff_16bits
    // Nothing behind the profile and level is needed, so the rest of the unit stays unread.
    parse_profile_tier_level(bits, max_sub_layers_minus1, record);
}

void hevc_parse_sps(BitReader& bits, HevcConfigRecord& record) {
    Usability unused;
    parse_sps(bits, record, unused);
}

std::optional<SequenceDescription> describe_sequence(ByteSpan sps) {
    // Checks the type and size of the unit first. The second pass below starts again from the
    // header with its own reader.
    const std::optional<PictureSize> size = picture_size(sps);
    if (!size) return std::nullopt;
    std::vector<uint8_t> storage;
    BitReader bits = payload_of(sps, storage);
    HevcConfigRecord record;
    Usability usability;
    parse_sps(bits, record, usability);
    // In the order of chroma_format_idc, 0 to 3. The mask at the lookup keeps larger values within
    // the table.
    constexpr ColorFormat kFormats[] = {ColorFormat::kGray, ColorFormat::kYuv420, ColorFormat::kYuv422,
                                        ColorFormat::kYuv444};
    // A stream cut short in its usability information keeps what was read before the cut.
    return SequenceDescription{.size = *size,
                               .color_format = kFormats[record.chroma_format & 3],
                               .sample_aspect = usability.sample_aspect.value_or(h26x::SampleAspectRatio{}),
                               .picture_rate = bits.overrun() ? 0 : usability.picture_rate};
}

// 7.3.2.3
void hevc_parse_pps(BitReader& bits, HevcConfigRecord& record) {
    skip_codes(bits, 2);                        // the ids
    bits.skip(7);                               // dependent_slice_segments_enabled_flag to cabac_init_present_flag
    // Signed codes are as long as unsigned ones, so skip_codes passes over init_qp_minus26 and the
    // chroma offsets as well.
    skip_codes(bits, 3);                        // the reference counts, init_qp_minus26
    bits.skip(2);                               // constrained_intra_pred_flag, transform_skip_enabled_flag
    if (bits.read_flag()) skip_codes(bits, 1);  // cu_qp_delta
    skip_codes(bits, 2);                        // the chroma QP offsets
    bits.skip(4);                               // slice chroma offsets, weighted prediction, transquant bypass
    const bool tiles_enabled = bits.read_flag(), entropy_coding_sync_enabled = bits.read_flag();
    if (tiles_enabled) {
        // Both tools together fit none of the single types. With neither, slices are what remains
        // to decode in parallel.
        record.parallelism_type = entropy_coding_sync_enabled ? Parallelism::kMixed : Parallelism::kTiles;
    } else {
        record.parallelism_type = entropy_coding_sync_enabled ? Parallelism::kWavefronts : Parallelism::kSlices;
    }
}

}  // namespace kvx::hevc
