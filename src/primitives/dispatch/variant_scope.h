// For the sources that the build compiles once per processor variant, and for their *_x86.h siblings.
//
// Code between KVX_VARIANT_BEGIN and KVX_VARIANT_END lies in the variant's namespace and may use its instructions.
// Includes stay outside: the linker keeps one copy of a shared inline function, and that copy must run everywhere.
#pragma once

#include <immintrin.h>

#include "primitives/dispatch/primitive.h"

#if !defined(KVX_VARIANT)
#error "List this file under VARIANT_SOURCES"
#elif KVX_VARIANT == 0
#define KVX_VARIANT_NAMESPACE generic
#define KVX_VARIANT_TARGET "sse2"
#elif KVX_VARIANT == 1
#define KVX_VARIANT_NAMESPACE sse3
#define KVX_VARIANT_TARGET "sse3"
#elif KVX_VARIANT == 2
#define KVX_VARIANT_NAMESPACE ssse3
#define KVX_VARIANT_TARGET "ssse3"
#elif KVX_VARIANT == 3
#define KVX_VARIANT_NAMESPACE sse41
#define KVX_VARIANT_TARGET "sse4.1"
#else
#define KVX_VARIANT_NAMESPACE avx
#define KVX_VARIANT_TARGET "avx"
#endif

// clang-format off
#define KVX_PRAGMA(...) _Pragma(#__VA_ARGS__)
#if defined(__clang__)
#define KVX_TARGET_PUSH(isa) KVX_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define KVX_TARGET_POP KVX_PRAGMA(clang attribute pop)
#else
#define KVX_TARGET_PUSH(isa) KVX_PRAGMA(GCC push_options) KVX_PRAGMA(GCC target(isa))
#define KVX_TARGET_POP KVX_PRAGMA(GCC pop_options)
#endif

#define KVX_VARIANT_BEGIN KVX_TARGET_PUSH(KVX_VARIANT_TARGET) namespace KVX_VARIANT_NAMESPACE {
#define KVX_VARIANT_END } KVX_TARGET_POP

// The AVX variant also holds AVX2 forms, which run only where `cpu_variant_avx2` is set. Their code lies between
// KVX_AVX2_BEGIN and KVX_AVX2_END, outside the variant's own region, within `#if KVX_HAS_AVX2_FORMS`.
#define KVX_HAS_AVX2_FORMS (KVX_VARIANT == 4)
#define KVX_AVX2_BEGIN KVX_TARGET_PUSH("avx2") namespace KVX_VARIANT_NAMESPACE {
#define KVX_AVX2_END } KVX_TARGET_POP
// clang-format on

namespace kvx {

/// The variant being compiled, for `if constexpr`.
[[maybe_unused]] constexpr Variant kVariant = static_cast<Variant>(KVX_VARIANT);

}  // namespace kvx
