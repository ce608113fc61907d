/*
 * Rebuilds the bit patterns of floats from decoded integer samples and the extra data behind them.
 * For each channel, part A gives the whole words of the samples that are 0 and part B the low
 * mantissa bits of the others; multiplier and exponent shift are then applied. Both parts may come
 * through the one dictionary, which, like each channel's multiplier and shift, carries over to
 * later frames until a reset. So channels and frames must be decoded in the order they were sent.
 */
#include "media/audio/aac/als/floating.h"

#include <algorithm>
#include <bit>

namespace kvx::als {
namespace {

constexpr int kMaxCodeBits = 15;
constexpr int kResetToo = 0x7FFF;
constexpr int kMantissaBits = 23;
constexpr uint32_t kHiddenBit = 1u << kMantissaBits;
constexpr int kPartAWordBytes = 4;

// The first bit read is the lowest: 1, 1, 0 gives 3.
uint32_t read_reversed(BitReader& bits, int count) {
    uint32_t code = 0;
    for (int i = 0; i < count; ++i) code |= bits.read(1) << i;
    return code;
}

struct Binary32 {
    uint32_t sign;
    int exponent;       ///< biased
    uint64_t mantissa;  ///< with the hidden bit

    // `integer` must not be 0, which has no hidden bit; the callers leave zeros out. 5 gives
    // exponent 129 and mantissa 0xA00000.
    static Binary32 of(int32_t integer) {
        const auto word = std::bit_cast<uint32_t>(static_cast<float>(integer));
        return {word & 0x80000000u, static_cast<int>(word >> kMantissaBits & 0xFF),
                (word & (kHiddenBit - 1)) | kHiddenBit};
    }

    /// Brings a carry into bit 24 back to 24 bits.
    void normalise() {
        while (mantissa >= 2 * kHiddenBit) {
            mantissa >>= 1;
            ++exponent;
        }
    }

    /// Times 1.multiplier, rounded to 24 bits.
    void multiply(uint32_t multiplier) {
        const uint64_t product = mantissa * (multiplier | kHiddenBit);
        // The product of two 24-bit mantissas has 47 or 48 bits, and the longer one moves the
        // exponent up. 1.5 times 1.5 is 0xC00000 squared, which has 48 bits: the mantissa becomes
        // 0x900000, or 1.125, and the exponent grows by 1. Rounding can still carry to 25 bits, so
        // it is normalised again.
        const int shift = product >> (2 * kMantissaBits + 1) ? kMantissaBits + 1 : kMantissaBits;
        exponent += shift - kMantissaBits;
        mantissa = (product + (uint64_t{1} << (shift - 1))) >> shift;
        normalise();
    }

