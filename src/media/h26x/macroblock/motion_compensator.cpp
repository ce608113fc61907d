/*
 * Builds the prediction of a macroblock from one reference picture, whose planes, rounding and
 * vector precision are set in the constructor. `predict` goes block by block: luma with the
 * macroblock's vectors, then chroma with one vector derived from them, or both field by field.
 * `predict_overlapped` blends in the vectors of neighbouring luma blocks, and `copy_row` handles a
 * run of unmoved macroblocks. Vectors may point far outside the picture, so block positions are
 * clamped into the border around each plane before samples are read.
 */
#include "media/h26x/macroblock/motion_compensator.h"

#include <cstring>

#include "primitives/memory/cache_lines.h"
#include "primitives/video/prediction/overlapped_prediction.h"
#include "primitives/video/prediction/quarterpel_prediction.h"

namespace kvx::h26x {
namespace {

/// Halves a component; what would fall on a quarter goes to the half sample.
int to_chroma(int component) {
    // In half samples of chroma, 4 gives 2, while 5 gives 2 | 1 = 3. The shift rounds down and the
    // OR then sets the half, so -3 gives -2 | 1 = -1, the mirror of 3.
    return component >> 1 | (component & 1);
}

// H.263 Table F.1
int to_chroma_of_four(int sum) {
    // A sum of 21 is 1 whole sample and 5 sixteenths: 2 + 1 = 3 halves. Working on the magnitude
    // makes -21 give -3.
    constexpr uint8_t kSixteenthsToHalves[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    const int magnitude = std::abs(sum) / 16 * 2 + kSixteenthsToHalves[std::abs(sum) % 16];
    return sum < 0 ? -magnitude : magnitude;
}

/// A block that lies wholly outside the picture looks the same at any distance, so it is moved into the border.
int within_border(int start, int block_size, int plane_size) {
    // An 8-wide block is moved no further left than -9. It then covers -9 to -2, and the extra
    // column that half-sample interpolation reads is -1, still in the border. The border must be
    // at least that wide.
    return std::clamp(start, -block_size - 1, plane_size);
}

template <int Width, int Height>
const uint8_t* block_at(Plane<const uint8_t> plane, int x, int y) {
    return &plane.at(within_border(x, Width, plane.width), within_border(y, Height, plane.height));
}

}  // namespace

// Quarter-sample components are first halved towards zero, and with four vectors each one before
// the sum. Four components of 7 give 4 * 3 = 12 and so 1, where halving their sum, 14, would give
// 2. A decoder and an encoder drift apart if this order differs.
MotionVector chroma_vector(const MacroblockMotion& motion, bool quarter_sample) {
    const auto halves = [&](int component) { return quarter_sample ? component / 2 : component; };
    if (!motion.four_vectors) return {to_chroma(halves(motion.vectors[0].x)), to_chroma(halves(motion.vectors[0].y))};
    int sum_x = 0, sum_y = 0;
    for (const MotionVector vector : motion.vectors) {
        sum_x += halves(vector.x);
        sum_y += halves(vector.y);
    }
    return {to_chroma_of_four(sum_x), to_chroma_of_four(sum_y)};
}

MotionCompensator::MotionCompensator(const Picture& reference, int rounding, bool quarter_sample)
    : luma_(reference.samples.plane(0)),
      chroma_{reference.samples.plane(1), reference.samples.plane(2)},
      rounding_(rounding),
      quarter_sample_(quarter_sample) {}

// After each block that goes into a picture, the lines that follow its rows are asked for: the macroblocks to the right
// mostly read and write those, and rows a picture apart are more streams than the processor follows by itself. The
// target's come with the right to write them, as a picture from the pool was mostly written last on another core. A
// block that goes into a macroblock's own buffer, as an encoder's trials do, asks for nothing: the motion search has
// just read those rows.
namespace {

template <int Height>
void prefetch_following_block(const uint8_t* source, ptrdiff_t stride, MacroblockView::Block target) {
    // Tells a picture from a `MacroblockBuffer`, whose rows lie only 16 or 8 bytes apart.
    if (target.step <= kCacheLine) return;
    // One row more than the block, since vertical interpolation reads the row below it.
    prefetch_next_lines(source, stride, Height + 1);
    prefetch_next_lines_for_writing(target.samples, target.step, Height);
}

}  // namespace

template <int Width, int Height>
void MotionCompensator::predict_halfpel_block(Plane<const uint8_t> plane, int x, int y, MotionVector vector,
                                              MacroblockView::Block target) const {
    // The shift rounds down, so the fraction left over is 0 or 1 for negative vectors too: -3 is
    // -2 whole samples and a half. Clamping changes only the whole part.
    const uint8_t* source = block_at<Width, Height>(plane, x + (vector.x >> 1), y + (vector.y >> 1));
    const int cell = halfpel_cell(halfpel_position(vector.x, vector.y), rounding_);
    kernels_.of(Width).interpolate[cell](source, plane.stride, target.samples, target.step, Height);
    prefetch_following_block<Height>(source, plane.stride, target);
}

template <int Width, int Height>
void MotionCompensator::predict_luma_block(Plane<const uint8_t> plane, int x, int y, MotionVector vector,
                                           MacroblockView::Block target) const {
    if (!quarter_sample_) return predict_halfpel_block<Width, Height>(plane, x, y, vector, target);
    // Width 8 always means 8x8 here, as the 8x4 blocks are chroma and go straight to
    // `predict_halfpel_block`.
    const auto& interpolate = Width == 8    ? interpolate_quarterpel_8x8_mpeg4_u8
                              : Height == 8 ? interpolate_quarterpel_16x8_mpeg4_u8
                                            : interpolate_quarterpel_16x16_mpeg4_u8;
    const uint8_t* source = block_at<Width, Height>(plane, x + (vector.x >> 2), y + (vector.y >> 2));
    interpolate(source, plane.stride, target.samples, target.step, quarterpel_position(vector.x, vector.y), rounding_);
    prefetch_following_block<Height>(source, plane.stride, target);
}

void MotionCompensator::predict(MacroblockPosition at, const MacroblockMotion& motion,
                                const MacroblockView& target) const {
    // Field prediction takes precedence: `four_vectors` and `vectors` are then not looked at.
    if (motion.field_prediction) return predict_fields(at, motion.fields, target);
    const int x = 16 * at.column, y = 16 * at.row;
    if (motion.four_vectors) {
        for (int block = 0; block < kLumaBlockCount; ++block)
            predict_luma_block<8, 8>(luma_, x + block % 2 * 8, y + block / 2 * 8, motion.vectors[block],
                                     target.block(block));
    } else {
        predict_luma_block<16, 16>(luma_, x, y, motion.vectors[0], target.block(0));
    }
    predict_chroma(at, chroma_vector(motion, quarter_sample_), target);
}

// Copies `count` macroblocks in whole rows, without motion. The target's rows must have room for
// 16 * `count` luma samples, so a `MacroblockBuffer` takes just one. On false nothing has been
// written, and the macroblocks can still be predicted singly.
bool MotionCompensator::copy_row(MacroblockPosition at, int count, const MacroblockView& target) const {
    const int last = at.column + count - 1;
    // The last macroblock may start at the plane's edge but not beyond, which is where
    // `within_border` would begin to move it. With a width of 176, column 11 passes and column 12
    // does not.
    if (16 * last > luma_.width || 16 * at.row > luma_.height) return false;
    for (const Plane<const uint8_t>& plane : chroma_)
        if (8 * last > plane.width || 8 * at.row > plane.height) return false;
    const uint8_t* const luma = luma_.row(16 * at.row) + 16 * at.column;
    for (int y = 0; y < 16; ++y) std::memcpy(target.luma + y * target.luma_step, luma + y * luma_.stride, 16 * count);
    for (const int index : {0, 1}) {
        const Plane<const uint8_t> plane = chroma_[index];
        const uint8_t* const chroma = plane.row(8 * at.row) + 8 * at.column;
        for (int y = 0; y < 8; ++y)
            std::memcpy(target.chroma[index] + y * target.chroma_step, chroma + y * plane.stride, 8 * count);
    }
    return true;
}

// Chroma is interpolated at half samples even when luma vectors are in quarters; `vector` is
// already in chroma units.
void MotionCompensator::predict_chroma(MacroblockPosition at, MotionVector vector, const MacroblockView& target) const {
    for (const int plane : {0, 1})
        predict_halfpel_block<8, 8>(chroma_[plane], 8 * at.column, 8 * at.row, vector,
                                    {target.chroma[plane], target.chroma_step});
}

// ISO/IEC 14496-2 7.7.2.1
void MotionCompensator::predict_fields(MacroblockPosition at, const FieldVectors& fields,
                                       const MacroblockView& target) const {
    for (const int parity : {0, 1}) {
        const MotionVector vector = fields.vectors[parity];
        const int source_parity = fields.reference_fields[parity];
        predict_luma_block<16, 8>(luma_.field(source_parity), 16 * at.column, 8 * at.row, vector,
                                  {target.luma + parity * target.luma_step, 2 * target.luma_step});
        // The vertical component is rounded down and the horizontal one towards zero: -3 becomes
        // -1 in x but -2 in y.
        const MotionVector halves = quarter_sample_ ? MotionVector(vector.x / 2, vector.y >> 1) : vector;
        for (const int plane : {0, 1})
            predict_halfpel_block<8, 4>(chroma_[plane].field(source_parity), 8 * at.column, 4 * at.row,
                                        {to_chroma(halves.x), to_chroma(halves.y)},
                                        {target.chroma[plane] + parity * target.chroma_step, 2 * target.chroma_step});
    }
}

// The motion of the macroblocks above, to the left and to the right must already be in `field`.
// Vectors are read per block whether or not `four_vectors` is set, so all four entries have to be
// filled.
void MotionCompensator::predict_overlapped(MacroblockPosition at, const MotionField& field,
                                           const MacroblockView& target) const {
    const MacroblockMotion& motion = field[at];
    const int shift = quarter_sample_ ? 2 : 1;
    for (int block = 0; block < kLumaBlockCount; ++block) {
        const int block_x = 2 * at.column + block % 2, block_y = 2 * at.row + block / 2;
        const auto vector_of = [&](int step_x, int step_y) {
            const int x = block_x + step_x, y = block_y + step_y;
            // The signs are tested before the division, because -1 / 2 is 0 and would pass for
            // column 0. The row below is never consulted: blocks 2 and 3 use their own vector in
            // its place.
            const bool is_known = x >= 0 && y >= 0 && x / 2 < field.columns() && y / 2 <= at.row;
            const MacroblockMotion* owner = is_known ? &field[{x / 2, y / 2}] : nullptr;
            const MotionVector vector =
                owner && owner->lends_vectors ? owner->vectors[x % 2 + y % 2 * 2] : motion.vectors[block];
            // The kernel gets one source pointer and five vectors, so the clamping has to go into
            // the vectors. In half samples, -41 for a block at 0 is -21 whole and a half; -21
            // becomes -9, and -9 << 1 | 1 = -17 keeps the half.
            const auto limit = [shift](int component, int start, int plane_size) {
                const int whole = within_border(start + (component >> shift), 8, plane_size) - start;
                return whole << shift | (component & ((1 << shift) - 1));
            };
            return MotionVector(limit(vector.x, 8 * block_x, luma_.width), limit(vector.y, 8 * block_y, luma_.height));
        };
        const OverlapVectors vectors = {vector_of(0, 0), vector_of(-1, 0), vector_of(1, 0), vector_of(0, -1),
                                        vector_of(0, 1)};
        const auto [samples, step] = target.block(block);
        (quarter_sample_ ? predict_obmc_8x8_mpeg4_u8 : predict_obmc_halfpel_8x8_u8)(
            &luma_.at(8 * block_x, 8 * block_y), luma_.stride, samples, step, vectors, rounding_);
    }
    // Only luma is overlapped; chroma uses the macroblock's own vectors alone.
    predict_chroma(at, chroma_vector(motion, quarter_sample_), target);
}

}  // namespace kvx::h26x
