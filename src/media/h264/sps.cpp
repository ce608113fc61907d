/*
 * Reads sequence parameter sets and their extensions, derives limits such as the picture rate and
 * the buffer size, and can rewrite a set so that it states colours and timing it lacks. Parsing,
 * the check of the trailing bits and the rewriting share one function for everything ahead of the
 * VUI. Fields have to be read strictly in order, since earlier ones decide whether later ones
 * exist and how wide they are. The rewriting goes over the bits twice: first to find the flags
 * that say something is absent, then to copy the set with statements in their place.
 */
#include "media/h264/sps.h"

#include <algorithm>
#include <bit>

#include "media/h264/levels.h"
#include "media/h264/rbsp.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::h264 {
namespace {

/// No level allows a longer side: Sqrt(8 * MaxFS) of level 6.2.
constexpr uint32_t kMaxSideInMbs = 1055;

/// The High profiles and the scalable and multiview profiles built on them.
bool carries_sample_format(int profile_idc) {
    using namespace profile;
    constexpr int kHighProfiles[] = {kCavlc444Intra, kHigh, kHigh10, kHigh422, kHigh444, kHigh444Predictive};
    constexpr int kLayeredProfiles[] = {83, 86, 118, 128, 134, 135, 138, 139};  // Annexes G to J
    return std::ranges::count(kHighProfiles, profile_idc) + std::ranges::count(kLayeredProfiles, profile_idc) > 0;
}

bool parse_sample_format(BitReader& bits, Sps& sps) {
    int chroma_format_idc = 0, luma_minus8 = 0, chroma_minus8 = 0;
    if (!read_ue(bits, 3, chroma_format_idc)) return false;
    sps.chroma_format = static_cast<ChromaFormat>(chroma_format_idc);
    // Coded for 4:4:4 alone; reading it for another format would shift all that follows.
    if (sps.chroma_format == ChromaFormat::k444) sps.separate_colour_plane_flag = bits.read_flag();
    if (!read_ue(bits, 6, luma_minus8) || !read_ue(bits, 6, chroma_minus8)) return false;
    sps.bit_depth_luma = 8 + luma_minus8;
    // The chroma depth is in the stream even without chroma, where it means nothing. The luma
    // depth then takes its place.
    sps.bit_depth_chroma = sps.has_chroma() ? 8 + chroma_minus8 : sps.bit_depth_luma;
    sps.qpprime_y_zero_transform_bypass_flag = bits.read_flag();
    sps.seq_scaling_matrix_present_flag = bits.read_flag();
    if (!sps.seq_scaling_matrix_present_flag) return true;
    // Makes 8 or 12 lists. There is no set to fall back on, so the head of a group takes the
    // default list.
    return parse_scaling_lists(bits, 6 + sps.scaling_list_8x8_count(), nullptr, sps.scaling_lists);
}

bool parse_picture_order(BitReader& bits, Sps& sps) {
    if (!read_ue(bits, 2, sps.pic_order_cnt_type)) return false;
    if (sps.pic_order_cnt_type == 0) {
        if (!read_ue(bits, 12, sps.log2_max_pic_order_cnt_lsb)) return false;
        // Coded less 4, so the range 0 to 12 becomes a width of 4 to 16 bits.
        sps.log2_max_pic_order_cnt_lsb += 4;
    } else if (sps.pic_order_cnt_type == 1) {
        sps.delta_pic_order_always_zero_flag = bits.read_flag();
        sps.offset_for_non_ref_pic = bits.read_se();
        sps.offset_for_top_to_bottom_field = bits.read_se();
        int cycle_length = 0;
        // The bound comes before the resize, so a broken count can't ask for more than 255
        // entries.
        if (!read_ue(bits, 255, cycle_length)) return false;
        sps.offset_for_ref_frame.resize(cycle_length);
        for (int32_t& offset : sps.offset_for_ref_frame) offset = bits.read_se();
    }
    return true;
}

bool parse_frame_size(BitReader& bits, Sps& sps) {
    int width_minus1 = 0, height_in_map_units_minus1 = 0;
    if (!read_ue(bits, kMaxSideInMbs - 1, width_minus1)) return false;
    if (!read_ue(bits, kMaxSideInMbs - 1, height_in_map_units_minus1)) return false;
    sps.frame_mbs_only_flag = bits.read_flag();
    if (!sps.frame_mbs_only_flag) sps.mb_adaptive_frame_field_flag = bits.read_flag();
    // Where fields are possible the result is true whatever the bit says. The read has to stand
    // first, because || would otherwise skip it and leave the reader one bit behind.
    sps.direct_8x8_inference_flag = bits.read_flag() || !sps.frame_mbs_only_flag;
    sps.width_in_mbs = width_minus1 + 1;
    // A map unit covers two rows of macroblocks where fields are possible: 34 units make 68 rows,
    // or 1088 lines.
    sps.frame_height_in_mbs = (height_in_map_units_minus1 + 1) * (sps.frame_mbs_only_flag ? 1 : 2);
    return true;
}

bool parse_cropping(BitReader& bits, Sps& sps) {
    if (!bits.read_flag()) return true;
    Cropping offsets;
    // The order is that of the stream. The limit of 16880 also keeps the products below far inside
    // the range of int, as a unit is at most 4.
    for (int* offset : {&offsets.left, &offsets.right, &offsets.top, &offsets.bottom})
        if (!read_ue(bits, 16 * kMaxSideInMbs, *offset)) return false;
    const int unit_x = sub_width_c(sps.chroma_format);
    // With 4:2:0 and possible fields the vertical unit is 2 * 2 = 4 lines, so a bottom offset of 2
    // takes 8 lines off and turns 1088 into 1080.
    const int unit_y = sub_height_c(sps.chroma_format) * (sps.frame_mbs_only_flag ? 1 : 2);
    sps.cropping = {offsets.left * unit_x, offsets.right * unit_x, offsets.top * unit_y, offsets.bottom * unit_y};
    // Refuses a cropping that leaves no picture.
    return sps.width() > 0 && sps.height() > 0;
}

/// All that precedes vui_parameters_present_flag.
bool parse_up_to_vui(BitReader& bits, Sps& sps) {
    sps.profile_idc = bits.read(8);
    sps.constraint_flags = static_cast<uint8_t>(bits.read(8));
    sps.level_idc = bits.read(8);
    if (!read_ue(bits, kMaxSpsCount - 1, sps.seq_parameter_set_id)) return false;
    // Other profiles don't have these fields in the stream, and `sps` keeps its initial values for
    // them.
    if (carries_sample_format(sps.profile_idc) && !parse_sample_format(bits, sps)) return false;
    if (!read_ue(bits, 12, sps.log2_max_frame_num)) return false;
    sps.log2_max_frame_num += 4;
    if (!parse_picture_order(bits, sps)) return false;
    if (!read_ue(bits, kMaxReferenceFrames, sps.max_num_ref_frames)) return false;
    sps.gaps_in_frame_num_value_allowed_flag = bits.read_flag();
    // Cropping comes second, as its units and its final check depend on the frame size and on
    // frame_mbs_only_flag.
    return parse_frame_size(bits, sps) && parse_cropping(bits, sps);
}

/// Which groups of the VUI a copy states, that the set leaves out.
struct VuiStatements {
    std::optional<ColourDescription> colour;  ///< As the set's headers can carry it
    bool names_colours = false;               ///< Where any of the three numbers is specified
    bool signal = false;                      ///< The video signal type, with the colour description
    bool description = false;                 ///< The colour description alone, behind the set's signal type
    bool rate = false;                        ///< The timing information
};

// Picks what to add by absence alone: a group that the set already states is left as it is, even
// where `facts` disagree.
VuiStatements to_state(const Sps& sps, const VuiFlagPositions& at, const SequenceFacts& facts) {
    const Vui& vui = sps.vui;
    VuiStatements statements;
    if (facts.colour) statements.colour = carried_by_headers(*facts.colour, sps.chroma_format == ChromaFormat::k444);
    const std::optional<ColourDescription>& colour = statements.colour;
    statements.names_colours = colour && (colour->colour_primaries != ColourDescription::kUnspecified ||
                                          colour->transfer_characteristics != ColourDescription::kUnspecified ||
                                          colour->matrix_coefficients != ColourDescription::kUnspecified);
    // A position of 0 stands for no signal type. It can't be a real one, because the profile takes
    // the first 8 bits.
    const bool has_signal_type = at.colour_description != 0;
    // This asks whether the range is known, not whether it is full, so a known limited range is
    // stated too. Where the set has a signal type, its range flag stays untouched and only a
    // description can be added.
    statements.signal = (statements.names_colours || (colour && colour->full_range)) && !has_signal_type;
    statements.description = statements.names_colours && has_signal_type && !vui.colour_description_present_flag;
    // A rate of 0 or less counts as unknown.
    statements.rate = facts.frame_rate > 0 && !vui.timing_info_present_flag;
    return statements;
}

void write_colour_description(const VuiStatements& statements, BitWriter& out) {
    out.write_flag(statements.names_colours);  // colour_description_present_flag
    // names_colours implies that `colour` holds a value, so it may be dereferenced behind this
    // test.
    if (!statements.names_colours) return;
    out.write(statements.colour->colour_primaries, 8);
    out.write(statements.colour->transfer_characteristics, 8);
    out.write(statements.colour->matrix_coefficients, 8);
}

void write_signal_type(const VuiStatements& statements, BitWriter& out) {
    out.write_flag(statements.signal);  // video_signal_type_present_flag
    if (!statements.signal) return;
    constexpr int kUnspecifiedVideoFormat = 5;
    out.write(kUnspecifiedVideoFormat, 3);
    // An unknown range is written as limited, which is also what a decoder infers where no signal
    // type is present.
    out.write_flag(statements.colour->full_range.value_or(false));
    write_colour_description(statements, out);
}

void write_timing(const VuiStatements& statements, double frame_rate, BitWriter& out) {
    out.write_flag(statements.rate);  // timing_info_present_flag
    if (!statements.rate) return;
    // Only a vessel for the two terms that state_timing_terms() works out.
    Vui timing;
    state_timing_terms(frame_rate, timing);
    out.write(timing.num_units_in_tick, 32);
    out.write(timing.time_scale, 32);
    // With this flag set, picture_rate() takes the rate of the rewritten set without holding it
    // against the level.
    out.write_flag(true);  // fixed_frame_rate_flag
}

}  // namespace

