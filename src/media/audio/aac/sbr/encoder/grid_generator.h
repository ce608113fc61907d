// Divides each frame of a channel into envelopes. A transient gets two short ones; borders that it sets beyond the end
// of its frame shape the start of the next.
#pragma once

#include <vector>

#include "media/audio/aac/sbr/encoder/transient_detector.h"

namespace kvx::aac::sbr {

class GridGenerator {
public:
    Grid sbr_frame_grid(const FrameEvents& events);

private:
    /// With the resolution of the envelope that begins there.
    struct Border {
        int slot;
        bool high_resolution = true;
    };
    using BorderList = std::vector<Border>;

    static Grid grid_of(FrameClass frame_class, std::span<const Border> borders);
    static void sbr_fill_before(BorderList& borders, int onset);
    static void sbr_fill_after(BorderList& borders, int onset);

    Grid continue_last_frame();
    Grid surround(int onset);

    BorderList kept_;        ///< from the last frame's end on; empty if that was fixed
    size_t kept_limit_ = 0;  ///< those that stay when another transient follows
};

}  // namespace kvx::aac::sbr
