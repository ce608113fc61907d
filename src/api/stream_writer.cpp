/*
 * Gathers small writes into a block and hands them to a stream. `write` copies into the buffer or,
 * for large input, flushes and passes the caller's bytes on directly. `stream_position_` counts
 * what has been handed over, and the `pending_` bytes lie behind it. After `recordFailure` sets
 * `error_`, no more bytes go out.
 */
#include "api/stream_writer.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "api/error_info.h"
#include "api/host_stream.h"
#include "api/streams.h"

namespace kovix::codecs {

// Members are initialised in the order the class declares them: `block_size_` needs `can_seek_`,
// and `buffer_` needs `block_size_`. The buffer starts uninitialised, as only its first `pending_`
// bytes are read.
StreamWriter::StreamWriter(Stream& stream)
    : stream_(&stream),
      runs_stream_(dynamic_cast<StreamImp*>(&stream)),
      can_seek_(stream.canSeek()),
      block_size_(can_seek_ && dynamic_cast<const FileStream*>(&stream) ? kFileBlockSize : kStreamBlockSize),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(block_size_)) {
    if (can_seek_) stream_position_ = std::max<int64_t>(stream.position(), 0);
}

// The buffer holds bytes from `stream_position_` on and goes out when they reach the end of its block, so it never
// holds more than a block.
bool StreamWriter::write(std::span<const uint8_t> bytes) {
    if (bytes.size() >= block_size_) {
        flush();
        writeThrough(bytes);
        return !failed();
    }
    while (!bytes.empty()) {
        // With 64 KiB blocks, a write at byte 65000 first takes 536 bytes; the rest starts on the
        // boundary at 65536.
        const size_t to_block_end = block_size_ - static_cast<size_t>(position()) % block_size_;
        const size_t taken = std::min(bytes.size(), to_block_end);
        std::copy_n(bytes.data(), taken, buffer_.get() + pending_);
        pending_ += taken;
        bytes = bytes.subspan(taken);
        if (taken == to_block_end) flush();
    }
    return !failed();
}

bool StreamWriter::write(std::span<const std::span<const uint8_t>> runs) {
    size_t total = 0;
    for (const std::span<const uint8_t> run : runs) total += run.size();
    if (total < block_size_ || !runs_stream_) {
        for (const std::span<const uint8_t> run : runs) write(run);
        return !failed();
    }
    // Bytes already buffered come before the runs, so they must go out first.
    flush();
    const int64_t at = stream_position_;
    stream_position_ += static_cast<int64_t>(total);
    std::string thrown;
    if (!failed() && !call_stream([&] { return runs_stream_->writeRuns(runs); }, thrown))
        recordFailure(CodecError::StreamWrite, at, total, thrown);
    return !failed();
}

bool StreamWriter::flush() {
    // `pending_` is zeroed before the bytes are counted into `stream_position_`, so `position()`
    // stays the same. Bytes of a failed write are dropped, not kept for another try.
    writeThrough({buffer_.get(), std::exchange(pending_, 0)});
    return !failed();
}

bool StreamWriter::seek(int64_t position) {
    if (!flush()) return false;
    std::string thrown;
    // Without seeking, only the place reached after the flush is accepted.
    if (can_seek_ ? !call_stream([&] { return stream_->seek(position); }, thrown) : position != stream_position_) {
        recordFailure(CodecError::StreamSeek, position, 0, thrown);
    }
    // Comes after `recordFailure`, whose general text it replaces.
    if (!can_seek_ && position != stream_position_) {
        failure_hint_ = "The output stream can't seek, and the writer goes back to byte " + std::to_string(position) +
                        " to finish what it wrote there.";
    }
    stream_position_ = position;
    return !failed();
}

void StreamWriter::writeThrough(std::span<const uint8_t> bytes) {
    int64_t at = stream_position_;
    stream_position_ += static_cast<int64_t>(bytes.size());
    while (!bytes.empty() && !failed()) {
        // The stream takes a 32-bit count, so 3000000000 bytes go out as 2147483647 and then
        // 852516353.
        const size_t count = std::min<size_t>(bytes.size(), INT32_MAX);
        std::string thrown;
        if (!call_stream([&] { return stream_->write(bytes.data(), static_cast<int32_t>(count)); }, thrown))
            recordFailure(CodecError::StreamWrite, at, count, thrown);
        at += static_cast<int64_t>(count);
        bytes = bytes.subspan(count);
    }
}

std::string StreamWriter::refusedWrite(int64_t at, size_t count) {
    return "The stream failed a write of " + std::to_string(count) + " bytes at byte " + std::to_string(at) + ".";
}

void StreamWriter::recordFailure(int code, int64_t at, size_t count, const std::string& thrown) {
    error_ = code;
    // A file of ours knows why the system refused; a host's stream only answers false, so where it did is all to tell,
    // with what it threw.
    if (const ErrorInfoImpl reason = ErrorInfoImpl::initFromStream(code, stream_.get());
        reason.facility() == ErrorFacility::System) {
        system_error_ = reason.code();
        failure_hint_ = toUtf8(reason.message());
    } else if (code == CodecError::StreamWrite) {
        failure_hint_ =
            "The stream failed a write of " + std::to_string(count) + " bytes at byte " + std::to_string(at) + ".";
    } else {
        failure_hint_ = "The stream failed a seek to byte " + std::to_string(at) + ".";
    }
    // What this call threw goes before what `thrown_by` tells of the stream.
    if (const std::string cause = thrown.empty() ? thrown_by(*stream_) : thrown; !cause.empty())
        failure_hint_ += " " + cause;
}

}  // namespace kovix::codecs