bool Sps::has_high_profile_tools() const {
    return carries_sample_format(profile_idc);
}

// Access units are at least Max(PicSizeInMbs / MaxMBPS, fR) apart (A.3.1 a, A.3.2 a), fR being 1/300 s from level 6
// on and 1/172 s below it. Encoders choose the level by its macroblock rate alone, so a rate up to the highest levels'
// that the level's macroblock rate holds is the stream's too: 240 small pictures a second at level 2.1.
double Sps::picture_rate() const {
    constexpr double kFastestBelowLevel6 = 172, kFastest = 300;
    const double rate = vui.frame_rate();
    // A rate declared as fixed is accepted as it stands.
    if (vui.fixed_frame_rate_flag) return rate;
    const LevelLimits* const level = find_level(level_idc);
    // An unknown level holds nothing, and the lower limit applies unless level_idc is 60 or more.
    const bool level_holds = level && rate * frame_size_in_mbs() <= level->max_mbps;
    // The result is 0 for a rate beyond the limit. At level 4, 8160 macroblocks at 240 pictures a
    // second make 1958400, more than the level's 245760, so the limit is 172 and the rate is
    // dropped.
    return rate <= (level_idc >= 60 || level_holds ? kFastest : kFastestBelowLevel6) ? rate : 0;
}

