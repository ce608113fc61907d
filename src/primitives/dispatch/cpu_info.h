// What the cpuid instruction tells about the processor: model, cores, caches and clock.
#pragma once

#include <cstdint>
#include <optional>

#include "primitives/dispatch/cpu_features.h"

namespace kvx {

struct CpuidRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

struct CpuInfo {
    bool genuine_intel = false;
    bool amd_design = false;  ///< AuthenticAMD, or HygonGenuine.
    int family = 0, extended_family = 0;
    int model = 0, extended_model = 0;
    int stepping = 0;
    int cores_per_package = 1;
    bool tsc = false, htt = false, long_mode = false, osxsave = false;
    bool mmx = false, sse = false, sse2 = false, sse3 = false, ssse3 = false, sse41 = false, sse42 = false;
    bool movbe = false, avx = false, avx2 = false, aes = false, pclmulqdq = false;
    bool prefetchw = false;
};

CpuidRegisters cpuid_query(uint32_t leaf, uint32_t sub_leaf = 0);
uint32_t cpuid_max_leaf();
bool is_genuine_intel();
bool os_saves_avx_state();
int cpu_cores_from_leaf4();
CpuInfo read_cpu_info();

CpuClass classify_cpu_model(const CpuInfo& cpu = read_cpu_info());
/// Whether the processor's vector units are 128 bits wide, so that it splits a 256-bit operation in two: AMD families
/// 15h and 16h, 17h before Zen 2 (model 30h), and the Hygon 18h of the first Zen.
bool halves_256_bit_vectors(const CpuInfo& cpu = read_cpu_info());
int query_cores_per_package();

/// The largest data or unified cache in bytes; 0 with the warning `kNotReported` or `kUnknownCacheSize`.
PrimitiveStatus query_data_cache_size(int& bytes);
/// The largest cache that the descriptor bytes of cpuid leaf 2 name.
std::optional<int> cache_size_from_descriptors(const CpuidRegisters& leaf2);

uint64_t read_cpu_clocks();
/// The rate of the time-stamp counter. Blocks for a few milliseconds.
int estimate_cpu_mhz();

}  // namespace kvx
