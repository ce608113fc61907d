// A reading position in the input, with the bytes behind it in memory.
#pragma once

#include <algorithm>
#include <cstdint>

#include "media/core/data_io.h"
#include "media/systems/syntax/pc_buffer.h"

namespace kvx {

/// An input of known size is read in large blocks, and several windows (copies, for instance) can move through it
/// independently. Of any other input only what is asked for is read: it may be live, and then reading more would wait.
class InputWindow {
public:
    explicit InputWindow(DataReader& reader) : reader_(&reader), size_(reader.GetSize()) {}

    /// 0 when unknown.
    uint64_t size() const { return size_; }
    bool can_seek() const { return size_ > 0; }
    uint64_t position() const { return position_; }

    /// The next `count` bytes; fewer only where the input ends. Valid until the next `peek`, also after a `skip`.
    ByteSpan peek(size_t count) {
        if (buffer_.GetDataSize() < count) fill(count);
        return buffer_.GetData().first(std::min(count, buffer_.GetDataSize()));
    }
    /// The bytes from the position on that are in memory already, which `peek` gives without reading.
    ByteSpan buffered() const { return buffer_.GetData(); }
    /// Counts the reads into memory and the moves that drop it. Bytes that `peek` gave, also those already passed,
    /// stay where they are while the count stands.
    uint64_t refills() const { return refills_; }
    /// Moves over bytes that `peek` has given.
    void skip(size_t count) {
        buffer_.Consume(count);
        position_ += count;
    }
    /// Moves over `count` bytes, or all that are left, whether they have been seen or not.
    void pass(uint64_t count);
    /// For inputs that can seek. Clamps to the size.
    void move_to(uint64_t position);

    /// Why `peek` fell short: `kEndOfStream`, or the reader's failure.
    Status end_status() const { return status_ == Status::kOk ? Status::kEndOfStream : status_; }
    /// The reader's failure, if there was one.
    Status error() const { return status_ == Status::kEndOfStream ? Status::kOk : status_; }

private:
    void fill(size_t count);

    DataReader* reader_;
    uint64_t size_;
    uint64_t position_ = 0;
    PCBuffer buffer_;
    Status status_ = Status::kOk;
    uint64_t refills_ = 0;
};

}  // namespace kvx
