// The byte stream through which a host supplies an input or receives an output in place of a file.
#pragma once

#include <cstdint>

#include "corvana/reference.h"

namespace kovix {

/// A source or sink of bytes. A false answer from `open`, `read`, `write` or `seek` fails the job with the matching
/// `CodecError`. The library never closes a host's stream.
class Stream : public HostObject {
public:
    /// Makes the stream ready. Called only while `isOpen` is false.
    virtual bool open() = 0;
    /// Gives up what `open` acquired.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual bool canRead() const = 0;
    virtual bool canWrite() const = 0;
    /// Whether `size`, `position` and `seek` work. Some containers can't do without.
    virtual bool canSeek() const = 0;

    /// Reads at most `count` bytes and stores their number in `bytes_read`, which may be null. Fewer bytes than asked
    /// for are fine; true with none is the end of the data.
    virtual bool read(void* buffer, int32_t count, int32_t* bytes_read) = 0;
    /// Writes all `count` bytes or answers false.
    virtual bool write(const void* buffer, int32_t count) = 0;

    /// The length in bytes, or -1 when it is not known.
    virtual int64_t size() const = 0;
    /// The bytes before the next one read or written, or -1 when that is not known.
    virtual int64_t position() const = 0;
    /// Moves to `position` bytes from the start.
    virtual bool seek(int64_t position) = 0;

    /// Never called by the library.
    virtual ~Stream() = default;
};

}  // namespace kovix
