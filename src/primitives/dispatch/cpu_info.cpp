/*
 * Asks the processor for its identity, instruction sets, cores and caches through cpuid, and
 * measures its clock rate with the time stamp counter. Two small helpers cut numbers and flags out
 * of the raw registers. The main answers are gathered once into a record, from which the model
 * class, the core count and the handling of 256-bit vectors are derived. Leaves above 1 are asked
 * only after a comparison with the highest one the processor reports.
 */
#include "primitives/dispatch/cpu_info.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <thread>

namespace kvx {
namespace {

constexpr uint32_t kExtendedLeaves = 0x80000000;

// `bits` must stay below 32, since a shift by the full width is undefined. For example,
// field(0x306A9, 4, 4) is 0xA.
constexpr int field(uint32_t word, int lowest_bit, int bits) {
    return static_cast<int>((word >> lowest_bit) & ((1u << bits) - 1));
}

constexpr bool bit(uint32_t word, int index) {
    return field(word, index, 1) != 0;
}

// A missing leaf reads as zeros, so its flags come out false. Asking for it directly could return
// another leaf's data.
CpuidRegisters extended_leaf(uint32_t index) {
    const uint32_t leaf = kExtendedLeaves + index;
    return cpuid_query(kExtendedLeaves).eax >= leaf ? cpuid_query(leaf) : CpuidRegisters{};
}

struct CacheDescriptors {
    int kibibytes;
    std::array<uint8_t, 9> descriptors;
};

/// Largest first. Unused descriptor slots are 0.
constexpr CacheDescriptors cache_descriptor_table[] = {
    {24576, {0xEC}},
    {18432, {0xEB}},
    {16384, {0x4D}},
    {12288, {0xEA, 0x4C}},
    {8192, {0xE4, 0xDE, 0x4B, 0x47}},
    {6144, {0x4E, 0x4A}},
    {4096, {0xE3, 0xDD, 0xD8, 0x49, 0x29, 0x46}},
    {3072, {0x48}},
    {2048, {0xE2, 0xDC, 0xD7, 0xD2, 0x25, 0x7D, 0x85, 0x45}},
    {1024, {0xD6, 0xD1, 0x23, 0x87, 0x7C, 0x78, 0x84, 0x44}},
    {512, {0xD0, 0x22, 0x7B, 0x80, 0x86, 0x3E, 0x7F, 0x83, 0x43}},
    {384, {0x3D}},
    {256, {0x21, 0x7A, 0x82, 0x3C, 0x3F, 0x42}},
    {192, {0x3A}},
    {128, {0x79, 0x39, 0x3B, 0x41}},
};

// Each sub-leaf describes one cache, and the result is the largest single cache in bytes, not
// their sum. It is 0 if none is reported.
int cache_size_from_leaf4() {
    constexpr int kNoMoreCaches = 0, kInstructionCache = 2;
    int largest = 0;
    // The bound ends the loop even if no sub-leaf reports the end of the list.
    for (uint32_t index = 0; index < 32; ++index) {
        const CpuidRegisters cache = cpuid_query(4, index);
        const int type = field(cache.eax, 0, 5);
        if (type == kNoMoreCaches) break;
        if (type == kInstructionCache) continue;
        // The fields hold one less than the count: 7, 0, 63 and 63 mean 8 ways, 1 partition,
        // 64-byte lines and 64 sets, together 32768 bytes.
        const uint32_t ways = field(cache.ebx, 22, 10) + 1, partitions = field(cache.ebx, 12, 10) + 1;
        const uint32_t line_size = field(cache.ebx, 0, 12) + 1, sets = cache.ecx + 1;
        largest = std::max(largest, static_cast<int>(ways * partitions * line_size * sets));
    }
    return largest;
}

std::pair<PrimitiveStatus, int> detect_cache_size() {
    if (cpuid_max_leaf() < 2 || !is_genuine_intel()) return {PrimitiveStatus::kNotReported, 0};
    // Descriptors are used only where leaf 4 does not exist. No match becomes 0, which is reported
    // as `kUnknownCacheSize`.
    const int bytes =
        cpuid_max_leaf() >= 4 ? cache_size_from_leaf4() : cache_size_from_descriptors(cpuid_query(2)).value_or(0);
    return {bytes ? PrimitiveStatus::kOk : PrimitiveStatus::kUnknownCacheSize, bytes};
}

// A model counts only if its expected features are present too, as a hypervisor may hide some.
// Otherwise the empty result lets the caller classify by features.
std::optional<CpuClass> classify_family6(const CpuInfo& cpu) {
    // The extended part is the upper digit: extended model 1 and model 7 make 23.
    const int model = cpu.extended_model * 16 + cpu.model;
    if (model == 15 && cpu.ssse3)
        return cpu.cores_per_package > 2 ? CpuClass::kModel15MultiCore : CpuClass::kModel15DualCore;
    if (model == 23 && cpu.sse41) return CpuClass::kModel23;
    if (model == 26 && cpu.sse42 && !cpu.avx) return CpuClass::kModel26;
    if (model == 28 && cpu.ssse3 && cpu.movbe) return CpuClass::kModel28;
    return std::nullopt;
}

}  // namespace

CpuidRegisters cpuid_query(uint32_t leaf, uint32_t sub_leaf) {
    CpuidRegisters registers;
    __cpuid_count(leaf, sub_leaf, registers.eax, registers.ebx, registers.ecx, registers.edx);
    return registers;
}

uint32_t cpuid_max_leaf() {
    return cpuid_query(0).eax;
}

namespace {

bool is_amd_design() {
    const CpuidRegisters vendor = cpuid_query(0);
    // The vendor string runs through EBX, EDX and ECX in this order, hence the order of the
    // parameters.
    const auto is = [&](uint32_t ebx, uint32_t edx, uint32_t ecx) {
        return vendor.ebx == ebx && vendor.edx == edx && vendor.ecx == ecx;
    };
    // "HygonGenuine", four characters to a register.
    return is(signature_AMD_ebx, signature_AMD_edx, signature_AMD_ecx) || is(0x6F677948, 0x6E65476E, 0x656E6975);
}

}  // namespace

bool is_genuine_intel() {
    const CpuidRegisters vendor = cpuid_query(0);
    return vendor.ebx == signature_INTEL_ebx && vendor.edx == signature_INTEL_edx && vendor.ecx == signature_INTEL_ecx;
}

bool os_saves_avx_state() {
    constexpr uint32_t kXmmAndYmmState = 0x6;
    const uint32_t features = cpuid_query(1).ecx;
    // This must come before xgetbv, which is an invalid instruction unless the operating system
    // has set the bit tested first.
    if (!bit(features, 27) || !bit(features, 28)) return false;
    uint32_t low, high;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // Both state bits are required: 0x7 passes, while 0x3, without the upper halves of the
    // registers, does not.
    return (low & kXmmAndYmmState) == kXmmAndYmmState;
}

// The field holds one less than the count, so a zero field gives 1, like a missing leaf.
int cpu_cores_from_leaf4() {
    return cpuid_max_leaf() < 4 ? 1 : field(cpuid_query(4).eax, 26, 6) + 1;
}

namespace {

// `avx` and `avx2` tell only what the processor can do; whether the system saves the registers is
// asked by `os_saves_avx_state`. `htt` also needs more than one logical processor, because the
// flag alone does not prove it.
CpuInfo query_cpu_info() {
    const CpuidRegisters leaf1 = cpuid_query(1);
    // Zeros in place of a missing leaf 7 make `avx2` false.
    const CpuidRegisters leaf7 = cpuid_max_leaf() >= 7 ? cpuid_query(7) : CpuidRegisters{};
    return {
        .genuine_intel = is_genuine_intel(),
        .amd_design = is_amd_design(),
        .family = field(leaf1.eax, 8, 4),
        .extended_family = field(leaf1.eax, 20, 8),
        .model = field(leaf1.eax, 4, 4),
        .extended_model = field(leaf1.eax, 16, 4),
        .stepping = field(leaf1.eax, 0, 4),
        .cores_per_package = cpu_cores_from_leaf4(),
        .tsc = bit(leaf1.edx, 4),
        .htt = bit(leaf1.edx, 28) && field(leaf1.ebx, 16, 8) > 1,
        .long_mode = bit(extended_leaf(1).edx, 29),
        .osxsave = bit(leaf1.ecx, 27),
        .mmx = bit(leaf1.edx, 23),
        .sse = bit(leaf1.edx, 25),
        .sse2 = bit(leaf1.edx, 26),
        .sse3 = bit(leaf1.ecx, 0),
        .ssse3 = bit(leaf1.ecx, 9),
        .sse41 = bit(leaf1.ecx, 19),
        .sse42 = bit(leaf1.ecx, 20),
        .movbe = bit(leaf1.ecx, 22),
        .avx = bit(leaf1.ecx, 28),
        .avx2 = bit(leaf7.ebx, 5),
        .aes = bit(leaf1.ecx, 25),
        .pclmulqdq = bit(leaf1.ecx, 1),
        .prefetchw = bit(extended_leaf(1).ecx, 8),
    };
}

}  // namespace

// Under a hypervisor each cpuid instruction leaves the guest, and the answers never change: they are asked once.
CpuInfo read_cpu_info() {
    static const CpuInfo info = query_cpu_info();
    return info;
}

bool halves_256_bit_vectors(const CpuInfo& cpu) {
    if (!cpu.amd_design || cpu.family != 15) return false;
    // The extended family is added only to a base family of 15, which the test above ensures: 15 +
    // 8 is 0x17. There, extended model 3 makes the model at least 0x30 and the answer false.
    const int family = cpu.family + cpu.extended_family;
    const int model = cpu.extended_model * 16 + cpu.model;
    return family == 0x15 || family == 0x16 || (family == 0x17 && model < 0x30) || family == 0x18;
}

// Known models come first, then feature levels from newest to oldest, so the first match is the
// highest. `kAes` is never returned.
CpuClass classify_cpu_model(const CpuInfo& cpu) {
    if (cpu.genuine_intel && cpu.family == 6) {
        if (const auto by_model = classify_family6(cpu)) return *by_model;
    }
    // Decided by family, before the feature tests, whatever flags are set.
    if (cpu.genuine_intel && cpu.family == 15 && cpu.extended_family == 0) return CpuClass::kSse3;
    if (cpu.avx) return CpuClass::kAvx;
    if (cpu.sse42) return CpuClass::kSse42;
    if (cpu.sse41) return CpuClass::kSse41;
    if (cpu.ssse3) return CpuClass::kSsse3;
    if (cpu.sse3) return CpuClass::kSse3;
    if (cpu.sse2) return CpuClass::kSse2;
    if (cpu.sse) return CpuClass::kSse;
    return cpu.long_mode ? CpuClass::kLongMode : CpuClass::kUnknown;
}

int query_cores_per_package() {
    const CpuInfo cpu = read_cpu_info();
    if (cpu.genuine_intel) {
        // From model 26 on, leaf 4 counts both threads of a core.
        const bool counts_threads = cpu.sse42 || cpu.extended_model * 16 + cpu.model == 26;
        // Two threads per core halve the count, 16 to 8. The lower limit matters when 1 is shifted
        // to 0.
        return std::max(1, cpu.cores_per_package >> (counts_threads && cpu.htt));
    }
    // The low byte is one less than the count, so a missing extended leaf gives 1.
    return cpuid_query(0).ecx == signature_AMD_ecx ? field(extended_leaf(8).ecx, 0, 8) + 1 : 1;
}

// Detection runs on the first call only. `bytes` is written on failure too, with 0.
PrimitiveStatus query_data_cache_size(int& bytes) {
    static const auto answer = detect_cache_size();
    bytes = answer.second;
    return answer.first;
}

std::optional<int> cache_size_from_descriptors(const CpuidRegisters& leaf2) {
    // The low byte of EAX is no descriptor: it says how often the leaf must be asked.
    if (field(leaf2.eax, 0, 8) != 1) return std::nullopt;
    // Descriptors may stand in any register and order, so they are collected first and then looked
    // up from the largest size down.
    std::bitset<256> reported;
    for (const uint32_t word : {leaf2.eax & ~0xFFu, leaf2.ebx, leaf2.ecx, leaf2.edx}) {
        // A set top bit marks a register without valid descriptors.
        if (bit(word, 31)) continue;
        for (int shift = 0; shift < 32; shift += 8) reported.set(field(word, shift, 8));
    }
    // Zero must be skipped: the cleared low byte of EAX can mark it as reported, and the free
    // slots of the first row would then match.
    for (const CacheDescriptors& row : cache_descriptor_table)
        for (const uint8_t descriptor : row.descriptors)
            if (descriptor != 0 && reported[descriptor]) return row.kibibytes * 1024;
    return std::nullopt;
}

uint64_t read_cpu_clocks() {
    return __rdtsc();
}

// Blocks the caller for at least 20 ms. Clocks per microsecond are MHz: 60,000,000 clocks in
// 20,000 microseconds give 3000. This is the rate of the time stamp counter, which may differ from
// the core's current speed.
int estimate_cpu_mhz() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const uint64_t start_clocks = read_cpu_clocks();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto clocks = static_cast<double>(read_cpu_clocks() - start_clocks);
    // Divides by the time measured, as the sleep may last longer than asked.
    return static_cast<int>(clocks / std::chrono::duration<double, std::micro>(Clock::now() - start).count());
}

}  // namespace kvx