    uint32_t word() const {
        return sign | static_cast<uint32_t>(exponent & 0xFF) << kMantissaBits | (mantissa & (kHiddenBit - 1));
    }
};

}  // namespace

// Only the single bytes are written. Entries from `kFirstFree` on may be stale, but can't be
// reached until `next_code_` has passed them, and by then they are written anew.
void MaskedLz::reset() {
    code_bits_ = 9;
    widen_code_ = 511;
    next_code_ = kFirstFree;
    frozen_ = false;
    previous_ = -1;
    for (int byte = 0; byte < kReset; ++byte) entries_[byte] = {static_cast<uint8_t>(byte), 0, 1};
}

// The chain of parents runs from the last byte to the first, so the string is written backwards.
// Its length is known beforehand, and nothing is written if it doesn't fit.
size_t MaskedLz::mlz_decode_string(uint8_t* out, int code, size_t room) const {
    if (code >= next_code_ || (code >= kReset && code < kFirstFree)) return 0;
    const size_t length = entries_[code].length;
    if (length > room) return 0;
    for (size_t i = length; i-- > 0; code = entries_[code].parent) out[i] = entries_[code].byte;
    return length;
}

void MaskedLz::mlz_add_entry(int parent, uint8_t byte) {
    // The largest code of the width is kept for widening, so at 9 bits the last entry is 510.
    // After that nothing is added until the width grows.
    if (frozen_ || next_code_ >= widen_code_) return;
    entries_[next_code_++] = {byte, static_cast<uint16_t>(parent), static_cast<uint16_t>(entries_[parent].length + 1)};
}

bool MaskedLz::mlz_decode(BitReader& bits, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        const int code = static_cast<int>(read_reversed(bits, code_bits_));
        if (bits.overrun()) return false;
        // At 15 bits the widening code would be 0x7FFF too. It is caught here first, so a full
        // dictionary starts again instead of growing.
        if (code == kReset || code == kResetToo) {
            reset();
        } else if (code == kFreeze) {
            frozen_ = true;
        } else if (code == widen_code_) {
            if (code_bits_ == kMaxCodeBits) return false;
            ++code_bits_;
            widen_code_ = 2 * widen_code_ + 1;
        } else if (code < next_code_) {
            const size_t length = mlz_decode_string(&out[done], code, out.size() - done);
            if (length == 0) return false;
            // A new entry is the previous string and the first byte of this one: after codes 65
            // and 66, entry 258 is those two bytes. `previous_` outlives the call, so the first
            // string of the next part extends the last one of this part.
            if (previous_ >= 0) mlz_add_entry(previous_, out[done]);
            done += length;
            previous_ = code;
        } else {
            // The string that this very code defines: the previous one and its own first byte.
            if (previous_ < 0 || code != next_code_ || frozen_) return false;
            // One byte of room is kept for the repeated first byte. Code 65 followed by 258, not
            // yet defined, gives 65 once and then twice more.
            const size_t length = mlz_decode_string(&out[done], previous_, out.size() - done - 1);
            if (length == 0) return false;
            out[done + length] = out[done];
            mlz_add_entry(previous_, out[done]);
            done += length + 1;
            previous_ = code;
        }
    }
    return true;
}

void FloatingDecoder::reset() {
    std::ranges::fill(state_, Channel{});
    dictionary_.reset();
}

bool FloatingDecoder::als_decode_float_frame(BitReader& bits, std::span<const std::span<const int32_t>> samples,
                                             std::span<const std::span<int32_t>> words, bool random_access) {
    const uint32_t num_bytes_diff_float = bits.read(32);
    // The end is fixed before anything else is read, as all later size checks are made against it.
    const size_t end = bits.position() + 8 * size_t{num_bytes_diff_float};
    if (bits.bits_left() < 8 * ptrdiff_t{num_bytes_diff_float}) return false;
    if (random_access) reset();

    const bool use_acf = bits.read_flag();
    for (int c = 0; c < channels_; ++c) {
        Channel& channel = state_[c];
        // Without `use_acf` the multiplier is cleared, while a clear `acf_flag` keeps the
        // channel's last one.
        if (!use_acf)
            channel.multiplier = 0;
        else if (bits.read_flag())  // acf_flag
            channel.multiplier = bits.read(kMantissaBits);
        if (!read_channel(bits, end, samples[c], words[c], channel)) return false;
    }
    if (bits.overrun() || bits.position() > end) return false;
    // Whatever is left of the announced size is skipped, so that the reader stands behind the
    // data.
    bits.seek(end);
    return true;
}

