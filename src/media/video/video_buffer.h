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

/// Below the coarsest quantiser, an intra picture that players seek to is kept whatever it costs, and the pictures in
/// front of it are sent as repeats early enough that a player's buffer holds it by its time: were the buffer short of
/// it, the player would wait for its bits. The next intra picture is taken to cost what the latest one did.
class IntraReserve {
public:
    void intra_coded(int64_t bits) { intra_bits_ = bits; }
    void repeat_coded(int64_t bits) { repeat_bits_ = bits; }
    /// Whether an intra picture of `bits` is more than `player` holds by its decoding time and than the repeats of the
    /// `interval - 1` pictures up to the next intra picture pay back.
    bool outruns(const VideoBuffer& player, int64_t bits, int64_t interval) const {
        const int64_t saved = std::max<int64_t>(player.arrival() - repeat_bits_, 0);
        const int64_t room = std::min(player.player_room(), player.fullness());
        return bits > room + std::max<int64_t>(interval - 1, 0) * saved;
    }

    /// What `player` lets a picture that isn't intra take, where it and the pictures after it, `pictures_to_intra` in
    /// all, come before the next intra picture.
    int64_t room(const VideoBuffer& player, int64_t pictures_to_intra) const {
        // Those pictures, repeats too by then, leave it what arrives beyond their own bits.
        const int64_t reserve =
            intra_bits_ - std::max<int64_t>(pictures_to_intra, 1) * (player.arrival() - repeat_bits_);
        return reserve > 0 ? std::min(player.player_room(), player.fullness()) - reserve : player.player_room();
    }

private:
    int64_t intra_bits_ = 0;
    int64_t repeat_bits_ = 0;  ///< Of the latest repeat.
};

}  // namespace kvx
