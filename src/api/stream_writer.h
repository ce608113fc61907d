// Buffered writing to a public stream, for multiplexers that write a field or a packet at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "api/host_calls.h"
#include "corvana/error_info.h"
#include "corvana/stream.h"

namespace kovix::codecs {

class StreamImp;

/// Writes on from where the stream stands. A failure is final, and every later call answers false, so one check after
/// `flush` covers all that went before. The destructor does not flush, as it could not report a failure.
class StreamWriter {
public:
    /// Holds a reference to the stream.
    explicit StreamWriter(Stream& stream);

    /// The stream gets the bytes in blocks of this size, each ending at a multiple of it from the stream's start. A
    /// file of the library's that can seek takes large ones, which its file system keeps in large pages of its cache;
    /// a host's stream, a pipe or a socket takes smaller ones, so that whoever reads it as it grows doesn't wait long.
    static constexpr size_t kFileBlockSize = 256 << 10, kStreamBlockSize = 64 << 10;

    /// A write of a block or more goes to the stream from where it lies, behind the bytes that the buffer holds.
    bool write(std::span<const uint8_t> bytes);
    /// Writes the runs one after the other; runs of a block or more in all go to the stream from where they lie.
    bool write(std::span<const std::span<const uint8_t>> runs);
    /// Hands the buffered bytes to the stream.
    bool flush();
    /// Flushes and moves. On a stream that can't seek, any move is a failure.
    bool seek(int64_t position);

    /// For a stream that can't seek, the bytes written since construction.
    int64_t position() const { return stream_position_ + static_cast<int64_t>(pending_); }
    bool canSeek() const { return can_seek_; }
    size_t blockSize() const { return block_size_; }

    bool failed() const { return error_ != CodecError::Success; }
    /// `CodecError::StreamWrite` or `StreamSeek` after a failure, else `otherwise`.
    int errorOr(int otherwise) const { return failed() ? error_ : otherwise; }

    /// What the system had to say about the failure of a file, such as that the disk is full; for a host's stream,
    /// where it failed.
    const std::string& failureHint() const { return failure_hint_; }
    /// The `errno` with which the system refused a file of ours, such as `ENOSPC` for a full disk; 0 before a failure
    /// and for a host's stream.
    int systemError() const { return system_error_; }

    /// Why a host's stream, which can only answer false, failed: the write of `count` bytes at `at` that it refused.
    static std::string refusedWrite(int64_t at, size_t count);

    /// For reading back what was written: `flush` before, and `seek` before writing again.
    Stream& stream() const { return *stream_; }

private:
    void writeThrough(std::span<const uint8_t> bytes);
    /// `count` bytes at `at` failed to go out, or a seek to `at` for a count of 0; `thrown` is what the stream threw,
    /// if it threw.
    void recordFailure(int code, int64_t at, size_t count, const std::string& thrown);

    Ref<Stream> stream_;
    StreamImp* runs_stream_;  ///< The stream, if it takes runs in one call.
    bool can_seek_;
    size_t block_size_;
    int error_ = CodecError::Success;
    std::string failure_hint_;
    int system_error_ = 0;
    int64_t stream_position_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t pending_ = 0;  ///< Bytes at the start of the buffer
};

}  // namespace kovix::codecs
