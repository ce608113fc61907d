/*
 * Reads, writes and seeks share one position in a byte vector, and each call is refused or
 * shortened where the test's limits demand it.
 */
#include "jobs/support/host_stream.h"

#include <algorithm>

namespace jobs {

bool HostStream::read(void* buffer, int32_t count, int32_t* bytes_read) {
    if (position_ == unreadable_byte) return false;
    // With byte 8 unreadable, a 10-byte read from 5 gives 3 bytes, and the next one fails.
    const int64_t end = position_ < unreadable_byte ? unreadable_byte : std::ssize(bytes);
    const int64_t given = std::clamp<int64_t>(end - position_, 0, std::min(count, longest_read));
    if (given > 0) std::copy_n(bytes.begin() + position_, given, static_cast<uint8_t*>(buffer));
    position_ += given;
    if (bytes_read) *bytes_read = static_cast<int32_t>(given);
    return true;
}

bool HostStream::write(const void* buffer, int32_t count) {
    if (bytes_written + count > write_budget) return false;
    if (const int64_t kept = std::min<int64_t>(count, kept_bytes - position_); kept > 0) {
        // A gap left by seeking past the end is filled with zeros.
        bytes.resize(std::max(std::ssize(bytes), position_ + kept));
        std::copy_n(static_cast<const uint8_t*>(buffer), kept, bytes.begin() + position_);
    }
    // Dropped bytes count as written too.
    position_ += count;
    bytes_written += count;
    return true;
}

bool HostStream::seek(int64_t position) {
    if (!seekable || position < 0) return false;
    position_ = position;
    return true;
}

}  // namespace jobs
