/*
 * Checks CPU detection, the choice of variant and the floating-point control functions, partly
 * against the compiler's runtime and `<cfenv>` and partly with made-up feature sets and `CpuInfo`
 * values. The made-up inputs make those results independent of the machine. The selected variant,
 * the feature mask and the control registers outlast a test, so tests that change them also put
 * them back.
 */
#include <gtest/gtest.h>

#include <cfenv>

#include "primitives/dispatch/cpu_info.h"
#include "primitives/dispatch/floating_point_control.h"

namespace kvx {
namespace {

// `__builtin_cpu_supports` promises only a nonzero value, hence the comparisons with 0. The
// variant must not be restricted when this runs.
TEST(CpuFeatures, DetectionAgreesWithTheCompilersRuntime) {
    EXPECT_EQ(has_cpu_feature(kCpuSse3), __builtin_cpu_supports("sse3") != 0);
    EXPECT_EQ(has_cpu_feature(kCpuSsse3), __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(has_cpu_feature(kCpuSse41), __builtin_cpu_supports("sse4.1") != 0);
    EXPECT_EQ(cpu_variant_index == Variant::kAvx, __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(has_cpu_feature(kCpuAvx2), __builtin_cpu_supports("avx2") != 0);
    // AVX2 has no variant index of its own: it is a flag beside `kAvx`.
    EXPECT_EQ(cpu_variant_avx2, cpu_variant_index == Variant::kAvx && __builtin_cpu_supports("avx2"));
    EXPECT_EQ(cpu_variant_avx2_halved, cpu_variant_avx2 && halves_256_bit_vectors());
    EXPECT_GE(query_cores_per_package(), 1);
    EXPECT_GT(estimate_cpu_mhz(), 0);
}

TEST(CpuFeatures, AvxNeedsTheOperatingSystemsSupport) {
    // AVX without `kCpuAvxState` falls back to SSE4.1. MOVBE alone does not lift SSE2 above the
    // generic variant.
    EXPECT_EQ(variant_for_features(kCpuAvx | kCpuSse41), Variant::kSse41);
    EXPECT_EQ(variant_for_features(kCpuAvx | kCpuAvxState), Variant::kAvx);
    EXPECT_EQ(variant_for_features(kCpuMovbe | kCpuSse2), Variant::kGeneric);
}

TEST(CpuFeatures, AForcedClassHidesNewerFeatures) {
    EXPECT_EQ(set_cpu_variant_by_class(CpuClass::kSse), PrimitiveStatus::kUnknownCpuClass);
    EXPECT_EQ(set_cpu_variant_by_class(CpuClass::kSse41), PrimitiveStatus::kOk);
    EXPECT_EQ(cpu_variant_index, Variant::kSse41);
    EXPECT_FALSE(has_cpu_feature(kCpuSse42 | kCpuAes));
    // Without these two calls, tests that run later in the process would still find SSE4.1.
    set_cpu_feature_mask(~uint64_t{0});
    select_cpu_variant();
}

TEST(CpuInfo, ModelsAreToldApartOnlyForTheirVendor) {
    // The model number is 1 * 16 + 7 = 23. For another vendor it is ignored and `sse41` decides
    // the class.
    CpuInfo cpu{.genuine_intel = true, .family = 6, .model = 7, .extended_model = 1, .sse41 = true};
    EXPECT_EQ(classify_cpu_model(cpu), CpuClass::kModel23);
    cpu.genuine_intel = false;
    EXPECT_EQ(classify_cpu_model(cpu), CpuClass::kSse41);
}

TEST(CpuInfo, OnlyAmdDesignsBeforeZen2HalveTheirVectors) {
    struct Case {
        bool amd_design;
        int family, extended_family, model, extended_model;
        bool halves;
    };
    // The displayed family is 15 plus the extended one, and the extended model supplies the high
    // digit: 15 + 0x08 is 17h, and 0x1 with 0x3 is model 31h. Within 17h the model decides, as 18h
    // halves and 31h does not.
    constexpr Case kCases[] = {
        {true, 15, 0x06, 0x0, 0x6, true},    // 15h model 60h, Excavator
        {true, 15, 0x07, 0x0, 0x3, true},    // 16h, Jaguar
        {true, 15, 0x08, 0x1, 0x0, true},    // 17h model 01h, Naples
        {true, 15, 0x08, 0x8, 0x1, true},    // 17h model 18h, Picasso
        {true, 15, 0x08, 0x1, 0x3, false},   // 17h model 31h, Rome
        {true, 15, 0x0A, 0x1, 0x0, false},   // 19h, Milan
        {true, 15, 0x09, 0x0, 0x0, true},    // 18h, Dhyana
        {true, 6, 0x00, 0xF, 0x0, false},    // not one of those families
        {false, 15, 0x08, 0x1, 0x0, false},  // another vendor's 17h
    };
    for (const Case& c : kCases) {
        const CpuInfo cpu{.amd_design = c.amd_design,
                          .family = c.family,
                          .extended_family = c.extended_family,
                          .model = c.model,
                          .extended_model = c.extended_model};
        // The message is in decimal, so 17h model 31h appears as family 23 model 49.
        EXPECT_EQ(halves_256_bit_vectors(cpu), c.halves)
            << "family " << c.family + c.extended_family << " model " << c.extended_model * 16 + c.model;
    }
}

TEST(CpuInfo, TheLargestDescribedCacheCounts) {
    // The expected 4 << 20 is 4 MiB. A list that describes no such cache gives `nullopt`, not 0.
    EXPECT_EQ(cache_size_from_descriptors({0x2C01, 0x4921, 0x800000EC, 0}), 4 << 20);
    EXPECT_EQ(cache_size_from_descriptors({0x2C01, 0, 0, 0}), std::nullopt);
    // The query may fail on some machines, so only agreement is required: a positive size exactly
    // when the status is `kOk`.
    int bytes = -1;
    const PrimitiveStatus status = query_data_cache_size(bytes);
    EXPECT_EQ(status == PrimitiveStatus::kOk, bytes > 0);
}

TEST(FloatingPointControl, PortableBitsReachTheX87Unit) {
    const uint16_t saved = get_x87_control();
    EXPECT_EQ(control_fp(kFpRoundUp | kFpPrecision53, kFpRounding | kFpPrecision), 0x9021Fu);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    // In the x87 control word, rounding up is 0x800, 53-bit precision 0x200 and the six exception
    // masks 0x3F, together 0xA3F. The mask leaves out the other bits.
    EXPECT_EQ(get_x87_control() & 0x1F3F, 0xA3F);
    load_x87_control(saved);

    // Drops flags left by earlier arithmetic, which would otherwise join the one expected below.
    clear_fp();
    // `volatile` keeps the division from being folded at compile time, when it would raise no
    // flag.
    volatile long double zero = 0;
    EXPECT_FALSE(is_finite_f64(static_cast<double>(1 / zero)));
    // Returns the flags as they were before clearing, so the next line finds none.
    EXPECT_EQ(clear_fp(), kFpZeroDivide);
    EXPECT_EQ(status_fp(), 0u);
}

TEST(FloatingPointControl, ResetRestoresRoundingToNearest) {
    set_mxcsr_rounding(0x6000);
    // Returns the old register value, here with both rounding bits set; 0x1F80 is the MXCSR
    // default, with exceptions masked and rounding to nearest.
    EXPECT_EQ(reset_mxcsr() & 0x6000, 0x6000u);
    EXPECT_EQ(get_mxcsr(), 0x1F80u);
}

}  // namespace
}  // namespace kvx
