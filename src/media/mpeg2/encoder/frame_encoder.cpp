/*
 * Turns each source frame into coded bytes in a loop: plan a picture, write all of it, measure it,
 * and if rate control can't take the size, rewind the output and write it again with another
 * quantiser. The plan works on a span of the encoder's own macroblocks, so what the slices leave
 * there serves the next pass and the learning afterwards. What a finished picture teaches about
 * scans, tables, velocities, forced updates and search ranges goes into later plans. Frames
 * therefore have to come in coding order, and a field pair has to be coded first field first.
 */
#include "media/mpeg2/encoder/frame_encoder.h"

#include <algorithm>
#include <cmath>

#include "media/mpeg2/encoder/header_writer.h"
#include "media/mpeg2/encoder/slice_encoder.h"

namespace kvx::mpeg2 {
namespace {

using enum PictureCodingType;

/// The bands don't depend on the number of threads, and so neither does the stream.
constexpr int kRowsPerBand = 4;
constexpr int kUnusedFCode = 15;
// An MPEG-2 picture header holds this in place of a range; the real f_codes are in the picture
// coding extension.
constexpr int kMpeg2HeaderFCode = 7;
// The picture start code, which is counted with the headers before it when vbv_delay is worked
// out.
constexpr int kStartCodeBits = 32;

int band_count(int rows) {
    // Rounds up, so the last band may be short: 30 rows make 8 bands, the last one of 2 rows.
    return (rows + kRowsPerBand - 1) / kRowsPerBand;
}

/// The B frames in front of an I frame belong to its group.
int64_t first_of_group(const SourceFrame& intra_frame) {
    return intra_frame.display_index - (intra_frame.reference_distance - 1);
}

bool is_scene_cut(const PicturePlan& plan) {
    const auto intra =
        std::ranges::count_if(plan.macroblocks, [](const MacroblockInfo& info) { return info.mode.is_intra(); });
    // More than half have to be intra: of 1350 macroblocks, 676 make a cut and 675 don't.
    return 2 * intra > std::ssize(plan.macroblocks);
}

/// The scale that would turn `bits` into `wanted_bits` if sizes were inversely proportional to it: at least one and at
/// most a factor of two from `scale`.
int scale_for_size(int scale, double bits, double wanted_bits) {
    // The floor of one bit keeps a budget of zero or less from spoiling the division. At scale 10,
    // 300000 bits against 200000 wanted give 10 * 1.5 = 15.
    const auto estimate = static_cast<int>(scale * std::clamp(bits / std::max(wanted_bits, 1.0), 0.5, 2.0) + 0.5);
    // Rounding could leave the scale where it was: at scale 4, a tenth too many bits gives 4.9,
    // cut to 4, and this makes it 5.
    return bits > wanted_bits ? std::max(estimate, scale + 1) : std::min(estimate, scale - 1);
}

}  // namespace

// There is a band writer for each band of a whole frame; a picture with fewer rows uses only the
// first of them.
FrameEncoder::FrameEncoder(const SequenceSettings& sequence)
    : sequence_(sequence),
      rate_control_(sequence),
      references_{PaddedPicture(sequence.format().geometry()), PaddedPicture(sequence.format().geometry())},
      macroblocks_(sequence.format().mb_count()),
      forced_updates_(sequence.forced_update_period(), sequence.format().mb_count()),
      search_ranges_(initial_search_ranges(sequence.params(), sequence.limits().f_code)),
      intra_vlc_format_(sequence.params().intraVlcFormat),
      alternate_scan_(sequence.params().alternateScan),
      bands_(band_count(sequence.format().mb_height)),
      workers_(sequence.params().thread_count) {}

ByteSpan FrameEncoder::encode(SourceFrame& frame, ByteSpan user_data, size_t room) {
    using enum PictureStructure;
    output_.clear();
    if (frame.type != kB) std::swap(references_[0], references_[1]);
    const auto room_bits = static_cast<double>(8 * room);
    if (sequence_.params().fieldPictures) {
        encode_picture({frame, frame.top_field_first ? kTopField : kBottomField, false, user_data, room_bits / 2});
        // The second field may use whatever the first has left: of 800000 bits the first may take
        // 400000, and if it takes 300000 the second has 500000.
        const double rest = room_bits - static_cast<double>(output_.position());
        encode_picture({frame, frame.top_field_first ? kBottomField : kTopField, true, {}, rest});
    } else {
        encode_picture({frame, kFrame, false, user_data, room_bits});
    }
    // Waits for both fields, because it reads the macroblocks of the whole frame.
    if (sequence_.params().adaptiveSearchRange) adapt_search_ranges(frame);
    return output_.bytes();
}

void FrameEncoder::encode_picture(const Picture& picture) {
    // Also in a sequence of I pictures alone: where even the coarsest I picture would not have arrived by its decoding
    // time, a P picture that repeats the one before keeps the buffer that the headers state.
    const bool may_change_type = !picture.is_second_field && !is_first_picture_ && !sequence_.params().closedGop;
    // A first call that fails has already put the other type into the frame and rewound the
    // output, so the second one plans anew from there. It can't change the type again, so it
    // succeeds and the type can't swing back and forth.
    if (!encode_as_planned(picture, may_change_type)) encode_as_planned(picture, false);
    if (picture.starts_group()) group_start_ = first_of_group(picture.frame);
    is_first_picture_ = false;
}

bool FrameEncoder::encode_as_planned(const Picture& picture, bool may_change_type) {
    PicturePlan plan = plan_picture(picture);
    const PictureCodingType type = plan.syntax.type;
    Quantiser quantiser = rate_control_.start_picture(type, is_first_picture_);
    PictureBudget budget = rate_control_.budget(type);
    // The room in the caller's buffer is a hard limit just as the decoder's buffer is, so the
    // tighter one counts.
    budget.most = std::min(budget.most, picture.room);
    const size_t start = output_.position();
    // Counts from this picture's own start, so a second field isn't charged for the first.
    const auto size = [&] { return static_cast<double>(output_.position() - start); };
    const auto retype = [&](PictureCodingType other) {
        picture.frame.type = other;
        output_.rewind(start);
        return false;
    };

    // Once the quantiser has been raised it is not lowered again, so the passes come to an end.
    for (bool raised = false;; plan.repeats_decisions = true) {
        output_.rewind(start);
        // Has to come before the headers, which carry the DC precision, the scale type and the VLC
        // table that follow from the quantiser.
        apply_quantiser(quantiser, plan);
        write_headers(picture, plan);
        encode_slices(plan);
        if (may_change_type && type == kP && is_scene_cut(plan)) return retype(kI);

        // True if each pass so far was too small and the quantiser has only gone down.
        const bool was_lowered = plan.repeats_decisions && !raised;
        // A picture that grew because its quantiser was lowered may use the whole budget; any
        // other is held to the tolerated size. With 60000 tolerated and 90000 at most, a first
        // pass of 70000 bits is repeated, but 70000 reached by lowering is kept.
        const double most = was_lowered ? budget.most : std::min(budget.most, std::max(budget.tolerated, budget.least));
        const bool too_large = size() > most;
        const bool may_repeat = may_change_type && type == kI;
        if (plan.is_starved && may_repeat && size() > budget.most) return retype(kP);
        // A starved picture is final whatever its size, and one that is too small is kept if the
        // quantiser was raised before, since lowering it could start a cycle.
        if (plan.is_starved || (!too_large && (size() >= budget.least || raised))) break;
        // Aims at the limit that was missed: the upper one if the picture is too large, otherwise
        // the least size.
        const int scale = scale_for_size(quantiser.scale(), size(), too_large ? most : budget.least);
        const Quantiser next = quantiser.moved_to(scale, sequence_.is_mpeg1());
        // The quantiser has reached its end in this direction. A picture within the budget is then
        // kept as it is; a larger one changes its type or gets one last pass as a starved picture.
        if (next.scale() == quantiser.scale()) {
            if (size() <= budget.most) break;
            // A sequence of I pictures alone tries one of DC terms before a P picture that repeats the one before.
            if (may_repeat && sequence_.params().gopSize > 1) return retype(kP);
            plan.is_starved = true;
        }
        quantiser = next;
        raised |= too_large;
    }
    // Padding comes before the size is reported, so that rate control counts it too. The least
    // size is capped by the budget, so that padding can't push the picture over it.
    pad_to(start + static_cast<size_t>(std::max(std::ceil(std::min(budget.least, budget.most)), 0.0)));
    rate_control_.finish_picture(type, quantiser, size());
    learn_from(plan, size());
    return true;
}

PicturePlan FrameEncoder::plan_picture(const Picture& picture) {
    const MPEG2EncoderParams& params = sequence_.params();
    const FrameFormat& format = sequence_.format();
    SourceFrame& frame = picture.frame;
    const bool first_field_only = frame.type == kI && picture.is_second_field;
    const Samples later = Samples::of(references_[1]);
    const int mb_count = format.mb_width * format.mb_rows(picture.structure);
    // A sequence of I pictures alone keeps no reference, and a P picture in it only repeats the one before.
    const bool keeps_references = params.gopSize > 1 || params.fieldPictures || !sequence_.chooses_types();

    PicturePlan plan{
        .sequence = sequence_,
        .syntax = {.mpeg1 = sequence_.is_mpeg1(),
                   .has_row_extension = params.info.height > kTallestShortPicture,
                   .block_count = format.block_count(),
                   .type = first_field_only ? kP : frame.type,
                   .coding = {}},
        .source = Samples::of(frame.picture).picture(picture.structure),
        .reconstruction = later.picture(picture.structure),
        .predictor = {format, picture.structure, Samples::of(references_[0]), later},
        .macroblocks = std::span(macroblocks_).subspan(parity_of(picture.structure) * mb_count, mb_count),
        .forced_updates = forced_updates_,
        .ranges = search_ranges_[frame.b_index],
        .refers_to_first_field_only = first_field_only,
        .is_reconstructed = frame.type != kB && keeps_references,
        .is_starved = frame.type != kI && !keeps_references,
    };
    if (frame.type == kB) {
        // Distances in fields, negative towards the later reference: the first of two B frames
        // gets 2 and -4.
        plan.field_periods = {2 * frame.b_index, 2 * (frame.b_index - frame.reference_distance)};
    } else {
        plan.field_periods[0] = first_field_only ? 1 : 2 * frame.reference_distance;
        // The first field has by now been reconstructed into the later reference, so the second
        // can be predicted from it. A field of a B frame is never a reference.
        if (picture.is_second_field) plan.predictor.refer_to_first_field(later);
    }
    // Comes last, because it reads the type and the search ranges from the plan.
    plan.syntax.coding = choose_coding(picture, plan);
    return plan;
}

/// All but what depends on the quantiser.
PictureCodingExtension FrameEncoder::choose_coding(const Picture& picture, const PicturePlan& plan) const {
    const int t = index_of(plan.syntax.type);
    const bool is_frame = picture.structure == PictureStructure::kFrame;
    PictureCodingExtension coding;
    for (int s = 0; s < 2; ++s)
        for (int axis = 0; axis < 2; ++axis)
            coding.f_code[s][axis] =
                s < direction_count(plan.syntax.type) ? f_code_for_range(plan.ranges[s][axis]) : kUnusedFCode;
    coding.picture_structure = picture.structure;
    coding.top_field_first = is_frame && picture.frame.top_field_first;
    coding.frame_pred_frame_dct = is_frame && sequence_.params().framePredFrameDct[t];
    coding.intra_vlc_format = !sequence_.is_mpeg1() && intra_vlc_format_[t];
    // Field pictures always use the alternate scan. Frame pictures use it only where field modes
    // are allowed and the last picture of this type favoured field DCT.
    coding.alternate_scan = !is_frame || (!coding.frame_pred_frame_dct && alternate_scan_[t]);
    coding.progressive_frame = sequence_.is_progressive();
    coding.chroma_420_type = coding.progressive_frame && sequence_.format().chroma_format == ChromaFormat::k420;
    return coding;
}

void FrameEncoder::apply_quantiser(Quantiser quantiser, PicturePlan& plan) const {
    const int scale = plan.quantiser_scale = quantiser.scale();
    plan.quantiser_scale_code = quantiser.code;
    // MPEG-1 has no picture coding extension to put the rest into.
    if (sequence_.is_mpeg1()) return;
    PictureCodingExtension& coding = plan.syntax.coding;
    const bool is_high_profile = sequence_.params().profile == profile::kHigh;
    coding.q_scale_type = quantiser.q_scale_type;
    // A value of n means 8 + n bits for DC terms: scales from 8 up get 8 bits, 4 to 7 get 9, and 2
    // and 3 get 10. Scale 1 gets 11 bits, but only in the High profile, which alone of the two
    // cases here may use them.
    coding.intra_dc_precision = scale >= 8 ? 0 : scale >= 4 ? 1 : scale == 1 && is_high_profile ? 3 : 2;
    // Table B-15 suits blocks with many coefficients.
    if (plan.syntax.type == kI)
        coding.intra_vlc_format = scale <= 4 || (scale <= 15 && intra_vlc_format_[index_of(kI)]);
}

void FrameEncoder::write_headers(const Picture& picture, const PicturePlan& plan) {
    const MPEG2EncoderParams& params = sequence_.params();
    const size_t start = output_.position();
    const int64_t group_start = picture.starts_group() ? first_of_group(picture.frame) : group_start_;
    if (picture.starts_group()) {
        write_sequence_header(output_, sequence_.headers());
        if (!sequence_.is_mpeg1())
            write_sequence_display_extension(output_, params.videoFormat, params.info.width, params.info.height,
                                             params.info.colour);
        write_user_data(output_,
                        {reinterpret_cast<const uint8_t*>(params.userDataText.data()), params.userDataText.size()});
        write_group_header(output_,
                           {.time_code = time_code_of(params.encoded_frame_count + group_start, params.info.frame_rate),
                            .closed_gop = picture.frame.reference_distance == 1});
        output_.align();
    }

    const PictureCodingExtension& coding = plan.syntax.coding;
    // The temporal reference wraps at 1024 to fit its 10 bits, so frame 1025 of a group gets 1.
    PictureHeader header{
        .temporal_reference = static_cast<int>((picture.frame.display_index - group_start) & 1023),
        .picture_coding_type = plan.syntax.type,
        .vbv_delay = rate_control_.vbv_delay(output_.position() - start + kStartCodeBits),
        .f_code = {kMpeg2HeaderFCode, kMpeg2HeaderFCode},
    };
    if (sequence_.is_mpeg1()) header.f_code = {coding.f_code[0][0], coding.f_code[1][0]};
    write_picture_header(output_, header);
    if (!sequence_.is_mpeg1()) write_picture_coding_extension(output_, coding);
    write_user_data(output_, picture.user_data);
    output_.align();
}

void FrameEncoder::encode_slices(const PicturePlan& plan) {
    const int bands = band_count(plan.mb_rows());
    workers_.parallel_for_loop(0, bands, [&](int band) {
        // A writer of its own, for the writers in the vector share cache lines.
        BitWriter bits = std::move(bands_[band]);
        bits.clear();
        // The last band stops at the picture's end: of 18 rows, band 4 gets rows 16 and 17.
        encode_band(plan, band * kRowsPerBand, std::min((band + 1) * kRowsPerBand, plan.mb_rows()), bits);
        bands_[band] = std::move(bits);
    });
    // Runs after all threads are done and in band order, so the slices come out from top to bottom
    // whichever band finished first.
    for (int band = 0; band < bands; ++band) output_.write_bytes(bands_[band].bytes());
}

/// With zero bytes, which may stand in front of any start code.
void FrameEncoder::pad_to(size_t bit_position) {
    while (output_.position() < bit_position) output_.write(0, 8);
}

/// Takes from a finished picture what serves the next ones.
void FrameEncoder::learn_from(const PicturePlan& plan, double bits) {
    constexpr int kBitsOfBusyMacroblock = 128;
    const PictureCodingType type = plan.syntax.type;
    if (type == kI)
        intra_vlc_format_[index_of(kI)] = bits > kBitsOfBusyMacroblock * static_cast<double>(plan.macroblocks.size());
    if (plan.syntax.has_field_modes()) {
        int field_votes = 0;
        // Macroblocks that weren't searched don't vote, and a tie keeps the zigzag scan.
        for (const MacroblockInfo& info : plan.macroblocks)
            field_votes += !info.searched ? 0 : info.mode.field_dct ? 1 : -1;
        alternate_scan_[index_of(type)] = field_votes > 0;
    }
    count_predictions(plan);
    if (type != kP) return;
    // Brings vectors to a common time span. Mode decision scales them back to the distance it
    // needs: 12 over 6 fields becomes 4 over 2, apart from rounding.
    const int factor = MacroblockInfo::kVelocityFields / plan.field_periods[0];
    for (MacroblockInfo& info : plan.macroblocks)
        for (int r = 0; r < 2; ++r) info.velocity[r] = {info.vectors[r][0].x * factor, info.vectors[r][0].y * factor};
}

/// Each P picture that searched a macroblock counts as one prediction of it.
void FrameEncoder::count_predictions(const PicturePlan& plan) {
    // A period of 0 turns forced updates off. B pictures are left out since nothing is predicted
    // from them, so their errors don't add up.
    if (forced_updates_.period() == 0 || plan.syntax.type == kB) return;
    if (plan.syntax.type == kI) return forced_updates_.restart();
    for (int address = 0; address < std::ssize(plan.macroblocks); ++address) {
        const MacroblockInfo& info = plan.macroblocks[address];
        if (info.mode.is_intra()) {
            forced_updates_.count_intra(address);
        } else if (info.searched && !plan.is_starved) {
            forced_updates_.count_prediction(address);
        }
    }
}

void FrameEncoder::adapt_search_ranges(const SourceFrame& frame) {
    for (int s = 0; s < direction_count(frame.type); ++s) {
        SearchRange& range = search_ranges_[frame.b_index][s];
        RangeUsage usage(range);
        for (const MacroblockInfo& info : macroblocks_)
            if (info.mode.motion.directions & direction_flag(s)) usage.count(info.vectors[0][s]);
        range = usage.adapted_range(sequence_.limits().f_code);
    }
}

}  // namespace kvx::mpeg2
