// The buffer of a decoder as an encoder follows it, after the video buffering verifier of ISO/IEC 14496-2 Annex D and
// ISO/IEC 13818-2 Annex C: the bits of the stream arrive in a buffer at up to the stated bit rate, and each picture,
// with the headers in front of it, leaves it whole at its decoding time, one picture interval after the one before.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kvx {

class VideoBuffer {
public:
    /// The decoder starts on a full buffer, unless `fullness` says otherwise. `arrival` is what comes in between two
    /// decoding times.
    VideoBuffer(int64_t size, int64_t arrival, int64_t fullness = -1)
        : size_(size), arrival_(arrival), fullness_(fullness < 0 ? size : fullness) {}

    /// What a player holds of a stream that comes at the bit rate asked for, `arrival` bits a picture, with
    /// `pictures_per_second`: half a second, of which it waits for half before it starts. Where even the coarsest
    /// quantiser leaves the pictures larger than that rate carries, rate control alone lets the stream run over it for
    /// good, and a picture that this buffer wouldn't hold by its decoding time is better sent as a repeat of the one
    /// before, which costs a few bytes and keeps every picture in its place. At rates that the quantisers reach, no
    /// picture comes near it.
    static VideoBuffer of_player(int64_t arrival, double pictures_per_second) {
        const int64_t size = std::max(static_cast<int64_t>(arrival * pictures_per_second / 2), 2 * arrival);
        return {size, arrival, size / 2};
    }

    int64_t size() const { return size_; }
    int64_t arrival() const { return arrival_; }
    /// Just before the next picture leaves: the most that it may take.
    int64_t fullness() const { return fullness_; }
    /// What a player's buffer lets the next picture take. An intra picture at a rate far below its coarsest quantiser
    /// may be larger than the whole buffer: it is sent when the buffer is full, and the repeats after it pay it back.
    int64_t player_room() const { return fullness_ < size_ ? fullness_ : INT64_MAX; }

    // The channel may deliver at any rate up to the stated one, so it pauses while the buffer is full, and only an
    // underflow is the encoder's to prevent.
    void remove(int64_t bits) { fullness_ = std::min(fullness_ - bits + arrival_, size_); }

private:
    int64_t size_;
    int64_t arrival_;
    int64_t fullness_;
};

}  // namespace kvx
