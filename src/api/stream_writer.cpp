#include "api/stream_writer.h"

#include <algorithm>
#include <climits>

#include "api/error_info.h"

namespace kovix::codecs {
namespace {

/// Bytes from this many on go to the stream from where they are, behind those that the buffer holds: copying them
/// would take longer than the call that the buffer saves.
constexpr size_t kDirectSize = 16 << 10;

}  // namespace

StreamWriter::StreamWriter(Stream& stream)
    : stream_(&stream), can_seek_(stream.canSeek()), buffer_(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)) {
    if (can_seek_) stream_position_ = std::max<int64_t>(stream.position(), 0);
}

bool StreamWriter::write(std::span<const uint8_t> bytes) {
    if (bytes.size() >= kDirectSize || bytes.size() > kBufferSize - pending_) flush();
    if (bytes.size() >= kDirectSize) {
        writeThrough(bytes);
    } else {
        std::copy(bytes.begin(), bytes.end(), buffer_.get() + pending_);
        pending_ += bytes.size();
    }
    return !failed();
}

bool StreamWriter::flush() {
    writeThrough({buffer_.get(), pending_});
    pending_ = 0;
    return !failed();
}

bool StreamWriter::seek(int64_t position) {
    if (!flush()) return false;
    if (can_seek_ ? !stream_->seek(position) : position != stream_position_) recordFailure(CodecError::StreamSeek);
    stream_position_ = position;
    return !failed();
}

void StreamWriter::writeThrough(std::span<const uint8_t> bytes) {
    stream_position_ += static_cast<int64_t>(bytes.size());
    while (!bytes.empty() && !failed()) {
        const size_t count = std::min<size_t>(bytes.size(), INT32_MAX);
        if (!stream_->write(bytes.data(), static_cast<int32_t>(count))) recordFailure(CodecError::StreamWrite);
        bytes = bytes.subspan(count);
    }
}

void StreamWriter::recordFailure(int code) {
    error_ = code;
    const ErrorInfoImpl reason = ErrorInfoImpl::initFromStream(code, stream_.get());
    if (reason.facility() == ErrorFacility::System) failure_hint_ = toUtf8(reason.message());
}

}  // namespace kovix::codecs
