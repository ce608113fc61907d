// The unit of media that moves through a job: a timed sample over a buffer of bytes.
#pragma once

#include <cstdint>

#include "corvana/media_types.h"
#include "corvana/reference.h"

namespace kovix::codecs {

/// A block of memory with a window of valid data in it. The memory is the buffer's own unless it was attached.
/// An operation that answers false has changed nothing.
class MediaBuffer : public Reference {
public:
    /// Sets the window. It must start inside the memory and end with it at the latest; (0, 0) is always accepted.
    virtual bool setData(int offset, int size) = 0;
    /// Where the window starts, in bytes from `start`.
    virtual int dataOffset() const = 0;
    /// The bytes in the window.
    virtual int dataSize() const = 0;
    /// The first byte of the window. Valid until the memory is grown, compacted or freed.
    virtual uint8_t* data() const = 0;
    /// The first byte of the memory; null without any.
    virtual uint8_t* start() const = 0;
    /// The size of the memory.
    virtual int capacity() const = 0;

    /// Grows the memory to `capacity` bytes; it never shrinks. Growing moves the window's bytes to the start or,
    /// without `keep_data`, empties the window, and replaces attached memory with the buffer's own. False when memory
    /// is short.
    virtual bool setCapacity(int capacity, bool keep_data) = 0;
    /// Frees the buffer's own memory. Attached memory stays attached.
    virtual void free() = 0;

    /// Uses the caller's memory, which must outlive that use and is never freed. The window covers all of it if `full`,
    /// else nothing. False for null or a negative size.
    virtual bool attach(uint8_t* memory, int size, bool full) = 0;
    /// Lets go of attached memory and returns it; null, with no change, if none is attached.
    virtual uint8_t* detach() = 0;
    virtual bool isAttached() const = 0;

    /// Empties the window and keeps the memory.
    virtual void clear() = 0;
    /// Copies bytes behind the window, compacting or growing to the exact size as needed. False for null, a negative
    /// count, attached memory without room, or when memory is short.
    virtual bool append(const uint8_t* bytes, int count) = 0;
    /// Drops up to `count` bytes from the front of the window.
    virtual void consume(int count) = 0;
    /// Moves the window's bytes to the start of the memory.
    virtual void compact() = 0;
    /// The room behind the window.
    virtual int tailSpace() const = 0;
    /// The room that `compact` would leave behind the window.
    virtual int freeSpace() const = 0;

    /// A copy that the caller owns; null when memory is short. Attached memory is shared, not copied.
    virtual MediaBuffer* clone() const = 0;

protected:
    ~MediaBuffer() = default;
};

/// A frame, a packet or a run of audio: the window of a buffer with its times and flags.
class MediaSample : public Reference {
public:
    /// The buffer, lent; may be null.
    virtual MediaBuffer* buffer() const = 0;
    /// Holds a reference to `buffer`, which may be null, in place of the present one.
    virtual void setBuffer(MediaBuffer* buffer) = 0;
    /// Empties the buffer's window and resets every other property. The buffer stays.
    virtual void clear() = 0;

    /// When the sample is presented, in seconds; `kNoTime` when that is not known.
    virtual double startTime() const = 0;
    virtual double endTime() const = 0;
    virtual void setStartTime(double seconds) = 0;
    virtual void setEndTime(double seconds) = 0;

    /// `SampleFlags` bits.
    virtual int flags() const = 0;
    virtual void setFlags(int flags) = 0;

    /// The sample's stream within its container; -1 when that is not known.
    virtual void setStreamIndex(int index) = 0;
    virtual int streamIndex() const = 0;

    /// A `PictureType`.
    virtual void setPictureType(int type) = 0;
    virtual int pictureType() const = 0;

    /// A copy with a clone of the buffer, which the caller owns; null when memory is short.
    virtual MediaSample* clone() const = 0;

    /// The bytes of one uncompressed picture in a `ColorFormat`; 0 if there can be no such picture.
    virtual int videoFrameSize(int width, int height, int color_format) const = 0;

protected:
    ~MediaSample() = default;
};

}  // namespace kovix::codecs
