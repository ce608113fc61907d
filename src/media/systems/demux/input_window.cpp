/*
 * Moves a window over its input: a move within the buffered bytes only consumes them, any other
 * drops them and leaves the reader alone until the next fill.
 */
#include "media/systems/demux/input_window.h"

namespace kvx {
namespace {

/// Large enough to make the calls cheap, small enough to stay in the second-level cache.
constexpr size_t kBlockSize = 64 * 1024;

}  // namespace

void InputWindow::pass(uint64_t count) {
    if (can_seek()) return move_to(position_ + count);
    // Ends when count reaches 0 or the input does, as peek then gives nothing; 150000 bytes pass
    // as 65536, 65536 and 18928.
    while (const size_t step = peek(std::min<uint64_t>(count, kBlockSize)).size()) {
        skip(step);
        count -= step;
    }
}

void InputWindow::move_to(uint64_t position) {
    position = std::min(position, size_);
    if (position >= position_ && position - position_ <= buffer_.GetDataSize()) return skip(position - position_);
    buffer_.Clear();
    ++refills_;
    position_ = position;
    status_ = Status::kOk;
}

void InputWindow::fill(size_t count) {
    const size_t held = buffer_.GetDataSize();
    // Copies of a window share the reader, so another may have moved it since the last fill.
    if (status_ == Status::kOk && can_seek() && reader_->GetPosition() != position_ + held)
        status_ = reader_->MoveToPosition(position_ + held);
    if (status_ != Status::kOk) return;

    // peek calls only with count above held, so the difference can't wrap.
    const size_t wanted = can_seek() ? std::max(count - held, kBlockSize) : count - held;
    ++refills_;
    buffer_.Append(nullptr, wanted);
    size_t delivered = 0;
    status_ = reader_->ReadData({buffer_.GetDataStart() + held, wanted}, delivered);
    if (error() == Status::kOk) buffer_.SetData(buffer_.GetDataOffset(), held + delivered);
}

}  // namespace kvx
