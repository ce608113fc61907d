// The decoder's speed control: it drops pictures that nothing refers to, and can leave out deblocking.
#pragma once

#include <algorithm>
#include <array>

namespace kvx::h264 {

class FrameSkipping {
public:
    /// Moves the level, which lies between 0 and 7, and returns the new one.
    int change_level(int step) {
        level_ = static_cast<int>(std::clamp<long long>(0LL + level_ + step, 0, kLevels.size() - 1));
        return level_;
    }

    /// Asked once for each frame that is no reference.
    bool skips_next_frame() {
        if (level_ == 0) return false;
        const bool skips = place_in_cycle_ % kLevels[level_].period == 0;
        if (++place_in_cycle_ >= kLevels[level_].cycle) place_in_cycle_ = 0;
        skipped_frames_ += skips;
        return skips;
    }

    bool deblocks(bool is_reference) const {
        return is_reference ? kLevels[level_].deblocks_references : kLevels[level_].deblocks_others;
    }

    int skipped_frames() const { return skipped_frames_; }
    void reset() { level_ = skipped_frames_ = 0; }

private:
    /// Of `cycle` frames, every `period`-th is dropped, starting with the first.
    struct Level {
        int cycle;
        int period;
        bool deblocks_others;
        bool deblocks_references;
    };
    static constexpr std::array<Level, 8> kLevels = {{
        {1, 1, true, true},
        {4, 4, true, true},
        {3, 3, true, true},
        {2, 2, true, true},
        {3, 2, true, true},
        {3, 2, false, true},
        {1, 1, true, true},
        {1, 1, false, false},
    }};

    int level_ = 0;
    int place_in_cycle_ = 0;
    int skipped_frames_ = 0;
};

}  // namespace kvx::h264
