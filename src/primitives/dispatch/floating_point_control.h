// The control and status words of the SSE and x87 units. Every setter returns the word as it was.
#pragma once

#include <cstdint>

namespace kvx {

uint32_t get_mxcsr();
void load_mxcsr(uint32_t value);
/// All exceptions masked, round to nearest, denormals kept.
uint32_t reset_mxcsr();
uint32_t set_mxcsr_bits(uint32_t value, uint32_t mask);
/// `mode` is the rounding field in place: 0, 0x2000, 0x4000 or 0x6000.
uint32_t set_mxcsr_rounding(uint32_t mode);
/// Whether the processor can treat denormal inputs as zero.
bool cpu_has_daz();

uint16_t get_x87_control();
void load_x87_control(uint16_t value);
uint16_t set_x87_control_bits(uint16_t value, uint16_t mask);
/// As `set_x87_control_bits`, but leaves the word alone when it already has the value.
uint16_t update_x87_control(uint16_t value, uint16_t mask);
uint16_t get_x87_status();
uint16_t get_and_clear_x87_status();

/// The x87 words in a portable encoding.
enum PortableFloatBits : uint32_t {
    kFpInexact = 0x1,
    kFpUnderflow = 0x2,
    kFpOverflow = 0x4,
    kFpZeroDivide = 0x8,
    kFpInvalid = 0x10,
    kFpDenormal = 0x80000,
    kFpRoundDown = 0x100,
    kFpRoundUp = 0x200,
    kFpRounding = 0x300,
    kFpPrecision53 = 0x10000,
    kFpPrecision24 = 0x20000,
    kFpPrecision = 0x30000,
    kFpAffineInfinity = 0x40000,
};

/// Changes the masked bits of the control word and returns the new word.
uint32_t control_fp(uint32_t value, uint32_t mask);
uint32_t status_fp();
/// As `status_fp`, and clears the exception flags.
uint32_t clear_fp();

bool is_nan_f64(double x);
bool is_finite_f64(double x);

}  // namespace kvx
