/*
 * Gives one image row at a time from a subsampled plane. row() maps `y` to a source row and then
 * returns that row itself, interpolates it through double_row(), or repeats its samples into
 * `row_`, which each such call overwrites.
 */
#include "media/jpeg/upsampling.h"

#include <algorithm>

namespace kvx::jpeg {
namespace {

/// Each result is three parts its own value and one part the neighbour's on that side. The two roundings differ, so
/// that they cancel on average.
template <int Shift, int LeftRounding, int RightRounding, typename Sample, typename Value>
void double_row(Value value, int width, Sample* out) {
    const auto mix = [&](int own, int neighbour, int rounding) {
        return static_cast<Sample>((3 * value(own) + value(neighbour) + rounding) >> Shift);
    };
    // The ends have no outer neighbour and mix with themselves, so a width of 1 works but 0
    // doesn't. For h2v1, 10 and 20 become 10, 13, 17, 20.
    out[0] = mix(0, 0, LeftRounding);
    for (int x = 0; x + 1 < width; ++x) {
        out[2 * x + 1] = mix(x, x + 1, RightRounding);
        out[2 * x + 2] = mix(x + 1, x, LeftRounding);
    }
    out[2 * width - 1] = mix(width - 1, width - 1, RightRounding);
}

template <typename Sample>
void upsample_row_h2v1(const Sample* row, int width, Sample* out) {
    double_row<2, 1, 2>([=](int x) { return row[x]; }, width, out);
}

template <typename Sample>
void upsample_row_h2v2(const Sample* row, const Sample* nearer_row, int width, Sample* out) {
    // The weights of both directions add up to 16, hence the shift of 4.
    double_row<4, 8, 7>([=](int x) { return 3 * row[x] + nearer_row[x]; }, width, out);
}

}  // namespace

template <typename Sample>
const Sample* Upsampler<Sample>::row(int y) {
    const int own = y / y_factor_;
    const Sample* const source = plane_.row(own);
    if (x_factor_ == 1) return source;
    if (x_factor_ == 2 && y_factor_ == 1) {
        upsample_row_h2v1(source, plane_.width, row_.data());
    } else if (x_factor_ == 2 && y_factor_ == 2) {
        // Even rows lean on the row above, odd ones on the one below. With a band of 8, y = 15
        // mixes row 7 with itself, yet y = 16 does reach up to row 7.
        const int below = (own + 1) % band_rows_ == 0 ? own : own + 1;
        upsample_row_h2v2(source, plane_.row(y % 2 ? below : std::max(own - 1, 0)), plane_.width, row_.data());
    } else {
        for (int x = 0; x < plane_.width; ++x) std::fill_n(&row_[x * x_factor_], x_factor_, source[x]);
    }
    return row_.data();
}

template class Upsampler<uint8_t>;
template class Upsampler<uint16_t>;

}  // namespace kvx::jpeg