// A part sent plainly has its size known before it is read: one that can't end by `end` fails there.
bool FloatingDecoder::read_channel(BitReader& bits, size_t end, std::span<const int32_t> samples,
                                   std::span<int32_t> words, Channel& channel) {
    const int highest_byte = bits.read(2);
    const bool partA_flag = bits.read_flag();
    if (bits.read_flag()) channel.shift = bits.read(8);  // shift_amp, shift_value
    // Part A is sent without a count: the number of zero samples gives it, so `samples` must
    // already be decoded.
    if (!read_part_a(bits, end, partA_flag, std::ranges::count(samples, 0))) return false;
    if (!read_part_b(bits, end, highest_byte, samples, channel)) return false;

    size_t zero_index = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == 0) {
            words[i] = static_cast<int32_t>(part_a_[zero_index++]);
            continue;
        }
        Binary32 value = Binary32::of(samples[i]);
        if (channel.multiplier) value.multiply(channel.multiplier);
        // The low bits are added, not just put in place, because a multiplied mantissa may already
        // have bits there and carry. For 5 without a multiplier, 0x100000 makes the mantissa
        // 0xB00000, which is 5.5.
        value.mantissa += part_b_[i];
        value.normalise();
        value.exponent += channel.shift;
        words[i] = static_cast<int32_t>(value.word());
    }
    return !bits.overrun();
}

bool FloatingDecoder::read_part_a(BitReader& bits, size_t end, bool partA_flag, size_t zeros) {
    // Words that aren't sent stay 0, and so come out as 0.0.
    part_a_.assign(zeros, 0);
    if (!partA_flag || zeros == 0) return true;
    const bool compressed = bits.read_flag();
    if (!compressed) {
        if (bits.position() + 8 * kPartAWordBytes * zeros > end) return false;
        for (uint32_t& word : part_a_) word = bits.read(32);
        return true;
    }
    bytes_.resize(zeros * kPartAWordBytes);
    if (!dictionary_.mlz_decode(bits, bytes_)) return false;
    // The highest byte of each word comes first.
    for (size_t i = 0; i < zeros; ++i)
        for (int byte = 0; byte < kPartAWordBytes; ++byte)
            part_a_[i] = part_a_[i] << 8 | bytes_[kPartAWordBytes * i + byte];
    return true;
}

bool FloatingDecoder::read_part_b(BitReader& bits, size_t end, int highest_byte, std::span<const int32_t> samples,
                                  const Channel& channel) {
    part_b_.assign(samples.size(), 0);
    part_b_bits_.assign(samples.size(), 0);
    if (highest_byte == 0) return true;
    const bool compressed = bits.read_flag();
    const auto byte_count = [&](size_t i) { return channel.multiplier ? highest_byte : (part_b_bits_[i] + 7) / 8; };
    size_t total_bytes = 0, total_bits = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == 0) continue;
        // Without a multiplier only the bits below the integer part are missing: 5 has exponent
        // 129, so 150 - 129 = 21 bits, or 16 if `highest_byte` is 2. From 1 << 23 on nothing is
        // missing, and beyond that the difference is negative, hence the maximum with 0. With a
        // multiplier all samples have the same width, at most 23 bits.
        const int bit_count = channel.multiplier ? std::min(8 * highest_byte, kMantissaBits)
                                                 : std::min(150 - Binary32::of(samples[i]).exponent, 8 * highest_byte);
        part_b_bits_[i] = std::max(bit_count, 0);
        total_bits += part_b_bits_[i];
        // `byte_count` looks at `part_b_bits_[i]`, which must be set by now.
        total_bytes += byte_count(i);
    }
    if (compressed) {
        bytes_.resize(total_bytes);
        if (!dictionary_.mlz_decode(bits, bytes_)) return false;
        size_t position = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (samples[i] == 0) continue;
            uint64_t value = 0;
            for (int byte = 0; byte < byte_count(i); ++byte) value = value << 8 | bytes_[position++];
            // The bits lie at the top of their bytes: 21 bits take 3 bytes, and the lowest 3 bits
            // are dropped.
            part_b_[i] = static_cast<uint32_t>(value >> (8 * byte_count(i) - part_b_bits_[i]));
        }
    } else {
        if (bits.position() + total_bits > end) return false;
        for (size_t i = 0; i < samples.size(); ++i)
            if (part_b_bits_[i] > 0) part_b_[i] = bits.read(part_b_bits_[i]);
    }
    // Only a part B that was sent is followed by alignment; with `highest_byte` 0 the next channel
    // starts at the very next bit.
    bits.align();
    return true;
}

}  // namespace kvx::als
