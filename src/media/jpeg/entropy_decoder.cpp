#include "media/jpeg/entropy_decoder.h"

#include <algorithm>
#include <cstring>

#include "primitives/image/zigzag.h"

namespace kvx::jpeg {
namespace {

constexpr int kLastPosition = 63;
constexpr int kZeroRun = 15;  ///< With a size of 0, this run stands for 16 zeros, and any other ends the block.

/// EXTEND (F.2.2.1) of the first `size` bits of `window`, 1 to 15 of them.
int extend(uint64_t window, int size) {
    const int negative = static_cast<int>(~static_cast<int64_t>(window) >> 63);
    return static_cast<int>(window >> (64 - size)) - (negative & ((1 << size) - 1));
}

struct AcSymbol {
    int run;
    int value;  ///< 0 for the symbols that have no coefficient.
};

/// A bad code fails the reader and reads as the end of the block.
template <typename Bits>
[[gnu::always_inline]] inline AcSymbol read_ac_symbol(Bits& bits, const VlcTable& table) {
    const uint64_t window = bits.window();
    const auto [symbol, length] = table.match(window);
    const int size = symbol & 15;
    bits.skip(length + size);
    if (size != 0) return {symbol >> 4, extend(window << length, size)};
    if (symbol != VlcTable::kInvalid) return {symbol >> 4, 0};
    bits.fail();
    return {0, 0};
}

constexpr int kLargestCategory = 16;

/// A bad code fails the reader and reads as 0.
template <typename Bits>
int read_difference(Bits& bits, const VlcTable& table) {
    const uint64_t window = bits.window();
    const auto [category, length] = table.match(window);
    bits.skip(length);
    if (category == VlcTable::kInvalid) bits.fail();
    if (category <= 0) return 0;
    if (category >= kLargestCategory) return INT16_MIN;
    bits.skip(category);
    return extend(window << length, category);
}

/// Holds the next bits in a register, and refills it several bytes at a time, so that reading a code waits for no
/// load but that of its table.
class CachedBits {
public:
    /// The most that one code with its value bits takes, which `refill` provides.
    static constexpr int kRefilledBits = 32;

    explicit CachedBits(const BitReader& bits)
        : data_(bits.bytes().data()), size_(bits.bytes().size()), next_byte_(bits.position() >> 3) {
        refill();
        skip(static_cast<int>(bits.position() & 7));
    }

    uint64_t window() const { return cache_; }
    /// At most the bits that the last refill left.
    void skip(int count) {
        cache_ <<= count;
        available_ -= count;
    }
    /// What follows reads as zeros, as it does past the end, where a failed reader stands.
    void fail() {
        failed_ = true;
        cache_ = 0;
        available_ = 0;
        next_byte_ = size_;
    }

    void refill() {
        if (available_ >= kRefilledBits) return;
        // Bits of the word beyond the whole bytes taken are those that come next, so they may stay.
        cache_ |= (next_byte_ + 8 <= size_ ? load_be<uint64_t>(data_ + next_byte_) : tail(data_, size_, next_byte_)) >>
                  available_;
        const int bytes = (63 - available_) >> 3;
        next_byte_ += bytes;
        available_ += 8 * bytes;
    }

    /// Hands the position back, or the failure.
    void update(BitReader& bits) const {
        if (failed_) return bits.fail();
        bits.seek(8 * next_byte_ - available_);
    }

private:
    /// Past the end come zeros. Static, so that the reader can live in registers.
    [[gnu::cold, gnu::noinline]] static uint64_t tail(const uint8_t* data, size_t size, size_t first) {
        uint64_t word = 0;
        for (size_t i = first; i < first + 8; ++i) word = word << 8 | (i < size ? data[i] : 0);
        return word;
    }

