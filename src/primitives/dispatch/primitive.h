// Declares primitives: routines that exist once for each processor variant, behind one entry that picks the variant.
#pragma once

#include <array>
#include <type_traits>

#include "primitives/dispatch/primitive_status.h"

namespace kvx {

/// Instruction sets, each a superset of the one before. All variants of a primitive give the same bytes.
enum class Variant : unsigned { kGeneric, kSse3, kSsse3, kSse41, kAvx };
inline constexpr unsigned kVariantCount = 5;

/// The variant that every entry calls. `primitives_init` writes it once, before any codec runs.
inline Variant cpu_variant_index = Variant::kGeneric;

/// True when the AVX variant may also run the AVX2 forms of its hottest kernels, which give the same bytes.
inline bool cpu_variant_avx2 = false;

/// True where the processor runs each 256-bit integer operation as two 128-bit halves. There an AVX2 form that only
/// lays two rows of a 128-bit form side by side takes longer than that form, and the 128-bit form stays.
inline bool cpu_variant_avx2_halved = false;

/// True where the processor has PREFETCHW, which asks for a cache line with the right to write it. It doesn't depend on
/// the variant: an older variant may run where it is.
inline bool cpu_prefetches_for_writing = false;

/// True when the AVX variant runs those AVX2 forms that lay two rows of a 128-bit form side by side: where AVX2 is
/// there and the processor doesn't halve its 256-bit operations.
inline bool cpu_variant_avx2_side_by_side() {
    return cpu_variant_avx2 && !cpu_variant_avx2_halved;
}

template <typename Signature>
struct Primitive;

template <typename Result, typename... Args>
struct Primitive<Result(Args...)> {
    using Function = Result (*)(Args...);

    Result operator()(Args... args) const { return selected()(static_cast<Args>(args)...); }

    /// The running processor's implementation, for a caller that keeps it in a table of its own.
    Function selected() const { return variant(cpu_variant_index); }
    Function variant(Variant which) const { return primitive_variant_row[static_cast<unsigned>(which)]; }

    std::array<Function, kVariantCount> primitive_variant_row;
};

}  // namespace kvx

/// Declares the five variants of `name`, whose signature follows, and the entry `name` that callers use.
// clang-format off
#define KVX_PRIMITIVE(name, ...)                                  \
    namespace generic { std::type_identity_t<__VA_ARGS__> name; } \
    namespace sse3 { std::type_identity_t<__VA_ARGS__> name; }    \
    namespace ssse3 { std::type_identity_t<__VA_ARGS__> name; }   \
    namespace sse41 { std::type_identity_t<__VA_ARGS__> name; }   \
    namespace avx { std::type_identity_t<__VA_ARGS__> name; }     \
    inline constexpr ::kvx::Primitive<__VA_ARGS__> name {         \
        {generic::name, sse3::name, ssse3::name, sse41::name, avx::name}}
// clang-format on
