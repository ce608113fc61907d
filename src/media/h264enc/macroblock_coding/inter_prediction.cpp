/*
 * Builds the inter prediction of a macroblock, luma and chroma, from reference pictures that
 * already store their half-sample planes. A macroblock that moves as one from a single list 0
 * picture goes straight to luma_from or chroma_from; others are cut into areas of uniform motion,
 * and predict fetches one or both lists for each and combines them. Vectors are clamped to the
 * prediction border before samples are read. Blocks are passed for the whole macroblock and the
 * callee steps to the partition's place, except in combine, which gets blocks already moved there.
 */
#include "media/h264enc/macroblock_coding/inter_prediction.h"

#include <type_traits>

namespace kvx::h264::enc {
namespace {

/// Calls `visit` for areas that each move as one, as few as is cheap to find.
template <typename Visit>
void for_each_motion_block(const Macroblock& mb, SliceType slice_type, Visit visit) {
    // kSkip has derived motion in B slices only; in P slices it is one 16x16 partition and leaves
    // by the next return.
    const bool direct = slice_type == SliceType::kB && mb.is_skipped_or_direct();
    if (!direct && mb.type != MacroblockType::k8x8)
        return for_each_piece(kWholeMacroblock, partition_size(mb.type), visit);
    if (direct && mb.motion.is_uniform(kWholeMacroblock)) return visit(kWholeMacroblock);
    for (const Partition& quadrant : kQuadrants) {
        // Coded quadrants follow their sub-type. Derived ones stay whole if uniform and otherwise
        // fall to 4x4 blocks, with no sizes between.
        if (!mb.infers_motion(quadrant.quadrant()))
            for_each_piece(quadrant, partition_size(mb.sub_types[quadrant.quadrant()]), visit);
        else if (mb.motion.is_uniform(quadrant))
            visit(quadrant);
        else
            for_each_piece(quadrant, {1, 1}, visit);
    }
}

}  // namespace

// Tabulates, for each of the sixteen fractional positions, the two stored samples whose average
// gives it. The image must hold four planes, plane_distance apart: whole samples, then those half
// a sample right, half down, and both.
QuarterSampleOffsets::QuarterSampleOffsets(ptrdiff_t stride, ptrdiff_t plane_distance) : stride_(stride) {
    // Of the stored sample at (x, y) quarter samples, both even.
    const auto stored = [&](int x, int y) {
        // (4, 2) gives plane 2 and one sample to the right: 2 * plane_distance + 1.
        return (x / 2 % 2 + y / 2 % 2 * 2) * plane_distance + y / 4 * stride + x / 4;
    };
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // A diagonal position lies between the nearest b and h; any other between its neighbours in a row or
            // column.
            const bool diagonal = x % 2 == 1 && y % 2 == 1;
            // (1, 1) pairs (2, 0) with (0, 2), and (3, 1) pairs (2, 0) with (4, 2). Where both
            // coordinates are even, the pair is one sample twice, which averaging leaves
            // unchanged.
            fractions_[dsp::luma_position(x, y)] =
                diagonal ? Pair{stored(2, y / 2 * 4), stored(x / 2 * 4, 2)}
                         : Pair{stored(x - x % 2, y - y % 2), stored(x + x % 2, y + y % 2)};
        }
    }
}

// The offsets come from the layout of the picture being coded but are applied to references, so
// all of them must share its stride and plane distance.
template <typename Sample>
InterPredictor<Sample>::InterPredictor(const MacroblockContext<Sample>& context)
    : context_(context),
      offsets_(context.job.coded.image.template luma<Sample>().stride, context.job.coded.image.plane_distance()) {}

// A block as far out as the border lets it be, with its filter taps, stays within the samples that the image stores.
static_assert(kPredictionBefore <= Image::kBorder && kPredictionAfter + 17 <= Image::kBorder);

