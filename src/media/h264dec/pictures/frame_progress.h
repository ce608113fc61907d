// How much of a frame is final. Pictures that are decoded side by side wait here for the rows of their references.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "media/h264/picture_structure.h"

namespace kvx::h264 {

/// Progress is counted in luma lines of the frame, also for its fields.
class FrameProgress {
public:
    static constexpr int kComplete = INT_MAX;

    /// Only while no other thread knows the frame.
    void restart() { lines_[0] = lines_[1] = 0; }

    int lines(Structure structure) const {
        if (structure != Structure::kFrame) return lines_[parity_of(structure)].load(std::memory_order_acquire);
        return std::min(lines(Structure::kTopField), lines(Structure::kBottomField));
    }
    bool complete() const { return lines(Structure::kFrame) == kComplete; }

    /// Declares the first `lines` lines final, with the motion of every macroblock that they touch.
    void advance(Structure structure, int lines);

    /// Sleeps until at least `wanted` lines are final, and returns how many are.
    int wait(Structure structure, int wanted) const {
        const int ready = lines(structure);
        return ready >= wanted ? ready : sleep_until(structure, wanted);
    }

private:
    int sleep_until(Structure structure, int wanted) const;

    std::array<std::atomic<int>, 2> lines_{};
    mutable std::mutex mutex_;
    mutable std::condition_variable advanced_;
    mutable int least_wanted_ = kComplete;  ///< No sleeper is woken for fewer lines.
};

}  // namespace kvx::h264
