// The 8x8 transforms in single precision, as two matrix products.
#include <array>
#include <cmath>
#include <numbers>

#include "primitives/image/dct8x8.h"

namespace kvx {
namespace {

using Matrix = std::array<float, 64>;

/// Row k holds basis function k, times sqrt(8) so that the DC path is exact.
struct Basis {
    Basis() {
        for (int k = 0; k < 8; ++k) {
            for (int n = 0; n < 8; ++n) {
                const double weight =
                    k == 0 ? 1 : std::numbers::sqrt2 * std::cos((2 * n + 1) * k * std::numbers::pi / 16);
                rows[8 * k + n] = transposed[8 * n + k] = static_cast<float>(weight);
            }
        }
    }

    Matrix rows;
    Matrix transposed;
};

const Basis& basis() {
    static const Basis instance;
    return instance;
}

Matrix multiply(const float* a, const float* b) {
    Matrix product{};
    for (int y = 0; y < 8; ++y)
        for (int i = 0; i < 8; ++i)
            for (int x = 0; x < 8; ++x) product[8 * y + x] += a[8 * y + i] * b[8 * i + x];
    return product;
}

/// dst = left * src * right / 8
void transform(const Matrix& left, const float* src, const Matrix& right, float* dst) {
    const Matrix scaled = multiply(left.data(), multiply(src, right.data()).data());
    for (int i = 0; i < 64; ++i) dst[i] = scaled[i] / 8;
}

}  // namespace

void idct8x8_f32(const float* src, float* dst) {
    transform(basis().transposed, src, basis().rows, dst);
}

void fdct8x8_f32(const float* src, float* dst) {
    transform(basis().rows, src, basis().transposed, dst);
}

}  // namespace kvx
