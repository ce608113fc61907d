/*
 * Publishes how many lines of a frame are final, and lets threads that need more of them sleep
 * until enough have been published.
 */
#include "media/h264dec/pictures/frame_progress.h"

namespace kvx::h264 {

void FrameProgress::advance(Structure structure, int lines) {
    {
        const std::lock_guard lock(mutex_);
        if (structure != Structure::kBottomField) lines_[0].store(lines, std::memory_order_release);
        if (structure != Structure::kTopField) lines_[1].store(lines, std::memory_order_release);
        if (lines < least_wanted_) return;
        least_wanted_ = kComplete;
    }
    advanced_.notify_all();
}

int FrameProgress::sleep_until(Structure structure, int wanted) const {
    std::unique_lock lock(mutex_);
    advanced_.wait(lock, [&] {
        if (lines(structure) >= wanted) return true;
        // Each wake-up resets this mark, so a sleeper that still needs more lines has to enter its
        // wish again.
        least_wanted_ = std::min(least_wanted_, wanted);
        return false;
    });
    return lines(structure);
}

}  // namespace kvx::h264
