// The byte source of every splitter and the byte sink of every multiplexer.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "media/core/class_identity.h"
#include "media/core/status.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx {

/// Reads give `kEndOfStream` when the input ended before the buffer was full, `kNeedMoreInput` when pushed input has
/// nothing yet, and `kFailed` when the source fails.
class DataReader : public Identifiable {
public:
    KVX_CLASS_IDENTITY(DataReader, Identifiable);

    /// Goes to the start, as does `Reset`.
    virtual Status Init() { return Reset(); }
    virtual Status Close() { return Status::kOk; }
    virtual Status Reset() = 0;
    /// `count` becomes the number of bytes delivered.
    virtual Status ReadData(std::span<uint8_t> buffer, size_t& count) = 0;
    /// As `ReadData`, for a caller that plans its reads: nothing beyond `buffer` is fetched in advance.
    virtual Status ReadDataWithoutLookAhead(std::span<uint8_t> buffer, size_t& count) {
        return ReadData(buffer, count);
    }
    virtual Status MovePosition(int64_t distance) = 0;
    /// As `ReadData` of the bytes `offset` ahead, without moving.
    virtual Status PeekData(std::span<uint8_t> buffer, size_t& count, size_t offset) = 0;
    virtual uint64_t GetPosition() = 0;
    /// 0 when unknown.
    virtual uint64_t GetSize() = 0;
    /// Moves to a fraction of the size.
    virtual Status SetPosition(double fraction) = 0;
    virtual Status MoveToPosition(uint64_t position);

    /// For callers that need all of the bytes.
    Status ReadExactly(std::span<uint8_t> buffer);
    Status PeekExactly(std::span<uint8_t> buffer, size_t offset = 0);

    /// Set by the owner when no more input will come: callers then stop retrying.
    std::atomic<bool> stop = false;
};

class DataWriter : public Identifiable {
public:
    KVX_CLASS_IDENTITY(DataWriter, Identifiable);

    enum class Origin { kStart, kCurrent, kEnd };

    virtual Status Init() { return Status::kOk; }
    /// Fails when buffered bytes can't be written.
    virtual Status Close() { return Status::kOk; }
    virtual Status Rewind() { return SetPosition(0, Origin::kStart); }
    virtual Status PutData(ByteSpan bytes) = 0;
    /// The size of the writes that suit the sink: one that gathers bytes passes a write of this size on at once.
    virtual size_t BlockSize() const { return size_t{64} << 10; }
    virtual Status SetPosition(int64_t /*offset*/, Origin) { return Status::kFailed; }
    virtual Status GetPosition(uint64_t& /*position*/) { return Status::kFailed; }
};

}  // namespace kvx
