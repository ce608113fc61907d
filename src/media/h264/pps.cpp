/*
 * Parses a picture parameter set and refuses counts, ids and offsets outside their ranges, as they
 * later size loops and index arrays. Its layout depends on the sequence set, so a caller first
 * reads the two ids with parse_pps_ids(), looks up the sequence set and hands it to parse_pps().
 * The helpers advance one shared BitReader and have to run in the order of the syntax.
 */
#include "media/h264/pps.h"

#include <bit>

#include "media/h264/rbsp.h"

namespace kvx::h264 {
namespace {

constexpr int kMaxChromaQpOffset = 12;

bool parse_ids(BitReader& bits, int& pps_id, int& sps_id) {
    return read_ue(bits, kMaxPpsCount - 1, pps_id) && read_ue(bits, kMaxSpsCount - 1, sps_id);
}

bool parse_foreground_boxes(BitReader& bits, const Sps& sps, SliceGroups& groups) {
    const int last_unit = sps.pic_size_in_map_units() - 1;
    // The last group has no box: it takes the units that the others leave.
    for (int i = 0; i < groups.count - 1; ++i) {
        int& top_left = groups.top_left[i];
        int& bottom_right = groups.bottom_right[i];
        if (!read_ue(bits, last_unit, top_left) || !read_ue(bits, last_unit, bottom_right)) return false;
        // Corners are raster indices, so their columns need a check of their own: at width 10,
        // corners 23 and 41 are in order, but their columns, 3 and 1, aren't.
        if (bottom_right < top_left || bottom_right % sps.width_in_mbs < top_left % sps.width_in_mbs) return false;
    }
    return true;
}

bool parse_explicit_map(BitReader& bits, const Sps& sps, SliceGroups& groups) {
    const size_t size = sps.pic_size_in_map_units();
    // With two groups or more an id takes at least one bit, so the second test keeps a short unit
    // from causing a large allocation.
    if (bits.read_ue() != size - 1 || bits.bits_left() < static_cast<ptrdiff_t>(size)) return false;
    // Three groups need bit_width(2) = 2 bits, which can also hold a 3; hence the check of each id
    // below.
    const int id_length = std::bit_width(static_cast<unsigned>(groups.count - 1));
    groups.slice_group_id.resize(size);
    for (uint8_t& id : groups.slice_group_id) {
        id = static_cast<uint8_t>(bits.read(id_length));
        if (id >= groups.count) return false;
    }
    return true;
}

bool parse_slice_groups(BitReader& bits, const Sps& sps, SliceGroups& groups) {
    using MapType = SliceGroups::MapType;
    if (!read_count(bits, kMaxSliceGroups, groups.count)) return false;
    if (groups.count == 1) return true;
    int map_type = 0;
    if (!read_ue(bits, static_cast<int>(MapType::kExplicit), map_type)) return false;
    groups.map_type = static_cast<MapType>(map_type);
    switch (groups.map_type) {
        case MapType::kInterleaved:
            for (int i = 0; i < groups.count; ++i)
                if (!read_count(bits, sps.frame_size_in_mbs(), groups.run_length[i])) return false;
            return true;
        case MapType::kDispersed: return true;
        case MapType::kForeground: return parse_foreground_boxes(bits, sps, groups);
        case MapType::kExplicit: return parse_explicit_map(bits, sps, groups);
        // The three evolving maps, which are defined for exactly two groups.
        default:
            groups.change_direction_flag = bits.read_flag();
            return groups.count == 2 && read_count(bits, sps.frame_size_in_mbs(), groups.change_rate);
    }
}

bool parse_quantisers(BitReader& bits, const Sps& sps, Pps& pps) {
    int qp_minus26 = 0, qs_minus26 = 0;
    // Higher bit depths extend the range downwards: 10 bits give an offset of 12, so pic_init_qp
    // runs from -12 to 51.
    if (!read_se(bits, -26 - qp_bit_depth_offset(sps.bit_depth_luma), 25, qp_minus26)) return false;
    if (!read_se(bits, -128, 127, qs_minus26)) return false;  // Only SP and SI slices use it.
    pps.pic_init_qp = 26 + qp_minus26;
    pps.pic_init_qs = 26 + qs_minus26;
    if (!read_se(bits, -kMaxChromaQpOffset, kMaxChromaQpOffset, pps.chroma_qp_index_offset[0])) return false;
    // Cr follows Cb unless parse_high_profile_tools() reads an offset of its own afterwards.
    pps.chroma_qp_index_offset[1] = pps.chroma_qp_index_offset[0];
    return true;
}

bool parse_high_profile_tools(BitReader& bits, const Sps& sps, Pps& pps) {
    pps.transform_8x8_mode_flag = bits.read_flag();
    if (bits.read_flag()) {  // pic_scaling_matrix_present_flag
        // The 8x8 lists are coded only where the 8x8 transform is on, so its flag has to be read
        // before them.
        const int count = 6 + (pps.transform_8x8_mode_flag ? sps.scaling_list_8x8_count() : 0);
        const ScalingLists* fallback = sps.seq_scaling_matrix_present_flag ? &sps.scaling_lists : nullptr;
        if (!parse_scaling_lists(bits, count, fallback, pps.scaling_lists)) return false;
    }
    return read_se(bits, -kMaxChromaQpOffset, kMaxChromaQpOffset, pps.chroma_qp_index_offset[1]);
}

}  // namespace

std::optional<PpsIds> parse_pps_ids(ByteSpan nal_unit) {
    const Rbsp rbsp(nal_unit);
    BitReader bits = rbsp.reader();
    PpsIds ids;
    if (!parse_ids(bits, ids.pic_parameter_set_id, ids.seq_parameter_set_id) || bits.overrun()) return std::nullopt;
    return ids;
}

std::optional<Pps> parse_pps(ByteSpan nal_unit, const Sps& sps) {
    const Rbsp rbsp(nal_unit);
    BitReader bits = rbsp.reader();
    Pps pps;
    if (!parse_ids(bits, pps.pic_parameter_set_id, pps.seq_parameter_set_id)) return std::nullopt;
    pps.entropy_coding_mode_flag = bits.read_flag();
    pps.bottom_field_pic_order_in_frame_present_flag = bits.read_flag();
    if (!parse_slice_groups(bits, sps, pps.slice_groups)) return std::nullopt;
    for (int& count : pps.num_ref_idx_default_active)
        if (!read_count(bits, kMaxListSize, count)) return std::nullopt;
    pps.weighted_pred_flag = bits.read_flag();
    pps.weighted_bipred_idc = bits.read(2);
    if (!parse_quantisers(bits, sps, pps)) return std::nullopt;
    pps.deblocking_filter_control_present_flag = bits.read_flag();
    pps.constrained_intra_pred_flag = bits.read_flag();
    pps.redundant_pic_cnt_present_flag = bits.read_flag();
    // Set before the optional tail is read, so that a picture set without a matrix keeps the
    // sequence's lists.
    pps.scaling_lists = sps.scaling_lists;
    // The older profiles end here, and some of their writers leave stray bits behind.
    if (sps.has_high_profile_tools() && rbsp.more_data(bits) && !parse_high_profile_tools(bits, sps, pps))
        return std::nullopt;
    // The flags above are read without a check, so a unit that ends early is caught here.
    if (bits.overrun()) return std::nullopt;
    return pps;
}

}  // namespace kvx::h264
