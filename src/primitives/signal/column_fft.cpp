#include "primitives/signal/column_fft.h"

#include <cmath>
#include <cstring>

namespace kvx {
namespace {

enum class Direction { kForward, kInverse };

struct Value {
    float re, im;
};

Value operator+(Value a, Value b) {
    return {a.re + b.re, a.im + b.im};
}

Value operator-(Value a, Value b) {
    return {a.re - b.re, a.im - b.im};
}

/// -i z forward, +i z inverse: an exchange of parts and one change of sign.
template <Direction D>
Value turn(Value z) {
    if constexpr (D == Direction::kForward) return {z.im, -z.re};
    return {-z.im, z.re};
}

/// z w forward, z conj(w) inverse, the products rounded before they are added.
template <Direction D>
Value twiddle(Value z, Value w) {
    if constexpr (D == Direction::kForward) return {z.re * w.re - z.im * w.im, z.re * w.im + z.im * w.re};
    return {z.re * w.re + z.im * w.im, z.im * w.re - z.re * w.im};
}

/// One unit in the last place above the float nearest to 1/sqrt(2) (0x3F3504F4): the 45-degree rotations use it.
constexpr float kHalfRoot = 0.70710683f;

/// z c (1 - i) and z c (1 + i): one multiplication for each part.
Value rotate_down(Value z, float c) {
    const float u = c * z.re;
    const float v = c * z.im;
    return {u + v, v - u};
}

Value rotate_up(Value z, float c) {
    const float u = c * z.re;
    const float v = c * z.im;
    return {u - v, v + u};
}

/// y[r] belongs to index class r; x[m] = sum of y[r] e^(-+2 pi i r m / 4).
template <Direction D>
void butterfly4(const Value* y, Value* x) {
    const Value a02 = y[0] + y[2], d02 = y[0] - y[2];
    const Value a13 = y[1] + y[3], d13 = y[1] - y[3];
    x[0] = a02 + a13;
    x[2] = a02 - a13;
    x[1] = d02 + turn<D>(d13);
    x[3] = d02 - turn<D>(d13);
}

/// y[r] belongs to index class r; x[m] = sum of y[r] e^(-+2 pi i r m / 8).
template <Direction D>
void butterfly8(const Value* y, Value* x) {
    const Value a04 = y[0] + y[4], d04 = y[0] - y[4];
    const Value a26 = y[2] + y[6], d26 = y[2] - y[6];
    const Value a15 = y[1] + y[5], d15 = y[1] - y[5];
    const Value a37 = y[3] + y[7], d37 = y[3] - y[7];
    const Value e = a04 + a26, f = a04 - a26, g = a15 + a37, h = a15 - a37;
    x[0] = e + g;
    x[4] = e - g;
    x[2] = f + turn<D>(h);
    x[6] = f - turn<D>(h);

    const Value p = d04 + turn<D>(d26), q = d04 - turn<D>(d26);
    // d15 turned by -+pi/4 plus d37 by -+3pi/4, and d15 by -+3pi/4 plus d37 by -+pi/4.
    const Value r1 = D == Direction::kForward ? rotate_down(d15 + turn<D>(d37), kHalfRoot)
                                              : rotate_up(d15 + turn<D>(d37), kHalfRoot);
    const Value r3 = D == Direction::kForward ? rotate_up(d15 - turn<D>(d37), -kHalfRoot)
                                              : rotate_down(d15 - turn<D>(d37), -kHalfRoot);
    x[1] = p + r1;
    x[5] = p - r1;
    x[3] = q + r3;
    x[7] = q - r3;
}

/// Element k of a quad-split array.
struct QuadSplit {
    float* data;

    static size_t offset(size_t k) { return 2 * (k & ~size_t{3}) + (k & 3); }

    static Value read(const float* data, size_t k) { return {data[offset(k)], data[offset(k) + 4]}; }

    Value get(size_t k) const { return read(data, k); }