int Sps::scaling_list_8x8_count() const {
    // Six are an intra and an inter list for each of Y, Cb and Cr. The profile kHigh444 stays at
    // two even with 4:4:4.
    return chroma_format == ChromaFormat::k444 && profile_idc != profile::kHigh444 ? 6 : 2;
}

std::optional<Sps> parse_sps(ByteSpan nal_unit) {
    const Rbsp rbsp(nal_unit);
    BitReader bits = rbsp.reader();
    Sps sps;
    if (!parse_up_to_vui(bits, sps)) return std::nullopt;
    sps.vui_parameters_present_flag = bits.read_flag();
    // Tested before the VUI, since a flag read past the end says nothing about whether one
    // follows.
    if (bits.overrun()) return std::nullopt;
    if (sps.vui_parameters_present_flag && !parse_vui(bits, sps.vui)) return std::nullopt;
    return sps;
}

bool ends_at_its_trailing_bits(ByteSpan nal_unit) {
    const Rbsp rbsp(nal_unit);
    BitReader bits = rbsp.reader();
    Sps sps;
    if (!parse_up_to_vui(bits, sps)) return false;
    if (bits.read_flag() && !parse_vui(bits, sps.vui)) return false;
    // The next bit has to be the stop bit itself. A position before it means that the parse left
    // data over, one behind it that fields ran into the trailing bits.
    return !bits.overrun() && bits.position() == stop_bit_position(rbsp.bytes());
}

