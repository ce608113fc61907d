#include "containers/bridge/kvx_stream_reader.h"

#include <algorithm>
#include <string>

#include "adapters/bridge/kvx_maps.h"

namespace kovix::codecs {
namespace {

using kvx::Status;

constexpr size_t kMaxReachWithoutSeeking = 1 << 20;
/// Further ahead than this, going there and back is cheaper than buffering what lies between.
constexpr size_t kMaxBufferedOffset = 64 << 10;

}  // namespace

Status KvxStreamReader::Reset() {
    if (canSeek()) return MoveToPosition(0);
    origin_ = reader_.position();
    return Status::kOk;
}

Status KvxStreamReader::ReadData(std::span<uint8_t> buffer, size_t& count) {
    count = reader_.read(buffer);
    return readOutcome(count == buffer.size());
}

Status KvxStreamReader::ReadDataWithoutLookAhead(std::span<uint8_t> buffer, size_t& count) {
    count = reader_.readWithoutLookAhead(buffer);
    return readOutcome(count == buffer.size());
}

Status KvxStreamReader::MovePosition(int64_t distance) {
    const bool reachable = canSeek() ? distance >= -reader_.position()
                                     : distance >= 0 && static_cast<size_t>(distance) <= kMaxReachWithoutSeeking;
    if (!reachable) return Status::kFailed;
    const int64_t target = reader_.position() + distance;
    const bool moved = reader_.skip(distance);
    if (!moved && reader_.failed() && short_at_ < 0) short_at_ = target;
    return outcome(moved);
}

Status KvxStreamReader::PeekData(std::span<uint8_t> buffer, size_t& count, size_t offset) {
    count = 0;
    const bool within_reach = offset <= kMaxReachWithoutSeeking && buffer.size() <= kMaxReachWithoutSeeking - offset;
    if (within_reach && (offset <= kMaxBufferedOffset || !canSeek())) {
        const std::span<const uint8_t> ahead = reader_.peek(offset + buffer.size());
        const std::span<const uint8_t> wanted = ahead.subspan(std::min(offset, ahead.size()));
        std::ranges::copy(wanted, buffer.begin());
        count = wanted.size();
        return readOutcome(count == buffer.size());
    }
    if (!canSeek() || offset > INT64_MAX) return Status::kFailed;

    const uint64_t here = GetPosition();
    KVX_TRY(MovePosition(static_cast<int64_t>(offset)));
    const Status status = ReadData(buffer, count);
    KVX_TRY(MoveToPosition(here));
    return status;
}

uint64_t KvxStreamReader::GetSize() {
    if (size_ == 0) size_ = static_cast<uint64_t>(std::max<int64_t>(reader_.size(), 0));
    return size_;
}

Status KvxStreamReader::SetPosition(double fraction) {
    const int64_t size = reader_.size();
    if (size < 0 || !(fraction >= 0)) return Status::kFailed;
    return MoveToPosition(static_cast<uint64_t>(std::min(fraction, 1.0) * static_cast<double>(size)));
}

Status KvxStreamReader::MoveToPosition(uint64_t position) {
    if (position > INT64_MAX) return Status::kFailed;
    return MovePosition(static_cast<int64_t>(position) - static_cast<int64_t>(GetPosition()));
}

int KvxStreamReader::errorFor(Status status) const {
    const int stream_error = stream_error_;
    return stream_error != CodecError::Success ? stream_error : codec_error_of(status);
}

Status KvxStreamReader::outcome(bool complete) {
    if (complete) return Status::kOk;
    stream_error_ = reader_.errorOr(CodecError::Success);
    return reader_.failed() ? Status::kFailed : Status::kEndOfStream;
}

// The reader stands where the stream gave no more. The size is asked for only then: a file's is a system call.
Status KvxStreamReader::readOutcome(bool complete) {
    const auto ends_short = [&] { return canSeek() && reader_.position() < reader_.size(); };
    if (!complete && short_at_ < 0 && (reader_.failed() || ends_short())) short_at_ = reader_.position();
    return outcome(complete);
}

std::string KvxStreamReader::shortfall() const {
    const int64_t at = short_at_;
    if (at < 0) return {};
    if (reader_.errorOr(CodecError::Success) == CodecError::StreamSeek)
        return "The stream failed a seek to byte " + std::to_string(at) + ".";
    if (reader_.failed()) return "The stream failed a read at byte " + std::to_string(at) + ".";
    return "The stream ends at byte " + std::to_string(at) + ", though its size is " + std::to_string(reader_.size()) +
           ".";
}

}  // namespace kovix::codecs
