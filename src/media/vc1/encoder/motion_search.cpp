#include "media/vc1/encoder/motion_search.h"

#include <climits>
#include <cstdlib>

namespace kvx::vc1 {
namespace {

constexpr Vector kCross[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
constexpr Vector kDiagonals[] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};

/// Sums of absolute differences over a macroblock, in steps of the double quantiser: one that will leave no
/// coefficients, and one that is worth the full search.
constexpr int kNegligibleDifference = 24, kPoorDifference = 128;

}  // namespace

CoarsePicture::CoarsePicture(Plane<const uint8_t> luma)
    : width_(luma.width / 4), height_(luma.height / 4), samples_(width_ * height_) {
    std::vector<uint16_t> columns(luma.width);
    for (int y = 0; y < height_; ++y) {
        const Plane<const uint8_t> band = luma.window(0, 4 * y, luma.width, 4);
        for (int x = 0; x < luma.width; ++x) columns[x] = band.at(x, 0) + band.at(x, 1) + band.at(x, 2) + band.at(x, 3);
        for (int x = 0; x < width_; ++x) {
            const uint16_t* four = &columns[4 * x];
            samples_[y * width_ + x] = static_cast<uint8_t>((four[0] + four[1] + four[2] + four[3] + 8) >> 4);
        }
    }
}

int MotionSearch::vector_cost(Vector differential) const {
    const unsigned distance = std::abs(differential.x) + std::abs(differential.y);
    return header_.double_quantiser() * static_cast<int>(std::bit_width(distance));
}

/// Within the picture's range, and with a part of the block inside the picture.
bool MotionSearch::is_allowed(Vector vector) const {
    const int x = 64 * grid_.x + vector.x, y = 64 * grid_.y + vector.y;
    return std::abs(vector.x) < header_.range_x() && std::abs(vector.y) < header_.range_y() && x >= -60 && y >= -60 &&
           x <= 64 * grid_.width - 4 && y <= 64 * grid_.height - 4;
}

int MotionSearch::difference(int direction, Vector vector) {
    if (((vector.x | vector.y) & 3) == 0) {
        const Plane<const uint8_t> luma = pictures_.references.of(header_, direction, false).frame->picture.plane(0);
        const uint8_t* block = &luma.at(16 * grid_.x + vector.x / 4, 16 * grid_.y + vector.y / 4);
        return metrics_.sad(source(), pictures_.source.stride, block, luma.stride);
    }
    alignas(16) uint8_t block[16 * 16];
    motion_.predict_luma(direction, false, 16 * grid_.x, 16 * grid_.y, vector, {block, 16, 16, 16});
    return metrics_.sad(source(), pictures_.source.stride, block, 16);
}

Vector MotionSearch::coarse_search(int direction) const {
    const Plane<const uint8_t> own = pictures_.coarse_source.plane(),
                               other = pictures_.coarse_references[direction]->plane();
    const auto sad = block_metric_table<uint8_t>().of(4, 4).sad;
    const int x0 = 4 * grid_.x, y0 = 4 * grid_.y, reach_x = header_.range_x() / 16 - 1,
              reach_y = header_.range_y() / 16 - 1;
    Match best{{}, INT_MAX};
    for (int y = std::max(y0 - reach_y, 0); y <= std::min(y0 + reach_y, other.height - 4); ++y) {
        for (int x = std::max(x0 - reach_x, 0); x <= std::min(x0 + reach_x, other.width - 4); ++x) {
            const int cost = 4 * sad(&own.at(x0, y0), own.stride, &other.at(x, y), other.stride) + std::abs(x - x0) +
                             std::abs(y - y0);
            if (cost < best.cost) best = {{16 * (x - x0), 16 * (y - y0)}, cost};
        }
    }
    return best.vector;
}

Match MotionSearch::search(int direction, Vector predictor) {
    const int step = header_.double_quantiser();
    const Match predicted{predictor, is_allowed(predictor) ? difference(direction, predictor) : INT_MAX};
    if (predicted.cost < kNegligibleDifference * step) return predicted;

    Match best{{}, INT_MAX};
    const auto consider = [&](Vector vector) {
        if (!is_allowed(vector) || (vector == best.vector && best.cost != INT_MAX)) return false;
        const int cost = difference(direction, vector) + vector_cost(vector - predictor);
        if (cost >= best.cost) return false;
        best = {vector, cost};
        return true;
    };
    const auto look_around = [&](std::span<const Vector> pattern, int distance) {
        const Vector centre = best.vector;
        for (const Vector offset : pattern) consider(centre + Vector(distance * offset.x, distance * offset.y));
        return best.vector != centre;
    };
    const auto descend = [&] {
        for (bool moved = true; moved;) moved = look_around(kCross, 4) || look_around(kDiagonals, 4);
    };
    const auto whole = [](Vector vector) { return Vector(vector.x & ~3, vector.y & ~3); };

    consider({});
    consider(whole(predictor));
    for (const Macroblock* neighbour : {grid_.neighbour(-1, 0), grid_.neighbour(0, -1), grid_.neighbour(1, -1)})
        if (neighbour) consider(whole(neighbour->vectors[direction][0]));
    descend();
    if (best.cost > kPoorDifference * step && consider(coarse_search(direction))) descend();
    for (int distance = 2; distance >= (header_.half_sample() ? 2 : 1); --distance) {
        look_around(kCross, distance);
        look_around(kDiagonals, distance);
    }
    return predicted.cost <= best.cost ? predicted : best;
}

int MotionSearch::interpolated_cost(Vector forward, Vector backward) {
    alignas(16) uint8_t blocks[2][16 * 16];
    motion_.predict_luma(kForward, false, 16 * grid_.x, 16 * grid_.y, forward, {blocks[0], 16, 16, 16});
    motion_.predict_luma(kBackward, false, 16 * grid_.x, 16 * grid_.y, backward, {blocks[1], 16, 16, 16});
    return metrics_.sad_of_average(source(), pictures_.source.stride, blocks[0], blocks[1], 16);
}

int MotionSearch::intra_cost() const {
    constexpr int kIntraOverhead = 24;  // Six DC differentials, in steps.
    alignas(16) uint8_t flat[16] = {};
    const int sum = metrics_.sad(source(), pictures_.source.stride, flat, 0);
    std::ranges::fill(flat, static_cast<uint8_t>(sum / 256));
    return metrics_.sad(source(), pictures_.source.stride, flat, 0) + kIntraOverhead * header_.double_quantiser();
}

}  // namespace kvx::vc1
