// Video usability information (Annex E): what a sequence says about its display and its timing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "media/video/vui/sample_aspect_ratio.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::h264 {

using h26x::kExtendedSar;
using h26x::kSampleAspectRatios;
using h26x::SampleAspectRatio;

/// hrd_parameters() (E.1.2). Rates, sizes and lengths are stored with their "minus1" undone.
struct Hrd {
    struct Cpb {
        uint64_t bit_rate = 0;  ///< bit/s
        uint64_t size = 0;      ///< bits
        bool cbr_flag = false;
        bool operator==(const Cpb&) const = default;
    };
    int cpb_count = 1;
    std::array<Cpb, 32> cpb;
    int initial_cpb_removal_delay_length = 24;
    int cpb_removal_delay_length = 24;
    int dpb_output_delay_length = 24;
    int time_offset_length = 24;

    bool operator==(const Hrd&) const = default;
};

/// vui_parameters() (E.1.1). A default object says what an absent VUI implies.
struct Vui {
    bool aspect_ratio_info_present_flag = false;  ///< Cleared for an unspecified or reserved ratio.
    SampleAspectRatio sample_aspect_ratio;        ///< 1:1 unless present.

    bool overscan_info_present_flag = false;
    bool overscan_appropriate_flag = false;
    int video_format = 5;
    bool video_full_range_flag = false;
    bool colour_description_present_flag = false;
    int colour_primaries = 2;
    int transfer_characteristics = 2;
    int matrix_coefficients = 2;
    uint32_t chroma_sample_loc_type_top_field = 0;
    uint32_t chroma_sample_loc_type_bottom_field = 0;

    bool timing_info_present_flag = false;  ///< Cleared when either term is zero.
    uint32_t num_units_in_tick = 0;
    uint32_t time_scale = 0;
    bool fixed_frame_rate_flag = false;

    std::optional<Hrd> nal_hrd;
    std::optional<Hrd> vcl_hrd;
    bool low_delay_hrd_flag = false;
    bool pic_struct_present_flag = false;

    bool bitstream_restriction_flag = false;
    uint32_t max_num_reorder_frames = 0;
    uint32_t max_dec_frame_buffering = 0;

    /// Frames per second, or 0 without timing information.
    double frame_rate() const { return timing_info_present_flag ? time_scale / (2.0 * num_units_in_tick) : 0.0; }

    /// The VCL parameters, else the NAL parameters, else null.
    const Hrd* hrd() const { return vcl_hrd ? &*vcl_hrd : nal_hrd ? &*nal_hrd : nullptr; }

    bool operator==(const Vui&) const = default;
};

/// Sets `num_units_in_tick` and `time_scale` to state `frame_rate`, a tick being a field period (E.2.1): 1001 units of
/// the rates that 1.001 divides, else the fewest units that make the rate whole, or else the closest fraction of
/// 32-bit terms.
void state_timing_terms(double frame_rate, Vui& vui);

/// Where the flags of a VUI that say whether a group is present stand, as bit positions of its reader.
struct VuiFlagPositions {
    size_t video_signal_type = 0;
    size_t colour_description = 0;  ///< 0 without a video signal type.
    size_t timing = 0;
};

/// Reads the groups of a VUI in front of its timing information into `vui`: it then stands at
/// timing_info_present_flag.
VuiFlagPositions read_to_timing(BitReader& bits, Vui& vui);

/// Some writers cut the VUI short, so running out of bits is no error: the incomplete groups keep their defaults.
bool parse_vui(BitReader& bits, Vui& vui);

}  // namespace kvx::h264
