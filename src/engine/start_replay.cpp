/*
 * Passes reads through to the underlying stream while copying the bytes into memory; after a
 * restart, reads drain that copy first and then carry on with the underlying stream where it
 * stood. One mutex guards the shared state.
 */
#include "engine/start_replay.h"

#include <algorithm>

namespace kovix::corvana {

bool StartReplayStream::read(void* buffer, int32_t count, int32_t* bytes_read) {
    const std::lock_guard lock(mutex_);
    if (restarted_ && replayed_ < kept_.size()) {
        // Stops at the end of the copy: with 10 bytes kept, reads of 8 give 8, then 2, and only
        // the next reaches the underlying stream.
        const size_t given = std::min(kept_.size() - replayed_, static_cast<size_t>(std::max(count, 0)));
        std::copy_n(kept_.begin() + static_cast<std::ptrdiff_t>(replayed_), given, static_cast<uint8_t*>(buffer));
        replayed_ += given;
        if (replayed_ == kept_.size() && !keeps_) std::vector<uint8_t>().swap(kept_);
        if (bytes_read) *bytes_read = static_cast<int32_t>(given);
        return true;
    }
    int32_t given = 0;
    if (!underlying_->read(buffer, count, &given)) return false;
    if (bytes_read) *bytes_read = given;
    if (keeps_ && given > 0) {
        // A copy with a hole can't be replayed, so all of it goes; the caller still gets this
        // read's bytes.
        if (kept_.size() + static_cast<size_t>(given) > most_kept_) {
            lost_ = true;
            keeps_ = false;
            std::vector<uint8_t>().swap(kept_);
        } else {
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            kept_.insert(kept_.end(), bytes, bytes + given);
        }
    }
    return true;
}

bool StartReplayStream::canRestart() const {
    const std::lock_guard lock(mutex_);
    return keeps_ && !lost_ && !restarted_;
}

bool StartReplayStream::restart() {
    const std::lock_guard lock(mutex_);
    if (!keeps_ || lost_ || restarted_) return false;
    restarted_ = true;
    keeps_ = false;
    replayed_ = 0;
    return true;
}

void StartReplayStream::stopKeeping() {
    const std::lock_guard lock(mutex_);
    keeps_ = false;
    // Midway through a replay the rest is still needed, and `read` frees it at the end.
    if (!restarted_ || replayed_ == kept_.size()) std::vector<uint8_t>().swap(kept_);
}

}  // namespace kovix::corvana
