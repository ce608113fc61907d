// The arithmetic decoder of CABAC (9.3.3.2).
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "media/h264/cabac_tables.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::h264 {

/// A context variable. Its low four bytes are its row of rangeTabLPS, which saves each decision a dependent load; the
/// next four nibbles how far each of those ranges is renormalised, so that no decision counts leading zeros; and the
/// CabacState lies in the top two bytes.
enum class CabacContext : uint64_t {};

inline constexpr int kCabacRangeBits = 9;

constexpr CabacContext make_cabac_context(CabacState state) {
    uint64_t word = uint64_t{state} << 48;
    for (int quarter = 0; quarter < 4; ++quarter) {
        const uint8_t lps_range = kRangeTabLps[state >> 1][quarter];
        const int renormalisation = std::countl_zero(uint32_t{lps_range}) - (32 - kCabacRangeBits);
        word |= uint64_t{lps_range} << 8 * quarter | uint64_t(renormalisation) << (32 + 4 * quarter);
    }
    return CabacContext{word};
}

/// What a context becomes: at 128 + state after its most probable bin, at 128 + ~state after the other.
inline constexpr std::array<CabacContext, 256> kCabacTransitions = [] {
    std::array<CabacContext, 256> table{};
    for (int state = 0; state < 128; ++state) {
        table[128 + state] = make_cabac_context(next_cabac_state(state, state & 1));
        table[128 + ~state] = make_cabac_context(next_cabac_state(state, ~state & 1));
    }
    return table;
}();

/// Small enough that a loop which works on a local copy keeps it in registers. Bins are as good as random, so the
/// decoder itself doesn't branch on them.
class CabacEngine {
public:
    /// Starts at the next byte boundary of `source` (9.3.1.2), and from then on reads ahead in it.
    explicit CabacEngine(BitReader& source) : source_(&source) {
        source.align();
        refill();
    }

    /// DecodeDecision
    [[gnu::always_inline]] int decision(CabacContext& context) { return decide<false>(context, 1); }

    /// DecodeDecision where `present` is 1; where it is 0, a bin of 0 that changes neither the engine nor the context.
    /// It serves a bin that is coded only after some outcome of the one before, without a branch on that outcome.
    [[gnu::always_inline]] int decision_if(CabacContext& context, int present) {
        return decide<true>(context, present);
    }

    /// DecodeBypass
    [[gnu::always_inline]] int bypass() { return -bypass_mask(); }

    /// `magnitude`, negated if the next bypass bin is 1.
    [[gnu::always_inline]] int with_sign(int magnitude) {
        const int negative = bypass_mask();
        return (magnitude ^ negative) - negative;
    }

    /// DecodeTerminate. After a 1 the engine is spent.
    bool terminate() {
        range_ -= 2;
        if (offset_ >= uint64_t{range_} << kOffsetShift) return true;
        renormalise();
        return false;
    }

    /// Whether the offset lies below the range, as it does throughout a slice whose first nine bits of slice data are
    /// not 510 or 511 (9.3.1.2). Where damage made them so, a conditional bin that is absent would change the engine.
    bool in_range() const { return offset_ < uint64_t{range_} << kOffsetShift; }

    /// The position in the source behind the last bit that was used.
    size_t position() const { return source_->position() - (kOffsetShift - 1 - std::countr_zero(offset_)); }

private:
    static constexpr int kRangeBits = kCabacRangeBits;
    /// codIOffset stands this far up in `offset_`, with the bits that were read ahead below it, and below those a
    /// marker bit. The marker stands in for a count of the bits ahead, which a decision would have to keep up to date
    /// in a register of its own: once it has moved into the upper half, there is room for kRefillBits more under it.
    static constexpr int kOffsetShift = 63 - kRangeBits;
    static constexpr int kRefillBits = 32;
    /// Where the first bit goes: the marker stands where the next bit is to come.
    static constexpr uint64_t kEmpty = uint64_t{1} << 62;

