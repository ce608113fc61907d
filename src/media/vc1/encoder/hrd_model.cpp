/*
 * Tracks, in bits, how full a decoder's buffer is from picture to picture. After init,
 * check_picture can try any number of candidate sizes against the current level, and
 * commit_picture then removes the chosen picture and adds one frame interval of bits. The level is
 * split in two: `fullness_` stays between 0 and the buffer size, and `excess_` holds what lies
 * beyond either end, so their sum is what the calculations use.
 */
#include "media/vc1/encoder/hrd_model.h"

#include <algorithm>

namespace kvx::vc1 {
namespace {

/// The largest buffers of SMPTE 421M Annex D, in units of 16384 bits: by profile, then by level.
constexpr int kBufferUnit = 16384;
constexpr int kLargestBuffers[3][5] = {{20, 77, 0, 0, 0}, {306, 611, 2442, 0, 0}, {250, 1250, 2500, 5500, 16500}};

}  // namespace

int HRDModel::largest_buffer(int profile, int level) {
    if (profile == 12) return kLargestBuffers[2][level >= 1 && level <= 4 ? level : 0] * kBufferUnit;
    // Simple and main use the levels 0, 2 and 4, packed into columns 0 to 2. Main at level 2 gives
    // 611 units, or 10,010,624 bits.
    const int column = level == 4 ? 2 : level == 2 ? 1 : 0;
    return kLargestBuffers[profile == 4 ? 1 : 0][column] * kBufferUnit;
}

Status HRDModel::init(int profile, int level, int buffer_size, int initial_fullness, int bit_rate, double frame_rate) {
    // At 1,000,000 bits a second and 25 frames this is 40,000 bits, so a buffer below 80,000 is
    // refused.
    bits_per_frame_ = static_cast<int>(bit_rate / frame_rate);
    if (buffer_size != 0 && buffer_size < 2 * bits_per_frame_) return Status::kBufferTooSmall;
    const int largest = largest_buffer(profile, level);
    buffer_size_ = buffer_size > 0 && buffer_size <= largest ? buffer_size : largest;
    // The size is tested again because the level's limit may have replaced the one asked for.
    if (buffer_size_ < 2 * bits_per_frame_) return Status::kBufferTooSmall;
    // A fullness beyond the buffer is replaced by four fifths of its size: 120,000 in a buffer of
    // 100,000 becomes 80,000.
    if (buffer_size_ < initial_fullness) initial_fullness = static_cast<int>(4LL * buffer_size_ / 5);
    frame_rate_ = frame_rate;
    bit_rate_ = bit_rate;
    initial_fullness_ = initial_fullness > 0 ? initial_fullness : buffer_size_;
    reset();
    // Must follow reset, which sets the fullness that the code is computed from.
    update_fullness_code();
    peak_rate_ = bit_rate_;
    return Status::kOk;
}

void HRDModel::reset() {
    fullness_ = previous_fullness_ = initial_fullness_;
    excess_ = previous_excess_ = check_count_ = 0;
}

void HRDModel::clamp_excess() {
    // Keeps a surplus or a debt within one buffer size, so a long run of misfits can't pile up
    // without bound.
    excess_ = std::clamp(excess_, -buffer_size_, buffer_size_);
}

int HRDModel::check_picture(int64_t bytes) {
    ++check_count_;
    const int64_t bits = 8 * bytes, available = int64_t{excess_} + fullness_;
    if (bits > buffer_size_) return kTooLarge;
    // Take a full buffer of 100,000 bits that gains 40,000 a frame. A picture of 2,000 bytes
    // leaves 84,000, and the arrival lifts that to 124,000, an overflow. One of 12,500 bytes
    // empties the buffer and fits.
    int flags = bits > available ? kUnderflow : available - bits >= buffer_size_ ? kStillFull : 0;
    const int64_t after = available - bits + bits_per_frame_;
    flags |= after > buffer_size_ ? kOverflow : after < 0 ? kBelowEmpty : 0;
    return flags;
}

int HRDModel::remove(int64_t bytes) {
    const int64_t bits = 8 * bytes, available = int64_t{excess_} + fullness_;
    if (bits > buffer_size_) return kTooLarge;
    int flags = 0;
    if (bits > available) {
        fullness_ = 0;
        // The shortfall is kept as a negative excess and paid from the next arrival: 50,000 bits
        // out of 30,000 leave -20,000, and 40,000 new bits then bring the level to 20,000.
        excess_ = static_cast<int>(available - bits);
        flags = kUnderflow;
    } else if (available - bits >= buffer_size_) {
        excess_ = static_cast<int>(available - bits - buffer_size_);
        fullness_ = buffer_size_;
        flags = kStillFull;
    } else {
        fullness_ = static_cast<int>(available - bits);
        excess_ = 0;
    }
    clamp_excess();
    return flags;
}

int HRDModel::arrive() {
    const int64_t level = int64_t{bits_per_frame_} + fullness_ + excess_;
    int flags = 0;
    if (level > buffer_size_) {
        fullness_ = buffer_size_;
        excess_ = static_cast<int>(level - buffer_size_);
        flags = kOverflow;
    } else if (level < 0) {
        fullness_ = 0;
        excess_ = static_cast<int>(level);
        flags = kBelowEmpty;
    } else {
        fullness_ = static_cast<int>(level);
        excess_ = 0;
    }
    clamp_excess();
    return flags;
}

int HRDModel::commit_picture(int64_t bytes) {
    previous_fullness_ = fullness_;
    previous_excess_ = excess_;
    // The code has to describe the buffer before this picture leaves it, so it is updated ahead of
    // the removal.
    update_fullness_code();
    remove(bytes);
    const int flags = arrive();
    // Needs both the levels saved above and the check count, which is cleared only afterwards.
    update_peak_rate(bytes);
    check_count_ = 0;
    return flags;
}

/// HRD_FULLNESS is ceil(256 F / B) - 1 (SMPTE 421M 6.2), which an empty buffer would take below 0.
void HRDModel::update_fullness_code() {
    const int64_t fullness = std::clamp(fullness_, 0, buffer_size_);
    // Adding the size less one rounds the division up. Half of 100,000 gives 128 - 1 = 127, and a
    // full buffer 255.
    fullness_code_ = static_cast<int>(std::max<int64_t>((256 * fullness + buffer_size_ - 1) / buffer_size_ - 1, 0));
}

/// The rate at which the last picture's bits would have had to arrive.
void HRDModel::update_peak_rate(int64_t bytes) {
    const int64_t change = (int64_t{fullness_} + excess_) - (int64_t{previous_fullness_} + previous_excess_);
    const double seconds = check_count_ / frame_rate_ + static_cast<double>(change / bit_rate_);
    if (seconds == 0 || check_count_ == 0) {
        peak_rate_ = bit_rate_;
    } else if (8.0 * bytes / seconds > peak_rate_) {
        // The cap comes before the cast, because the quotient can exceed what an int holds.
        peak_rate_ = static_cast<int>(std::min(8.0 * bytes / seconds, 2147483647.0));
    }
}

}  // namespace kvx::vc1
