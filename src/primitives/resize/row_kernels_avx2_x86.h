// AVX2 forms of the float filters' passes for 8-bit samples. One 256-bit byte shuffle gathers the taps of eight
// samples, which the 128-bit form puts together from two; the vertical pass packs 32 samples at once where the
// 128-bit form packs 16. The float arithmetic is the same, and so are the bytes.
#pragma once

#include <algorithm>

#include "primitives/dispatch/avx2_words.h"
#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/resize/byte_gather.h"
#include "primitives/resize/repeating_groups.h"
#include "primitives/resize/row_arithmetic.h"
#include "primitives/resize/whole_taps.h"
#include "primitives/signal/lanes_x86.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx::resize {
KVX_AVX2_BEGIN
namespace avx2 {

using kvx::KVX_VARIANT_NAMESPACE::avx2::load_pair;

/// The taps of the next eight samples, four bytes to a 32-bit lane. The plan's windows and shuffles are those
/// of one block and then the next, `windows` of each.
template <int Windows>
__m256i gather_eight(const int* start, const ByteGather::Shuffle* shuffle, int windows, const uint8_t* row) {
    if constexpr (Windows == 1) {
        return _mm256_shuffle_epi8(load_pair(row + start[0], row + start[1]),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle)));
    } else {
        __m256i taps = _mm256_setzero_si256();
        for (int w = 0; w < windows; ++w)
            taps |= _mm256_shuffle_epi8(load_pair(row + start[w], row + start[windows + w]),
                                        load_pair(shuffle + w, shuffle + windows + w));
        return taps;
    }
}

/// Moves byte 4 * i + `tap` of each 128-bit half to the low end of 32-bit lane i, and clears the rest.
inline __m256i tap_to_lanes(int tap) {
    alignas(16) uint8_t bytes[ByteGather::kBlock];
    for (int i = 0; i < ByteGather::kBlock; ++i) bytes[i] = i % 4 == 0 ? i + tap : ByteGather::kNotInWindow;
    return _mm256_broadcastsi128_si256(load16(bytes));
}

/// The four products of a group's taps and weights, summed as `FloatFilter::filter_row` sums them.
template <typename Floats, typename Term>
Floats sum_of_terms(Term term) {
    const Floats even = term(0) + term(2);
    const Floats odd = term(1) + term(3);
    return even + odd;
}

/// The paired samples of `repeating` (see `RepeatingGroups`), 16 at a time: the even ones of two groups and then their
/// odd ones, each summed as `sum_of_terms` sums them.
template <int OddShift>
void filter_paired_samples(const RepeatingGroups& repeating, const int* start, const uint8_t* row, float* out) {
    using kvx::KVX_VARIANT_NAMESPACE::load_lanes;
    using kvx::KVX_VARIANT_NAMESPACE::store_lanes;
    using Floats = kvx::KVX_VARIANT_NAMESPACE::Lanes<8>;
    using Ints = int32_t __attribute__((vector_size(sizeof(Floats))));
    constexpr int kTaps = RepeatingGroups::kTaps;
    constexpr int kVectors = kTaps + OddShift;
    __m256i shuffles[kVectors];
    for (int t = 0; t < kVectors; ++t) shuffles[t] = _mm256_broadcastsi128_si256(load16(&repeating.paired_shuffles[t]));
    Floats weights[2 * kTaps];
    for (int t = 0; t < 2 * kTaps; ++t) {
        const __m128 half = _mm_loadu_ps(repeating.paired_weights[t].data());
        weights[t] = Floats(_mm256_set_m128(half, half));
    }
    const size_t end = repeating.paired_end;  // A copy, which the stores can't be taken to change.
#pragma GCC unroll 2
    for (size_t i = repeating.paired_first; i < end; i += 16) {
        const size_t group = i / RepeatingGroups::kSamples;
        const __m256i windows = load_pair(row + start[2 * group], row + start[2 * group + 2]);
        Floats taps[kVectors];
        for (int t = 0; t < kVectors; ++t)
            taps[t] = __builtin_convertvector(Ints(_mm256_shuffle_epi8(windows, shuffles[t])), Floats);
        store_lanes(out + i, sum_of_terms<Floats>([&](int t) { return taps[t] * weights[t]; }));
        store_lanes(out + i + 8, sum_of_terms<Floats>([&](int t) { return taps[t + OddShift] * weights[kTaps + t]; }));
    }
}

