// A host's stream over bytes in memory, which can be made awkward.
#pragma once

#include <climits>
#include <utility>

#include "corvana/stream.h"
#include "support/files.h"

namespace jobs {

/// Counts no references: declare it before the job that uses it.
class HostStream final : public kovix::Stream {
public:
    HostStream() = default;
    explicit HostStream(support::Bytes content) : bytes(std::move(content)) {}

    bool open() override { return is_open_ = true; }
    void close() override { is_open_ = false; }
    bool isOpen() const override { return is_open_; }
    bool canRead() const override { return true; }
    bool canWrite() const override { return true; }
    bool canSeek() const override { return seekable; }
    bool read(void* buffer, int32_t count, int32_t* bytes_read) override;
    bool write(const void* buffer, int32_t count) override;
    int64_t size() const override { return seekable ? std::ssize(bytes) : -1; }
    int64_t position() const override { return seekable ? position_ : -1; }
    bool seek(int64_t position) override;

    support::Bytes bytes;
    bool seekable = true;
    int longest_read = INT_MAX;
    /// The byte at this position can't be read. A read that starts before it stops short.
    int64_t unreadable_byte = -1;
    /// Writes fail once they would pass this total, in which bytes that are written over count again.
    int64_t write_budget = INT64_MAX;
    /// What is written beyond this many bytes is dropped.
    int64_t kept_bytes = INT64_MAX;

    int64_t bytes_written = 0;

private:
    bool is_open_ = false;
    int64_t position_ = 0;
};

}  // namespace jobs
