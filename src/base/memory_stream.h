// A stream over memory: its own, which grows, or a block of the caller's, which does not.
#pragma once

#include <span>
#include <vector>

#include "base/stream.h"

namespace kovix::io {

/// Holds less than 2 GiB.
class MemoryStream final : public Stream {
public:
    /// Empty, with memory of its own.
    explicit MemoryStream(int32_t capacity);
    /// The block's bytes are the stream's content.
    MemoryStream(void* block, int32_t count, bool writable = true);

    bool canRead() const override { return !closed_; }
    bool canSeek() const override { return !closed_; }
    bool canWrite() const override { return !closed_ && writable_; }
    int64_t length() const override;
    int64_t position() const override;
    void setPosition(int64_t position) override;
    void close() override;
    void flush() override {}
    int32_t read(void* buffer, int32_t offset, int32_t count) override;
    int64_t seek(int64_t offset, SeekOrigin origin) override;
    void setLength(int64_t length) override;
    void write(const void* buffer, int32_t offset, int32_t count) override;

    int32_t capacity() const;
    void setCapacity(int32_t capacity);
    /// The memory itself; null once closed.
    uint8_t* buffer() const { return block_.data(); }

private:
    void requireOpen() const;
    void reserve(int64_t needed);

    std::vector<uint8_t> owned_;
    std::span<uint8_t> block_;
    bool expandable_;
    bool writable_ = true;
    bool closed_ = false;
    int64_t length_ = 0;
    int64_t position_ = 0;
};

}  // namespace kovix::io