/// `gather_and_filter_row` of the 128-bit form, eight samples at a time. Each tap gets lanes of its own by a shuffle,
/// where the 128-bit form masks them in place and scales the odd taps back. The groups of `repeating` take their
/// shuffles and weights from registers, and each tap's shuffle picks it straight from the windows; those that it pairs
/// are laid out as it says.
template <int Windows>
void gather_and_filter_row(const ByteGather& plan, const RepeatingGroups& repeating, const uint8_t* row,
                           const float* weights, size_t count, float* out) {
    using kvx::KVX_VARIANT_NAMESPACE::load_lanes;
    using kvx::KVX_VARIANT_NAMESPACE::store_lanes;
    using Floats = kvx::KVX_VARIANT_NAMESPACE::Lanes<8>;
    using Ints = int32_t __attribute__((vector_size(sizeof(Floats))));
    const int windows = Windows ? Windows : plan.windows_per_block;
    const int* start = plan.window_starts.data();
    const ByteGather::Shuffle* shuffle = plan.shuffles.data();
    const __m256i spread[4] = {tap_to_lanes(0), tap_to_lanes(1), tap_to_lanes(2), tap_to_lanes(3)};
    const auto filter_groups = [&](size_t first, size_t end) {
#pragma GCC unroll 2
        for (size_t i = 8 * first; i < 8 * end; i += 8) {
            const __m256i taps =
                gather_eight<Windows>(start + 2 * windows * (i / 8), shuffle + 2 * windows * (i / 8), windows, row);
            store_lanes(out + i, sum_of_terms<Floats>([&](int t) {
                            const Floats samples =
                                __builtin_convertvector(Ints(_mm256_shuffle_epi8(taps, spread[t])), Floats);
                            return samples * load_lanes<8>(weights + t * count + i);
                        }));
        }
    };
    if constexpr (Windows == 1) {
        if (repeating.first < repeating.end) {
            filter_groups(0, repeating.first);
            __m256i tap_shuffles[4];
            Floats tap_weights[4];
            for (int t = 0; t < 4; ++t) {
                tap_shuffles[t] = load_pair(&repeating.tap_shuffles[t][0], &repeating.tap_shuffles[t][1]);
                tap_weights[t] = load_lanes<8>(repeating.weights[t].data());
            }
            const bool in_one_window = repeating.in_one_window;  // A copy, which the stores can't be taken to change.
            const auto filter_repeating_groups = [&](size_t first, size_t end) {
#pragma GCC unroll 2
                for (size_t group = first; group < end; ++group) {
                    const __m256i windows_of_group =
                        in_one_window ? _mm256_broadcastsi128_si256(load16(row + start[2 * group]))
                                      : load_pair(row + start[2 * group], row + start[2 * group + 1]);
                    store_lanes(out + 8 * group, sum_of_terms<Floats>([&](int t) {
                                    const __m256i lanes = _mm256_shuffle_epi8(windows_of_group, tap_shuffles[t]);
                                    return __builtin_convertvector(Ints(lanes), Floats) * tap_weights[t];
                                }));
                }
            };
            if (repeating.paired_first < repeating.paired_end) {
                filter_repeating_groups(repeating.first, repeating.paired_first / 8);
                if (repeating.odd_shift == 1) filter_paired_samples<1>(repeating, start, row, out);
                if (repeating.odd_shift == 2) filter_paired_samples<2>(repeating, start, row, out);
                filter_repeating_groups(repeating.paired_end / 8, repeating.end);
            } else {
                filter_repeating_groups(repeating.first, repeating.end);
            }
            return filter_groups(repeating.end, count / 8);
        }
    }
    filter_groups(0, count / 8);
}

inline void gather_and_filter_row_4(const ByteGather& plan, const RepeatingGroups& repeating, const uint8_t* row,
                                    const float* weights, size_t count, float* out) {
    if (plan.windows_per_block == 1) return gather_and_filter_row<1>(plan, repeating, row, weights, count, out);
    if (plan.windows_per_block == 2) return gather_and_filter_row<2>(plan, repeating, row, weights, count, out);
    gather_and_filter_row<0>(plan, repeating, row, weights, count, out);
}

