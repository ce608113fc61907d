// The sequence parameter set (7.3.2.1.1) and its extension for auxiliary pictures (7.3.2.1.2).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "media/core/colour_description.h"
#include "media/h264/scaling_lists.h"
#include "media/h264/vui.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::h264 {

inline constexpr int kMaxSpsCount = 32;
inline constexpr int kMaxReferenceFrames = 16;

/// chroma_format_idc
enum class ChromaFormat : uint8_t { kMonochrome, k420, k422, k444 };

/// How many luma columns share a chroma sample (SubWidthC); 1 for monochrome.
constexpr int sub_width_c(ChromaFormat format) {
    return format == ChromaFormat::k420 || format == ChromaFormat::k422 ? 2 : 1;
}

/// How many luma rows share a chroma sample (SubHeightC); 1 for monochrome.
constexpr int sub_height_c(ChromaFormat format) {
    return format == ChromaFormat::k420 ? 2 : 1;
}

/// What is cut off each side of a decoded frame, in luma samples.
struct Cropping {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const Cropping&) const = default;
};

/// Syntax elements keep their names; those coded as "minus N" are stored with N added.
struct Sps {
    int profile_idc = 0;
    uint8_t constraint_flags = 0;  ///< The whole byte: constraint_set0_flag is its highest bit.
    int level_idc = 0;
    int seq_parameter_set_id = 0;

    ChromaFormat chroma_format = ChromaFormat::k420;
    bool separate_colour_plane_flag = false;
    int bit_depth_luma = 8;
    int bit_depth_chroma = 8;  ///< The luma depth for monochrome.
    bool qpprime_y_zero_transform_bypass_flag = false;
    bool seq_scaling_matrix_present_flag = false;
    ScalingLists scaling_lists;

    int log2_max_frame_num = 4;
    int pic_order_cnt_type = 0;
    int log2_max_pic_order_cnt_lsb = 4;
    bool delta_pic_order_always_zero_flag = false;
    int32_t offset_for_non_ref_pic = 0;
    int32_t offset_for_top_to_bottom_field = 0;
    std::vector<int32_t> offset_for_ref_frame;

    int max_num_ref_frames = 0;
    bool gaps_in_frame_num_value_allowed_flag = false;
    int width_in_mbs = 0;
    int frame_height_in_mbs = 0;
    bool frame_mbs_only_flag = true;
    bool mb_adaptive_frame_field_flag = false;
    bool direct_8x8_inference_flag = false;  ///< Always set in sequences that may hold fields.
    Cropping cropping;

    bool vui_parameters_present_flag = false;
    Vui vui;

    bool constraint_set_flag(int n) const { return constraint_flags >> (7 - n) & 1; }
    bool has_chroma() const { return chroma_format != ChromaFormat::kMonochrome; }
    /// Whether the profile has the 8x8 transform and scaling matrices.
    bool has_high_profile_tools() const;
    int max_frame_num() const { return 1 << log2_max_frame_num; }
    int frame_size_in_mbs() const { return width_in_mbs * frame_height_in_mbs; }
    int pic_size_in_map_units() const { return frame_size_in_mbs() / (frame_mbs_only_flag ? 1 : 2); }
    /// How many 8x8 scaling lists a parameter set of this sequence codes.
    int scaling_list_8x8_count() const;
    int coded_width() const { return 16 * width_in_mbs; }
    int coded_height() const { return 16 * frame_height_in_mbs; }
    /// The size after cropping; always positive.
    int width() const { return coded_width() - cropping.left - cropping.right; }
    int height() const { return coded_height() - cropping.top - cropping.bottom; }
    /// Frames per second as the timing information states them, or 0 where it states no rate. A rate that isn't fixed
    /// is only a bound on the pictures' own (E.2.1), and one that the level doesn't let pictures follow at is the clock
    /// of a writer that times each picture itself, as a 90 kHz one is: no rate at all.
    double picture_rate() const;

    bool operator==(const Sps&) const = default;
};

/// Parses a whole NAL unit as it stands in a stream: header byte first, emulation prevention bytes in place.
/// Accepts every profile and level; whether the sequence can be decoded is for the decoder to say.
std::optional<Sps> parse_sps(ByteSpan nal_unit);

/// Whether the fields of the sequence parameter set `nal_unit` end where its rbsp_trailing_bits begin (7.3.2.1.1): a
/// set read by a field that damage changed ends elsewhere, as a rule.
bool ends_at_its_trailing_bits(ByteSpan nal_unit);

/// Whether level_idc names a level of Table A-1.
bool names_a_level(const Sps& sps);

/// Whether the pictures of the sequence refer to more frames than its decoder is told to buffer (E.2.1).
bool buffers_too_few_frames(const Sps& sps);

/// Whether the sequence breaks its own rules: it names no level, or buffers too few frames.
inline bool breaks_its_own_rules(const Sps& sps) {
    return !names_a_level(sps) || buffers_too_few_frames(sps);
}

/// Whether the sequence parameter set `nal_unit`, read as `sps`, in place of `held`, another of its number that the
/// stream is decoded by, is damage: it breaks its own rules, names no profile or doesn't end where its bits do, as a
/// flipped bit of its level, its profile or a field that the rest is read by leaves it. The sequence goes on by `held`,
/// and a copy of the stream leaves the set out.
bool replaces_as_damage(const Sps& held, const Sps& sps, ByteSpan nal_unit);

/// A repeated set that differs_in_one_bit() from the one in force is taken for damage, for that is what a flipped bit
/// makes, where a sequence that another encoder made, spliced in at a picture other than an IDR picture as players
/// follow, differs in more.
using kvx::differs_in_one_bit;

/// The set in force of a number, with its unit as the stream brought it, held while a set that differs_in_one_bit()
/// from it stands in its place: an IDR picture that activates the number takes the new set, any other picture this one
/// (7.4.1.2.1).
struct HeldSequenceSet {
    std::shared_ptr<const Sps> sps;
    std::vector<uint8_t> unit;
};

/// What a copy's sequence parameter sets are to state where they state nothing of it, since only the container that
/// the stream came in told it.
struct SequenceFacts {
    double frame_rate = 0;                    ///< Pictures a second, stated as their fixed rate; none at 0.
    std::optional<ColourDescription> colour;  ///< Stated as the video signal type (E.1.1); none where unknown.
};

/// The sequence parameter set `nal_unit`, taken like parse_sps(), made to state the `facts` that it doesn't (E.2.1):
/// the rate where it states no timing, the colours where it states no colour description, their range where it states
/// no video signal type; every other bit as it stands. Nothing where it states them all already, or can't be read.
std::optional<std::vector<uint8_t>> stating(ByteSpan nal_unit, const SequenceFacts& facts);

/// The number of frames that the decoded picture buffer of the sequence's level holds (MaxDpbMbs, Table A-1), but at
/// least its reference frames.
int level_buffer_size(const Sps& sps);

struct SpsExtension {
    int seq_parameter_set_id = 0;
    int aux_format_idc = 0;  ///< 0: no auxiliary pictures that are alpha planes; 1, 2: straight, premultiplied alpha.
    int bit_depth_aux = 8;
    bool alpha_incr_flag = false;
    int alpha_opaque_value = 0;
    int alpha_transparent_value = 0;
};

/// Takes a whole NAL unit, like parse_sps().
std::optional<SpsExtension> parse_sps_extension(ByteSpan nal_unit);

}  // namespace kvx::h264
