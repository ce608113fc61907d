/*
 * Answers a splitter's reads, peeks and moves from a buffered stream reader. Absolute and
 * fractional positions become relative moves through `MovePosition`, which checks their reach.
 * Reads, moves and buffered peeks end in `outcome`, which records the stream's error for
 * `errorFor`.
 */
#include "containers/bridge/kvx_stream_reader.h"

#include <algorithm>
#include <string>

#include "adapters/bridge/kvx_maps.h"

namespace kovix::codecs {
namespace {

using kvx::Status;

// Also caps a buffered peek, offset and length together, on a stream that can seek.
constexpr size_t kMaxReachWithoutSeeking = 1 << 20;
/// Further ahead than this, going there and back is cheaper than buffering what lies between.
constexpr size_t kMaxBufferedOffset = 64 << 10;

}  // namespace

Status KvxStreamReader::Reset() {
    if (canSeek()) return MoveToPosition(0);
    // Nothing moves: `GetPosition` subtracts this, so it now answers 0 here.
    origin_ = reader_.position();
    return Status::kOk;
}

Status KvxStreamReader::ReadData(std::span<uint8_t> buffer, size_t& count) {
    count = reader_.read(buffer);
    return outcome(count == buffer.size());
}

Status KvxStreamReader::ReadDataWithoutLookAhead(std::span<uint8_t> buffer, size_t& count) {
    count = reader_.readWithoutLookAhead(buffer);
    return outcome(count == buffer.size());
}

Status KvxStreamReader::MovePosition(int64_t distance) {
    const bool reachable = canSeek() ? distance >= -reader_.position()
                                     : distance >= 0 && static_cast<size_t>(distance) <= kMaxReachWithoutSeeking;
    if (!reachable) return Status::kFailed;
    return outcome(reader_.skip(distance));
}

Status KvxStreamReader::PeekData(std::span<uint8_t> buffer, size_t& count, size_t offset) {
    count = 0;
    // Testing the offset first keeps the subtraction from wrapping: an offset of 1,000,000 leaves
    // room for 48,576 bytes.
    const bool within_reach = offset <= kMaxReachWithoutSeeking && buffer.size() <= kMaxReachWithoutSeeking - offset;
    if (within_reach && (offset <= kMaxBufferedOffset || !canSeek())) {
        const std::span<const uint8_t> ahead = reader_.peek(offset + buffer.size());
        const std::span<const uint8_t> wanted = ahead.subspan(std::min(offset, ahead.size()));
        std::ranges::copy(wanted, buffer.begin());
        count = wanted.size();
        return outcome(count == buffer.size());
    }
    if (!canSeek() || offset > INT64_MAX) return Status::kFailed;

    const uint64_t here = GetPosition();
    KVX_TRY(MovePosition(static_cast<int64_t>(offset)));
    // The status is held until the position is restored, so a short read still leaves the reader
    // where it was.
    const Status status = ReadData(buffer, count);
    KVX_TRY(MoveToPosition(here));
    return status;
}

uint64_t KvxStreamReader::GetSize() {
    // 0 stands for not known yet, so a negative size is reported as 0 and asked for again next
    // time.
    if (size_ == 0) size_ = static_cast<uint64_t>(std::max<int64_t>(reader_.size(), 0));
    return size_;
}

Status KvxStreamReader::SetPosition(double fraction) {
    const int64_t size = reader_.size();
    // Written as a negation so that NaN is refused too.
    if (size < 0 || !(fraction >= 0)) return Status::kFailed;
    return MoveToPosition(static_cast<uint64_t>(std::min(fraction, 1.0) * static_cast<double>(size)));
}

Status KvxStreamReader::MoveToPosition(uint64_t position) {
    if (position > INT64_MAX) return Status::kFailed;
    return MovePosition(static_cast<int64_t>(position) - static_cast<int64_t>(GetPosition()));
}

int KvxStreamReader::errorFor(Status status) const {
    // Loaded once, so the value tested is the one returned even if the reading thread stores
    // another in between.
    const int stream_error = stream_error_;
    return stream_error != CodecError::Success ? stream_error : codec_error_of(status);
}

Status KvxStreamReader::outcome(bool complete) {
    if (complete) return Status::kOk;
    // Stored only when something fell short.
    stream_error_ = reader_.errorOr(CodecError::Success);
    return reader_.failed() ? Status::kFailed : Status::kEndOfStream;
}

}  // namespace kovix::codecs
