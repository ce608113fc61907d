/*
 * Reads and changes the SSE control word (MXCSR) and the x87 control and status words. The masked
 * setters read the word, merge in the new bits and load it back, so bits outside the mask survive.
 * `control_fp`, `status_fp` and `clear_fp` work on the x87 unit alone and translate its words to
 * or from the portable encoding. The registers belong to the calling thread, so a change affects
 * no other.
 */
#include "primitives/dispatch/floating_point_control.h"

#include <xmmintrin.h>

#include <array>
#include <cmath>

namespace kvx {
namespace {

constexpr uint32_t kDefaultMxcsr = 0x1F80;
constexpr uint32_t kMxcsrRounding = 0x6000;

/// In the order of bits 0 to 5 of both x87 words.
constexpr std::array<uint32_t, 6> kExceptions = {kFpInvalid,  kFpDenormal,  kFpZeroDivide,
                                                 kFpOverflow, kFpUnderflow, kFpInexact};
constexpr uint16_t kX87Precision53 = 0x200, kX87Precision64 = 0x300, kX87AffineInfinity = 0x1000;

// The two encodings order the flags differently, so each is mapped singly: 0x24, bits 2 and 5,
// gives 0x8 | 0x1 = 0x9. A set bit masks the exception in a control word and records it in a
// status word.
uint32_t portable_exceptions(uint16_t word) {
    uint32_t portable = 0;
    for (size_t bit = 0; bit < kExceptions.size(); ++bit)
        if (word >> bit & 1) portable |= kExceptions[bit];
    return portable;
}

uint32_t portable_control(uint16_t word) {
    uint32_t portable = portable_exceptions(word) | (word >> 2 & kFpRounding);
    if ((word & kX87Precision64) == kX87Precision53) portable |= kFpPrecision53;
    if ((word & kX87Precision64) == 0) portable |= kFpPrecision24;
    if (word & kX87AffineInfinity) portable |= kFpAffineInfinity;
    return portable;
}

// Portable precision 0 stands for 64 bits. Bits without a portable counterpart are lost on the
// round trip: 0x037F becomes 0x8001F and returns as 0x033F.
uint16_t x87_control(uint32_t portable) {
    uint32_t word = (portable & kFpRounding) << 2;
    for (size_t bit = 0; bit < kExceptions.size(); ++bit)
        if (portable & kExceptions[bit]) word |= 1u << bit;
    if ((portable & kFpPrecision) == 0) word |= kX87Precision64;
    if ((portable & kFpPrecision) == kFpPrecision53) word |= kX87Precision53;
    if (portable & kFpAffineInfinity) word |= kX87AffineInfinity;
    return static_cast<uint16_t>(word);
}

}  // namespace

uint32_t get_mxcsr() {
    return _mm_getcsr();
}

// A set reserved bit makes the processor fault.
void load_mxcsr(uint32_t value) {
    _mm_setcsr(value);
}

uint32_t reset_mxcsr() {
    // The full mask also clears the sticky exception flags.
    return set_mxcsr_bits(kDefaultMxcsr, ~0u);
}

uint32_t set_mxcsr_bits(uint32_t value, uint32_t mask) {
    const uint32_t old = get_mxcsr();
    load_mxcsr((old & ~mask) | (value & mask));
    return old;
}

uint32_t set_mxcsr_rounding(uint32_t mode) {
    return set_mxcsr_bits(mode, kMxcsrRounding);
}

bool cpu_has_daz() {
    constexpr int kMxcsrMaskWord = 7;
    constexpr uint32_t kDenormalsAreZero = 0x40;
    alignas(16) std::array<uint32_t, 128> image{};
    // The instruction needs 512 bytes aligned to 16. Word 7 receives the mask of MXCSR bits that
    // may be set.
    asm volatile("fxsave %0" : "+m"(image));
    return (image[kMxcsrMaskWord] & kDenormalsAreZero) != 0;
}

uint16_t get_x87_control() {
    uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

void load_x87_control(uint16_t value) {
    asm volatile("fldcw %0" : : "m"(value));
}

uint16_t set_x87_control_bits(uint16_t value, uint16_t mask) {
    const uint16_t old = get_x87_control();
    load_x87_control((old & ~mask) | (value & mask));
    return old;
}

uint16_t update_x87_control(uint16_t value, uint16_t mask) {
    const uint16_t old = get_x87_control();
    if ((old & mask) != value) load_x87_control((old & ~mask) | value);
    return old;
}

uint16_t get_x87_status() {
    uint16_t word;
    asm volatile("fnstsw %0" : "=m"(word));
    return word;
}

uint16_t get_and_clear_x87_status() {
    const uint16_t word = get_x87_status();
    asm volatile("fnclex");
    return word;
}

uint32_t control_fp(uint32_t value, uint32_t mask) {
    // From 0x037F, value 0x10000 under mask 0x30000 gives 0x9001F, loaded as 0x023F.
    const uint32_t updated = (value & mask) | (portable_control(get_x87_control()) & ~mask);
    load_x87_control(x87_control(updated));
    return updated;
}

uint32_t status_fp() {
    return portable_exceptions(get_x87_status());
}

uint32_t clear_fp() {
    return portable_exceptions(get_and_clear_x87_status());
}

bool is_nan_f64(double x) {
    return std::isnan(x);
}

bool is_finite_f64(double x) {
    return std::isfinite(x);
}

}  // namespace kvx
