// The binary arithmetic encoder of CABAC (9.3.4), and a counter with its interface. Both are small handles on contexts
// that live elsewhere, so that a hot loop can keep a copy in registers.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "media/h264/cabac_tables.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx::h264::enc {

/// The next state by state and bin.
inline constexpr auto kCabacTransitions = [] {
    std::array<std::array<CabacState, 2>, 128> transitions{};
    for (int state = 0; state < 128; ++state) {
        for (int bin = 0; bin < 2; ++bin)
            transitions[state][bin] = next_cabac_state(static_cast<CabacState>(state), bin);
    }
    return transitions;
}();

/// By ctxIdx's state (pStateIdx and valMPS), the four entries for codIRange >> 6 from 4 to 7, sixteen bits each from
/// the lowest: codIRangeLPS (Table 9-44) in the low byte, and in the high one how far codIRange must be shifted after a
/// less probable bin (9.3.4.3). The row depends on the state alone, so it is loaded while the range is still being
/// computed, and the range picks its entry with a shift.
inline constexpr auto kLpsRows = [] {
    std::array<uint64_t, 128> rows{};
    for (int state = 0; state < 128; ++state) {
        for (int quarter = 0; quarter < 4; ++quarter) {
            const uint64_t range = kRangeTabLps[state >> 1][quarter];
            rows[state] |= (range | uint64_t(std::countl_zero(static_cast<uint32_t>(range)) - 23) << 8)
                           << (16 * quarter);
        }
    }
    return rows;
}();

/// Instead of holding outstanding bits back, it writes whole words and carries into those already written.
class CabacEncoder {
public:
    CabacEncoder(CabacContexts& contexts, uint8_t* output) : contexts_(contexts.data()), cursor_(output) {}

    /// The end of the bytes written. The owner of the buffer moves it along with the bytes.
    uint8_t* cursor() const { return cursor_; }
    void move_cursor(uint8_t* cursor) { cursor_ = cursor; }

    void decision(int context, bool bin) {
        const unsigned state = contexts_[context];
        contexts_[context] = kCabacTransitions[state][bin];
        // codIRange lies in [256, 510] here, so that its bits 6 and 7 are the quarter of Table 9-44.
        const auto entry = static_cast<uint32_t>(kLpsRows[state] >> (range_ >> 2 & 0x30));
        const uint32_t lps_range = entry & 0xff;
        uint32_t range = range_ - lps_range;
        // codIRangeMPS is never below 128 (Table 9-44), so it needs one shift at the most, where it is below 256: the
        // sign of its difference to 256 tells that in one step fewer than a comparison. Each shift is found beside
        // the range it applies to, not from it: counting its leading zeros would lengthen the chain from one decision
        // to the next.
        uint32_t shift = (range - 256) >> 31;
        const uint64_t moved_low = low_ + range;
        uint64_t low = low_;
        // Bit 0 of the state is valMPS, so the bin is the less probable one where it differs from that bit. Conditional
        // moves, not a branch: the bins go either way too often to be foreseen, and a compiler turns a choice written
        // in C++ into a branch here; masks take more steps.
        asm("test $1, %b[differs]\n\t"
            "cmovnz %[moved_low], %[low]\n\t"
            "cmovnz %[lps_range], %[range]\n\t"
            "cmovnz %[lps_shift], %[shift]"
            : [low] "+&r"(low), [range] "+&r"(range), [shift] "+&r"(shift)
            : [differs] "q"(state ^ bin), [moved_low] "r"(moved_low), [lps_range] "r"(lps_range),
              [lps_shift] "r"(entry >> 8 & 0xf)
            : "cc");
        range_ = range << shift;
        low_ = low << shift;
        shifted(static_cast<int>(shift));
    }

    /// The low `count` bits of `bins`, 16 at most, the highest first.
    void bypass(uint32_t bins, int count) {
        low_ = (low_ << count) + bins * range_;
        shifted(count);
    }

