// The video buffering verifier of ISO/IEC 14496-2 Annex D as the encoder keeps it: the bits of the stream arrive in a
// buffer at up to the stated bit rate, and each VOP, with the headers in front of it, leaves it whole at its decoding
// time, one VOP interval after the one before it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kvx::mpeg4 {

class VideoBuffer {
public:
    /// The decoder starts on a full buffer. `arrival` is what comes in between two decoding times.
    VideoBuffer(int64_t size, int64_t arrival) : size_(size), arrival_(arrival), fullness_(size) {}

    int64_t size() const { return size_; }
    int64_t arrival() const { return arrival_; }
    /// Just before the next VOP leaves: the most that it may take.
    int64_t fullness() const { return fullness_; }

    // The channel may deliver at any rate up to the stated one, so it pauses while the buffer is full, and only an
    // underflow is the encoder's to prevent.
    void remove(int64_t bits) { fullness_ = std::min(fullness_ - bits + arrival_, size_); }

private:
    int64_t size_;
    int64_t arrival_;
    int64_t fullness_;
};

}  // namespace kvx::mpeg4
