// The reference frames and the lists made of them (8.2.4, 8.2.5). The encoder marks by sliding window only and never
// reorders a list, and all slices of a picture have the same lists.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "media/h264enc/picture/picture.h"

namespace kvx::h264::enc {

/// The frames marked as used for reference, the most recently coded first.
class ReferenceFrames {
public:
    void clear() { frames_.clear(); }

    /// Marks `frame`, and unmarks the oldest one if there would be more than `capacity` (8.2.5.3).
    void add(std::shared_ptr<const CodedFrame> frame, int capacity) {
        frames_.push_front(std::move(frame));
        if (std::ssize(frames_) > capacity) frames_.pop_back();
    }

    auto begin() const { return frames_.begin(); }
    auto end() const { return frames_.end(); }

private:
    std::deque<std::shared_ptr<const CodedFrame>> frames_;
};

/// The active entries of a picture's two lists, and what follows from their distances in time.
class ReferenceLists {
public:
    /// `frames` may hold the current picture's own frame, of which only the first field is then a reference.
    ReferenceLists(const ReferenceFrames& frames, const CodedPicture& current, PictureType type, bool field);

    int size(int list) const { return static_cast<int>(lists_[list].size()); }
    const CodedPicture& picture(int list, int index) const { return *lists_[list][index]; }

    /// The list 0 index of the picture that the co-located picture knows as `index` of `list`, or kUnusedList.
    int map_colocated(int list, int index) const { return colocated_map_[list][index]; }

    /// DistScaleFactor of temporal direct prediction from list 0 entry `index`.
    int direct_scale(int index) const { return direct_scales_[index]; }

    /// w1 of implicit weighted prediction (8.4.2.3.1), out of 64.
    int implicit_weight(int index0, int index1) const;

private:
    using List = std::vector<const CodedPicture*>;

    void build_p_list(const ReferenceFrames& frames);
    void build_b_lists(const ReferenceFrames& frames, bool field);
    void derive_temporal_direct_tables();

    const CodedPicture& current_;
    std::array<List, 2> lists_;
    std::array<std::vector<int>, 2> colocated_map_;
    std::vector<int> direct_scales_;
};

}  // namespace kvx::h264::enc