    /// A terminating bin of 0.
    void carry_on() {
        range_ -= 2;
        renormalise();
    }

    /// A terminating bin of 1, the flush (9.3.4.5) whose last bit is rbsp_stop_one_bit, and the alignment.
    void terminate() {
        low_ += range_ - 2;
        const int bits = pending() + kRangeBits;
        const int padded_bits = (bits + 7) & ~7;
        const uint64_t tail = (low_ | 1) << (padded_bits - bits);
        if (tail >> padded_bits) carry_into(cursor_);
        for (int shift = padded_bits - 8; shift >= 0; shift -= 8) *cursor_++ = static_cast<uint8_t>(tail >> shift);
    }

private:
    static constexpr int kRangeBits = 9;

    /// Bits of output that the low end holds and no word has taken.
    int pending() const { return pending_less_32_ + 32; }

    /// The code value stays below one, so a carry stops within the slice data.
    static void carry_into(uint8_t* end) {
        while (++*--end == 0) {
        }
    }

    void renormalise() {
        const int shift = __builtin_clz(range_) - (32 - kRangeBits);
        range_ <<= shift;
        low_ <<= shift;
        shifted(shift);
    }

    void shifted(int count) {
        // The sign alone tells whether a word is due, with no comparison.
        pending_less_32_ += count;
        if (pending_less_32_ < 0) [[likely]]
            return;
        const uint64_t word = low_ >> (pending_less_32_ + kRangeBits);
        low_ -= word << (pending_less_32_ + kRangeBits);
        pending_less_32_ -= 32;
        if (word >> 32) carry_into(cursor_);
        store_be<uint32_t>(cursor_, static_cast<uint32_t>(word));
        cursor_ += 4;
    }

    CabacState* contexts_;
    uint8_t* cursor_;
    uint64_t low_ = 0;  ///< From the top: a carry, pending() bits of output, and nine that line up with the range.
    uint32_t range_ = 510;
    int pending_less_32_ = -32;
};

/// Costs are in 256ths of a bit.
inline constexpr int kCostOfBit = 256;

inline int bin_cost(CabacState state, bool bin) {
    // By whether the bin is the less probable one, and by pStateIdx.
    static constexpr uint16_t kCosts[2][64] = {
        {246, 232, 220, 206, 192, 179, 167, 157, 148, 138, 129, 122, 115, 108, 102, 96, 90, 85, 80, 75, 72, 67,
         64,  60,  57,  54,  51,  48,  45,  43,  41,  39,  36,  35,  33,  31,  30,  28, 26, 25, 24, 23, 21, 20,
         19,  18,  17,  16,  15,  15,  14,  13,  13,  12,  11,  11,  10,  9,   9,   9,  8,  8,  7,  2},
        {266,  282,  296,  314,  334,  353,  373,  391,  410,  430,  450,  468,  488,  507,  526,  545,
         566,  584,  603,  624,  641,  662,  679,  700,  720,  738,  757,  776,  796,  813,  835,  852,
         874,  893,  912,  933,  948,  967,  987,  1008, 1024, 1044, 1065, 1087, 1106, 1120, 1141, 1164,
         1180, 1198, 1216, 1237, 1249, 1280, 1294, 1313, 1338, 1358, 1366, 1385, 1409, 1430, 1451, 1928}};
    return kCosts[(state ^ bin) & 1][state >> 1];
}

/// Adapts its contexts as the encoder would, and adds up what the bins cost.
class CabacCounter {
public:
    explicit CabacCounter(CabacState* contexts) : contexts_(contexts) {}

    int cost() const { return cost_; }

    void decision(int context, bool bin) {
        cost_ += bin_cost(contexts_[context], bin);
        contexts_[context] = kCabacTransitions[contexts_[context]][bin];
    }
    void bypass(uint32_t, int count) { cost_ += count * kCostOfBit; }
    void carry_on() { cost_ += bin_cost(0, true); }

private:
    CabacState* contexts_;
    int cost_ = 0;
};

