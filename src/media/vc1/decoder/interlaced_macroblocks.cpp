// The macroblocks of interlaced P and B pictures (SMPTE 421M 9.1.3): of frames, whose vectors may be field vectors,
// and of fields, whose vectors may point into either field of a reference.
#include "media/vc1/decoder/macroblock_parser.h"

namespace kvx::vc1 {
namespace {

/// One frame vector with nothing to read, which no MBMODE stands for.
constexpr int kSkippedFrameMode = 0;

}  // namespace

/// MVDATA or BLKMVDATA of an interlaced picture; with two reference fields (NUMREF) it also tells which one is meant.
MacroblockParser::VectorData MacroblockParser::read_interlaced_vector() {
    const int symbol = mvdata_codes_.read(bits_);
    const auto [x, y, non_dominant] =
        interlaced_mvdata(symbol, header_.numref, header_.k_x(), header_.k_y(), header_.dmvrange,
                          [&](int length) { return bits_.read(length); });
    const int unit = header_.half_sample() ? 2 : 1;
    return {.differential = {unit * x, unit * y}, .non_dominant = non_dominant};
}

/// Also gives the vector to the later blocks that share it. `as_field` chooses the rule of prediction.
void MacroblockParser::read_frame_vector(Macroblock& macroblock, int direction, int block, bool present,
                                         bool as_field) {
    const Vector predictor =
        as_field ? vectors_.field_vector(direction, block) : vectors_.frame_vector(direction, block);
    const Vector vector = vectors_.add(predictor, present ? read_interlaced_vector().differential : Vector());
    std::fill_n(macroblock.vectors[direction].begin() + block, macroblock.four_vectors ? 1 : 4 - block, vector);
}

/// A macroblock of an interlaced frame: MBMODE tells intra, or one, two (field) or four vectors, and whether CBPCY and
/// a vector follow.
void MacroblockParser::parse_frame(Macroblock& macroblock) {
    const int table = header_.mbmodetab + (header_.mvmode == VectorMode::kMixed ? 4 : 0);
    const int mode = read(header_.skipmb) ? kSkippedFrameMode : frame_mbmode_codes(table).read(bits_);
    if (mode & frame_mode::kIntra) {
        macroblock.intra = kAllBlocks;
        macroblock.fieldtx = bits_.read_flag();
        if (bits_.read_flag()) read_pattern(macroblock);
        macroblock.acpred = bits_.read_flag();
        return read_mquant(macroblock);
    }
    macroblock.field_vectors = mode & frame_mode::kFieldVectors;
    macroblock.four_vectors = mode & frame_mode::kFourVectors;
    macroblock.fieldtx = mode & frame_mode::kFieldTx;
    header_.type == PictureType::kP ? parse_frame_p_vectors(macroblock, mode) : parse_frame_b(macroblock, mode);
    if (macroblock.coded) read_mquant(macroblock);
}

/// 2MVBP or 4MVBP tells which of the vectors are sent; the others are their predictors.
void MacroblockParser::parse_frame_p_vectors(Macroblock& macroblock, int mode) {
    if (mode & frame_mode::kHasPattern) read_pattern(macroblock);
    const int count = macroblock.four_vectors ? 4 : macroblock.field_vectors ? 2 : 1;
    const int present = count == 4   ? four_vector_pattern_codes(header_.four_mvbptab).read(bits_)
                        : count == 2 ? two_vector_pattern_codes(header_.two_mvbptab).read(bits_)
                                     : (mode & frame_mode::kHasVector) != 0;
    for (int i = 0; i < count; ++i)
        read_frame_vector(macroblock, kForward, 4 * i / count, present >> (count - 1 - i) & 1,
                          macroblock.field_vectors);
}

/// With field vectors, MVSW turns the bottom field to the other direction than the top one.
void MacroblockParser::parse_frame_b(Macroblock& macroblock, int mode) {
    const bool direct = read(header_.directmb), fields = macroblock.field_vectors;
    macroblock.prediction = direct ? kInterpolated : read_bmvtype();
    const bool interpolated = macroblock.prediction == kInterpolated;
    macroblock.mvsw = fields && !interpolated && bits_.read_flag();
    if (mode & frame_mode::kHasPattern) read_pattern(macroblock);
    if (direct) {
        const ColocatedMotion colocated = motion_.colocated(grid_.index(), grid_.y);
        for (const int direction : {kForward, kBackward})
            for (int block = 0; block < 4; ++block)
                macroblock.vectors[direction][block] =
                    vectors_.direct(direction, colocated.vectors[fields && block >= 2]);
        return;
    }

    int remaining = (fields ? 2 : 1) * (interpolated ? 2 : 1);
    const int present = mode == kSkippedFrameMode ? 0
                        : remaining == 4          ? four_vector_pattern_codes(header_.four_mvbptab).read(bits_)
                        : remaining == 2          ? two_vector_pattern_codes(header_.two_mvbptab).read(bits_)
                                                  : (mode & frame_mode::kHasVector) != 0;
    const auto next_is_present = [&] { return (present >> --remaining & 1) != 0; };
    const int first = macroblock.prediction == kFromBackward ? kBackward : kForward, other = 1 - first;
    if (macroblock.mvsw) {
        read_frame_vector(macroblock, first, 0, next_is_present(), true);
        read_frame_vector(macroblock, other, 2, next_is_present(), true);
        macroblock.vectors[other].fill(Vector(macroblock.vectors[other][2]));
        return;
    }
    // A direction that isn't used keeps its predictor, for the neighbours to predict from.
    for (int block = 0; block < (fields ? 4 : 2); block += 2) {
        read_frame_vector(macroblock, first, block, next_is_present(), fields);
        read_frame_vector(macroblock, other, block, interpolated && next_is_present(), fields || !interpolated);
    }
}

/// A negative `block` stands for all four.
void MacroblockParser::read_field_vector(Macroblock& macroblock, int direction, int block, bool present) {
    const VectorData data = present ? read_interlaced_vector() : VectorData();
    const VectorPredictor predictor = vectors_.field(direction, block, data.non_dominant);
    const Vector vector = resolve(predictor, data.differential);
    if (predictor.opposite) macroblock.opposite[direction] |= block < 0 ? kLumaBlocks : block_bit(block);
    std::fill_n(macroblock.vectors[direction].begin() + std::max(block, 0), block < 0 ? 4 : 1, vector);
}

/// A macroblock of a field: MBMODE tells intra, one vector or four, and whether CBPCY and a vector follow.
void MacroblockParser::parse_field(Macroblock& macroblock) {
    const int table = header_.mbmodetab + (header_.mvmode == VectorMode::kMixed ? 8 : 0);
    const int mode = field_mbmode_codes(table).read(bits_);
    const bool is_b = header_.type == PictureType::kB;
    bool has_pattern = mode & 1;
    if (mode < field_mode::kOneVector) {
        macroblock.intra = kAllBlocks;
        read_mquant(macroblock);
        macroblock.acpred = bits_.read_flag();
    } else if (mode < field_mode::kFourVectors) {
        has_pattern = (mode - field_mode::kOneVector) & 2;
        is_b ? parse_field_b_vector(macroblock, mode & 1) : read_field_vector(macroblock, kForward, -1, mode & 1);
    } else {
        macroblock.four_vectors = true;
        const int direction = !is_b || read(header_.forwardmb) ? kForward : kBackward;
        macroblock.prediction = direction == kForward ? kFromForward : kFromBackward;
        const int present = four_vector_pattern_codes(header_.four_mvbptab).read(bits_);
        for (int block = 0; block < 4; ++block) read_field_vector(macroblock, direction, block, present & 8 >> block);
        if (is_b) read_field_vector(macroblock, 1 - direction, -1, false);
    }
    if (!has_pattern) return;
    read_pattern(macroblock);
    if (!macroblock.intra) read_mquant(macroblock);
}

/// FORWARDMB or BMVTYPE of a one-vector macroblock of a B field; INTERPMVP tells whether an interpolated one sends its
/// second vector.
void MacroblockParser::parse_field_b_vector(Macroblock& macroblock, bool has_vector) {
    constexpr int kBackwardType = 0, kDirectType = 1, kForwardType = 3;
    const int type = read(header_.forwardmb) ? kForwardType : bits_.read_unary(false, 2);
    macroblock.prediction = type == kForwardType ? kFromForward : type == kBackwardType ? kFromBackward : kInterpolated;
    if (type == kDirectType) {
        const ColocatedMotion colocated = motion_.colocated(grid_.index(), grid_.y);
        for (const int direction : {kForward, kBackward}) {
            macroblock.vectors[direction].fill(vectors_.direct(direction, colocated.vectors[0]));
            macroblock.opposite[direction] = colocated.opposite ? kLumaBlocks : 0;
        }
        return;
    }
    const bool interpmvp = macroblock.prediction == kInterpolated && bits_.read_flag();
    const int first = type == kBackwardType ? kBackward : kForward;
    read_field_vector(macroblock, first, -1, has_vector);
    read_field_vector(macroblock, 1 - first, -1, interpmvp);
}

}  // namespace kvx::vc1