bool names_a_level(const Sps& sps) {
    return find_level(sps.level_idc) && sps.level_idc >= kLowestLevel;
}

bool buffers_too_few_frames(const Sps& sps) {
    // Without the restriction flag no buffering is stated that could contradict the references.
    // Stating 1 frame beside 4 reference frames gives true.
    return sps.vui.bitstream_restriction_flag &&
           sps.vui.max_dec_frame_buffering < static_cast<uint32_t>(sps.max_num_ref_frames);
}

bool replaces_as_damage(const Sps& held, const Sps& sps, ByteSpan nal_unit) {
    // An equal set is no damage, whatever its faults. The last test parses the unit again, so it
    // only runs when the others haven't decided.
    return held != sps &&
           (breaks_its_own_rules(sps) || profile_name(sps.profile_idc).empty() || !ends_at_its_trailing_bits(nal_unit));
}

// Returns a copy of the set with the missing statements written in, or nothing if there is none to
// add or the set can't be read far enough. The source unit isn't changed.
std::optional<std::vector<uint8_t>> stating(ByteSpan nal_unit, const SequenceFacts& facts) {
    if (nal_unit.empty()) return std::nullopt;
    const Rbsp rbsp(nal_unit);
    BitReader bits = rbsp.reader();
    Sps sps;
    if (!parse_up_to_vui(bits, sps)) return std::nullopt;
    // Noted before the read, so that it points at the flag and not behind it.
    const size_t vui_flag = bits.position();
    sps.vui_parameters_present_flag = bits.read_flag();
    VuiFlagPositions at;
    if (sps.vui_parameters_present_flag) {
        at = read_to_timing(bits, sps.vui);
        sps.vui.timing_info_present_flag = bits.read_flag();
    }
    // A VUI cut short before its timing is left as it is; and behind the flag of a set without one only
    // rbsp_trailing_bits may follow.
    const size_t end = stop_bit_position(rbsp.bytes());
    if (bits.overrun() || bits.position() > end || (!sps.vui_parameters_present_flag && bits.position() != end))
        return std::nullopt;
    const VuiStatements statements = to_state(sps, at, facts);
    if (!statements.signal && !statements.description && !statements.rate) return std::nullopt;

    // What is stated replaces the flag that said it was absent; a set without a VUI gets one, whose other groups are
    // absent.
    BitWriter out;
    // The second pass starts again at the first bit; `bits` now marks how far the source has been
    // copied.
    bits = rbsp.reader();
    // Copies the source up to the flag, drops the flag and lets `write` put something in its
    // place. Positions are those of the source, so calls have to go from front to back; a position
    // already passed would make the difference negative.
    const auto replace_flag_at = [&](size_t position, auto write) {
        out.write_bits_of(bits, position - bits.position());
        bits.skip(1);
        write(out);
    };
    const auto signal = [&](BitWriter& vui_out) { write_signal_type(statements, vui_out); };
    const auto description = [&](BitWriter& vui_out) { write_colour_description(statements, vui_out); };
    const auto timing = [&](BitWriter& vui_out) { write_timing(statements, facts.frame_rate, vui_out); };
    if (!sps.vui_parameters_present_flag) {
        replace_flag_at(vui_flag, [&](BitWriter& vui_out) {
            vui_out.write_flag(true);  // vui_parameters_present_flag
            // aspect_ratio_info_present_flag, overscan_info_present_flag
            vui_out.write(0, 2);
            // Writes a cleared flag if there is no signal type to state, as timing() does for its
            // group, so the fields behind keep their places.
            signal(vui_out);
            vui_out.write_flag(false);  // chroma_loc_info_present_flag
            timing(vui_out);
            // Neither HRD, pic_struct_present_flag nor bitstream_restriction_flag.
            vui_out.write(0, 4);
        });
    } else {
        // The first two exclude each other, one needing the signal type absent and the other
        // present. The timing lies behind both, so the positions ascend.
        if (statements.signal) replace_flag_at(at.video_signal_type, signal);
        if (statements.description) replace_flag_at(at.colour_description, description);
        if (statements.rate) replace_flag_at(at.timing, timing);
    }
    // Copies what is left, without the old stop bit. The trailing bits are made anew, because the
    // insertions may have moved the end within its byte.
    out.write_bits_of(bits, end - bits.position());
    out.write_flag(true);  // rbsp_stop_one_bit
    out.align();

    // The header byte isn't part of the RBSP and comes from the source. Emulation prevention is
    // applied last, over the finished bytes, since shifted bits can form new patterns that need
    // it.
    std::vector<uint8_t> stated{nal_unit.front()};
    append_with_emulation_prevention(out.bytes(), stated);
    return stated;
}