template <typename Sample>
Point InterPredictor<Sample>::within_border(const Partition& part, MotionVector vector) const {
    // A 4x4 block spans 16 quarter samples. The border limits the macroblock's corner, so a
    // partition at x = 2 has both limits lowered by 32, which holds its own position to the same
    // bounds.
    const Point offset = {16 * part.x, 16 * part.y};
    const SearchWindow& border = context_.prediction_border;
    return SearchWindow{border.min - offset, border.max - offset}.clamp(vector);
}

template <typename Sample>
void InterPredictor<Sample>::luma_from(dsp::Block<Sample> dst, const Partition& part, const CodedPicture& reference,
                                       MotionVector vector) const {
    const auto [origin, stride] = context_.luma_of(reference.image).at(4 * part.x, 4 * part.y);
    const auto [first, second] = offsets_(within_border(part, vector));
    context_.kernels.inter.average[dsp::width_index(4 * part.width)](
        dst.at(4 * part.x, 4 * part.y), {origin + first, stride}, {origin + second, stride}, 4 * part.height);
}

template <typename Sample>
void InterPredictor<Sample>::luma(dsp::Block<Sample> dst, const Partition& part, const CodedPicture& reference,
                                  MotionVector vector) const {
    luma_from(dst, part, reference, vector);
}

template <typename Sample>
void InterPredictor<Sample>::chroma(dsp::ChromaBlocks<Sample> dst, const Partition& part, const CodedPicture& reference,
                                    MotionVector vector) const {
    chroma_from(dst, part, reference, vector);
}

// 8.4.1.4, 8.4.2.2.2
template <typename Sample>
void InterPredictor<Sample>::chroma_from(dsp::ChromaBlocks<Sample> dst, const Partition& part,
                                         const CodedPicture& reference, MotionVector vector) const {
    Point eighths = within_border(part, vector);
    // A quarter of a luma row is an eighth of a chroma row in 4:2:0, so y = 6 stays 6; 4:2:2 has
    // full chroma height and needs 12. In 4:2:0 a top field that refers to a bottom field also
    // shifts by 2 * (0 - 1) = -2 eighths, as the chroma rows of the two parities are offset; equal
    // parity adds nothing.
    if (context_.format.chroma_format == ChromaFormat::k422)
        eighths.y *= 2;
    else
        eighths.y += 2 * (context_.job.coded.bottom_field - reference.bottom_field);
    const int x = 2 * part.x, y = context_.chroma_rows(part.y);
    // The shift rounds down, so negative vectors work too: -3 gives whole sample -1 and fraction
    // 5, that is -1 + 5/8.
    context_.kernels.inter.chroma[dsp::kPut][dsp::width_index(2 * part.width)](
        dst.at(x, y), context_.chroma_of(reference.image).at(x + (eighths.x >> 3), y + (eighths.y >> 3)),
        context_.chroma_rows(part.height), eighths.x & 7, eighths.y & 7);
}

// 8.4.2.3
template <typename Sample>
void InterPredictor<Sample>::combine(dsp::Block<Sample> list0, dsp::Block<const Sample> list1, int width, int height,
                                     const Motion& motion, const Partition& part, int bit_depth) const {
    const dsp::InterKernels<Sample>& inter = context_.kernels.inter;
    // The result replaces list0, which is also the first input.
    if (context_.job.sequence.pps.weighted_bipred_idc == 0)
        return inter.average[dsp::width_index(width)](list0, list0, list1, height);
    // The weights sum to 64: a weight of 16 for list 1 leaves 48 for list 0.
    const int weight = context_.job.lists.implicit_weight(motion.reference(0, part), motion.reference(1, part));
    inter.weight_bi[dsp::width_index(width)](list0, list1, height, {5, 64 - weight, weight, 0}, bit_depth);
}

