// The buffer of one leaky bucket of the hypothetical reference decoder (SMPTE 421M Annex C), followed through the
// stream: each coded picture is checked against it, and then committed to it.
#pragma once

#include <cstdint>

#include "media/core/status.h"

namespace kvx::vc1 {

class HRDModel {
public:
    /// What a check or a commit found, as a set.
    enum Flags {
        kTooLarge = 0x100,   ///< The picture alone is larger than the buffer.
        kUnderflow = 0x40,   ///< Its removal takes more bits than the buffer holds.
        kStillFull = 0x80,   ///< The buffer is at or above its size after the removal.
        kOverflow = 0x20,    ///< Above its size when the next interval's bits have arrived.
        kBelowEmpty = 0x10,  ///< Below zero then.
    };

    /// What the stream's headers declare.
    struct HeaderValues {
        int peak_rate;
        int buffer_size;
        int fullness_code;  ///< HRD_FULLNESS.
    };

    /// `profile` as in `VC1EncoderParams`. A `buffer_size` of 0 or above the level's limit is that limit; a fullness of
    /// 0 or less is a full buffer. `kBufferTooSmall` where the buffer can't hold two pictures' worth of bits.
    Status init(int profile, int level, int buffer_size, int initial_fullness, int bit_rate, double frame_rate);
    /// Bits.
    static int largest_buffer(int profile, int level);
    void reset();

    /// Counts the attempt and stores nothing else.
    int check_picture(int64_t bytes);
    /// The picture is removed, and one frame interval of bits arrives. Gives the flags of the arrival.
    int commit_picture(int64_t bytes);
    HeaderValues header_values() const { return {peak_rate_, buffer_size_, fullness_code_}; }

    int fullness() const { return fullness_; }
    int buffer_size() const { return buffer_size_; }
    int bit_rate() const { return bit_rate_; }

private:
    int remove(int64_t bytes);
    int arrive();
    void clamp_excess();
    void update_fullness_code();
    void update_peak_rate(int64_t bytes);

    int fullness_ = 0;
    int previous_fullness_ = 0;
    int buffer_size_ = 0;
    int bit_rate_ = 0;
    double frame_rate_ = 0;
    int initial_fullness_ = 0;
    int excess_ = 0;  ///< Bits that didn't fit (positive) or were missing (negative) at the last update.
    int previous_excess_ = 0;
    int bits_per_frame_ = 0;
    int peak_rate_ = 0;
    int fullness_code_ = 0;
    int check_count_ = 0;  ///< Since the last commit.
};

/// What the flags of a check say of the picture's size.
enum class HrdVerdict { kFits, kTooLarge, kTooSmall };
constexpr HrdVerdict hrd_verdict(int flags) {
    if (flags & (HRDModel::kBelowEmpty | HRDModel::kUnderflow | HRDModel::kTooLarge)) return HrdVerdict::kTooLarge;
    return flags & (HRDModel::kOverflow | HRDModel::kStillFull) ? HrdVerdict::kTooSmall : HrdVerdict::kFits;
}

}  // namespace kvx::vc1
