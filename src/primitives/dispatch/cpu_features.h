// Asks the processor for its instruction sets and chooses the variant that all primitives run.
#pragma once

#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {

enum CpuFeature : uint64_t {
    kCpuMmx = 0x1,
    kCpuSse = 0x2,
    kCpuSse2 = 0x4,
    kCpuSse3 = 0x8,
    kCpuSsse3 = 0x10,
    kCpuMovbe = 0x20,
    kCpuSse41 = 0x40,
    kCpuSse42 = 0x80,
    kCpuAvx = 0x100,
    kCpuAvxState = 0x200,  ///< The operating system saves the AVX registers.
    kCpuAes = 0x400,
    kCpuPclmulqdq = 0x800,
    kCpuAvx2 = 0x1000,  ///< 256-bit integer vectors; usable only with `kCpuAvxState`.
};

/// Processor models and feature levels, as `classify_cpu_model` tells them apart.
enum class CpuClass : int {
    kNone = -1,
    kUnknown = 0,
    kSse3Model = 32,
    kModel15DualCore = 33,
    kModel15MultiCore = 34,
    kModel23 = 35,
    kModel28 = 36,
    kModel26 = 37,
    kSse41Model = 38,
    kSse = 64,
    kSse2 = 65,
    kSse3 = 66,
    kSsse3 = 67,
    kSse41 = 68,
    kSse42 = 69,
    kAvx = 70,
    kAes = 71,
    kLongMode = 96,
};

/// True when the SSSE3 variant runs on a processor that also has MOVBE.
inline bool cpu_variant_subflag = false;

/// Chooses the variant on the first call; later calls only count. Returns true.
bool primitives_init();
/// Undoes one `primitives_init`. The variant stays chosen.
void primitives_release();

/// The `CpuFeature` bits that the processor has and the mask admits.
uint64_t query_cpu_features();
bool has_cpu_feature(uint64_t any_of);
void set_cpu_feature_mask(uint64_t cpu_feature_enable_mask);

/// The AVX variant is chosen only after `CpuClass::kAvx` was enabled; every other class always is.
void enable_cpu_feature(CpuClass feature);
bool is_cpu_feature_enabled(CpuClass feature);

/// The newest variant that a processor with these features runs.
Variant variant_for_features(uint64_t features);
/// Sets `cpu_variant_index`. The warning `kOtherVendor` has no bearing on the choice.
PrimitiveStatus select_cpu_variant();
/// Forces the variant of a processor class, and hides the features that the class lacks.
PrimitiveStatus set_cpu_variant_by_class(CpuClass cpu_class);

}  // namespace kvx
