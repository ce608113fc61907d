// A discrete Fourier transform of 8N points, in three calls and with no bit-reversal pass of its own. Seen as N rows of
// eight values, the sequence x has eight columns x[8r + e]; two calls transform columns 0 to 3 and 4 to 7, and one
// radix-8 pass combines the eight column transforms (decimation in time):
//
//     X[mN + j] = sum over k of e^(-2 pi i k m / 8) w^k(j) F_k[j],    w(j) = e^(-2 pi i j / 8N),
//
// F_k being the N-point transform of column k. The inverse routines use e^(+2 pi i ...) throughout. Nothing scales.
//
// Column transforms are written in the quad-split layout: element k lies in block k / 4 of 8 floats, which holds the
// real parts of elements 4(k / 4) to 4(k / 4) + 3, then their imaginary parts. Transform lengths are N = 2^m with
// 6 <= m <= 17. The routines check nothing: their callers build the tables and guarantee the sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "primitives/memory/aligned_memory.h"
#include "primitives/signal/bit_reversal.h"

namespace kvx {

inline constexpr int kMinColumnFftOrder = 6;
inline constexpr int kMaxColumnFftOrder = 17;

/// sin(2 pi k / N) for k = 0 ... N/4, N = 2^order, with entry N/4 exactly 1. Tables of different orders agree bit for
/// bit where their points coincide.
std::vector<float> fft_build_sine_table(int order);

/// The twiddle records of the radix passes of a 2^order-point transform after its first radix-4 stage, in the order
/// of the passes: radix 4 while the count of index bits still to combine is no multiple of 3, radix 8 from then on.
/// The pass that combines r transforms of length b holds b/4 records; record g holds, for q = 1 ... r - 1, the four
/// values cos(2 pi q k / rb), then the four values -sin(2 pi q k / rb), k = 4g ... 4g + 3. 2N - 8 floats in all.
///
/// The table of order m + 3 starts with the table of order m, followed by the records that the combining passes
/// read for a row length of 2^m.
AlignedVector<float> fft_build_radix_pass_twiddles(int order);

/// The 4-point transforms of column e's elements r, r + N/4, r + N/2, r + 3N/4 (r the bit-reversed block numbers of
/// `column_table`, from fft_build_bitrev_table), then the radix passes: section e of `dst` (N complex values,
/// quad-split) is the N-point transform of column e, e < 4. `src` holds 8N interleaved complex values; `dst` may be
/// `src`, in which case the passes run in `work` (N complex values per section, 4N in all) and columns 4 to 7 of the
/// first N/2 rows are lost. `work` is not used otherwise.
void fft_four_columns_forward_complex(const float* src, float* dst, size_t n, const float* twiddles,
                                      const int32_t* column_table, float* work);
void fft_four_columns_inverse_complex(const float* src, float* dst, size_t n, const float* twiddles,
                                      const int32_t* column_table, float* work);

/// The same, with the columns read from planes of real and imaginary parts (N rows of 8 floats). `out` receives the
/// four sections and must be separate from the planes.
void fft_four_columns_forward_split(const float* re, const float* im, float* out, size_t n, const float* twiddles,
                                    const int32_t* column_table);
void fft_four_columns_inverse_split(const float* re, const float* im, float* out, size_t n, const float* twiddles,
                                    const int32_t* column_table);

/// The last pass of an 8a-point transform: eight quad-split rows of `row_length` values, row k at src + 2ak floats,
/// are combined for the columns j < count (a multiple of 4, at most a). Output row m holds X[ma + j] as interleaved
/// pairs at dst + 2(ma + j); `dst` may be `src`. `twiddles` holds count/4 records of seven (4 cos, 4 -sin) vectors,
/// w^k(j) = e^(-2 pi i k j / 8a) for k = 1 ... 7, as in the radix-pass table of order log2(a) + 3.
void fft_radix8_combine_forward_complex(const float* src, float* dst, size_t row_length, int64_t count,
                                        const float* twiddles);
void fft_radix8_combine_inverse_complex(const float* src, float* dst, size_t row_length, int64_t count,
                                        const float* twiddles);

/// The same, into planes: X[ma + j] goes to dst_re[ma + j] and dst_im[ma + j], which overlap nothing else.
void fft_radix8_combine_forward_split(const float* src, float* dst_re, float* dst_im, size_t row_length, int count,
                                      const float* twiddles);
void fft_radix8_combine_inverse_split(const float* src, float* dst_re, float* dst_im, size_t row_length, int count,
                                      const float* twiddles);

}  // namespace kvx
