// A host's stream over memory that can be made to misbehave.
#pragma once

#include <algorithm>
#include <vector>

#include "corvana/stream.h"
#include "support/files.h"

namespace support {

/// 0, 1, 2 and so on, wrapping at a prime so that no misplaced block goes unnoticed.
inline Bytes counting_bytes(size_t count) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

/// Every position near the two ends of `size` bytes, where headers and indexes are, and some in between.
inline std::vector<int64_t> positions_below(int64_t size) {
    constexpr int64_t kDenseEnds = 64;
    std::vector<int64_t> positions;
    for (int64_t at = 0; at < size;) {
        positions.push_back(at);
        const bool near_an_end = at < kDenseEnds || at >= size - kDenseEnds;
        at = near_an_end ? at + 1 : std::min(at + size / 61 + 1, size - kDenseEnds);
    }
    return positions;
}

class FallibleStream : public kovix::Stream {
public:
    explicit FallibleStream(Bytes content = {}) : bytes(std::move(content)) {}

    bool open() override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    bool canRead() const override { return true; }
    bool canWrite() const override { return true; }
    bool canSeek() const override { return seekable; }
    int64_t size() const override {
        return seekable && tells_size ? (claimed_size >= 0 ? claimed_size : std::ssize(bytes)) : -1;
    }
    int64_t position() const override { return seekable ? position_ : -1; }

    bool read(void* buffer, int32_t count, int32_t* bytes_read) override {
        ++calls;
        if (position_ >= fail_at || position_ == unreadable_byte) return false;
        const int64_t end =
            std::min({std::ssize(bytes), fail_at, position_ < unreadable_byte ? unreadable_byte : INT64_MAX});
        const int64_t taken = std::min({int64_t{count}, most_per_read, std::max<int64_t>(end - position_, 0)});
        if (taken > 0) std::copy_n(bytes.begin() + position_, taken, static_cast<uint8_t*>(buffer));
        position_ += taken;
        bytes_given += taken;
        if (bytes_read) *bytes_read = static_cast<int32_t>(taken);
        return true;
    }

    bool write(const void* buffer, int32_t count) override {
        ++calls;
        if (position_ + count > fail_at || bytes_written + count > write_budget) return false;
        if (const int64_t kept = std::min<int64_t>(count, kept_bytes - position_); kept > 0) {
            bytes.resize(std::max(std::ssize(bytes), position_ + kept));
            std::copy_n(static_cast<const uint8_t*>(buffer), kept, bytes.begin() + position_);
        }
        position_ += count;
        bytes_written += count;
        return true;
    }

    bool seek(int64_t position) override {
        if (!seekable || position < 0 || position > std::max({std::ssize(bytes), bytes_written, claimed_size}))
            return false;
        position_ = position;
        return true;
    }

    Bytes bytes;
    bool seekable = true;
    bool tells_size = true;  ///< A stream that can seek may not know its size, as that of a growing file.
    int64_t most_per_read = INT32_MAX;
    int64_t fail_at = INT64_MAX;       ///< The first byte that can be neither read nor written.
    int64_t unreadable_byte = -1;      ///< This one alone can't be read.
    int64_t write_budget = INT64_MAX;  ///< For `bytes_written`, in which bytes that are written over count again.
    int64_t kept_bytes = INT64_MAX;    ///< What is written beyond so many bytes is dropped.
    int64_t claimed_size = -1;         ///< What `size` tells, where that is not the size of `bytes`.
    int64_t bytes_written = 0;
    int64_t bytes_given = 0;  ///< By `read`, each time it gives them
    int calls = 0;            ///< Of `read` and `write`.

private:
    int64_t position_ = 0;
};

}  // namespace support
