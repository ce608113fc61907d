/*
 * Builds each level in fixed point: a source is filtered along its rows into 32-bit sums, and the
 * column filter then runs just at the positions that the coarser level needs. `ImagePyramid::init`
 * plans sizes and buffers, and `build` makes each level from the one before it through a single
 * `PyramidLayerState`, whose buffers fit the largest source and are reused. The size functions
 * agree with one another, so `layer_down` can insist on an exact target size. An `init` must
 * succeed first; after a failed one, `build` and `layer_down` find an empty capacity and refuse.
 */
#include "primitives/vision/pyramid.h"

#include <new>

namespace kvx::vision {
namespace {

using enum PrimitiveStatus;

constexpr int kLengthLimit = 1 << 28;
constexpr int kKernelBits = 13;
constexpr int kHorizontalShift = 8;
constexpr int kSmoothedFractionBits = 3;
// Two passes with taps that sum to 8192 add 26 fraction bits. The row pass drops 8 and this shift
// drops 15, which leaves 3. A flat image of 100 becomes 3200 after the rows, 800 after the columns
// and 100 once `layer_down` rounds.
constexpr int kVerticalShift = 2 * kKernelBits - kHorizontalShift - kSmoothedFractionBits;

PrimitiveStatus check(ImageSize size, float rate) {
    if (size.empty() || std::max(size.width, size.height) >= kLengthLimit) return kBadSize;
    // A NaN rate fails the comparison and so is a bad argument too.
    return rate > 1 && rate <= 10 ? kOk : kBadArgument;
}

int largest_finer(int length, float rate) {
    // At least one sample more than the coarser length, even where a rate near 1 would round to
    // the same length. The 64-bit step and the saturation are for lengths near the limit, whose
    // product with 10 is beyond an int.
    return std::max(length + 1, vec::saturate<int>(static_cast<int64_t>(length * rate)));
}

int smallest_finer(int length, float rate) {
    return length == 1 ? 1 : std::max(length + 1, vec::saturate<int>(static_cast<int64_t>((length - 1) * rate) + 1));
}

int coarser_length(int length, float rate) {
    // Rounding gives a first guess, and the loops move it until `length` lies in the range of its
    // finer sizes. At rate 1.2, length 2 first gives 2, but a level of 2 needs a source of at
    // least 3, so the answer is 1. The descent stops there, as the smallest source of 1 is 1.
    int coarser = std::max(static_cast<int>(length / rate + 0.5f), 1);
    while (length < smallest_finer(coarser, rate)) --coarser;
    while (length > largest_finer(coarser, rate)) ++coarser;
    return coarser;
}

bool halves(float rate) {
    return rate >= 1.99998 && rate <= 2.00002;
}

int mirrored(int position, int length) {
    return *border_index(position, length, BorderType::kMirror);
}

/// Between `value(i)` and `value(i + 1)`, for `position` in [i, i + 1).
template <typename Value>
int interpolate(float position, int length, Value value) {
    const int i = static_cast<int>(position);
    // At or past the last sample there is no right neighbour to read.
    if (i + 1 >= length) return value(length - 1);
    const float fraction = position - i;
    return static_cast<int>((value(i + 1) * fraction + 0.5f) + (1 - fraction) * value(i));
}

}  // namespace

PrimitiveStatus pyramid_level_size_down(ImageSize size, float rate, ImageSize& coarser) {
    if (const auto status = check(size, rate); failed(status)) return status;
    coarser = {coarser_length(size.width, rate), coarser_length(size.height, rate)};
    return kOk;
}

PrimitiveStatus pyramid_level_size_up(ImageSize size, float rate, ImageSize& smallest, ImageSize& largest) {
    if (const auto status = check(size, rate); failed(status)) return status;
    smallest = {smallest_finer(size.width, rate), smallest_finer(size.height, rate)};
    largest = {largest_finer(size.width, rate), largest_finer(size.height, rate)};
    return kOk;
}

template <typename Tap>
PrimitiveStatus normalise_pyramid_kernel(std::span<Tap> kernel) {
    if (kernel.size() < 3 || kernel.size() % 2 == 0) return kBadArgument;
    constexpr float kNegligible = std::numeric_limits<float>::min();
    const size_t radius = kernel.size() / 2;
    bool symmetric = true;
    std::conditional_t<std::is_integral_v<Tap>, int64_t, float> sum = kernel[radius];
    for (size_t i = 0; i < radius; ++i) {
        Tap& opposite = kernel[2 * radius - i];
        // Compared before the next line overwrites the right tap. Between integer taps, so small a
        // tolerance means equality.
        symmetric &= std::abs(kernel[i] - opposite) <= kNegligible;
        opposite = kernel[i];
        sum += 2 * kernel[i];
    }
    // Taps that sum to 0, such as {1, -2, 1}, have no scale to reach and are only mirrored.
    if (std::abs(sum) > kNegligible) {
        for (Tap& tap : kernel) {
            if constexpr (std::is_integral_v<Tap>) {
                // {1, 4, 6, 4, 1} sums to 16 and becomes 512, 2048, 3072, 2048, 512. The division
                // truncates, so three equal taps become 2730 each.
                tap = static_cast<Tap>((tap * (2 << kKernelBits) / sum) >> 1);
            } else {
                tap /= sum;
            }
        }
    }
    return symmetric ? kOk : kAsymmetricKernel;
}

// The template's body is in this source file, so other files can link to it for these two tap
// types alone.
template PrimitiveStatus normalise_pyramid_kernel(std::span<int16_t>);
template PrimitiveStatus normalise_pyramid_kernel(std::span<float>);

PrimitiveStatus PyramidLayerState::init(ImageSize size, float rate, std::span<const int16_t> kernel) try {
    // Set again only after the last allocation, so a failure on the way leaves a state that
    // `layer_down` refuses.
    capacity_ = {};
    if (const auto status = check(size, rate); failed(status)) return status;
    if (int64_t{size.width} * size.height >= kLengthLimit) return kBadSize;
    kernel_.assign(kernel.begin(), kernel.end());
    const PrimitiveStatus status = normalise_pyramid_kernel<int16_t>(kernel_);
    if (failed(status)) return status;
    padded_row_.resize(size.width + kernel.size() - 1);
    filtered_.resize(size.width * size.height);
    rows_.resize(size.height + kernel.size() - 1);
    capacity_ = size;
    rate_ = rate;
    return status;
} catch (const std::bad_alloc&) {
    return kOutOfMemory;
}

void PyramidLayerState::filter_rows(Plane<const uint8_t> src) {
    const int taps = static_cast<int>(kernel_.size()), radius = taps / 2;
    // An image no larger than the kernel has each product scaled down before it is added.
    const int early_shift = taps >= std::min(src.width, src.height) ? kHorizontalShift : 0;
    const Plane<int32_t> filtered{filtered_.data(), src.width, src.width, src.height};
    // Index 0 is the first source sample, so the mirrored ones before it have negative indices.
    int16_t* const padded = padded_row_.data() + radius;
    for (int y = 0; y < src.height; ++y) {
        std::ranges::copy(src.samples(y), padded);
        for (int i = 1; i <= radius; ++i)
            for (const int x : {-i, src.width - 1 + i}) padded[x] = padded[mirrored(x, src.width)];
        const std::span<int32_t> sums = filtered.samples(y);
        std::ranges::fill(sums, 0);
        for (int t = 0; t < taps; ++t) {
            const int16_t tap = kernel_[t];
            const int16_t* samples = padded + t - radius;
            // Unsigned, because absurd kernels may wrap.
            for (size_t x = 0; x < sums.size(); ++x)
                sums[x] += static_cast<uint32_t>((tap * samples[x]) >> early_shift);
        }
        for (int32_t& sum : sums) sum >>= kHorizontalShift - early_shift;
    }
    // Rebuilt for each source, because the rows are packed at its width. Mirrored rows cost a
    // pointer each and no samples.
    for (int y = -radius; y < src.height + radius; ++y) rows_[y + radius] = filtered.row(mirrored(y, src.height));
}

int PyramidLayerState::smoothed(int x, int y) const {
    // `rows_[y + t]` is source row y - radius + t, which centres the taps on y.
    const int64_t sum = weighted_sum(kernel_, [&](int t) { return rows_[y + t][x]; });
    return vec::saturate<int16_t>((sum + (1 << (kVerticalShift - 1))) >> kVerticalShift);
}

int PyramidLayerState::interpolated(int x, int y, ImageSize size) const {
    // Interpolates across the columns in up to two rows, then between the rows, still with 3
    // fraction bits. At rate 1.5, target column 3 lies at 4.5, halfway between source columns 4
    // and 5.
    return interpolate(y * rate_, size.height, [&](int row) {
        return interpolate(x * rate_, size.width, [&](int column) { return smoothed(column, row); });
    });
}

PrimitiveStatus PyramidLayerState::layer_down(Plane<const uint8_t> src, Plane<uint8_t> dst) {
    if (!src.data || !dst.data) return kNullPointer;
    const ImageSize size{src.width, src.height};
    if (size.empty() || size.width > capacity_.width || size.height > capacity_.height) return kBadSize;
    if (std::abs(src.stride) < src.width || std::abs(dst.stride) < dst.width) return kBadStep;
    if (dst.width != coarser_length(src.width, rate_) || dst.height != coarser_length(src.height, rate_))
        return kBadSize;

    filter_rows(src);
    const bool halving = halves(rate_);
    for (int y = 0; y < dst.height; ++y) {
        for (int x = 0; x < dst.width; ++x) {
            // A rate just below 2 makes the level one sample larger than half its source.
            const int value = halving ? smoothed(std::min(2 * x, src.width - 1), std::min(2 * y, src.height - 1))
                                      : interpolated(x, y, size);
            dst.at(x, y) =
                vec::saturate<uint8_t>((value + (1 << (kSmoothedFractionBits - 1))) >> kSmoothedFractionBits);
        }
    }
    return kOk;
}

PrimitiveStatus ImagePyramid::init(ImageSize size, int top_level, float rate, std::span<const int16_t> kernel) try {
    picture_ = {};
    levels_.clear();
    const PrimitiveStatus status = layer_state_.init(size, rate, kernel);
    if (failed(status)) return status;
    if (top_level <= 0) return kBadArgument;

    std::vector<Level> levels{{size, 1, {}}};
    // A picture of 640 x 480 at rate 2 with `top_level` 3 gets levels of 320 x 240, 160 x 120 and
    // 80 x 60, with scales 0.5, 0.25 and 0.125.
    while (std::ssize(levels) <= top_level && size != ImageSize{1, 1}) {
        // The source size is passed by value, so it can also be the result. The status needs no
        // look, since `layer_state_.init` has checked the same rate and a size at least as large.
        pyramid_level_size_down(size, rate, size);
        levels.push_back({size, levels.back().scale * (1.0 / rate), std::vector<uint8_t>(size.width * size.height)});
    }
    // Moved in once all levels are allocated; if memory runs out earlier, `levels_` stays empty.
    levels_ = std::move(levels);
    return status;
} catch (const std::bad_alloc&) {
    return kOutOfMemory;
}

PrimitiveStatus ImagePyramid::build(Plane<const uint8_t> picture) {
    if (!picture.data) return kNullPointer;
    if (levels_.empty() || size(0) != ImageSize{picture.width, picture.height}) return kBadSize;
    if (std::abs(picture.stride) < picture.width) return kBadStep;
    // Must come before the loop, where `image(0)` hands it out as the source of level 1.
    picture_ = picture;
    for (int level = 1; level <= top_level(); ++level) {
        const auto [width, height] = size(level);
        const auto status =
            layer_state_.layer_down(image(level - 1), {levels_[level].samples.data(), width, width, height});
        if (failed(status)) return status;
    }
    return kOk;
}

Plane<const uint8_t> ImagePyramid::image(int level) const {
    if (level == 0) return picture_;
    const auto [width, height] = size(level);
    return {levels_[level].samples.data(), width, width, height};
}

}  // namespace kvx::vision
