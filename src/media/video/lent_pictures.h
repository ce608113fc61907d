// The source pictures that an encoder lends its caller, who makes frames in them so that they reach the encoder without
// a copy. The caller fills them in the order lent, and may give a frame in memory of its own instead.
#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <span>
#include <utility>

#include "media/core/video_data.h"

namespace kvx {

/// Whether the planes of `frame` are `planes` (each with a `data` pointer and a `stride` of 8-bit samples), as those of
/// a frame made in a lent picture are.
template <typename... Planes>
bool planes_are(const VideoData& frame, const Planes&... planes) {
    const std::span<const VideoData::PlaneInfo> info = frame.Planes();
    if (info.size() != sizeof...(planes)) return false;
    size_t index = 0;
    const auto is = [&](const auto& plane) {
        const VideoData::PlaneInfo& own = info[index++];
        return own.data == plane.data && own.pitch == static_cast<size_t>(plane.stride);
    };
    return (is(planes) && ...);
}

/// `Picture` is the encoder's own, a value that it can move.
template <typename Picture>
class LentPictures {
public:
    /// The picture that the next frame is to be made in. With `another`, a new one beyond those lent, for a frame that
    /// is made while those before it are coded. `make` gives a new picture, or none where the frames can't be made in
    /// one; null then.
    template <typename Make>
    Picture* lend(bool another, Make&& make) {
        if (lent_.empty() || another) {
            std::optional<Picture> made = make();
            if (!made) return nullptr;
            lent_.push_back(std::move(*made));
        }
        return another ? &lent_.back() : &lent_.front();
    }

    /// Takes back the picture for which `holds` is true, the one that a frame was made in; none where it is none of
    /// those lent. Those lent before it came to no frame, and go to `give_back`.
    template <typename Holds, typename GiveBack>
    std::optional<Picture> take(Holds&& holds, GiveBack&& give_back) {
        const auto found = std::ranges::find_if(lent_, holds);
        if (found == lent_.end()) return std::nullopt;
        std::optional<Picture> picture = std::move(*found);
        for (auto earlier = lent_.begin(); earlier != found; ++earlier) give_back(std::move(*earlier));
        lent_.erase(lent_.begin(), std::next(found));
        return picture;
    }

    /// The same, for pictures that go back to their pool as they are let go.
    template <typename Holds>
    std::optional<Picture> take(Holds&& holds) {
        return take(holds, [](Picture&&) {});
    }

    void clear() { lent_.clear(); }

private:
    std::deque<Picture> lent_;  ///< In the order of the frames to come.
};

}  // namespace kvx