    const uint8_t* data_;
    size_t size_;
    size_t next_byte_;
    uint64_t cache_ = 0;
    int available_ = 0;
    bool failed_ = false;
};

}  // namespace

void EntropyDecoder::start_interval(ByteSpan& data) {
    unstuffed_.clear();
    while (!data.empty()) {
        const auto* prefix = static_cast<const uint8_t*>(std::memchr(data.data(), marker::kPrefix, data.size()));
        const size_t plain = prefix ? prefix - data.data() : data.size();
        // FF 00 stands for the data byte FF.
        const bool stuffed = plain + 1 < data.size() && data[plain + 1] == 0;
        unstuffed_.insert(unstuffed_.end(), data.data(), data.data() + plain + stuffed);
        data = data.subspan(plain + 2 * stuffed);
        if (!stuffed) break;
    }
    bits_ = BitReader(unstuffed_);
    dc_predictors_ = {};
    end_of_band_run_ = 0;
}

int EntropyDecoder::decode_difference(const VlcTable& table) {
    return read_difference(bits_, table);
}

void EntropyDecoder::decode_block(const VlcTable& dc, const VlcTable& ac, size_t component, Block& block) {
    decode_dc_first(dc, component, 0, block);
    BitReader bits = bits_;
    for (int position = 1; position <= kLastPosition; ++position) {
        const auto [run, value] = read_ac_symbol(bits, ac);
        if (value == 0 && run != kZeroRun) break;
        position += run;
        if (position <= kLastPosition) {
            block[kZigzag8x8[position]] = static_cast<int16_t>(value);
        } else if (value != 0) {
            bits.fail();
        }
    }
    bits_ = bits;
}

int EntropyDecoder::decode_dequantised_block(const HuffmanTable& dc, const HuffmanTable& ac, size_t component,
                                             const ZigzagSteps& steps, Block& block) {
    constexpr int kFastShift = 64 - FastCode::kBits;
    const auto dequantised = [&](int level, int position) {
        return static_cast<int16_t>(std::clamp(level * steps[position], INT16_MIN, INT16_MAX));
    };
    CachedBits bits(bits_);
    int difference;
    if (const FastCode code = dc.fast_codes()[bits.window() >> kFastShift]; code.length != 0 && code.symbol < 16) {
        bits.skip(code.length);
        difference = code.value;
    } else {
        difference = read_difference(bits, *dc.codes());
    }
    dc_predictors_[component] = static_cast<int16_t>(dc_predictors_[component] + difference);
    block[0] = dequantised(dc_predictors_[component], 0);

    const FastCodes& fast = ac.fast_codes();
    int last = 0;
    for (int position = 1; position <= kLastPosition; ++position) {
        int run, value;
        bits.refill();
        if (const FastCode code = fast[bits.window() >> kFastShift]; code.length != 0) [[likely]] {
            bits.skip(code.length);
            run = code.symbol >> 4;
            value = code.value;
        } else {
            const AcSymbol symbol = read_ac_symbol(bits, *ac.codes());
            run = symbol.run;
            value = symbol.value;
        }
        if (value == 0 && run != kZeroRun) break;
        position += run;
        if (position <= kLastPosition) {
            if (value != 0) {
                block[kZigzag8x8[position]] = dequantised(value, position);
                last = position;
            }
        } else if (value != 0) {
            bits.fail();
        }
    }
    bits.update(bits_);
    return last;
}

void EntropyDecoder::decode_dc_first(const VlcTable& dc, size_t component, int point_transform, Block& block) {
    dc_predictors_[component] = static_cast<int16_t>(dc_predictors_[component] + decode_difference(dc));
    block[0] = static_cast<int16_t>(dc_predictors_[component] << point_transform);
}

void EntropyDecoder::decode_dc_refinement(int point_transform, Block& block) {
    block[0] = static_cast<int16_t>(block[0] | bits_.read(1) << point_transform);
}

// G.1.2.2
void EntropyDecoder::decode_ac_first(const VlcTable& ac, const ScanHeader& scan, Block& block) {
    for (int position = scan.spectral_start; end_of_band_run_ == 0; ++position) {
        if (position > scan.spectral_end) return;
        const auto [run, value] = read_ac_symbol(bits_, ac);
        position += run;
        if (value != 0) {
            if (position > scan.spectral_end) return bits_.fail();
            block[kZigzag8x8[position]] = static_cast<int16_t>(value << scan.approximation_low);
        } else if (run != kZeroRun) {
            end_of_band_run_ = (1u << run) + bits_.read(run);
        }
    }
    --end_of_band_run_;
}

// G.1.2.3
void EntropyDecoder::decode_ac_refinement(const VlcTable& ac, const ScanHeader& scan, Block& block) {
    const int bit = 1 << scan.approximation_low;
    int position = scan.spectral_start;
    while (end_of_band_run_ == 0) {
        if (position > scan.spectral_end) return;
        const auto [run, sign] = read_ac_symbol(bits_, ac);
        if (sign == 0 && run != kZeroRun) {
            end_of_band_run_ = (1u << run) + bits_.read(run);
            break;
        }
        position = refine_up_to_zero(position, scan.spectral_end, run, bit, block);
        if (sign != 0) {
            if (position > scan.spectral_end) return bits_.fail();
            block[kZigzag8x8[position]] = static_cast<int16_t>(sign > 0 ? bit : -bit);
        }
        ++position;
    }
    refine_up_to_zero(position, scan.spectral_end, kLastPosition, bit, block);
    --end_of_band_run_;
}

/// Each coefficient on the way that is already known gets a correction bit. Returns the position of the zero.
int EntropyDecoder::refine_up_to_zero(int position, int last, int zeros_to_pass, int bit, Block& block) {
    for (; position <= last; ++position) {
        int16_t& coefficient = block[kZigzag8x8[position]];
        if (coefficient == 0) {
            if (zeros_to_pass-- == 0) break;
        } else if (bits_.read_flag() && !(coefficient & bit)) {
            coefficient = static_cast<int16_t>(coefficient + (coefficient > 0 ? bit : -bit));
        }
    }
    return position;
}

}  // namespace kvx::jpeg
