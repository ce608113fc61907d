// The input buffer of one stream in a system target decoder (ISO/IEC 13818-1 2.5.2): a writer keeps its model of it,
// so that it sends no byte that the decoder would have no room for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace kvx {

class DecoderBuffer {
public:
    explicit DecoderBuffer(int64_t size = 0) : size_(size) {}

    int64_t size() const { return size_; }
    /// The earliest clock, no earlier than `clock`, at which `bytes` more fit. Bytes leave at the clock of their
    /// access unit's decoding, so waiting makes room unless the bytes are more than the buffer holds.
    int64_t room_at(int64_t clock, size_t bytes) const;
    /// `bytes` that arrive at `clock` and leave at `removal`. Clocks count 27 MHz.
    void add(int64_t clock, int64_t removal, size_t bytes);

private:
    int64_t size_;
    int64_t held_ = 0;
    /// Bytes by the clock at which they leave.
    std::map<int64_t, int64_t> leaving_;
};

}  // namespace kvx