/// The integer sums of `plan_whole_taps`, less its bias, in 16 bits: a byte multiply sums each pair of taps, and a
/// multiply of 16-bit pairs by 1 the two pairs.
template <int Windows>
void gather_and_sum_whole_taps(const ByteGather& plan, const RepeatingGroups& repeating, const uint8_t* row,
                               const WholeTaps& whole, size_t count, int16_t* out) {
    const int windows = Windows ? Windows : plan.windows_per_block;
    const int* start = plan.window_starts.data();
    const ByteGather::Shuffle* shuffle = plan.shuffles.data();
    const int8_t* whole_weights = whole.weights.data();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i less_bias = _mm256_set1_epi32(-whole.bias);
    const auto weights_of = [&](size_t group) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(whole_weights + 32 * group));
    };
    const auto sums_of = [&](__m256i taps, __m256i weights) {
        return _mm256_add_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(taps, weights), ones), less_bias);
    };
    // Two groups' sums go out as one vector of words, a group on its own as half of one.
    const auto store_one = [&](size_t group, __m256i sums) {
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(sums, sums), _MM_SHUFFLE(3, 1, 2, 0));
        store16(out + 8 * group, _mm256_castsi256_si128(words));
    };
    const auto store_two = [&](size_t group, __m256i first, __m256i second) {
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * group), words);
    };
    const auto sum_run = [&](size_t first, size_t end, auto sums_at) {
        size_t group = first;
        if (group < end && group % 2) store_one(group, sums_at(group)), ++group;
        for (; group + 1 < end; group += 2) store_two(group, sums_at(group), sums_at(group + 1));
        if (group < end) store_one(group, sums_at(group));
    };
    const auto gathered_sums = [&](size_t group) {
        return sums_of(gather_eight<Windows>(start + 2 * windows * group, shuffle + 2 * windows * group, windows, row),
                       weights_of(group));
    };
    if constexpr (Windows == 1) {
        if (repeating.first < repeating.end) {
            // Copies, which the stores of the sums can't be taken to change.
            const size_t first = repeating.first, end = repeating.end;
            const __m256i group_shuffle = load_pair(&repeating.shuffles[0], &repeating.shuffles[1]);
            const __m256i group_weights = weights_of(first);
            sum_run(0, first, gathered_sums);
            if (repeating.in_one_window) {
                sum_run(first, end, [&](size_t group) {
                    const __m256i window = _mm256_broadcastsi128_si256(load16(row + start[2 * group]));
                    return sums_of(_mm256_shuffle_epi8(window, group_shuffle), group_weights);
                });
            } else {
                sum_run(first, end, [&](size_t group) {
                    const __m256i windows = load_pair(row + start[2 * group], row + start[2 * group + 1]);
                    return sums_of(_mm256_shuffle_epi8(windows, group_shuffle), group_weights);
                });
            }
            return sum_run(end, count / 8, gathered_sums);
        }
    }
    sum_run(0, count / 8, gathered_sums);
}

inline void gather_and_sum_whole_taps_4(const ByteGather& plan, const RepeatingGroups& repeating, const uint8_t* row,
                                        const WholeTaps& whole, size_t count, int16_t* out) {
    if (plan.windows_per_block == 1) return gather_and_sum_whole_taps<1>(plan, repeating, row, whole, count, out);
    if (plan.windows_per_block == 2) return gather_and_sum_whole_taps<2>(plan, repeating, row, whole, count, out);
    gather_and_sum_whole_taps<0>(plan, repeating, row, whole, count, out);
}

