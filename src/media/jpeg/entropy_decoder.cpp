#include "media/jpeg/entropy_decoder.h"

#include <algorithm>

#include "primitives/bitstream/byte_order.h"
#include "primitives/image/zigzag.h"
#include "primitives/signal/fixed_point.h"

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

/// The zeros that follow the data of an interval: as many as one data unit can take past its end, 64 codes of at most
/// 31 bits with their value bits, and the word that a refill loads beyond what it takes, from one byte past the end,
/// where a failed reader goes on.
constexpr size_t kZeroPadding = (64 * 31 + 7) / 8 + 2 * sizeof(uint64_t) + 1;

/// Holds the next bits in a register, and refills it several bytes at a time, so that reading a code waits for no
/// load but that of its table. The zeros after its bytes spare the refill a test of the end, and read as the bits past
/// the end of a reader do.
class CachedBits {
public:
    /// The most that one code with its value bits takes, which `refill` provides.
    static constexpr int kRefilledBits = 32;

    /// `bits` hasn't failed, and its bytes are followed by `kZeroPadding` zeros. It stays where it is until `update`.
    explicit CachedBits(const BitReader& bits) : source_(bits), next_(bits.bytes().data() + (bits.position() >> 3)) {
        refill();
        skip(static_cast<int>(bits.position() & 7));
    }

    uint64_t window() const { return cache_; }
    /// At most the bits that the last refill left.
    void skip(int count) {
        cache_ <<= count;
        available_ -= count;
    }
    /// What follows reads as zeros, and the position lies past the end, as a failed reader's does.
    void fail() {
        cache_ = 0;
        available_ = 0;
        next_ = source_.bytes().data() + source_.bytes().size() + 1;
    }

    void refill() {
        if (available_ >= kRefilledBits) return;
        // Bits of the word beyond the whole bytes taken are those that come next, so they may stay. The bytes taken
        // bring the count to 56 or more, and `available_ | 56` is that count.
        cache_ |= load_be<uint64_t>(next_) >> available_;
        next_ += (63 - available_) >> 3;
        available_ |= 56;
    }

    /// Hands the position back, which lies past the end after a failure.
    void update(BitReader& bits) const {
        bits.seek(8 * static_cast<size_t>(next_ - source_.bytes().data()) - available_);
    }

private:
    // The bytes' bounds come from the reader, so that they take no registers in the loops.
    const BitReader& source_;
    const uint8_t* next_;
    uint64_t cache_ = 0;
    int available_ = 0;
};

/// The AC coefficients of a block, dequantised as `EntropyDecoder::decode_dequantised_block` tells, but for the
/// products of the fast codes' values where `FastProductsFit`: those are left as they are.
template <bool FastProductsFit>
int decode_dequantised_ac(CachedBits& bits, const HuffmanTable& ac, const ZigzagSteps& steps, Block& block) {
    constexpr int kFastShift = 64 - FastCode::kBits;
    const FastCodes& fast = ac.fast_codes();
    int last = 0, position = 1;
    // Places the coefficient that follows `run` zeros; false at the end of the block.
    const auto place = [&](int run, int value, auto dequantise) {
        if (value == 0 && run != kZeroRun) return false;
        position += run;
        if (position <= kLastPosition) {
            if (value != 0) {
                block[steps.positions[position]] = dequantise(value * steps.steps[position]);
                last = position;
            }
        } else if (value != 0) {
            bits.fail();
        }
        return true;
    };
    const auto fast_product = [](int product) {
        return FastProductsFit ? static_cast<int16_t>(product) : vec::saturate<int16_t>(product);
    };
    for (; position <= kLastPosition; ++position) {
        bits.refill();
        if (const FastCode code = fast[bits.window() >> kFastShift]; code.length != 0) [[likely]] {
            bits.skip(code.length);
            if (!place(code.run, code.value, fast_product)) break;
        } else {
            const AcSymbol symbol = read_ac_symbol(bits, *ac.codes());
            if (!place(symbol.run, symbol.value, vec::saturate<int16_t, int>)) break;
        }
    }
    return last;
}

}  // namespace

void EntropyDecoder::start_interval(ByteSpan& data) {
    unstuffed_.clear();
    while (!data.empty()) {
        const size_t plain = data.size() - marker::from_next_prefix(data).size();
        // FF 00 stands for the data byte FF.
        const bool stuffed = plain + 1 < data.size() && data[plain + 1] == 0;
        unstuffed_.insert(unstuffed_.end(), data.data(), data.data() + plain + stuffed);
        data = data.subspan(plain + 2 * stuffed);
        if (!stuffed) break;
    }
    const size_t size = unstuffed_.size();
    unstuffed_.resize(size + kZeroPadding);
    bits_ = BitReader(ByteSpan(unstuffed_).first(size));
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

ZigzagSteps::ZigzagSteps(const QuantTable& quant) {
    for (size_t i = 0; i < steps.size(); ++i) steps[i] = std::min<int>(quant[kZigzag8x8[i]], INT16_MAX);
    std::ranges::copy(kZigzag8x8, positions.begin());
    largest = std::ranges::max(steps);
}

int EntropyDecoder::decode_dequantised_block(const HuffmanTable& dc, const HuffmanTable& ac, size_t component,
                                             const ZigzagSteps& steps, Block& block) {
    constexpr int kFastShift = 64 - FastCode::kBits;
    CachedBits bits(bits_);
    int difference;
    if (const FastCode code = dc.fast_codes()[bits.window() >> kFastShift]; code.length != 0 && code.run == 0) {
        bits.skip(code.length);
        difference = code.value;
    } else {
        difference = read_difference(bits, *dc.codes());
    }
    dc_predictors_[component] = static_cast<int16_t>(dc_predictors_[component] + difference);
    block[0] = vec::saturate<int16_t>(dc_predictors_[component] * steps.steps[0]);

    // Where no product of a fast code's value can leave 16 bits, those products need no saturation.
    const bool fast_products_fit = steps.largest * ac.largest_fast_value() <= INT16_MAX;
    const int last = fast_products_fit ? decode_dequantised_ac<true>(bits, ac, steps, block)
                                       : decode_dequantised_ac<false>(bits, ac, steps, block);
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
