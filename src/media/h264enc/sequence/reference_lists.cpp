/*
 * Builds one picture's lists in the constructor. A P picture keeps the newest-first order of the
 * frames, a B picture sorts them by order count around its own, and pictures_of turns either order
 * into entries. For B pictures the temporal direct tables come last, as they index the finished
 * lists. Entries are bare pointers, so the coded frames and the current picture must outlive the
 * object.
 */
#include "media/h264enc/sequence/reference_lists.h"

#include <algorithm>
#include <cstdlib>

namespace kvx::h264::enc {
namespace {

using Frames = std::vector<const CodedFrame*>;
using Pictures = std::vector<const CodedPicture*>;

Frames newest_first(const ReferenceFrames& frames) {
    Frames result;
    for (const auto& frame : frames) result.push_back(frame.get());
    return result;
}

/// The pictures of `frames`. Fields alternate in parity for as long as both kinds last, starting with the parity of
/// the current one (8.2.4.2.5).
Pictures pictures_of(const Frames& frames, const CodedPicture& current) {
    Pictures same;
    Pictures opposite;
    for (const CodedFrame* frame : frames)
        for (const CodedPicture& picture : *frame)
            if (&picture != &current)
                (picture.bottom_field == current.bottom_field ? same : opposite).push_back(&picture);

    Pictures pictures;
    // Once one parity runs out, the rest of the other follows in order: same s0 s1 s2 and opposite
    // o0 give s0 o0 s1 s2.
    for (size_t i = 0; i < std::max(same.size(), opposite.size()); ++i) {
        if (i < same.size()) pictures.push_back(same[i]);
        if (i < opposite.size()) pictures.push_back(opposite[i]);
    }
    return pictures;
}

// Equations 8-191 to 8-194; the two references differ.
int distance_scale_factor(int current, int reference0, int reference1) {
    // Halfway between references at 0 and 8, a picture at 4 has tb 4, td 8 and tx 2048, which
    // gives 128, half of 256. Equal references would make td zero and the division invalid.
    const int tb = std::clamp(current - reference0, -128, 127);
    const int td = std::clamp(reference1 - reference0, -128, 127);
    const int tx = (16384 + std::abs(td / 2)) / td;
    return std::clamp((tb * tx + 32) >> 6, -1024, 1023);
}

}  // namespace

ReferenceLists::ReferenceLists(const ReferenceFrames& frames, const CodedPicture& current, PictureType type, bool field)
    : current_(current) {
    if (type == PictureType::kP) {
        build_p_list(frames);
    } else if (type == PictureType::kB) {
        build_b_lists(frames, field);
        derive_temporal_direct_tables();
    }
}

// 8.2.4.2.1, 8.2.4.2.2. A field searches no more pictures than a frame would.
void ReferenceLists::build_p_list(const ReferenceFrames& frames) {
    const Frames ordered = newest_first(frames);
    lists_[0] = pictures_of(ordered, current_);
    lists_[0].resize(ordered.size());
}

// 8.2.4.2.3, 8.2.4.2.4
void ReferenceLists::build_b_lists(const ReferenceFrames& frames, bool field) {
    const auto order_count = [](const CodedFrame* frame) { return frame->front().order_count; };
    Frames ordered = newest_first(frames);
    std::ranges::sort(ordered, {}, order_count);
    const auto first_later = std::ranges::upper_bound(ordered, current_.order_count, {}, order_count);
    const ptrdiff_t earlier = first_later - ordered.begin();
    const ptrdiff_t later = ordered.end() - first_later;

    // With order counts 0 4 8 12 around a current 6, list 0 becomes 4 0 8 12 and, after the
    // rotation, list 1 becomes 8 12 4 0: nearest first on each side.
    std::reverse(ordered.begin(), first_later);
    lists_[0] = pictures_of(ordered, current_);
    std::rotate(ordered.begin(), first_later, ordered.end());
    lists_[1] = pictures_of(ordered, current_);
    // The lists coincide when, for instance, all references lie on one side. This compares them
    // whole, so it must precede the trimming below.
    if (lists_[1].size() > 1 && lists_[1] == lists_[0]) std::swap(lists_[1][0], lists_[1][1]);

    // A frame looks only back through list 0 and only ahead through list 1.
    if (!field) {
        lists_[0].resize(std::max<ptrdiff_t>(earlier, 1));
        lists_[1].resize(std::max<ptrdiff_t>(later, 1));
    }
}

void ReferenceLists::derive_temporal_direct_tables() {
    const CodedPicture& colocated = picture(1, 0);
    for (int list = 0; list < 2; ++list) {
        for (const int order_count : colocated.reference_order_counts[list]) {
            // Searches list 0 as trimmed, so a reference cut from it maps to kUnusedList too.
            const auto found = std::ranges::find(lists_[0], order_count, &CodedPicture::order_count);
            colocated_map_[list].push_back(found == lists_[0].end() ? kUnusedList
                                                                    : static_cast<int>(found - lists_[0].begin()));
        }
    }
    constexpr int kUnscaled = 256;
    for (const CodedPicture* reference : lists_[0]) {
        // The co-located picture may itself stand in list 0, where its distance to itself would be
        // a zero divisor.
        direct_scales_.push_back(
            reference == &colocated
                ? kUnscaled
                : distance_scale_factor(current_.order_count, reference->order_count, colocated.order_count));
    }
}

int ReferenceLists::implicit_weight(int index0, int index1) const {
    constexpr int kEqualWeight = 32;
    const int order_count0 = picture(0, index0).order_count;
    const int order_count1 = picture(1, index1).order_count;
    if (order_count0 == order_count1) return kEqualWeight;
    // A current 2 between 0 and 8 scales to 64, so the farther list 1 entry weighs 16 of 64.
    const int weight = distance_scale_factor(current_.order_count, order_count0, order_count1) >> 2;
    return weight < -64 || weight > 128 ? kEqualWeight : weight;
}

}  // namespace kvx::h264::enc