/// The vertical pass of `plan_whole_taps` over rows of `gather_and_sum_whole_taps`, 32 samples at a time: 16-bit
/// multiplies sum two rows each, and the sums, with the rows' bias and a half back in, are shifted down to bytes.
inline void combine_whole_rows(const int16_t* const* rows, const int16_t* weights, int bias, size_t count,
                               uint8_t* out) {
    constexpr int kTaps = 4;
    constexpr int kShift = 14;  // 128 squared
    const int offset = bias * (weights[0] + weights[1] + weights[2] + weights[3]) + (1 << (kShift - 1));
    if (count < 32) {
        for (size_t i = 0; i < count; ++i) {
            int sum = offset;
            for (int t = 0; t < kTaps; ++t) sum += weights[t] * rows[t][i];
            out[i] = static_cast<uint8_t>(std::clamp(sum >> kShift, 0, 255));
        }
        return;
    }
    const int16_t* row[kTaps];  // Copies, which the stores of bytes can't be taken to change.
    std::copy_n(rows, kTaps, row);
    const auto pair_of = [&](int t) {
        return _mm256_set1_epi32(static_cast<uint16_t>(weights[t]) | static_cast<uint32_t>(weights[t + 1]) << 16);
    };
    const __m256i first_pair = pair_of(0), second_pair = pair_of(2), offsets = _mm256_set1_epi32(offset);
    const auto load = [&](int t, size_t i) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[t] + i)); };
    // The unpacks and the pack work within 128-bit halves, and the pack puts the samples back in order.
    const auto words_at = [&](size_t i) {
        const __m256i r0 = load(0, i), r1 = load(1, i), r2 = load(2, i), r3 = load(3, i);
        const auto sum = [&](__m256i first, __m256i second) {
            const __m256i total =
                _mm256_add_epi32(_mm256_madd_epi16(first, first_pair), _mm256_madd_epi16(second, second_pair));
            return _mm256_srai_epi32(_mm256_add_epi32(total, offsets), kShift);
        };
        return _mm256_packs_epi32(sum(_mm256_unpacklo_epi16(r0, r1), _mm256_unpacklo_epi16(r2, r3)),
                                  sum(_mm256_unpackhi_epi16(r0, r1), _mm256_unpackhi_epi16(r2, r3)));
    };
    for (size_t next = 0; next < count; next += 32) {
        const size_t i = std::min(next, count - 32);  // The last vector overlaps the one before.
        const __m256i bytes = _mm256_packus_epi16(words_at(i), words_at(i + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

/// `FloatFilter::combine_rows`, 32 samples at a time, of rows that `gather_and_filter_row` made: those samples that
/// `repeating` pairs lie as even and odd ones, and are put back in order.
template <int Taps>
void combine_float_rows(const RepeatingGroups& repeating, const float* const* rows, const float* weights, size_t count,
                        uint8_t* out) {
    using Floats = kvx::KVX_VARIANT_NAMESPACE::Lanes<8>;
    using Ints = int32_t __attribute__((vector_size(sizeof(Floats))));
    using kvx::KVX_VARIANT_NAMESPACE::load_lanes;
    if (count < 32) return FloatFilter<uint8_t, Taps>::combine_rows(rows, weights, count, out);
    // Copies, which the stores of bytes can't be taken to change.
    const size_t paired_first = repeating.paired_first, paired_end = repeating.paired_end;
    const float* row[Taps];
    Floats weight[Taps];
    for (int t = 0; t < Taps; ++t) {
        row[t] = rows[t];
        weight[t] = weights[t] - Floats{};
    }
    const auto rounded = [&](size_t i) {
        Floats sum = load_lanes<8>(row[0] + i) * weight[0];
        for (int t = 1; t < Taps; ++t) sum += load_lanes<8>(row[t] + i) * weight[t];
        return __m256i(__builtin_convertvector(sum + 0.5f, Ints));
    };
    // The packs work within 128-bit halves, which leaves the four-sample groups in the order 0 2 4 6 1 3 5 7.
    const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Of paired samples, the halves hold samples 0 2 4 6 1 3 5 7 16 18 20 22 17 19 21 23 and the same 8 on: a byte
    // shuffle orders each half, and then its second quarter swaps with the third.
    const __m256i pairs_in_order =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    const auto packed = [&](size_t i) {
        const __m256i words_low = _mm256_packs_epi32(rounded(i), rounded(i + 8));
        const __m256i words_high = _mm256_packs_epi32(rounded(i + 16), rounded(i + 24));
        return _mm256_packus_epi16(words_low, words_high);
    };
    for (size_t next = 0; next < count; next += 32) {
        const size_t i = std::min(next, count - 32);  // The last vector overlaps the one before.
        const __m256i bytes =
            i >= paired_first && i < paired_end
                ? _mm256_permute4x64_epi64(_mm256_shuffle_epi8(packed(i), pairs_in_order), _MM_SHUFFLE(3, 1, 2, 0))
                : _mm256_permutevar8x32_epi32(packed(i), in_order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
}

}  // namespace avx2
KVX_AVX2_END
}  // namespace kvx::resize
#endif