int level_buffer_size(const Sps& sps) {
    // Above the highest level decoded here, its buffer: the pictures are no larger than it allows.
    const LevelLimits* const level = find_level(std::min(sps.level_idc, kHighestLevel));
    // At level 4, 32768 / 8160 gives 4 frames of 1920x1088. Small pictures would fit in larger
    // numbers, which the next line cuts to kMaxReferenceFrames.
    const int fitting = level ? level->max_dpb_mbs / sps.frame_size_in_mbs() : kMaxReferenceFrames;
    // The set's own reference count wins where it is larger, so the buffer holds all the
    // references even if the level would allow fewer.
    return std::max(sps.max_num_ref_frames, std::min(fitting, kMaxReferenceFrames));
}

std::optional<SpsExtension> parse_sps_extension(ByteSpan nal_unit) {
    const Rbsp rbsp(nal_unit);
    BitReader bits = rbsp.reader();
    SpsExtension extension;
    if (!read_ue(bits, kMaxSpsCount - 1, extension.seq_parameter_set_id)) return std::nullopt;
    if (!read_ue(bits, 3, extension.aux_format_idc)) return std::nullopt;
    // Becomes 0 before the test below, so the depth and alpha fields are left unread.
    if (extension.aux_format_idc == 3) extension.aux_format_idc = 0;  // Auxiliary pictures of unspecified meaning.
    if (extension.aux_format_idc != 0) {
        if (!read_ue(bits, 4, extension.bit_depth_aux)) return std::nullopt;
        extension.bit_depth_aux += 8;
        extension.alpha_incr_flag = bits.read_flag();
        // One bit wider than the samples: 9 bits at a depth of 8.
        extension.alpha_opaque_value = bits.read(extension.bit_depth_aux + 1);
        extension.alpha_transparent_value = bits.read(extension.bit_depth_aux + 1);
    }
    if (bits.overrun()) return std::nullopt;
    return extension;
}

}  // namespace kvx::h264
