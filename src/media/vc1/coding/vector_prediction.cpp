/*
 * Predicts the vectors of the grid's current macroblock from its neighbours and adds the
 * differentials. Progressive pictures, fields and interlaced frames each pick three candidates in
 * their own way and reduce them to one vector. All of this reads the records through the position
 * and slice top in `grid_`, so these, the macroblock's `four_vectors` and the vectors of its
 * earlier blocks must be set before a block is predicted. Other functions scale a colocated vector
 * for direct prediction, or reduce a finished macroblock to one vector.
 */
#include "media/vc1/coding/vector_prediction.h"

#include <cstdlib>

#include "primitives/video/median.h"

namespace kvx::vc1 {
namespace {

/// In units of 1/256: one factor for one way between the parities, and two zones for the other way.
struct FieldScaling {
    // `scale` alone serves the simple way. The other way takes `scale1` inside the zone, and
    // `scale2` plus the offset beyond it.
    int scale, scale1, scale2, zone_x, zone_y, offset_x, offset_y;
};

/// By reference distance: of a first and a second field, and backward from the first field of a B frame.
constexpr FieldScaling kFieldScaling[3][4] = {{{128, 512, 219, 32, 8, 37, 10},
                                               {192, 341, 236, 48, 12, 20, 5},
                                               {213, 307, 242, 53, 13, 14, 4},
                                               {224, 293, 245, 56, 14, 11, 3}},
                                              {{128, 512, 219, 32, 8, 37, 10},
                                               {64, 1024, 204, 16, 4, 52, 13},
                                               {43, 1536, 200, 11, 3, 56, 14},
                                               {32, 2048, 198, 8, 2, 58, 15}},
                                              {{171, 384, 230, 43, 11, 26, 7},
                                               {205, 320, 239, 51, 13, 17, 4},
                                               {219, 299, 244, 55, 14, 12, 3},
                                               {228, 288, 246, 57, 14, 10, 3}}};

// Negative, so that `candidates` takes its default case and `pull_back` adds no block offset and
// uses the size of the whole macroblock.
constexpr int kWholeMacroblockVector = -1;

Vector median(Vector a, Vector b, Vector c) {
    return {median_of_three(a.x, b.x, c.x), median_of_three(a.y, b.y, c.y)};
}

/// Of three candidates of which `count` exist; the others are zero.
Vector median_or_only(const Vector (&values)[3], int count) {
    // The sum picks out a single existing candidate wherever it stands in the array. With two, the
    // zero takes part in the median: 8, 20 and 0 give 8.
    return count > 1 ? median(values[0], values[1], values[2]) : values[0] + values[1] + values[2];
}

void check_hybrid(VectorPredictor& predictor, Vector above, Vector left) {
    const auto is_far = [&](Vector other) {
        // Far means more than 32 for both components together: (20, 13) is far from a zero
        // predictor, (20, 12) is not.
        return std::abs(predictor.vector.x - other.x) + std::abs(predictor.vector.y - other.y) > 32;
    };
    predictor.hybrid = is_far(above) || is_far(left);
    predictor.above = above;
    predictor.left = left;
}

int wrap(int value, int range) {
    // The mask needs a power of two for `range`; the result lies in [-range, range - 1]. With 256,
    // 300 becomes 556 & 511 = 44, less 256 = -212.
    return ((value + range) & (2 * range - 1)) - range;
}

}  // namespace

/// Above, diagonally above and left.
inline std::array<VectorPrediction::Candidate, 3> VectorPrediction::candidates(int block) const {
    // Neighbours are read by block index, however many vectors they have, so a macroblock with one
    // vector has to hold it in all four entries.
    const Macroblock *self = &grid_.current(), *above = grid_.neighbour(0, -1), *left = grid_.neighbour(-1, 0);
    const bool last_column = grid_.x == grid_.width - 1;
    const Candidate above_right{grid_.neighbour(1, -1), 2};
    const Candidate above_left{grid_.neighbour(-1, -1), block < 0 && header_.is_field() ? 2 : 3};
    switch (block) {
        case 0: return {{{above, 2}, left ? above_left : Candidate{above, 3}, {left, 1}}};
        case 1: return {{{above, 3}, last_column ? Candidate{above, 2} : above_right, {self, 0}}};
        case 2: return {{{self, 0}, {self, 1}, {left, 3}}};
        case 3: return {{{self, 1}, {self, 0}, {self, 2}}};
        default: return {{{above, 2}, last_column ? above_left : above_right, {left, 1}}};
    }
}

/// Keeps a part of the block inside the picture.
Vector VectorPrediction::pull_back(Vector vector, int block, int macroblock_size) const {
    // Positions count `macroblock_size` units to a macroblock. With 64, a whole macroblock in
    // column 0 may start no further left than -60, so a horizontal vector of -80 becomes -60.
    const int x = macroblock_size * grid_.x + (block > 0 ? 32 * (block & 1) : 0);
    const int y = macroblock_size * grid_.y + (block > 0 ? 32 * (block >> 1) : 0);
    const int lowest = 4 - (block < 0 ? macroblock_size : 32);
    return {std::clamp(x + vector.x, lowest, macroblock_size * grid_.width - 4) - x,
            std::clamp(y + vector.y, lowest, macroblock_size * grid_.height - 4) - y};
}

VectorPredictor VectorPrediction::progressive(int direction, int block) const {
    if (!grid_.current().four_vectors) block = kWholeMacroblockVector;
    const auto [a, b, c] = candidates(block);
    const auto value = [&](Candidate candidate) {
        return candidate.macroblock ? candidate.macroblock->vectors[direction][candidate.block] : Vector();
    };
    const Vector above = value(a), left = value(c);
    // Without a row above in the slice, the left vector stands alone. A missing left neighbour
    // enters the median as zero, and so does an intra one. The diagonal is missing beside an
    // existing `a` only where the picture is one macroblock wide.
    const Vector vector = !a.macroblock ? left : !b.macroblock ? above : median(above, value(b), left);
    const bool is_b = header_.type == PictureType::kB;
    VectorPredictor predictor{pull_back(vector, block, is_b && !sequence_.advanced() ? 32 : 64)};
    if (!is_b && a.macroblock && c.macroblock) check_hybrid(predictor, above, left);
    return predictor;
}

Vector VectorPrediction::scale_to_other_field(Vector vector, int direction, bool to_opposite) const {
    int distance = header_.refdist;
    // For example, `refdist` 3 and `bfraction` 128 give 384 >> 8 = 1 forward, and 3 - 1 - 1 = 1
    // backward.
    if (header_.type == PictureType::kB) distance = header_.refdist * header_.bfraction >> 8;
    if (direction == kBackward) distance = header_.refdist - distance - 1;
    const bool first_backward = direction == kBackward && !header_.second_field;
    const FieldScaling& scaling =
        kFieldScaling[first_backward ? 2 : direction == kForward && header_.second_field][std::clamp(distance, 0, 3)];

    // The factors and zones apply to half-sample units in half-sample pictures, so the vector is
    // halved first and the result doubled.
    const int unit = header_.half_sample() ? 2 : 1;
    const int x = vector.x >> (unit - 1), y = vector.y >> (unit - 1);
    // Backward from a first field the two ways change places: there the plain factor leads to the
    // same parity and the zones to the opposite one.
    if (to_opposite != first_backward) return {unit * (x * scaling.scale >> 8), unit * (y * scaling.scale >> 8)};

    // With zone 32, factors 512 and 219 and offset 37, 20 becomes 40, and 40 becomes 34 + 37 = 71.
    // Both branches give 64 at 32, so the zones join without a jump. From `limit` on, values stay
    // as they are.
    const auto by_zone = [&](int value, int limit, int zone, int offset) {
        if (std::abs(value) >= limit) return value;
        if (std::abs(value) < zone) return value * scaling.scale1 >> 8;
        return (value * scaling.scale2 >> 8) + (value < 0 ? -offset : offset);
    };
    const int range_x = header_.range_x(), range_y = header_.range_y() / 2, bias = to_opposite && header_.parity();
    return {unit * std::clamp(by_zone(x, 256, scaling.zone_x, scaling.offset_x), -range_x, range_x - 1),
            unit * std::clamp(by_zone(y, 64, scaling.zone_y, scaling.offset_y), bias - range_y, bias + range_y - 1)};
}

VectorPredictor VectorPrediction::field(int direction, int block, bool non_dominant) const {
    std::array<Candidate, 3> neighbours = candidates(grid_.current().four_vectors ? block : kWholeMacroblockVector);
    int count = 0, opposite_count = 0;
    // Unlike in `progressive`, intra neighbours count as missing here, for the choice of the
    // field, the median and the hybrid check.
    for (auto& [macroblock, index] : neighbours) {
        if (macroblock && macroblock->intra) macroblock = nullptr;
        count += macroblock != nullptr;
        opposite_count += macroblock && macroblock->is_opposite(direction, index);
    }
    // With two reference fields a tie goes to the opposite one, as does having no candidates: one
    // of two is enough, one of three is not.
    const bool opposite = header_.numref ? (2 * opposite_count >= count) != non_dominant : !header_.reffield;

    Vector values[3];
    for (int i = 0; i < 3; ++i) {
        const auto [macroblock, index] = neighbours[i];
        if (!macroblock) continue;
        values[i] = macroblock->vectors[direction][index];
        // Vectors to different fields can't be compared, so each is brought to the chosen field
        // before the median and the hybrid check.
        if (macroblock->is_opposite(direction, index) != opposite)
            values[i] = scale_to_other_field(values[i], direction, opposite);
    }
    VectorPredictor predictor{median_or_only(values, count), opposite};
    if (header_.type == PictureType::kP && neighbours[0].macroblock && neighbours[2].macroblock)
        check_hybrid(predictor, values[0], values[2]);
    return predictor;
}

/// Left, above and diagonally above, without the intra ones.
std::array<VectorPrediction::Candidate, 3> VectorPrediction::frame_candidates(int block, bool field_vector) const {
    const auto inter = [&](int dx, int dy) {
        const Macroblock* macroblock = grid_.neighbour(dx, dy);
        return macroblock && !macroblock->intra ? macroblock : nullptr;
    };
    // From above comes the lower block, or the vector of the same field.
    const auto from_above = [&](int dx, int column) {
        const Macroblock* macroblock = inter(dx, -1);
        // `block & 2` keeps to the same field. For `frame_vector` the choice makes no difference,
        // as it averages both fields' vectors.
        return Candidate{macroblock, column + (macroblock && macroblock->field_vectors ? block & 2 : 2)};
    };
    const Macroblock* self = &grid_.current();
    const Candidate left = block & 1 ? Candidate{self, block - 1} : Candidate{inter(-1, 0), block + 1};
    // The lower blocks of a frame lie below blocks 0 and 1 of their own macroblock. A bottom field
    // vector doesn't, so it still looks to the macroblocks above.
    if (block >= 2 && !field_vector) return {{left, {self, 0}, {self, 1}}};
    return {left, from_above(0, block & 1), grid_.x == grid_.width - 1 ? from_above(-1, 1) : from_above(1, 0)};
}

Vector VectorPrediction::frame_vector(int direction, int block) const {
    Vector values[3];
    int count = 0;
    for (const auto [macroblock, index] : frame_candidates(block, false)) {
        if (!macroblock) continue;
        const Vector own = macroblock->vectors[direction][index];
        const Vector other = macroblock->field_vectors ? macroblock->vectors[direction][index ^ 2] : own;
        values[count++] = {(own.x + other.x + 1) >> 1, (own.y + other.y + 1) >> 1};
    }
    return median_or_only(values, count);
}

Vector VectorPrediction::field_vector(int direction, int block) const {
    Vector groups[2][3];  // Those that stay in their field, and those that cross to the other.
    int counts[2] = {};
    for (const auto [macroblock, index] : frame_candidates(block, true)) {
        if (!macroblock) continue;
        const Vector value = macroblock->vectors[direction][index];
        // An odd number of whole lines leads to the other field: y = 4 or -4 crosses, y = 8 stays.
        const int group = value.y >> 2 & 1;
        groups[group][counts[group]++] = value;
    }
    const int larger = counts[1] > counts[0];
    // Unless all three agree, the first of the larger group wins, in the order left, above,
    // diagonal. A tie goes to the vectors that stay, and no candidates give zero.
    return counts[larger] == 3 ? median_or_only(groups[larger], 3) : groups[larger][0];
}

Vector VectorPrediction::add(Vector predictor, Vector differential, bool opposite) const {
    const int scale = header_.is_field() && header_.half_sample() ? 2 : 1;
    const int bias = opposite && header_.parity();
    // The bias moves the vertical range up by one. With a range of 64, a sum of 64 is wrapped as
    // 63 and stays 64; without the bias it would become -64.
    return {wrap(predictor.x + differential.x, scale * header_.range_x()),
            wrap(predictor.y + differential.y - bias, scale * header_.range_y() >> header_.numref) + bias};
}

Vector VectorPrediction::direct(int direction, Vector colocated) const {
    // Backward the factor is negative or zero for fractions up to 256. With `bfraction` 128, a
    // component of 10 gives 5 forward and -5 backward, as the shift rounds -4.5 down.
    const int factor = header_.bfraction - (direction == kBackward ? 256 : 0);
    const auto scale = [&](int value) {
        return header_.half_sample() ? 2 * ((factor * value + 255) >> 9) : (factor * value + 128) >> 8;
    };
    const Vector vector{scale(colocated.x), scale(colocated.y)};
    return header_.fcm == FrameCoding::kProgressive ? pull_back(vector, kWholeMacroblockVector, 64) : vector;
}

ColocatedMotion VectorPrediction::colocated() const {
    const Macroblock& macroblock = grid_.current();
    if (header_.fcm == FrameCoding::kInterlacedFrame)
        return {{macroblock.vectors[kForward][0], macroblock.vectors[kForward][2]}};
    // A macroblock without a dominant vector, such as an intra one, hands on a default one.
    const DominantVector dominant = dominant_vector(macroblock, kForward).value_or(DominantVector());
    return {{dominant.vector, dominant.vector}, dominant.opposite};
}

std::optional<DominantVector> dominant_vector(const Macroblock& macroblock, int direction) {
    if (!macroblock.four_vectors && !macroblock.intra)
        return DominantVector{macroblock.vectors[direction][0], macroblock.is_opposite(direction, 0)};
    // The mask matters because motion compensation sets chroma bits in the same set. Two against
    // two goes to the same parity.
    const bool opposite = std::popcount(static_cast<unsigned>(macroblock.opposite[direction] & kLumaBlocks)) > 2;
    Vector v[4];
    int count = 0;
    for (int block = 0; block < 4; ++block)
        if (!macroblock.is_intra(block) && macroblock.is_opposite(direction, block) == opposite)
            v[count++] = macroblock.vectors[direction][block];
    // Callers must handle the empty result; motion compensation then leaves the chroma
    // unpredicted.
    if (count < 2) return std::nullopt;
    // The division rounds towards zero, unlike a shift: -3 / 2 is -1.
    if (count == 2) return DominantVector{{(v[0].x + v[1].x) / 2, (v[0].y + v[1].y) / 2}, opposite};
    if (count == 3) return DominantVector{median(v[0], v[1], v[2]), opposite};
    return DominantVector{
        {median_of_four(v[0].x, v[1].x, v[2].x, v[3].x), median_of_four(v[0].y, v[1].y, v[2].y, v[3].y)}, opposite};
}

}  // namespace kvx::vc1