/// The suffix of UEGk (9.3.2.3) for a value below 2^15.
template <typename Coder>
void write_exp_golomb_bypass(Coder& coder, unsigned value, int order) {
    const unsigned shifted = value + (1u << order);
    const int size = static_cast<int>(std::bit_width(shifted)) - 1;
    const int ones = size - order;
    coder.bypass((2u << ones) - 2, ones + 1);
    coder.bypass(shifted - (1u << size), size);
}

/// Chooses the contexts of coeff_abs_level_minus1 from the levels coded so far in a block (9.3.3.1.3).
class LevelContexts {
public:
    /// 0 to 3: that many ones and nothing larger; 4 to 7: one to four larger levels. Both counts saturate.
    static constexpr int kStates = 8;

    explicit LevelContexts(int state = 0) : state_(state) {}
    int state() const { return state_; }

    /// Codes the magnitude of a level with the ten contexts from `base` on. Chroma DC has only nine.
    template <typename Coder>
    [[gnu::always_inline]] void write_magnitude(Coder& coder, int base, int magnitude, int last_context = 9) {
        constexpr int kUnaryLimit = 15;
        coder.decision(base + kFirstBin[state_], magnitude > 1);
        if (magnitude == 1) {
            state_ = kAfterOne[state_];
            return;
        }
        const int context = base + std::min<int>(kLaterBins[state_], last_context);
        for (int i = 2; i < std::min(magnitude, kUnaryLimit); ++i) coder.decision(context, true);
        if (magnitude < kUnaryLimit)
            coder.decision(context, false);
        else
            write_exp_golomb_bypass(coder, magnitude - kUnaryLimit, 0);
        state_ = kAfterLarger[state_];
    }

private:
    static constexpr uint8_t kFirstBin[kStates] = {1, 2, 3, 4, 0, 0, 0, 0};
    static constexpr uint8_t kLaterBins[kStates] = {5, 5, 5, 5, 6, 7, 8, 9};
    static constexpr uint8_t kAfterOne[kStates] = {1, 2, 3, 3, 4, 5, 6, 7};
    static constexpr uint8_t kAfterLarger[kStates] = {4, 4, 4, 4, 5, 6, 7, 7};

    int state_;
};

/// ctxIdx of significant_coeff_flag and last_significant_coeff_flag by scanning position (9.3.3.1.3).
class SignificanceContexts {
public:
    SignificanceContexts(BlockCategory category, int block_size, bool field) {
        const ResidualContexts& bases = kResidualContexts[static_cast<int>(category)];
        significant_base_ = bases.significant_coeff_flag[field];
        last_base_ = bases.last_significant_coeff_flag[field];
        if (category == BlockCategory::kLuma8x8) {
            significant_increments_ = kSignificantInc8x8[field];
            last_increments_ = kLastSignificantInc8x8;
        } else if (block_size == 8) {
            significant_increments_ = last_increments_ = kChromaDc422;
        }
    }

    int significant(int index) const { return significant_base_ + significant_increments_[index]; }
    int last(int index) const { return last_base_ + last_increments_[index]; }

    /// Calls `code(significant, last)` with the two as functions of the position. Where each position has contexts
    /// of its own, as in all 4x4 blocks, they add it to the bases without a table.
    template <typename Code>
    [[gnu::always_inline]] void by_position(Code code) const {
        if (significant_increments_ == kOnePerPosition) {
            code([base = significant_base_](int index) { return base + index; },
                 [base = last_base_](int index) { return base + index; });
        } else {
            code([this](int index) { return significant(index); }, [this](int index) { return last(index); });
        }
    }

private:
    static constexpr uint8_t kOnePerPosition[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    static constexpr uint8_t kChromaDc422[] = {0, 0, 1, 1, 2, 2, 2};

    int significant_base_;
    int last_base_;
    const uint8_t* significant_increments_ = kOnePerPosition;
    const uint8_t* last_increments_ = kOnePerPosition;
};

}  // namespace kvx::h264::enc