    void set(size_t k, Value value) const {
        data[offset(k)] = value.re;
        data[offset(k) + 4] = value.im;
    }
};

/// Factor q (1 <= q < radix) of element k from the records of one pass, laid out as in the table builder.
Value record_factor(const float* records, int radix, size_t k, int q) {
    const float* vector = records + (k / 4) * 8 * (radix - 1) + 8 * (q - 1) + k % 4;
    return {vector[0], vector[4]};
}

/// The three low bits of r in reverse order.
constexpr int reversed3(int r) {
    return (r & 1) << 2 | (r & 2) | (r & 4) >> 2;
}

/// Combines each run of `radix` consecutive transforms of length b in `section` (whose memory order is the
/// bit-reversed order of their index classes) into one of length radix * b, in place. Returns the next records.
template <Direction D>
const float* radix_pass(QuadSplit section, size_t length, size_t b, int radix, const float* records) {
    Value y[8], x[8];
    for (size_t group = 0; group < length; group += radix * b)
        for (size_t k = 0; k < b; ++k) {
            for (int r = 0; r < radix; ++r) {
                const int q = radix == 4 ? (r & 1) << 1 | r >> 1 : reversed3(r);
                const Value a = section.get(group + q * b + k);
                y[r] = r == 0 ? a : twiddle<D>(a, record_factor(records, radix, k, r));
            }
            if (radix == 4)
                butterfly4<D>(y, x);
            else
                butterfly8<D>(y, x);
            for (int m = 0; m < radix; ++m) section.set(group + m * b + k, x[m]);
        }
    return records + 2 * (radix - 1) * b;
}

/// Radix 4 while the index bits still to combine are no multiple of 3, then radix 8: at most two radix-4 passes.
int radix_after(int order, int combined_bits) {
    return (order - combined_bits) % 3 != 0 ? 4 : 8;
}

/// The passes that follow the first radix-4 stage: they turn N/4 four-point transforms into one of N points.
template <Direction D>
void radix_passes(QuadSplit section, int order, const float* twiddles) {
    const size_t length = size_t{1} << order;
    for (int bits = 2; bits < order;) {
        const int radix = radix_after(order, bits);
        twiddles = radix_pass<D>(section, length, size_t{1} << bits, radix, twiddles);
        bits += radix == 4 ? 2 : 3;
    }
}

int order_of(size_t n) {
    int order = 0;
    while ((size_t{1} << order) < n) ++order;
    return order;
}

/// Leaves in block b of section e the 4-point transform of column e's elements r, r + N/4, r + N/2, r + 3N/4, where
/// r = rev(b): the first stage of a decimation in time over the column in bit-reversed order.
template <Direction D, typename Load>
void first_stage(QuadSplit area, size_t n, const int32_t* column_table, Load load) {
    Value legs[4], x[4];
    for (size_t block = 0; block == 0 || column_table[block] != 0; ++block) {
        const size_t row = block == 0 ? 0 : static_cast<size_t>(column_table[block]) / 2;
        for (size_t e = 0; e < 4; ++e) {
            for (size_t p = 0; p < 4; ++p) legs[p] = load(row + p * n / 4, e);
            butterfly4<D>(legs, x);
            for (size_t q = 0; q < 4; ++q) QuadSplit{area.data + 2 * n * e}.set(4 * block + q, x[q]);
        }
    }
}

template <Direction D>
void four_columns_complex(const float* src, float* dst, size_t n, const float* twiddles, const int32_t* column_table,
                          float* work) {
    float* area = dst == src ? work : dst;
    first_stage<D>(QuadSplit{area}, n, column_table, [src](size_t row, size_t e) {
        return Value{src[2 * (8 * row + e)], src[2 * (8 * row + e) + 1]};
    });
    const int order = order_of(n);
    for (size_t e = 0; e < 4; ++e) radix_passes<D>(QuadSplit{area + 2 * n * e}, order, twiddles);
    if (area != dst) std::memcpy(dst, area, 8 * n * sizeof(float));
}

template <Direction D>
void four_columns_split(const float* re, const float* im, float* out, size_t n, const float* twiddles,
                        const int32_t* column_table) {
    first_stage<D>(QuadSplit{out}, n, column_table, [re, im](size_t row, size_t e) {
        return Value{re[8 * row + e], im[8 * row + e]};
    });
    const int order = order_of(n);
    for (size_t e = 0; e < 4; ++e) radix_passes<D>(QuadSplit{out + 2 * n * e}, order, twiddles);
}

/// Runs the combining butterflies over the columns first <= j < last and hands each result to `store`.
template <Direction D, typename Store>
void combine(const float* src, size_t row_length, size_t first, size_t last, const float* twiddles, Store store) {
    Value y[8], x[8];
    for (size_t j = first; j < last; ++j) {
        for (int k = 0; k < 8; ++k) {
            const Value a = QuadSplit::read(src + 2 * row_length * k, j);
            y[k] = k == 0 ? a : twiddle<D>(a, record_factor(twiddles, 8, j, k));
        }
        butterfly8<D>(y, x);
        for (int m = 0; m < 8; ++m) store(m, j, x[m]);
    }
}

template <Direction D>
void combine_complex(const float* src, float* dst, size_t row_length, int64_t count, const float* twiddles) {
    // In place, the interleaved pairs of columns 4s to 4s + 3 occupy the bytes of quad-split block s: each block is
    // read in all eight rows before any of it is written.
    for (size_t first = 0; first < static_cast<size_t>(count); first += 4) {
        Value results[8][4];
        combine<D>(src, row_length, first, first + 4, twiddles,
                   [&](int m, size_t j, Value x) { results[m][j - first] = x; });
        for (size_t m = 0; m < 8; ++m)
            for (size_t lane = 0; lane < 4; ++lane) {
                float* pair = dst + 2 * (m * row_length + first + lane);
                pair[0] = results[m][lane].re;
                pair[1] = results[m][lane].im;
            }
    }
}

template <Direction D>
void combine_split(const float* src, float* dst_re, float* dst_im, size_t row_length, int count,
                   const float* twiddles) {
    combine<D>(src, row_length, 0, static_cast<size_t>(count), twiddles, [=](int m, size_t j, Value x) {
        dst_re[m * row_length + j] = x.re;
        dst_im[m * row_length + j] = x.im;
    });
}

}  // namespace

std::vector<float> fft_build_sine_table(int order) {
    const size_t length = size_t{1} << order;
    const size_t quarter = length / 4;
    std::vector<float> sines(quarter + 1);
    // 2 pi / N is exact, so every order computes the points that it shares with another from the same product.
    for (size_t k = 1; k <= quarter; ++k) sines[k] = static_cast<float>(std::sin(6.283185307179586 / length * k));
    if (quarter > 0) sines[quarter] = 1;
    return sines;
}

AlignedVector<float> fft_build_radix_pass_twiddles(int order) {
    const size_t length = size_t{1} << order;
    const size_t quarter = length / 4;
    // Every factor is a sine of the table or its difference from zero, so +0, never -0.
    const std::vector<float> sines = fft_build_sine_table(order);
    const auto sine = [&](size_t k) {
        k %= length;
        if (k <= quarter) return sines[k];
        if (k <= 2 * quarter) return sines[2 * quarter - k];
        if (k <= 3 * quarter) return 0.0f - sines[k - 2 * quarter];
        return 0.0f - sines[4 * quarter - k];
    };

    AlignedVector<float> table;
    table.reserve(2 * length - 8);
    for (int bits = 2; bits < order;) {
        const int radix = radix_after(order, bits);
        bits += radix == 4 ? 2 : 3;
        const size_t size = size_t{1} << bits;
        const size_t step = length / size;
        for (size_t g = 0; g < size / radix / 4; ++g)
            for (size_t q = 1; q < static_cast<size_t>(radix); ++q) {
                for (size_t k = 4 * g; k < 4 * g + 4; ++k) table.push_back(sine(q * k * step + quarter));
                for (size_t k = 4 * g; k < 4 * g + 4; ++k) table.push_back(0.0f - sine(q * k * step));
            }
    }
    return table;
}

void fft_four_columns_forward_complex(const float* src, float* dst, size_t n, const float* twiddles,
                                      const int32_t* column_table, float* work) {
    four_columns_complex<Direction::kForward>(src, dst, n, twiddles, column_table, work);
}

void fft_four_columns_inverse_complex(const float* src, float* dst, size_t n, const float* twiddles,
                                      const int32_t* column_table, float* work) {
    four_columns_complex<Direction::kInverse>(src, dst, n, twiddles, column_table, work);
}

void fft_four_columns_forward_split(const float* re, const float* im, float* out, size_t n, const float* twiddles,
                                    const int32_t* column_table) {
    four_columns_split<Direction::kForward>(re, im, out, n, twiddles, column_table);
}

void fft_four_columns_inverse_split(const float* re, const float* im, float* out, size_t n, const float* twiddles,
                                    const int32_t* column_table) {
    four_columns_split<Direction::kInverse>(re, im, out, n, twiddles, column_table);
}

void fft_radix8_combine_forward_complex(const float* src, float* dst, size_t row_length, int64_t count,
                                        const float* twiddles) {
    combine_complex<Direction::kForward>(src, dst, row_length, count, twiddles);
}

void fft_radix8_combine_inverse_complex(const float* src, float* dst, size_t row_length, int64_t count,
                                        const float* twiddles) {
    combine_complex<Direction::kInverse>(src, dst, row_length, count, twiddles);
}

void fft_radix8_combine_forward_split(const float* src, float* dst_re, float* dst_im, size_t row_length, int count,
                                      const float* twiddles) {
    combine_split<Direction::kForward>(src, dst_re, dst_im, row_length, count, twiddles);
}

void fft_radix8_combine_inverse_split(const float* src, float* dst_re, float* dst_im, size_t row_length, int count,
                                      const float* twiddles) {
    combine_split<Direction::kInverse>(src, dst_re, dst_im, row_length, count, twiddles);
}

}  // namespace kvx
