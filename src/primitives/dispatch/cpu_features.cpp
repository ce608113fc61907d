/*
 * Turns the processor's feature bits into the choice of variant, which is kept in global
 * variables. The bits are detected once, and each query limits them by a mask that can be changed.
 * `primitives_init` first enables AVX where processor and operating system both support it and
 * then selects, an order that matters because selection ignores AVX until it is enabled. A variant
 * can also be forced by processor class, from a table.
 */
#include "primitives/dispatch/cpu_features.h"

#include <mutex>

#include "primitives/dispatch/cpu_info.h"

namespace kvx {
namespace {

uint64_t cpu_feature_enable_mask = ~uint64_t{0};
bool avx_enable_flag = false;

std::mutex primitives_init_mutex;
bool primitives_initialised = false;
int primitives_init_count = 0;

// Both bits are needed, so tests compare with the whole value: AVX instructions fault if the
// operating system has not enabled their registers.
constexpr uint64_t kUsableAvx = kCpuAvx | kCpuAvxState;

uint64_t detect_features() {
    const CpuInfo cpu = read_cpu_info();
    const std::pair<bool, CpuFeature> features[] = {
        {cpu.mmx, kCpuMmx},
        {cpu.sse, kCpuSse},
        {cpu.sse2, kCpuSse2},
        {cpu.sse3, kCpuSse3},
        {cpu.ssse3, kCpuSsse3},
        {cpu.movbe, kCpuMovbe},
        {cpu.sse41, kCpuSse41},
        {cpu.sse42, kCpuSse42},
        {cpu.avx, kCpuAvx},
        {cpu.avx2, kCpuAvx2},
        {cpu.aes, kCpuAes},
        {cpu.pclmulqdq, kCpuPclmulqdq},
        {os_saves_avx_state(), kCpuAvxState},
    };
    uint64_t mask = 0;
    for (const auto& [present, feature] : features)
        if (present) mask |= feature;
    return mask;
}

// Zero `hidden_features` leaves the feature mask as it stands.
struct ClassVariant {
    CpuClass cpu_class;
    Variant variant;
    uint64_t hidden_features = 0;
};

// Each set includes the one before: 0xC00 here, 0xC80 with SSE4.2 added.
constexpr uint64_t kAfterSse42 = kCpuAes | kCpuPclmulqdq;
constexpr uint64_t kAfterSse41 = kCpuSse42 | kAfterSse42;

// A class without a row, such as `kSse` or `kSse2`, cannot be forced: the call returns
// `kUnknownCpuClass` and changes nothing.
constexpr ClassVariant kClassVariants[] = {
    {CpuClass::kNone, Variant::kGeneric},
    {CpuClass::kUnknown, Variant::kGeneric},
    {CpuClass::kLongMode, Variant::kGeneric},
    {CpuClass::kSse3Model, Variant::kSse3},
    {CpuClass::kSse3, Variant::kSse3},
    {CpuClass::kModel15DualCore, Variant::kSsse3},
    {CpuClass::kModel15MultiCore, Variant::kSsse3},
    {CpuClass::kModel28, Variant::kSsse3},
    {CpuClass::kSsse3, Variant::kSsse3},
    {CpuClass::kModel23, Variant::kSse41, kAfterSse41},
    {CpuClass::kSse41, Variant::kSse41, kAfterSse41},
    {CpuClass::kModel26, Variant::kSse41, kAfterSse42},
    {CpuClass::kSse42, Variant::kSse41, kAfterSse42},
    {CpuClass::kSse41Model, Variant::kSse41},
    {CpuClass::kAes, Variant::kSse41},
    {CpuClass::kAvx, Variant::kAvx},
};

}  // namespace

bool primitives_init() {
    const std::lock_guard lock(primitives_init_mutex);
    if (!primitives_initialised) {
        if ((query_cpu_features() & kUsableAvx) == kUsableAvx) enable_cpu_feature(CpuClass::kAvx);
        select_cpu_variant();
        primitives_initialised = true;
    }
    ++primitives_init_count;
    return true;
}

// The initialised flag stays set, so a later `primitives_init` does not select again and a forced
// variant survives.
void primitives_release() {
    const std::lock_guard lock(primitives_init_mutex);
    --primitives_init_count;
}

uint64_t query_cpu_features() {
    // The mask is applied outside the cached value, so a new mask counts from the next query on.
    static const uint64_t cpu_feature_mask = detect_features();
    return cpu_feature_mask & cpu_feature_enable_mask;
}

// One common bit is enough; this cannot test that several features are present together.
bool has_cpu_feature(uint64_t any_of) {
    return (query_cpu_features() & any_of) != 0;
}

void set_cpu_feature_mask(uint64_t mask) {
    cpu_feature_enable_mask = mask;
}

void enable_cpu_feature(CpuClass feature) {
    if (feature == CpuClass::kAvx) avx_enable_flag = true;
}

bool is_cpu_feature_enabled(CpuClass feature) {
    return feature != CpuClass::kAvx || avx_enable_flag;
}

// Tested from newest to oldest. Features 0x140, SSE4.1 and AVX without the saved state, fail the
// first test and give `kSse41`.
Variant variant_for_features(uint64_t features) {
    if ((features & kUsableAvx) == kUsableAvx) return Variant::kAvx;
    if (features & kCpuSse41) return Variant::kSse41;
    if (features & kCpuSsse3) return Variant::kSsse3;
    if (features & kCpuSse3) return Variant::kSse3;
    return Variant::kGeneric;
}

PrimitiveStatus select_cpu_variant() {
    uint64_t features = query_cpu_features();
    // Without these bits an AVX processor falls to the next variant that its other features allow.
    if (!is_cpu_feature_enabled(CpuClass::kAvx)) features &= ~kUsableAvx;
    cpu_variant_index = variant_for_features(features);
    cpu_variant_subflag = cpu_variant_index == Variant::kSsse3 && (features & kCpuMovbe);
    cpu_variant_avx2 = cpu_variant_index == Variant::kAvx && (features & kCpuAvx2);
    // Read past the feature mask, so hiding features does not change the prefetch setting.
    const CpuInfo cpu = read_cpu_info();
    cpu_variant_avx2_halved = cpu_variant_avx2 && halves_256_bit_vectors(cpu);
    cpu_prefetches_for_writing = cpu.prefetchw;
    // The vendor is reported only after every choice has been stored.
    return is_genuine_intel() ? PrimitiveStatus::kOk : PrimitiveStatus::kOtherVendor;
}

PrimitiveStatus set_cpu_variant_by_class(CpuClass cpu_class) {
    for (const ClassVariant& row : kClassVariants) {
        if (row.cpu_class != cpu_class) continue;
        cpu_variant_index = row.variant;
        cpu_variant_subflag = cpu_class == CpuClass::kModel28;
        cpu_variant_avx2 = row.variant == Variant::kAvx && has_cpu_feature(kCpuAvx2);
        cpu_variant_avx2_halved = cpu_variant_avx2 && halves_256_bit_vectors();
        // This replaces the whole mask, also one set earlier by the caller, and affects later
        // queries throughout the program.
        if (row.hidden_features) set_cpu_feature_mask(~row.hidden_features);
        return PrimitiveStatus::kOk;
    }
    return PrimitiveStatus::kUnknownCpuClass;
}

}  // namespace kvx
