/*
 * Builds the reference lists of a slice. Candidate frames are sorted, short-term before long-term,
 * and split into fields for a field picture; the lists are then brought to their active sizes, and
 * the modifications of the header move chosen pictures forward. Entries point into the buffer, so
 * they last no longer than its frames.
 */
#include "media/h264dec/pictures/reference_lists.h"

namespace kvx::h264 {
namespace {

using Frames = std::vector<StoredFrame*>;

/// The frames that the current picture can use as `kind`, in ascending order of `key`.
template <typename Key>
Frames sorted_frames(const PictureNumbers& numbers, Marking kind, Key key) {
    // For a field, one marked field admits the whole frame; append() leaves out the unmarked one.
    Frames frames;
    for (StoredFrame& stored : numbers.frames())
        if (numbers.is_field() ? stored.has_field(kind) : stored.is(kind, Structure::kFrame)) frames.push_back(&stored);
    std::ranges::stable_sort(frames, {}, [&](const StoredFrame* stored) { return key(*stored); });
    return frames;
}

/// Appends the frames or, for a field, their fields: alternately of its own and of the other parity (8.2.4.2.5).
void append(const Frames& frames, Marking kind, Structure structure, StoredList& list) {
    if (structure == Structure::kFrame) {
        for (StoredFrame* stored : frames) list.push_back({stored});
        return;
    }
    std::array<StoredList, 2> fields;
    for (int other = 0; other < 2; ++other) {
        const Structure field = field_of_parity(parity_of(structure) ^ other);
        for (StoredFrame* stored : frames)
            if (stored->is(kind, field)) fields[other].push_back({stored, field});
    }
    // When one parity runs out, the rest of the other follows. For a top field and frames A, B and
    // C, with only the top field of B marked, the order is A top, A bottom, B top, C bottom, C
    // top.
    for (size_t i = 0; i < frames.size(); ++i)
        for (const StoredList& of_parity : fields)
            if (i < of_parity.size()) list.push_back(of_parity[i]);
}

/// The order count of the short-term fields of a frame.
int64_t short_term_order_count(const StoredFrame& stored) {
    if (stored.is(Marking::kShortTerm, Structure::kFrame)) return stored.order.of(Structure::kFrame);
    return stored.order.of_field[stored.marking[1] == Marking::kShortTerm];
}

// 8.2.4.2
StoredList initial_list(const PictureNumbers& numbers, SliceType slice_type, int list, int32_t order_count) {
    // P slices look back in decoding order. B slices look at the nearest pictures of one direction, then of the other.
    const auto short_term_rank = [&](const StoredFrame& stored) -> std::pair<bool, int64_t> {
        if (slice_type != SliceType::kB) return {false, -numbers.frame_num_wrap(stored)};
        const int64_t distance = short_term_order_count(stored) - order_count;
        // False sorts first. With an order count of 8 and references at 4, 6, 10 and 12, list 0
        // becomes 6, 4, 10, 12 and list 1 becomes 10, 12, 6, 4.
        return {(distance > 0) != (list == 1), std::abs(distance)};
    };
    const auto long_term_rank = [](const StoredFrame& stored) { return stored.long_term_frame_idx; };
    StoredList pictures;
    append(sorted_frames(numbers, Marking::kShortTerm, short_term_rank), Marking::kShortTerm, numbers.structure(),
           pictures);
    append(sorted_frames(numbers, Marking::kLongTerm, long_term_rank), Marking::kLongTerm, numbers.structure(),
           pictures);
    return pictures;
}

// 8.2.4.3
void modify(const PictureNumbers& numbers, const std::vector<ListModification>& modifications, StoredList& list) {
    using Kind = ListModification::Kind;
    const size_t size = list.size();
    int predicted = numbers.current();
    for (size_t index = 0; index < std::min(modifications.size(), size); ++index) {
        const auto [kind, value] = modifications[index];
        StoredPicture picture;
        if (kind == Kind::kLongTermPicNum) {
            picture = numbers.find(Marking::kLongTerm, value);
        } else {
            // The mask needs a power of two as limit. For frames with frame_num 2 and a limit of
            // 16, subtracting 5 gives 13, which is looked up as -3.
            predicted = (predicted + (kind == Kind::kAddToPicNum ? value : -value)) & (numbers.limit() - 1);
            picture = numbers.find(Marking::kShortTerm,
                                   predicted > numbers.current() ? predicted - numbers.limit() : predicted);
        }
        // Entries before `index` stay, so a picture can be listed twice. Moving C to the front of
        // A, B, C gives C, A, B; resize() then drops a surplus entry or pads with an empty one.
        list.erase(std::remove(list.begin() + index, list.end(), picture), list.end());
        list.insert(list.begin() + index, picture);
        list.resize(size);
    }
}

}  // namespace

std::array<StoredList, 2> build_reference_lists(const PictureNumbers& numbers, const SliceHeader& header,
                                                int32_t order_count) {
    std::array<StoredList, 2> lists;
    for (int i = 0; i < header.list_count(); ++i) lists[i] = initial_list(numbers, header.slice_type, i, order_count);
    // Compares the full initial lists, so this has to come before they are cut to size.
    if (lists[1].size() > 1 && lists[1] == lists[0]) std::swap(lists[1][0], lists[1][1]);
    for (int i = 0; i < header.list_count(); ++i) {
        lists[i].resize(header.num_ref_idx_active[i]);
        modify(numbers, header.list_modifications[i], lists[i]);
    }
    return lists;
}

}  // namespace kvx::h264
