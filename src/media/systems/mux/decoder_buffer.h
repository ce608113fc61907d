// The input buffer of one stream in a system target decoder (ISO/IEC 13818-1 2.5.2): a writer keeps its model of it,
// so that it sends no byte that the decoder would have no room for.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace kvx {

class DecoderBuffer {
public:
    explicit DecoderBuffer(int64_t size = 0) : size_(size) {}

    int64_t size() const { return size_; }
    /// What is held stays: where it is more than the new size, room comes as it leaves.
    void resize(int64_t size) { size_ = size; }
    /// What fits now, less what the bytes decoded since the last `add` have made room for.
    int64_t room() const { return size_ - held_; }
    /// The earliest clock, no earlier than `clock`, at which `bytes` more fit. Bytes leave at the clock of their
    /// access unit's decoding, so waiting makes room unless the bytes are more than the buffer holds.
    int64_t room_at(int64_t clock, size_t bytes) const {
        return held_ + static_cast<int64_t>(bytes) <= size_ ? clock : wait_for_room(clock, bytes);
    }
    /// `bytes` that arrive at `clock` and leave at `removal`. Clocks count 27 MHz. Inline, since a writer calls it for
    /// every packet: most bytes belong to the access unit of those before, and nothing leaves in between.
    void add(int64_t clock, int64_t removal, size_t bytes) {
        if (newest_removal_ < clock || (!leaving_.empty() && leaving_.front().first < clock)) remove_decoded(clock);
        held_ += static_cast<int64_t>(bytes);
        if (removal != newest_removal_) {
            if (newest_bytes_ > 0) leave_at(newest_removal_, newest_bytes_);
            newest_removal_ = removal;
            newest_bytes_ = 0;
        }
        newest_bytes_ += static_cast<int64_t>(bytes);
    }

private:
    int64_t wait_for_room(int64_t clock, size_t bytes) const;
    /// Takes out what is decoded before `clock`.
    void remove_decoded(int64_t clock);
    /// Adds to the bytes that leave at `removal`.
    void leave_at(int64_t removal, int64_t bytes);

    int64_t size_;
    int64_t held_ = 0;
    /// Bytes by the clock at which they leave, in its order, but for those of the access unit that came last. Most
    /// access units leave after those before them.
    std::deque<std::pair<int64_t, int64_t>> leaving_;
    int64_t newest_removal_ = INT64_MAX;
    int64_t newest_bytes_ = 0;
};

}  // namespace kvx
