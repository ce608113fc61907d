/*
 * Updates the reference marks for a newly decoded reference picture. The operations of the header
 * run in order, with picture numbers relative to that header; the current picture then becomes
 * short-term unless it is already long-term, and the sliding window removes the oldest frames
 * beyond the limit. A lookup that finds nothing yields a null frame, which the helpers skip, so
 * such an operation changes nothing.
 */
#include "media/h264dec/pictures/reference_marking.h"

#include "media/h264dec/pictures/picture_numbers.h"

namespace kvx::h264 {
namespace {

using Kind = MarkingOperation::Kind;

void unmark(StoredPicture picture) {
    if (picture.stored) picture.stored->mark(Marking::kUnused, picture.structure);
}

void unmark_long_term_fields(StoredFrame& stored) {
    std::ranges::replace(stored.marking, Marking::kLongTerm, Marking::kUnused);
}

/// The index is taken from any other frame that holds it.
void make_long_term(std::list<StoredFrame>& frames, StoredPicture picture, int long_term_frame_idx) {
    if (!picture.stored) return;
    // The frame itself is passed over, as its other field may already be long-term under the same
    // index.
    for (StoredFrame& other : frames)
        if (&other != picture.stored && other.long_term_frame_idx == long_term_frame_idx)
            unmark_long_term_fields(other);
    picture.stored->mark(Marking::kLongTerm, picture.structure);
    picture.stored->long_term_frame_idx = long_term_frame_idx;
}

// 8.2.5.4
void apply(const MarkingOperation& operation, const PictureNumbers& numbers, StoredPicture current) {
    const auto short_term = [&] {
        // For a field with frame_num 5 the current number is 11. A difference of 1 gives 10, which
        // is even and so names the field of opposite parity with frame_num 5.
        return numbers.find(Marking::kShortTerm, numbers.current() - operation.difference_of_pic_nums);
    };
    switch (operation.kind) {
        case Kind::kEnd: break;
        case Kind::kUnmarkShortTerm: unmark(short_term()); break;
        case Kind::kUnmarkLongTerm: unmark(numbers.find(Marking::kLongTerm, operation.long_term_pic_num)); break;
        case Kind::kShortTermToLongTerm:
            make_long_term(numbers.frames(), short_term(), operation.long_term_frame_idx);
            break;
        case Kind::kLimitLongTermIndices:
            // A value of 2 keeps the indices 0 and 1. Short-term fields keep their marks whatever
            // index their frame holds.
            for (StoredFrame& stored : numbers.frames())
                if (stored.long_term_frame_idx >= operation.max_long_term_frame_idx_plus1)
                    unmark_long_term_fields(stored);
            break;
        case Kind::kUnmarkAll:
            for (StoredFrame& stored : numbers.frames()) unmark({&stored});
            break;
        case Kind::kCurrentToLongTerm: make_long_term(numbers.frames(), current, operation.long_term_frame_idx); break;
    }
}

/// 8.2.5.3. Long-term frames go too if a broken stream leaves no others.
void slide_window(const PictureNumbers& numbers, const StoredFrame& current, int max_num_ref_frames) {
    const auto age_rank = [&](const StoredFrame& stored) {
        return std::pair(!stored.has_field(Marking::kShortTerm), numbers.frame_num_wrap(stored));
    };
    // The floor of one leaves room for the current frame. A higher count means that another
    // reference exists, so `oldest` is found and the loop makes progress.
    while (std::ranges::count_if(numbers.frames(), &StoredFrame::is_reference) > std::max(max_num_ref_frames, 1)) {
        StoredFrame* oldest = nullptr;
        for (StoredFrame& stored : numbers.frames())
            if (&stored != &current && stored.is_reference() && (!oldest || age_rank(stored) < age_rank(*oldest)))
                oldest = &stored;
        unmark({oldest});
    }
}

}  // namespace

bool mark_references(std::list<StoredFrame>& frames, StoredFrame& current, const Sps& sps, const SliceHeader& header) {
    const PictureNumbers numbers(frames, sps, header);
    const StoredPicture picture = {&current, numbers.structure()};
    if (header.long_term_reference_flag) make_long_term(frames, picture, 0);
    bool unmarked_all = false;
    for (const MarkingOperation& operation : header.marking_operations) {
        apply(operation, numbers, picture);
        unmarked_all |= operation.kind == Kind::kUnmarkAll;
    }
    // Comes after the operations, which may have made the picture long-term, and before the
    // window, which has to count it.
    if (!current.is(Marking::kLongTerm, picture.structure)) current.mark(Marking::kShortTerm, picture.structure);
    slide_window(numbers, current, sps.max_num_ref_frames);
    return unmarked_all;
}

}  // namespace kvx::h264
