#include "primitives/video/prediction/halfpel_prediction.h"

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

constexpr int kDiagonal = kPositionRight | kPositionDown;

[[maybe_unused]] inline __m128i low_bits(__m128i bytes) {
    return _mm_and_si128(bytes, _mm_set1_epi8(1));
}

/// (a + b + 1 - Rounding) >> 1
template <int Rounding>
inline __m128i mean_of_two(__m128i a, __m128i b) {
    const __m128i rounded_up = _mm_avg_epu8(a, b);
    return Rounding == 0 ? rounded_up : _mm_sub_epi8(rounded_up, low_bits(_mm_xor_si128(a, b)));
}

/// The sums of each sample of a row and its right neighbour, held in bytes: sum = 2 * mean - (odd & 1).
struct PairSums {
    __m128i mean;
    __m128i odd;
};

template <int Width>
inline PairSums pair_sums(const uint8_t* row) {
    const __m128i left = load_bytes<Width>(row), right = load_bytes<Width>(row + 1);
    return {_mm_avg_epu8(left, right), _mm_xor_si128(left, right)};
}

/// (upper + lower + 2 - Rounding) >> 2. The mean of the means is one too high where its own rounding and that of the
/// pairs add up; the rounding control counts like one more odd pair.
template <int Rounding>
inline __m128i mean_of_four(PairSums upper, PairSums lower) {
    const __m128i means_odd = _mm_xor_si128(upper.mean, lower.mean);
    const __m128i excess = Rounding == 0 ? _mm_and_si128(means_odd, _mm_or_si128(upper.odd, lower.odd))
                                         : _mm_or_si128(means_odd, _mm_and_si128(upper.odd, lower.odd));
    return _mm_sub_epi8(_mm_avg_epu8(upper.mean, lower.mean), low_bits(excess));
}

/// Yields a block's predicted rows from the top, and reads each source row once.
template <int Width, int Position, int Rounding>
class RowPredictor {
public:
    RowPredictor(const uint8_t* src, ptrdiff_t step) : row_(src), step_(step) {
        if constexpr (Position == kPositionDown) above_.mean = load_bytes<Width>(src);
        if constexpr (Position == kDiagonal) above_ = pair_sums<Width>(src);
        if constexpr (Position & kPositionDown) row_ += step;
    }

    __m128i next() {
        const uint8_t* row = row_;
        row_ += step_;
        const PairSums above = above_;
        if constexpr (Position == kDiagonal) {
            above_ = pair_sums<Width>(row);
            return mean_of_four<Rounding>(above, above_);
        } else if constexpr (Position == kPositionDown) {
            above_.mean = load_bytes<Width>(row);
            return mean_of_two<Rounding>(above.mean, above_.mean);
        } else if constexpr (Position == kPositionRight) {
            return mean_of_two<Rounding>(load_bytes<Width>(row), load_bytes<Width>(row + 1));
        } else {
            return load_bytes<Width>(row);
        }
    }

private:
    const uint8_t* row_;
    ptrdiff_t step_;
    PairSums above_{};
};

template <int Width, bool Average, int Position, int Rounding>
void predict(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int height) {
    if constexpr (kVariant == Variant::kGeneric) {
        for (int y = 0; y < height; ++y, src += src_step, dst += dst_step) {
            for (int x = 0; x < Width; ++x) {
                const int prediction = halfpel_sample(src + x, src_step, Position, Rounding);
                dst[x] = static_cast<uint8_t>(Average ? (dst[x] + prediction + 1) >> 1 : prediction);
            }
        }
    } else {
        RowPredictor<Width, Position, Rounding> rows(src, src_step);
        for (; height > 0; height -= 2) {
            for (int row = 0; row < 2; ++row, dst += dst_step)
                store_bytes<Width>(dst, Average ? _mm_avg_epu8(rows.next(), load_bytes<Width>(dst)) : rows.next());
        }
    }
}

template <int Width, bool Average>
constexpr std::array<HalfpelKernel*, 8> kCells{predict<Width, Average, 0, 0>,
                                               predict<Width, Average, 0, 0>,
                                               predict<Width, Average, kPositionRight, 0>,
                                               predict<Width, Average, kPositionRight, 1>,
                                               predict<Width, Average, kPositionDown, 0>,
                                               predict<Width, Average, kPositionDown, 1>,
                                               predict<Width, Average, kDiagonal, 0>,
                                               predict<Width, Average, kDiagonal, 1>};

template <int Width>
constexpr HalfpelKernels kKernels{kCells<Width, false>, kCells<Width, true>};

constexpr HalfpelKernelTable kTable{{kKernels<4>, kKernels<8>, kKernels<16>}};

}  // namespace

const HalfpelKernelTable& halfpel_kernel_table() {
    return kTable;
}

void interpolate_halfpel_8x4_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int position,
                                int rounding) {
    kTable.of(8).interpolate[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 4);
}

void interpolate_halfpel_8x8_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int position,
                                int rounding) {
    kTable.of(8).interpolate[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 8);
}

void interpolate_halfpel_16x8_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step, int position,
                                 int rounding) {
    kTable.of(16).interpolate[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 8);
}

void interpolate_halfpel_16x16_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                  int position, int rounding) {
    kTable.of(16).interpolate[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 16);
}

void interpolate_halfpel_average_8x4_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                        int position, int rounding) {
    kTable.of(8).average[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 4);
}

void interpolate_halfpel_average_8x8_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                        int position, int rounding) {
    kTable.of(8).average[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 8);
}

void interpolate_halfpel_average_16x8_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                         int position, int rounding) {
    kTable.of(16).average[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 8);
}

void interpolate_halfpel_average_16x16_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step,
                                          int position, int rounding) {
    kTable.of(16).average[halfpel_cell(position, rounding)](src, src_step, dst, dst_step, 16);
}

KVX_VARIANT_END
}  // namespace kvx
