// The base library's byte stream. Every failure is thrown.
#pragma once

#include <cstdint>
#include <span>

namespace kovix::io {

enum class SeekOrigin { Begin, Current, End };

class Stream {
public:
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream() = default;

    virtual bool canRead() const = 0;
    virtual bool canSeek() const = 0;
    virtual bool canWrite() const = 0;
    virtual int64_t length() const = 0;
    virtual int64_t position() const = 0;
    virtual void setPosition(int64_t position) = 0;
    virtual void close() {}
    virtual void flush() = 0;
    /// Reads up to `count` bytes to `buffer + offset` and returns their number, 0 at the end.
    virtual int32_t read(void* buffer, int32_t offset, int32_t count) = 0;
    /// Returns the new position, which may lie beyond the end.
    virtual int64_t seek(int64_t offset, SeekOrigin origin) = 0;
    virtual void setLength(int64_t length) = 0;
    /// Writes all `count` bytes from `buffer + offset`.
    virtual void write(const void* buffer, int32_t offset, int32_t count) = 0;
    /// Writes all the bytes of `runs`, one run after the other, as if each were written alone.
    virtual void writeRuns(std::span<const std::span<const uint8_t>> runs);
    /// Tells that `count` bytes from `offset` on are to be read soon, for the system to fetch meanwhile. A hint only: a
    /// stream without a use for it passes it by, and nothing that is read changes.
    virtual void willRead(int64_t /*offset*/, int64_t /*count*/) {}

protected:
    /// The position that `seek` is asked for; negative if it does not fit.
    int64_t seekTarget(int64_t offset, SeekOrigin origin) const;
};

}  // namespace kovix::io
