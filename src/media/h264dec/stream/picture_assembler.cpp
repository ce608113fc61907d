#include "media/h264dec/stream/picture_assembler.h"

#include <algorithm>
#include <utility>

#include "media/h264/levels.h"
#include "media/h264dec/pictures/reference_marking.h"

namespace kvx::h264 {
namespace {

/// Table D-1. Without a picture timing message, only fields that are coded apart are known to be fields.
PictureStructure display_structure(const SliceHeader& header, std::optional<int> pic_struct) {
    constexpr int kLastWithFields = 6;
    const int shown_as = pic_struct.value_or(header.field_pic_flag ? 1 + header.bottom_field_flag : 0);
    if (shown_as == 0 || shown_as > kLastWithFields) return PictureStructure::kFrame;
    return shown_as % 2 == 1 ? PictureStructure::kTopFieldFirst : PictureStructure::kBottomFieldFirst;
}

/// Arbitrary slice order is allowed in the Baseline profile, unless constraint_set1_flag says that the stream keeps to
/// the Main profile's constraints too, and in the Extended profile (A.2.1 to A.2.3).
bool allows_arbitrary_slice_order(const Sps& sps) {
    return (sps.profile_idc == profile::kBaseline && !sps.constraint_set_flag(1)) ||
           sps.profile_idc == profile::kExtended;
}

/// The header with the order count of `other`.
SliceHeader with_order_of(SliceHeader header, const SliceHeader& other) {
    header.pic_order_cnt_lsb = other.pic_order_cnt_lsb;
    header.delta_pic_order_cnt_bottom = other.delta_pic_order_cnt_bottom;
    header.delta_pic_order_cnt = other.delta_pic_order_cnt;
    return header;
}

}  // namespace

void PictureAssembler::add_slice(Slice slice, const std::shared_ptr<const Sps>& sps, FrameNotes& notes,
                                 FrameSkipping* skipping) {
    SliceHeader& header = slice.header;
    if (!continues_picture(header, *sps)) {
        end_picture();
        const bool starts_frame = !completes_frame(header, *sps);
        if (starts_frame) {
            end_frame();
            start_frame(header, sps, notes, skipping && !header.is_reference() && skipping->skips_next_frame());
        }
        start_picture(header);
        if (starts_frame) {
            release_reordered();
            // Those that left before this frame came take the times that came before it.
            if (notes.time >= 0) times_.insert(notes.time);
        }
    }
    // Only an unreferenced picture may take a later slice's count: the slices of a reference picture share its
    // frame_num, by which its first slice's count stands.
    if (!header.is_reference() && starts_new_picture(first_header_, header) &&
        !starts_new_picture(with_order_of(first_header_, header), header))
        take_order_of_later_slice(header);
    if (starts_new_picture(first_header_, header)) {
        // Without the picture's nal_ref_idc, the slice's header was read without the fields that it has or with ones
        // that it lacks (7.3.3), so its data can't be found.
        if (header.is_reference() != first_header_.is_reference()) return;
        header.frame_num = first_header_.frame_num;
        header.pic_order_cnt_lsb = first_header_.pic_order_cnt_lsb;
        header.delta_pic_order_cnt_bottom = first_header_.delta_pic_order_cnt_bottom;
        header.nal_ref_idc = first_header_.nal_ref_idc;
    }
    frame_->output->type = std::max(frame_->output->type, frame_type_of(header.slice_type));
    if (!slice_starts_.insert(header.first_mb_in_slice).second || !frame_->frame) return;

    if (skipping && !skipping->deblocks(header.is_reference())) header.deblocking = Deblocking::kOff;
    const PictureNumbers numbers(buffer_.frames(), *sps_, header);
    const auto lists = build_reference_lists(numbers, header, picture_->order.of(picture_->structure));
    slice.lists = {resolve(lists[0]), resolve(lists[1])};
    picture_->slices.push_back(std::move(slice));
}

bool PictureAssembler::continues_picture(const SliceHeader& header, const Sps& sps) const {
    return picture_ && &sps == sps_.get() && header.first_mb_in_slice != first_header_.first_mb_in_slice &&
           (!starts_new_picture(first_header_, header) || is_damaged_slice_of_picture(header, sps));
}

// Two frames of a coded video sequence never share an order count (8.2.1), two reference frames in a row never share
// frame_num, and two IDR pictures in a row never share idr_pic_id (7.4.3). A later slice that shares one of them with
// the open picture, but differs in another, is one of its slices whose header damage changed: taken for a new
// picture, it would show as one made of a single slice.
bool PictureAssembler::is_damaged_slice_of_picture(const SliceHeader& header, const Sps& sps) const {
    const SliceHeader& first = first_header_;
    if (slice_starts_.empty() || header.first_mb_in_slice <= *slice_starts_.rbegin() ||
        header.field_pic_flag != first.field_pic_flag || header.bottom_field_flag != first.bottom_field_flag ||
        header.idr != first.idr)
        return false;
    if (header.idr) return header.idr_pic_id == first.idr_pic_id;
    // Without arbitrary slice order a picture begins at its first macroblock, so a slice that carries the open one's
    // macroblocks on and differs from it in its order count alone begins another picture only where the rest of this
    // one and the first slices of that one were all lost. Reference pictures in a row differ in frame_num too.
    if (!header.is_reference() && !allows_arbitrary_slice_order(sps) &&
        !starts_new_picture(with_order_of(first, header), header))
        return true;
    const bool same_order = sps.pic_order_cnt_type == 0 && header.pic_order_cnt_lsb == first.pic_order_cnt_lsb &&
                            header.delta_pic_order_cnt_bottom == first.delta_pic_order_cnt_bottom;
    const bool same_reference = header.is_reference() && first.is_reference() && header.frame_num == first.frame_num;
    return same_order || same_reference;
}

bool PictureAssembler::completes_frame(const SliceHeader& header, const Sps& sps) const {
    return has_first_field_ && &sps == sps_.get() && may_complete_field_pair(first_header_, header) &&
           header.frame_num == frame_->frame_num;
}

void PictureAssembler::start_frame(const SliceHeader& header, const std::shared_ptr<const Sps>& sps, FrameNotes& notes,
                                   bool skipped) {
    const FrameLayout layout(*sps);
    const bool layout_changes = sps_ && FrameLayout(*sps_) != layout;
    if (header.idr || layout_changes) {
        buffer_.flush(output_);
        time_output();
        buffer_.clear();
    }
    if (layout_changes) previous_frame_.reset();
    sps_ = sps;
    output_bounds_ = notes.output_bounds;
    fill_frame_num_gap(header, *sps);

    std::shared_ptr<Frame> frame = skipped ? nullptr : pool_.take(layout);
    if (frame) frame->reuse(header.field_pic_flag, header.is_reference());
    frame_ = &buffer_.add();
    frame_->frame = frame;
    frame_->frame_num = header.frame_num;
    frame_pic_struct_ = header.field_pic_flag ? std::nullopt : notes.pic_struct;
    frame_->output = {.frame = std::move(frame),
                      .sps = sps,
                      .time = notes.time,
                      .structure = display_structure(header, notes.pic_struct),
                      .user_data = std::exchange(notes.user_data, {})};
}

/// 8.2.5.2. Only the last frames of a long gap would outlive the sliding window.
void PictureAssembler::fill_frame_num_gap(const SliceHeader& header, const Sps& sps) {
    SliceHeader missing;
    missing.nal_ref_idc = 1;
    for (int distance = std::min(order_.missing_frames(sps, header), kMaxReferenceFrames); distance > 0; --distance) {
        missing.frame_num = (header.frame_num - distance) & (sps.max_frame_num() - 1);
        StoredFrame& stored = buffer_.add();
        stored.frame_num = missing.frame_num;
        stored.order = order_.next_missing(sps, missing);
        mark_references(buffer_.frames(), stored, sps, missing);
        buffer_.bump(output_bounds_, output_);
        time_output();
    }
}

void PictureAssembler::start_picture(const SliceHeader& header) {
    const Structure structure = structure_of(header);
    const OrderCounts counts = order_.next(*sps_, header);
    if (has_first_field_) {
        frame_->order.of_field[parity_of(structure)] = counts.of(structure);
    } else {
        frame_->order = counts;
    }
    picture_ = {.sps = sps_,
                .frame = frame_->frame,
                .structure = structure,
                .mbaff = header.mbaff_frame,
                .order = counts,
                .previous_frame = previous_frame_};
    first_header_ = header;
    slice_starts_.clear();
}

// Two frames never share an order count, and pictures are output in the order of their counts (8.2.1, C.4.5.3): a count
// that a frame kept in the buffer has, or that lies before one already output, is no picture's that is decoded now. An
// unreferenced picture is seldom shown after every frame that is kept, as it would be with a count beyond all of
// theirs.
PictureAssembler::Likelihood PictureAssembler::likelihood_of_order(int32_t count) const {
    Likelihood likelihood = Likelihood::kShownLast;
    for (const StoredFrame& stored : buffer_.frames()) {
        const int32_t stored_count = stored.order.of(Structure::kFrame);
        if (&stored == frame_ || !stored.frame) continue;
        if (stored_count == count || (!stored.output && stored_count > count)) return Likelihood::kImpossible;
        if (stored_count > count) likelihood = Likelihood::kAmongKept;
    }
    return likelihood;
}

// A slice of an unreferenced picture that differs from its first in the order count alone has either one damaged. The
// first's count is taken for the picture, as a decoder that knows nothing of damage would, unless the later slice's is
// the likelier: the picture then takes the later count, and its slices the lists of that count.
void PictureAssembler::take_order_of_later_slice(const SliceHeader& header) {
    const Structure structure = picture_->structure;
    const OrderCounts counts = PictureOrder(order_).next(*sps_, header);
    if (likelihood_of_order(counts.of(structure)) <= likelihood_of_order(picture_->order.of(structure))) return;
    first_header_ = with_order_of(first_header_, header);
    picture_->order = counts;
    if (has_first_field_) {
        frame_->order.of_field[parity_of(structure)] = counts.of(structure);
    } else {
        frame_->order = counts;
    }
    for (Slice& slice : picture_->slices) {
        slice.header = with_order_of(slice.header, header);
        const PictureNumbers numbers(buffer_.frames(), *sps_, slice.header);
        const auto lists = build_reference_lists(numbers, slice.header, counts.of(structure));
        slice.lists = {resolve(lists[0]), resolve(lists[1])};
    }
}

/// Gives every entry real samples: one that the buffer can't supply repeats the entry before it, or the last frame.
ReferenceList PictureAssembler::resolve(const StoredList& list) {
    ReferenceList resolved;
    for (const auto& [stored, structure] : list) {
        ReferencePicture entry =
            resolved.empty() ? ReferencePicture{.structure = picture_->structure} : resolved.back();
        if (stored)
            entry = {stored->frame.get(), structure, stored->order, stored->slot,
                     stored->is(Marking::kLongTerm, structure)};
        entry.stand_in = !stored || !stored->frame;
        if (!entry.stand_in) keep_alive(stored->frame);
        if (!entry.frame) {
            if (!previous_frame_) {
                const std::shared_ptr<Frame> grey = pool_.take(FrameLayout(*sps_));
                grey->reuse(false, false);
                submit_grey(grey, Structure::kFrame);
                previous_frame_ = picture_->previous_frame = grey;
            }
            entry.frame = previous_frame_.get();
        }
        resolved.push_back(entry);
    }
    return resolved;
}

void PictureAssembler::keep_alive(const std::shared_ptr<const Frame>& frame) {
    if (std::ranges::count(picture_->references, frame) == 0) picture_->references.push_back(frame);
}

void PictureAssembler::submit_grey(const std::shared_ptr<Frame>& frame, Structure structure) {
    threads_.submit({.sps = sps_, .frame = frame, .structure = structure});
}

void PictureAssembler::end_picture() {
    if (!picture_) return;
    if (first_header_.is_reference()) mark_picture();
    if (frame_->frame) {
        std::ranges::sort(picture_->slices, {}, [](const Slice& slice) { return slice.header.first_mb_in_slice; });
        threads_.submit(std::move(*picture_));
    }
    picture_.reset();
    has_first_field_ = first_header_.field_pic_flag && !has_first_field_;
    if (!has_first_field_) close_frame();
}

void PictureAssembler::mark_picture() {
    if (!mark_references(buffer_.frames(), *frame_, *sps_, first_header_)) return;
    // The picture now counts as the first of a sequence (8.2.1).
    const Structure structure = structure_of(first_header_);
    const int64_t base = frame_->order.of(structure);
    for (int32_t& count : frame_->order.of_field) count = static_cast<int32_t>(count - base);
    frame_->frame_num = 0;
    order_.restart_after(frame_->order, structure);
    buffer_.flush(output_, frame_);
    time_output();
}

void PictureAssembler::end_frame() {
    end_picture();
    if (!has_first_field_) return;
    if (frame_->frame) submit_grey(frame_->frame, field_of_parity(!first_header_.bottom_field_flag));
    has_first_field_ = false;
    close_frame();
}

void PictureAssembler::close_frame() {
    OutputPicture& output = *frame_->output;
    using enum InterlaceType;
    if (output.structure != PictureStructure::kFrame)
        output.field_order =
            output.structure == PictureStructure::kBottomFieldFirst ? kBottomFieldFirst : kTopFieldFirst;
    else
        output.field_order = field_order_of_frame(frame_->order, frame_pic_struct_);
    if (frame_->frame) previous_frame_ = frame_->frame;
    frame_ = nullptr;
    // What waits by the bound on reordering alone leaves once the next frame has told whether it is shown before.
    buffer_.bump({.frames = output_bounds_.frames, .waiting = output_bounds_.frames}, output_);
    time_output();
}

// A stream may state a smaller max_num_reorder_frames than its pictures take, as some encoders write it. A picture
// shown before one that waits would then come out behind it: the bound rises to what the stream shows, as players do.
void PictureAssembler::release_reordered() {
    reorder_shown_ = std::max(reorder_shown_, buffer_.waiting_after(picture_->order.of(picture_->structure), frame_));
    const int waiting = std::min(std::max(output_bounds_.waiting, reorder_shown_), output_bounds_.frames);
    // The frame that has begun is kept besides those that the bounds allow, until it is complete.
    buffer_.bump({.frames = output_bounds_.frames + 1, .waiting = waiting}, output_, frame_);
    time_output();
}

void PictureAssembler::flush() {
    end_frame();
    buffer_.flush(output_);
    buffer_.bump(output_bounds_, output_);
    time_output();
}

void PictureAssembler::time_output() {
    for (OutputPicture& picture : output_) {
        if (std::exchange(picture.timed, true) || picture.time < 0) continue;
        const auto taken = keeps_times_of_arrival_ ? times_.find(picture.time) : times_.begin();
        if (taken == times_.end()) continue;
        picture.time = *taken;
        times_.erase(taken);
    }
}

void PictureAssembler::reset() {
    picture_.reset();
    times_.clear();
    frame_ = nullptr;
    has_first_field_ = false;
    buffer_.clear();
    output_.clear();
    order_ = {};
    sps_.reset();
    previous_frame_.reset();
    reorder_shown_ = 0;
}

}  // namespace kvx::h264
