/*
 * Keeps a buffer and, within it, the range that holds data; appending fills the space behind that
 * range and consuming moves its start. The memory is owned only after `AllocBuffer`, and otherwise
 * borrowed from whoever set or shared it. The derived class also records where appended units lie.
 */
#include "media/core/media_data.h"

#include <algorithm>
#include <new>

namespace kvx {

// The bytes count as data at once, leaving no free space. They are borrowed and may be read-only,
// so they must outlive this object and not be written through it.
MediaData::MediaData(ByteSpan bytes) : buffer_(const_cast<uint8_t*>(bytes.data()), bytes.size()), data_(buffer_) {}

Status MediaData::FreeBuffer() {
    owned_.reset();
    buffer_ = data_ = {};
    frame_type = FrameType::kNone;
    return Status::kOk;
}

Status MediaData::AllocBuffer(size_t size) {
    FreeBuffer();
    if (size == 0) return Status::kOk;
    // A larger size leaves `owned_` null and fails below, as positions in the buffer are handled
    // as ptrdiff_t.
    if (size <= PTRDIFF_MAX) owned_.reset(new (std::nothrow) uint8_t[size]);
    if (!owned_) return Status::kAllocationFailed;
    buffer_ = {owned_.get(), size};
    data_ = buffer_.first(0);
    return Status::kOk;
}

Status MediaData::SetBuffer(uint8_t* buffer, size_t size) {
    // The qualified name runs this class's version even where a derived class has its own.
    MediaData::FreeBuffer();
    buffer_ = {buffer, size};
    data_ = buffer_.first(0);
    return Status::kOk;
}

Status MediaData::SetDataSize(size_t size) {
    if (!BufferStart()) return Status::kNullPointer;
    // Consumed space in front doesn't count: with 100 bytes and data starting at 30, the size may
    // be at most 70.
    if (size > DataSize() + FreeSpace().size()) return Status::kFailed;
    data_ = {DataStart(), size};
    return Status::kOk;
}

Status MediaData::AdvanceData(ptrdiff_t count) {
    // A negative count takes consumed bytes back, as far as the buffer's start. With data from 30
    // to 80, counts from -30 to 50 are accepted.
    if (count > std::ssize(data_) || count < BufferStart() - DataStart()) return Status::kFailed;
    data_ = {DataStart() + count, DataSize() - count};
    return Status::kOk;
}

Status MediaData::Append(ByteSpan bytes) {
    // Either all of the bytes go in or none.
    if (bytes.size() > FreeSpace().size()) return Status::kBufferTooSmall;
    // Unlike std::ranges::copy in libstdc++ 12, std::copy moves bytes from a const source with memmove.
    std::copy(bytes.begin(), bytes.end(), FreeSpace().data());
    data_ = {DataStart(), DataSize() + bytes.size()};
    return Status::kOk;
}

Status MediaData::GetTimeStamps(double& start, double& end) const {
    start = start_time_;
    end = end_time_;
    return Status::kOk;
}

Status MediaData::SetTimeStamps(double start, double end) {
    start_time_ = start;
    end_time_ = end;
    return Status::kOk;
}

Status MediaData::Reset() {
    data_ = buffer_.first(0);
    frame_type = FrameType::kNone;
    frame_attribute = 0;
    is_field = false;
    join_time = kNoTime;
    shown_until = kNoTime;
    return SetTimeStamps(kNoTime, kNoTime);
}

Status MediaData::MoveDataTo(MediaData* destination) {
    if (!DataStart()) return Status::kNotInitialized;
    if (!destination || !destination->DataStart()) return Status::kNullPointer;
    // What doesn't fit stays in the source and the status doesn't tell, so the caller has to look
    // at the size left.
    const size_t count = std::min(DataSize(), destination->FreeSpace().size());
    destination->Append(data_.first(count));
    data_ = data_.subspan(count);
    destination->frame_type = frame_type;
    destination->frame_attribute = frame_attribute;
    return destination->SetTimeStamps(start_time_, end_time_);
}

// Only the view is copied, so the source's memory must outlive this object's use of it. Sharing
// from itself returns early, since the reset would free the very bytes to be shared.
void MediaData::ShareFrom(const MediaData& source) {
    if (&source == this) return;
    owned_.reset();
    buffer_ = source.buffer_;
    data_ = source.data_;
    SetTimeStamps(source.start_time_, source.end_time_);
    frame_type = source.frame_type;
    frame_attribute = source.frame_attribute;
    extra_attribute = source.extra_attribute;
}

Status MediaDataEx::AppendUnit(ByteSpan bytes, int type) {
    // Taken before `Append` moves the free space on, and counted from the buffer's start: after a
    // unit of 10 bytes at 0, the next has offset 10.
    const auto offset = static_cast<size_t>(FreeSpace().data() - BufferStart());
    KVX_TRY(Append(bytes));
    units.push_back({offset, bytes.size(), type});
    return Status::kOk;
}

Status MediaDataEx::Reset() {
    // The units describe data that the base class is about to discard.
    units.clear();
    return MediaData::Reset();
}

}  // namespace kvx
