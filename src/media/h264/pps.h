// The picture parameter set (7.3.2.2).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "media/h264/scaling_lists.h"
#include "media/h264/sps.h"

namespace kvx::h264 {

inline constexpr int kMaxPpsCount = 256;
inline constexpr int kMaxSliceGroups = 8;
/// The longest reference picture list: both fields of every reference frame.
inline constexpr int kMaxListSize = 2 * kMaxReferenceFrames;

/// How the macroblocks of a picture are dealt to slice groups (8.2.2).
struct SliceGroups {
    enum class MapType : uint8_t { kInterleaved, kDispersed, kForeground, kBoxOut, kRasterScan, kWipe, kExplicit };

    int count = 1;
    MapType map_type = MapType::kInterleaved;
    std::array<int, kMaxSliceGroups> run_length{};    ///< kInterleaved
    std::array<int, kMaxSliceGroups> top_left{};      ///< kForeground
    std::array<int, kMaxSliceGroups> bottom_right{};  ///< kForeground
    bool change_direction_flag = false;               ///< The evolving maps
    int change_rate = 1;                              ///< The evolving maps
    std::vector<uint8_t> slice_group_id;              ///< kExplicit

    /// Whether the map depends on the slice header's slice_group_change_cycle.
    bool evolves() const { return count > 1 && map_type >= MapType::kBoxOut && map_type <= MapType::kWipe; }
};

/// Syntax elements keep their names; those coded as "minus N" are stored with N added.
struct Pps {
    int pic_parameter_set_id = 0;
    int seq_parameter_set_id = 0;
    bool entropy_coding_mode_flag = false;
    bool bottom_field_pic_order_in_frame_present_flag = false;
    SliceGroups slice_groups;
    std::array<int, 2> num_ref_idx_default_active = {1, 1};
    bool weighted_pred_flag = false;
    int weighted_bipred_idc = 0;
    int pic_init_qp = 26;
    int pic_init_qs = 26;
    std::array<int, 2> chroma_qp_index_offset = {0, 0};  ///< Cb, Cr
    bool deblocking_filter_control_present_flag = false;
    bool constrained_intra_pred_flag = false;
    bool redundant_pic_cnt_present_flag = false;
    bool transform_8x8_mode_flag = false;
    ScalingLists scaling_lists;  ///< The lists in force: the sequence's unless this set brings its own.
};

struct PpsIds {
    int pic_parameter_set_id = 0;
    int seq_parameter_set_id = 0;
};

/// The two ids at the head of a NAL unit (header byte first, emulation prevention bytes in place).
std::optional<PpsIds> parse_pps_ids(ByteSpan nal_unit);

/// Parses the whole unit. `sps` is the set that its ids name.
std::optional<Pps> parse_pps(ByteSpan nal_unit, const Sps& sps);

}  // namespace kvx::h264