    template <bool Conditional>
    [[gnu::always_inline]] int decide(CabacContext& context, int present) {
        const auto word = static_cast<uint64_t>(context);
        const uint32_t quarter_bits = range_ >> 3 & 24;  // 8 times qCodIRangeIdx
        uint32_t lps_range = static_cast<uint8_t>(static_cast<uint32_t>(word) >> quarter_bits);
        // With no rangeTabLPS, the range stays, needs no renormalisation and exceeds the offset: a most probable bin
        // that changes nothing.
        if constexpr (Conditional) lps_range &= -static_cast<uint32_t>(present);
        const uint32_t lps_shift = static_cast<uint32_t>(word >> 32) >> (quarter_bits >> 1) & 15;
        uint32_t range = range_ - lps_range;
        // That range is at least 128, since no rangeTabLPS entry exceeds half the smallest range of its quarter. It
        // needs a shift of one where it is below 256, which the sign of its difference to 256 tells in one step fewer
        // than a comparison.
        uint32_t shift = (range - (1u << (kRangeBits - 1))) >> 31;
        const uint64_t threshold = uint64_t{range} << kOffsetShift;
        uint64_t offset = offset_;
        const uint64_t reduced = offset - threshold;
        // Conditional moves, which compilers may turn into a branch on the bin, and it goes either way: a fraction of
        // all bins would be mispredicted. The masks that served before cost the decision three steps more.
        int64_t if_lps;  // All ones where the bin is the least probable value.
        asm("cmp %[threshold], %[offset]\n\t"
            "cmovae %[reduced], %[offset]\n\t"
            "cmovae %[lps_range], %[range]\n\t"
            "cmovae %[lps_shift], %[shift]\n\t"
            "cmc\n\t"
            "sbb %[if_lps], %[if_lps]"
            : [offset] "+r"(offset), [range] "+r"(range), [shift] "+r"(shift), [if_lps] "=r"(if_lps)
            : [threshold] "r"(threshold), [reduced] "r"(reduced), [lps_range] "r"(lps_range), [lps_shift] "r"(lps_shift)
            : "cc");
        offset_ = offset;
        range_ = range << shift;
        shift_in(static_cast<int>(shift));
        // The state, or its complement after the other bin: an index from the middle of the transitions.
        const int64_t outcome = static_cast<int64_t>(word >> 48) ^ if_lps;
        uint64_t next = static_cast<uint64_t>(kCabacTransitions[128 + outcome]);
        if constexpr (Conditional) {
            asm("test %[present], %[present]\n\t"
                "cmovz %[word], %[next]"
                : [next] "+r"(next)
                : [word] "r"(word), [present] "r"(present)
                : "cc");
            context = CabacContext{next};
            return static_cast<int>(outcome) & present;
        }
        context = CabacContext{next};
        return outcome & 1;
    }

    [[gnu::always_inline]] int bypass_mask() {
        shift_in(1);
        const uint64_t threshold = uint64_t{range_} << kOffsetShift;
        const int64_t if_one = static_cast<int64_t>(threshold + ~offset_) >> 63;
        offset_ -= threshold & if_one;
        return static_cast<int>(if_one);
    }

    [[gnu::always_inline]] void renormalise() {
        const int shift = __builtin_clz(range_) - (32 - kRangeBits);
        range_ <<= shift;
        shift_in(shift);
    }

    [[gnu::always_inline]] void shift_in(int count) {
        offset_ <<= count;
        if (static_cast<uint32_t>(offset_) == 0) [[unlikely]]
            refill();
    }

    /// The marker is at bit 32 or up to a renormalisation above it, or at the start where `kEmpty` puts it; the new
    /// bits take its place and those below.
    [[gnu::always_inline]] void refill() {
        const int marker = std::countr_zero(offset_);
        offset_ ^= uint64_t{1} << marker;
        offset_ |= take_bits(*source_) << (marker - kRefillBits);
    }

    /// The next kRefillBits bits, followed by a marker bit.
    [[gnu::noinline]] static uint64_t take_bits(BitReader& source) {
        const uint64_t bits = source.window() >> (63 - kRefillBits) | 1;
        source.skip(kRefillBits);
        return bits;
    }

    uint64_t offset_ = kEmpty;
    uint32_t range_ = 510;
    BitReader* source_;
};

}  // namespace kvx::h264