template <typename Sample>
template <typename Blocks>
void InterPredictor<Sample>::predict(Blocks dst, const Partition& part, const Motion& motion) const {
    constexpr bool kLuma = std::is_same_v<Blocks, dsp::Block<Sample>>;
    const auto from = [&](Blocks to, int list) {
        if constexpr (kLuma)
            luma(to, part, context_.job.lists.picture(list, motion.reference(list, part)), motion.vector(list, part));
        else
            chroma(to, part, context_.job.lists.picture(list, motion.reference(list, part)), motion.vector(list, part));
    };
    const Direction direction = motion.direction(part);
    // With two lists, list 0 has to land in dst first, because combine reads it there.
    from(dst, direction == Direction::kList1 ? 1 : 0);
    if (direction != Direction::kBoth) return;
    ScratchMacroblock<Sample> scratch;
    if constexpr (kLuma) {
        from(scratch.luma(), 1);
        const int x = 4 * part.x, y = 4 * part.y;
        combine(dst.at(x, y), scratch.luma().at(x, y), 4 * part.width, 4 * part.height, motion, part,
                context_.format.bit_depth_luma);
    } else {
        from(scratch.chroma(), 1);
        const int x = 2 * part.x, y = context_.chroma_rows(part.y);
        // One call fetches both planes, but they are combined one at a time.
        for (int plane = 0; plane < 2; ++plane) {
            combine(dst.plane(plane).at(x, y), scratch.chroma().plane(plane).at(x, y), 2 * part.width,
                    context_.chroma_rows(part.height), motion, part, context_.format.bit_depth_chroma);
        }
    }
}

template <typename Sample>
void InterPredictor<Sample>::luma(dsp::Block<Sample> dst, const Partition& part, const Motion& motion) const {
    predict(dst, part, motion);
}

template <typename Sample>
void InterPredictor<Sample>::chroma(dsp::ChromaBlocks<Sample> dst, const Partition& part, const Motion& motion) const {
    predict(dst, part, motion);
}

template <typename Sample>
const CodedPicture* InterPredictor<Sample>::single_reference(const Macroblock& mb) const {
    // A skip in a B slice is left out because its derived motion may differ between blocks.
    // Prediction from list 0 alone is never weighted here, so the short way gives the same samples
    // as predict.
    const bool whole = mb.type == MacroblockType::k16x16 ||
                       (mb.type == MacroblockType::kSkip && context_.header.slice_type == SliceType::kP);
    if (!whole || mb.motion.direction(kWholeMacroblock) != Direction::kList0) return nullptr;
    return &context_.job.lists.picture(0, mb.motion.reference(0, kWholeMacroblock));
}

// Most macroblocks of P pictures move as one from one reference. They take the partition's constant form: this is
// called for every macroblock coded and every skip tried, and the general way costs more than the kernel it calls.
template <typename Sample>
void InterPredictor<Sample>::luma(dsp::Block<Sample> dst, const Macroblock& mb) const {
    if (const CodedPicture* reference = single_reference(mb))
        return luma_from(dst, kWholeMacroblock, *reference, mb.motion.vector(0, kWholeMacroblock));
    luma_by_parts(dst, mb);
}

template <typename Sample>
void InterPredictor<Sample>::chroma(dsp::ChromaBlocks<Sample> dst, const Macroblock& mb) const {
    if (const CodedPicture* reference = single_reference(mb))
        return chroma_from(dst, kWholeMacroblock, *reference, mb.motion.vector(0, kWholeMacroblock));
    chroma_by_parts(dst, mb);
}

template <typename Sample>
void InterPredictor<Sample>::luma_by_parts(dsp::Block<Sample> dst, const Macroblock& mb) const {
    for_each_motion_block(mb, context_.header.slice_type, [&](const Partition& part) { luma(dst, part, mb.motion); });
}

template <typename Sample>
void InterPredictor<Sample>::chroma_by_parts(dsp::ChromaBlocks<Sample> dst, const Macroblock& mb) const {
    for_each_motion_block(mb, context_.header.slice_type, [&](const Partition& part) { chroma(dst, part, mb.motion); });
}

// The templates are defined in this source file, so a further sample type needs its own
// instantiation here to link.
template class InterPredictor<uint8_t>;
template class InterPredictor<uint16_t>;

}  // namespace kvx::h264::enc
