#include "media/h264enc/frame_encoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "media/h264enc/sequence/slice_bands.h"

namespace kvx::h264::enc {
namespace {

constexpr int kIdrPicIds = 256;

SliceType slice_type_of(PictureType type) {
    return type == PictureType::kI ? SliceType::kI : type == PictureType::kP ? SliceType::kP : SliceType::kB;
}

int constant_qp(const H264EncoderParams& params, PictureType type) {
    return type == PictureType::kI   ? params.rate_control_quant_i
           : type == PictureType::kP ? params.rate_control_quant_p
                                     : params.rate_control_quant_b;
}

int64_t bits_in(ByteSpan bytes) {
    return 8 * std::ssize(bytes);
}

}  // namespace

FrameEncoder::FrameEncoder(const Sequence& sequence, Workers& workers)
    : sequence_(sequence),
      workers_(workers),
      operations_(sample_operations(sequence.format)),
      slices_(sequence.params.num_slices) {
    if (sequence.params.direct_pred_mode == H264EncoderParams::kTemporalDirect) state_.direct_mode = kTemporalDirect;
    restart_rate_control();
}

void FrameEncoder::restart_rate_control() {
    const H264EncoderParams& params = sequence_.params;
    // Without a rate, the quantisers stay fixed as long as the frames arrive in the level's buffer by their time, so
    // that the stream keeps to the rate of the level that it states.
    // Lossless coding keeps its quantiser, whatever it costs.
    if (!params.controls_rate_per_slice() && params.transform_bypass == 0)
        state_.level_buffer = LevelBuffer::of(params);
    if (params.rate_control_method == H264EncoderParams::kConstantQp) return;
    const int slices_per_frame = params.num_slices * sequence_.pictures_per_frame();
    if (!params.controls_rate_per_slice()) {
        state_.player_buffer = VideoBuffer::of_player(
            static_cast<int64_t>(params.info.bit_rate / params.info.frame_rate), params.info.frame_rate);
        // Until one is sent, a repeat is taken to cost some 12 bytes a slice, from its start code to its header's
        // quantiser, and a bit for each 20 skipped macroblocks: 14 bytes for CIF in one slice, 35 for 720p.
        constexpr int64_t kRepeatBitsPerSlice = 96, kSkippedMacroblocksPerBit = 20;
        const int64_t macroblocks = int64_t{sequence_.format.mb_count()} * sequence_.pictures_per_frame();
        state_.intra_reserve.repeat_coded(slices_per_frame * kRepeatBitsPerSlice +
                                          macroblocks / kSkippedMacroblocksPerBit);
    }
    state_.rate_control.emplace(params, params.controls_rate_per_slice() ? slices_per_frame : 1);
}

int FrameEncoder::qp(PictureType type) const {
    return state_.rate_control ? state_.rate_control->qp(type) : constant_qp(sequence_.params, type);
}

Status FrameEncoder::CompressFrame(const InputFrame& frame, MediaData& out) {
    const PictureType type = frame.role.type;
    const bool controls_frames = state_.rate_control && !sequence_.params.controls_rate_per_slice();
    const int finest_qp = -qp_bit_depth_offset(sequence_.format.bit_depth_luma);
    workers_.wait();
    current_.reset();
    current_ = pool_.acquire(sequence_.format, sequence_.pictures_per_frame());

    // What the first I picture, and the first P picture after it, cost may tell a coarser quantiser for the rate
    // control to go on from, or for the I picture to be coded once more with.
    bool calibrates = controls_frames && (type == PictureType::kI   ? state_.rate_control->is_fresh()
                                          : type == PictureType::kP ? std::exchange(calibrates_predicted_, false)
                                                                    : false);
    std::optional<int> later_qp;
    bool repeats = false;
    IntraTerms intra_terms = IntraTerms::kAll;
    std::optional<int64_t> content_bits;
    for (int least_qp = finest_qp;;) {
        // A failed attempt may have left tasks on the rows that it deblocked.
        workers_.wait();
        Attempt attempt = {frame, state_, least_qp};
        attempt.repeats = repeats;
        attempt.intra_terms = intra_terms;
        code_frame(attempt);
        std::optional<H264RateControl>& rate_control = attempt.state.rate_control;
        const int64_t bits = bits_in(access_unit_.bytes());
        const int used_qp = attempt.lowest_qp_used;
        if (std::exchange(calibrates, false)) {
            calibrates_predicted_ = type == PictureType::kI;
            const Calibration calibration = calibrated(attempt, bits);
            if (calibration.codes_again) {
                state_.rate_control->start_at(calibration.qp);
                continue;
            }
            if (calibration.qp > used_qp + 1) later_qp = calibration.qp;
        }
        std::optional<LevelBuffer>& level_buffer = attempt.state.level_buffer;
        const std::array<int64_t, 2> fields = {attempt.first_field_bits, bits - attempt.first_field_bits};
        const std::span<const int64_t> pictures =
            sequence_.params.codes_fields() ? std::span<const int64_t>(fields) : std::span<const int64_t>(&bits, 1);
        least_qp = std::max(controls_frames ? rate_control->qp_for_oversized(type, bits) : used_qp,
                            level_buffer ? level_buffer->least_qp(used_qp, pictures) : used_qp);
        if (least_qp > used_qp) continue;
        if (attempt.intra_terms != IntraTerms::kMeans && takes_fewer_terms(attempt, bits)) {
            intra_terms = attempt.intra_terms == IntraTerms::kAll ? IntraTerms::kDcTerms : IntraTerms::kMeans;
            continue;
        }
        // Rate control learns what the content cost; the buffers lose what is sent.
        if (!attempt.repeats && is_better_repeated(attempt, bits)) {
            content_bits = bits;
            repeats = true;
            continue;
        }
        if (failed(out.Append(access_unit_.bytes()))) {
            const bool lossless = used_qp == finest_qp && sequence_.sps.qpprime_y_zero_transform_bypass_flag;
            if (used_qp == kMaxQp || lossless) break;
            ++least_qp;
            continue;
        }

        keep(attempt, bits, pictures, content_bits.value_or(bits), later_qp);
        return Status::kOk;
    }
    workers_.wait();
    current_.reset();
    return Status::kBufferTooSmall;
}

auto FrameEncoder::calibrated(const Attempt& attempt, int64_t bits) const -> Calibration {
    // They only raise it. Sizes grow faster than the quantiser falls, as finer steps code the noise too, and noise
    // that is coded intra throughout takes no more than a share for each I picture. What the I picture costs tells
    // what the P pictures will only within a factor of two, six steps, as those of a still cost little. Only an I
    // picture that took three times its share is coded again, as an I picture of 720p costs some five P pictures. The
    // first P picture, which from its fresh reference costs less than those after it, stands as it is, and raises the
    // quantiser of those by 12 steps at most. At low rates, where the first second pays back what the I picture took
    // beyond its budget, one that took twice its share is coded again: its six to eight pictures' bits left the others
    // of that second too little.
    constexpr int kStepsOfTwice = 6, kStepsOfThrice = 9;
    const PictureType type = attempt.frame.role.type;
    const H264RateControl& rate_control = *attempt.state.rate_control;
    const int used_qp = attempt.lowest_qp_used;
    const int calibrated = rate_control.qp_for_share(type, used_qp, attempt.slice_data_bits, bits);
    const int qp = std::min(calibrated, used_qp + (type == PictureType::kI ? kStepsOfTwice : 2 * kStepsOfTwice));
    const int steps_to_code_again = rate_control.is_low_rate() ? kStepsOfTwice : kStepsOfThrice;
    return {.qp = qp, .codes_again = type == PictureType::kI && calibrated >= used_qp + steps_to_code_again};
}

void FrameEncoder::keep(Attempt& attempt, int64_t bits, std::span<const int64_t> pictures, int64_t content_bits,
                        std::optional<int> later_qp) {
    State& state = attempt.state;
    const FrameRole& role = attempt.frame.role;
    if (state.level_buffer) state.level_buffer->remove(pictures);
    if (state.player_buffer) state.player_buffer->remove(bits);
    if (role.type == PictureType::kI) {
        state.intra_reserve.intra_coded(bits);
        state.intra_display_index = attempt.frame.display_index;
    }
    if (attempt.repeats) state.intra_reserve.repeat_coded(bits);
    if (state.rate_control && !sequence_.params.controls_rate_per_slice()) {
        state.rate_control->account(role.type, content_bits);
        state.rate_control->steer(role.type);
        if (later_qp) state.rate_control->start_at(*later_qp);
    }
    state_ = std::move(state);
    current_is_deblocked_ = role.reference;
    if (role.reference) start_preparing(std::ssize(*current_) - 1);
}

void FrameEncoder::code_frame(Attempt& attempt) {
    State& state = attempt.state;
    const FrameRole& role = attempt.frame.role;
    if (role.idr) {
        state.references.clear();
        state.frame_num = 0;
        state.idr_pic_id = (state.idr_pic_id + 1) % kIdrPicIds;
        state.idr_display_index = attempt.frame.display_index;
    }

    access_unit_.clear();
    code_picture(attempt, 0);
    if (role.reference) state.references.add(current_, sequence_.sps.max_num_ref_frames);
    if (sequence_.params.codes_fields()) {
        attempt.first_field_bits = bits_in(access_unit_.bytes());
        if (role.reference) start_preparing(0);
        workers_.wait();
        code_picture(attempt, 1);
    }

    if (role.reference) state.frame_num = (state.frame_num + 1) % sequence_.sps.max_frame_num();
    if (role.type == PictureType::kB && sequence_.params.direct_pred_mode == H264EncoderParams::kAdaptiveDirect)
        choose_next_direct_mode(state);
}

void FrameEncoder::code_picture(Attempt& attempt, int picture) {
    const InputFrame& frame = attempt.frame;
    CodedPicture& coded = (*current_)[picture];
    coded.order_count = static_cast<int>(2 * (frame.display_index - attempt.state.idr_display_index) + picture);
    coded.bottom_field = sequence_.is_bottom_field(picture);
    const ReferenceLists lists(attempt.state.references, coded, frame.role.type, sequence_.params.codes_fields());
    for (int list = 0; list < 2; ++list) {
        coded.reference_order_counts[list].resize(lists.size(list));
        for (int i = 0; i < lists.size(list); ++i)
            coded.reference_order_counts[list][i] = lists.picture(list, i).order_count;
    }

    SliceHeader header = slice_header(attempt, coded, lists);
    header.idr = frame.role.idr && picture == 0;
    progress_[picture] = {};
    code_slices(attempt, {sequence_, (*frame.source)[picture], coded, lists, attempt.repeats, attempt.intra_terms},
                header, progress_[picture]);

    access_unit_.start_picture();
    if (sequence_.params.access_unit_delimiters) access_unit_.append_delimiter(frame.role.type);
    if (header.idr) access_unit_.append_parameter_sets(sequence_);
    for (const CodedSlice& slice : slices_) {
        access_unit_.append_slice(slice.header, slice.payload.bytes());
        attempt.slice_data_bits += bits_in(slice.payload.bytes());
    }
}

SliceHeader FrameEncoder::slice_header(const Attempt& attempt, const CodedPicture& coded,
                                       const ReferenceLists& lists) const {
    const H264EncoderParams& params = sequence_.params;
    SliceHeader header;
    header.nal_ref_idc = attempt.frame.role.reference ? 1 : 0;
    header.slice_type = slice_type_of(attempt.frame.role.type);
    header.frame_num = attempt.state.frame_num;
    header.field_pic_flag = params.codes_fields();
    header.bottom_field_flag = coded.bottom_field;
    header.idr_pic_id = attempt.state.idr_pic_id;
    header.pic_order_cnt_lsb = coded.order_count & ((1 << sequence_.sps.log2_max_pic_order_cnt_lsb) - 1);
    header.direct_spatial_mv_pred_flag = attempt.state.direct_mode == kSpatialDirect || attempt.repeats;
    header.num_ref_idx_active = {lists.size(0), lists.size(1)};
    header.cabac_init_idc = params.cabac_init_idc;
    header.deblocking = static_cast<Deblocking>(params.deblocking_filter_idc);
    header.filter_offset_a = params.deblocking_filter_alpha;
    header.filter_offset_b = params.deblocking_filter_beta;
    return header;
}

/// Under rate control per slice, each thread takes one slice, and the controller hears of all before the next ones
/// start. The rows of a reference picture are deblocked as soon as their slices are done, by threads that would
/// otherwise wait for the last slices.
void FrameEncoder::code_slices(Attempt& attempt, const PictureJob& job, const SliceHeader& header,
                               ReferenceProgress& progress) {
    const H264EncoderParams& params = sequence_.params;
    const int together = params.controls_rate_per_slice() ? params.thread_count : params.num_slices;
    const bool deblocks = attempt.frame.role.reference;
    coded_.assign(params.num_slices, false);
    first_uncoded_ = 0;
    for (int first = 0; first < params.num_slices; first += together) {
        const int end = std::min<int>(first + together, params.num_slices);
        const int qp = next_qp(attempt);
        const auto code = [&](int index) {
            const SliceRange range = sequence_.slice_range(index);
            CodedSlice& slice = slices_[index];
            slice.header = header;
            slice.header.first_mb_in_slice = range.first;
            slice.header.slice_qp = qp;
            operations_.encode_slice(job, range.end, slice);
            if (deblocks) deblock_coded_rows(job.coded, progress, index);
        };
        SliceBands bands(first, end, workers_.thread_count());
        workers_.parallel_for_loop(0, bands.count(), [&](int) { bands.run(code); });
        if (!params.controls_rate_per_slice()) continue;

        constexpr int kStartCodeAndHeaderBits = 32;
        H264RateControl& rate_control = *attempt.state.rate_control;
        for (int index = first; index < end; ++index)
            rate_control.account(attempt.frame.role.type,
                                 bits_in(slices_[index].payload.bytes()) + kStartCodeAndHeaderBits);
        rate_control.steer(attempt.frame.role.type);
    }
}

/// One thread at a time deblocks; the others only mark their slice. The rows of the slice done last are left to
/// start_preparing, which lets the caller go on meanwhile.
void FrameEncoder::deblock_coded_rows(CodedPicture& picture, ReferenceProgress& progress, int coded_slice) {
    std::unique_lock lock(coded_mutex_);
    coded_[coded_slice] = true;
    if (deblocking_) return;
    deblocking_ = true;
    for (;;) {
        while (first_uncoded_ < std::ssize(coded_) && coded_[first_uncoded_]) ++first_uncoded_;
        if (first_uncoded_ == std::ssize(coded_)) break;
        const int rows = sequence_.slice_range(first_uncoded_).first / sequence_.format.mb_cols;
        if (rows <= progress.deblocked_rows) break;
        lock.unlock();
        operations_.prepare_reference(sequence_, picture, workers_, progress, rows);
        lock.lock();
    }
    deblocking_ = false;
}

/// A P or B frame, or field pair, at the coarsest quantiser that a player's buffer at the rate can't hold by its
/// decoding time, with room for the I frame that the key-frame interval brings next.
bool FrameEncoder::is_better_repeated(const Attempt& attempt, int64_t bits) const {
    const State& state = attempt.state;
    const std::optional<VideoBuffer>& player = state.player_buffer;
    if (!player || attempt.frame.role.type == PictureType::kI || attempt.lowest_qp_used != kMaxQp) return false;
    const int64_t intra_due = state.intra_display_index + sequence_.params.key_frame_interval;
    return bits > state.intra_reserve.room(*player, intra_due - attempt.frame.display_index);
}

/// An I frame at the coarsest quantiser that a player's buffer at the rate can't hold by its decoding time, nor the
/// repeats up to the next I frame pay back, is coded anew with fewer of its terms: content whose I frames cost more
/// than the key-frame interval's share came out at up to three times the rate. The DC terms of CIF, some 780 bytes,
/// still outran groups of 25 that left their I frame 300.
bool FrameEncoder::takes_fewer_terms(const Attempt& attempt, int64_t bits) const {
    const State& state = attempt.state;
    const std::optional<VideoBuffer>& player = state.player_buffer;
    const int interval = sequence_.params.key_frame_interval;
    if (!player || attempt.frame.role.type != PictureType::kI || attempt.lowest_qp_used != kMaxQp ||
        sequence_.params.codes_fields() || interval <= 0)
        return false;
    return state.intra_reserve.outruns(*player, bits, interval);
}

int FrameEncoder::next_qp(Attempt& attempt) const {
    const PictureType type = attempt.frame.role.type;
    std::optional<H264RateControl>& rate_control = attempt.state.rate_control;
    if (rate_control && rate_control->qp(type) < attempt.least_qp) rate_control->set_qp(type, attempt.least_qp);
    const int qp =
        rate_control ? rate_control->qp(type) : std::max(constant_qp(sequence_.params, type), attempt.least_qp);
    attempt.lowest_qp_used = std::min(attempt.lowest_qp_used, qp);
    return qp;
}

/// The other mode takes over if it would have skipped some 6% more macroblocks.
void FrameEncoder::choose_next_direct_mode(State& state) const {
    const DirectMode other = state.direct_mode == kSpatialDirect ? kTemporalDirect : kSpatialDirect;
    int64_t own_skips = 0;
    int64_t other_skips = 0;
    for (const CodedSlice& slice : slices_) {
        own_skips += slice.direct_statistics[state.direct_mode];
        other_skips += slice.direct_statistics[other];
    }
    if (other_skips > own_skips * 545 >> 9) state.direct_mode = other;
}

/// Runs on while the caller fetches its next frame and that is analysed.
void FrameEncoder::start_preparing(int picture) {
    workers_.start([this, &coded = (*current_)[picture], &progress = progress_[picture]] {
        operations_.prepare_reference(sequence_, coded, workers_, progress, sequence_.format.mb_rows);
    });
}

Status FrameEncoder::reconstruction(VideoData& frame) {
    if (!current_) return Status::kNeedMoreInput;
    if (!std::exchange(current_is_deblocked_, true))
        for (int picture = 0; picture < std::ssize(*current_); ++picture) start_preparing(picture);
    workers_.wait();
    return operations_.store_frame(sequence_, *current_, frame);
}

}  // namespace kvx::h264::enc
