/*
 * Steps over whole blocks in which no pair of zeros begins, and leaves finding the pair's exact
 * place to the caller. The work goes to a 32-byte AVX2 loop where that is compiled in and the
 * processor flag is set, else to the 16-byte test. Both loops move by the same step and stop on
 * the same bounds.
 */
#include "primitives/bitstream/zero_pairs.h"

#include "primitives/dispatch/variant_scope.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx {
KVX_AVX2_BEGIN
namespace avx2 {

/// `has_zero_pair<8>` in 32-byte halves of the work.
[[gnu::always_inline]] inline bool has_zero_pair_in_block(const uint8_t* block) {
    const auto larger_of_neighbours = [](const uint8_t* at) {
        return _mm256_max_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(at)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(at + 1)));
    };
    // The smallest of all the larger neighbours is zero just where some pair is, so four loads of
    // pairs end in a single comparison.
    __m256i least = larger_of_neighbours(block);
    for (size_t part = 32; part < kZeroPairBlock; part += 32)
        least = _mm256_min_epu8(least, larger_of_neighbours(block + part));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())) != 0;
}

// The test reads one byte beyond the block. The second spare byte keeps the third byte of a pair
// that begins at the block's end within `size`.
inline size_t pass_blocks(const uint8_t* bytes, size_t size, size_t from) {
    while (from + kZeroPairBlock + 2 <= size && !has_zero_pair_in_block(bytes + from)) from += kZeroPairBlock;
    return from;
}

}  // namespace avx2
KVX_AVX2_END
}  // namespace kvx
#endif

namespace kvx {
KVX_VARIANT_BEGIN

size_t pass_blocks_without_zero_pairs_u8(const uint8_t* bytes, size_t size, size_t from) {
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2) return avx2::pass_blocks(bytes, size, from);
#endif
    while (from + kZeroPairBlock + 2 <= size && !has_zero_pair<kZeroPairBlock / 16>(bytes + from))
        from += kZeroPairBlock;
    return from;
}

KVX_VARIANT_END
}  // namespace kvx
