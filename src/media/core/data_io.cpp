/*
 * Absolute moves and all-or-nothing reads are built here from the virtual calls that a reader
 * implements.
 */
#include "media/core/data_io.h"

namespace kvx {

Status DataReader::MoveToPosition(uint64_t position) {
    if (position > INT64_MAX) return Status::kFailed;
    // A backward move goes through the start: from 100 to 40, it rewinds and then moves 40 ahead,
    // so the distance is never negative.
    if (position < GetPosition()) KVX_TRY(SetPosition(0.0));
    return MovePosition(static_cast<int64_t>(position - GetPosition()));
}

Status DataReader::ReadExactly(std::span<uint8_t> buffer) {
    size_t count = 0;
    // The count is dropped, so a short read shows only in the status.
    return ReadData(buffer, count);
}

Status DataReader::PeekExactly(std::span<uint8_t> buffer, size_t offset) {
    size_t count = 0;
    return PeekData(buffer, count, offset);
}

}  // namespace kvx
