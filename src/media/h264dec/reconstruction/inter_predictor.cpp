/*
 * Builds the inter prediction of a macroblock from the reference pictures its motion points to.
 * `predict` splits the macroblock into partitions; for each one, the needed reference lines are
 * waited for, interpolated into the target, and combined with a second prediction or weighted
 * where the motion or the slice asks for it. `prefetch` may run ahead of it and merely hints at
 * luma cache lines. Plane sizes and strides are kept for the current structure and switched when
 * the references are of another one. Scratch blocks are members too, so one object serves one
 * prediction at a time.
 */
#include "media/h264dec/reconstruction/inter_predictor.h"

#include "media/h264dec/macroblocks/macroblock_types.h"

namespace kvx::h264 {
namespace {

/// Luma lines below a block that its interpolation may depend on; the chroma of a field reaches one further than luma.
constexpr int kLinesBelow = dsp::kLumaReachAfter + 1;

/// Asks for the cache lines of `rows` rows of `bytes` bytes from `first` on. Pitches are whole lines, so the first row
/// tells whether each row crosses into a second line.
inline void prefetch_rows(const uint8_t* first, ptrdiff_t pitch, int rows, int bytes) {
    constexpr uintptr_t kLineBytes = 64;
    // A row starting at byte 50 of a line with 21 bytes ends at 71 and needs a second line;
    // starting at 43 it ends exactly at 64 and does not. Rows must not be longer than a line, or a
    // third one would be missed.
    const bool crosses = (reinterpret_cast<uintptr_t>(first) & (kLineBytes - 1)) + bytes > kLineBytes;
    for (int row = 0; row < rows; ++row, first += pitch) {
        __builtin_prefetch(first);
        if (crosses) __builtin_prefetch(first + bytes - 1);
    }
}

}  // namespace

// Keeps references to the slice header and the frame, which must outlive this object. A chroma
// subsampling factor of 2 or 1 becomes a shift of 1 or 0.
template <typename Sample>
InterPredictor<Sample>::InterPredictor(const CodedPicture& picture, const SliceHeader& header)
    : kernels_(dsp::kernels<Sample>().inter),
      header_(header),
      frame_(*picture.frame),
      layout_(frame_.layout()),
      mbaff_(picture.mbaff),
      components_(layout_.has_chroma() ? 3 : 1),
      chroma_shift_x_(sub_width_c(layout_.chroma_format) - 1),
      chroma_shift_y_(sub_height_c(layout_.chroma_format) - 1) {
    // Sets sizes and strides before the first block, since `predict` and `prefetch` do so just on
    // a change of structure.
    select_structure(picture.structure);
}

template <typename Sample>
void InterPredictor<Sample>::select_structure(Structure structure) {
    // The strides come from the current frame but are applied to the reference planes as well, so
    // references must have the same pitches.
    const SampleArrays<Sample> samples = frame_.samples<Sample>(structure);
    structure_ = structure;
    width_ = 16 * layout_.width_in_mbs;
    // A field has half the lines: 68 macroblock rows make 1088 lines in a frame and 544 in a
    // field.
    height_ = (structure == Structure::kFrame ? 16 : 8) * layout_.height_in_mbs;
    luma_stride_ = samples.luma.stride;
    chroma_stride_ = samples.chroma.stride;
}

template <typename Sample>
void InterPredictor<Sample>::predict(const Macroblock& mb, MacroblockPosition at, ActiveReferences& references,
                                     const SampleArrays<Sample>& target) {
    // In MBAFF the structure can change from one macroblock to the next.
    if (references.structure != structure_) select_structure(references.structure);
    const int left = 16 * at.x, top = 16 * (mbaff_ && mb.field ? at.y >> 1 : at.y);
    if (mb.partitioning == Partitioning::kWhole)
        return predict_partition(mb, 0, {left, top, 16, 16}, references, target);

    const auto predict_part = [&]<int Width, int Height>(int block) {
        // `block` counts 4x4 blocks in raster order, so its low two bits are the column and the
        // next two the row. Block 6 lies at x = 8, y = 4.
        const int x = 4 * (block & 3), y = block & 12;
        const SampleArrays<Sample> part = {target.luma.at(x, y),
                                           target.chroma.at(x >> chroma_shift_x_, y >> chroma_shift_y_)};
        predict_partition(mb, block, {left + x, top + y, 4 * Width, 4 * Height}, references, part);
    };
    // kWhole here means that no quadrant is split further, so the partitioning of the macroblock
    // says it all. Otherwise the quadrants are walked one by one, each with its own split.
    if (mb.any_sub_partitioning == Partitioning::kWhole) return for_each_partition<4>(mb.partitioning, 0, predict_part);
    for (int quadrant = 0; quadrant < 4; ++quadrant)
        for_each_partition<2>(mb.sub_partitioning[quadrant], first_block_of(quadrant), predict_part);
}

template <typename Sample>
void InterPredictor<Sample>::prefetch(const Macroblock& mb, MacroblockPosition at, ActiveReferences& references) {
    if (references.structure != structure_) select_structure(references.structure);
    const int left = 16 * at.x, top = 16 * (mbaff_ && mb.field ? at.y >> 1 : at.y);
    constexpr int kReach = dsp::kLumaReachBefore + dsp::kLumaReachAfter;
    constexpr int kSampleBytes = sizeof(Sample);
    // A partition's first block stands for it, and a quadrant's first block for the partitions within the quadrant.
    const auto prefetch_partition = [&]<int Width, int Height>(int block) {
        constexpr int kWidth = 4 * Width, kHeight = 4 * Height;
        for (int list = 0; list < 2; ++list) {
            const int index = mb.motion[list].ref_idx[block];
            // A negative index means that the list is not used by this partition.
            if (index < 0) continue;
            const ActiveReference& reference = references.lists[list][index];
            const MotionVector mv = mb.motion[list].mv[block];
            // The interpolation filter needs extra samples just in a direction where the vector
            // has a fraction. For mv.x = 9 the block moves by 2 whole samples, starts
            // kLumaReachBefore samples earlier and is kReach samples wider.
            const int reach_x = mv.x & 3 ? kReach : 0, reach_y = mv.y & 3 ? kReach : 0;
            const int x = left + 4 * (block & 3) + (mv.x >> 2) - (reach_x ? dsp::kLumaReachBefore : 0);
            const int y = top + (block & 12) + (mv.y >> 2) - (reach_y ? dsp::kLumaReachBefore : 0);
            // Blocks that reach beyond an edge, or into lines not yet final, are left to `predict`.
            if (x < 0 || y < 0 || x + kWidth + reach_x > width_ || y + kHeight + reach_y > reference.lines_ready)
                continue;
            // Strides count samples while the plane pointer counts bytes, hence the scaling by the
            // sample size.
            prefetch_rows(reference.planes[0] + (y * luma_stride_ + x) * kSampleBytes, luma_stride_ * kSampleBytes,
                          kHeight + reach_y, (kWidth + reach_x) * kSampleBytes);
        }
    };
    for_each_partition<4>(mb.partitioning, 0, prefetch_partition);
}

template <typename Sample>
void InterPredictor<Sample>::predict_partition(const Macroblock& mb, int block, Area area, ActiveReferences& references,
                                               const SampleArrays<Sample>& target) {
    // At least one of the two indices must be valid; the code below takes list 1 whenever list 0
    // is unused.
    const int index0 = mb.motion[0].ref_idx[block], index1 = mb.motion[1].ref_idx[block];
    const int first_list = index0 < 0;
    ActiveReference& first = references.lists[first_list][first_list ? index1 : index0];
    interpolate(first, mb.motion[first_list].mv[block], area, dsp::kPut, target);
    // The OR is negative if either index is, which means prediction from a single list. Implicit
    // weights play no part then, just explicit ones.
    if ((index0 | index1) < 0) {
        if (first.weights) weight(*first.weights, area, target);
        return;
    }

    ActiveReference& second = references.lists[1][index1];
    const MotionVector mv = mb.motion[1].mv[block];
    // Implicit weights depend on the pair of references, hence the two indices.
    const int w1 =
        references.has_implicit_weights ? references.implicit_weights[index0][index1] : ActiveReferences::kEqualWeight;
    const bool is_explicit = first.weights || second.weights;
    // Equal weights need no scratch block: the second prediction is averaged straight into the
    // first, which is already in the target.
    if (w1 == ActiveReferences::kEqualWeight && !is_explicit)
        return interpolate(second, mv, area, dsp::kAverage, target);

    // Unequal weights need both predictions unchanged, so the second goes into a member buffer
    // that the next such partition overwrites.
    auto& [luma, cb, cr] = second_prediction_;
    const SampleArrays<Sample> scratch = {{luma.data(), 16}, {cb.data(), cr.data(), 16}};
    interpolate(second, mv, area, dsp::kPut, scratch);
    // Implicit weights add up to 64 and have no offset. With w1 = 48, samples of 100 and 60 give
    // (100 * 16 + 60 * 48 + 32) >> 6 = 70.
    const dsp::BiWeight implicit = {5, 64 - w1, w1, 0};
    weight_both(is_explicit ? explicit_weights(first, second) : std::array{implicit, implicit, implicit}, area, target,
                scratch);
}

/// The short way for nearly all blocks: 4:2:0, and clear of the edges.
template <typename Sample>
[[gnu::always_inline]] inline void InterPredictor<Sample>::interpolate(ActiveReference& reference, MotionVector mv,
                                                                       Area area, dsp::Store store,
                                                                       const SampleArrays<Sample>& target) {
    // The right shift rounds down, so the fraction left in the low two bits is never negative:
    // mv.x = -3 is one sample to the left plus a quarter.
    const int x = area.x + (mv.x >> 2), y = area.y + (mv.y >> 2);
    // Counts the reach below the block even when the vector has no vertical fraction. Asking for a
    // few lines too many is harmless to the result, while reading lines not yet final would spoil
    // it.
    const int lines = y + area.height + kLinesBelow;
    if (lines > reference.lines_ready) [[unlikely]]
        wait_for(reference, lines);

    // The distances to the four edges, ORed: the result is negative as soon as one of them is.
    // This saves three branches for the common block that is clear of the edges.
    const int clearance = (x - dsp::kLumaReachBefore) | (y - dsp::kLumaReachBefore) |
                          (width_ - dsp::kLumaReachAfter - area.width - x) |
                          (height_ - dsp::kLumaReachAfter - area.height - y);
    if (clearance < 0 || layout_.chroma_format != ChromaFormat::k420) [[unlikely]]
        return interpolate_anywhere(reference, mv, area, store, target);

    const auto plane = [&](int component) { return reinterpret_cast<const Sample*>(reference.planes[component]); };
    // Halving the width lowers the index by one, so `size - 1` is the chroma kernel for this luma
    // width.
    const int size = dsp::width_index(area.width);
    const int chroma_y = 4 * area.y + mv.y + reference.chroma_offset;
    const ptrdiff_t chroma_start = (chroma_y >> 3) * chroma_stride_ + (x >> 1);
    // Chroma first, as its rows were not prefetched: the luma interpolation runs while they arrive.
    kernels_.chroma[store][size - 1](target.chroma, {plane(1) + chroma_start, plane(2) + chroma_start, chroma_stride_},
                                     area.height >> 1, mv.x & 7, chroma_y & 7);
    kernels_.luma[store][size][dsp::luma_position(mv.x, mv.y)](
        target.luma, {plane(0) + y * luma_stride_ + x, luma_stride_}, area.height, layout_.bit_depth_luma);
}

// The general way, for blocks near or beyond the edges and for the other chroma formats. It
// expects `interpolate` to have waited for the lines.
template <typename Sample>
void InterPredictor<Sample>::interpolate_anywhere(const ActiveReference& reference, MotionVector mv, Area area,
                                                  dsp::Store store, const SampleArrays<Sample>& target) {
    constexpr int kReach = dsp::kLumaReachBefore + dsp::kLumaReachAfter;
    const int before_x = mv.x & 3 ? dsp::kLumaReachBefore : 0, before_y = mv.y & 3 ? dsp::kLumaReachBefore : 0;
    // Grown just in directions with a fraction. An 8x8 block with the vector (5, 8) needs 13
    // columns but still 8 rows; `at(before_x, before_y)` then leads back to the first sample of
    // the block proper.
    const dsp::Window window = {area.x + (mv.x >> 2) - before_x, area.y + (mv.y >> 2) - before_y,
                                area.width + (before_x ? kReach : 0), area.height + (before_y ? kReach : 0)};
    // In 4:4:4 the chroma planes are as large as luma and are interpolated by the luma kernels.
    const int luma_like_planes = layout_.chroma_format == ChromaFormat::k444 ? 3 : 1;
    for (int component = 0; component < luma_like_planes; ++component) {
        kernels_.luma[store][dsp::width_index(area.width)][dsp::luma_position(mv.x, mv.y)](
            target.plane(component), fetch(reference, component, window).at(before_x, before_y), area.height,
            bit_depth(component));
    }
    // True for 4:4:4, where all three planes are done, and for monochrome, which has one.
    if (luma_like_planes == components_) return;

    // In eighths of a chroma sample (8.4.1.4).
    const int x = 4 * area.x + mv.x;
    const int y = chroma_shift_y_ ? 4 * area.y + mv.y + reference.chroma_offset : 2 * (4 * area.y + mv.y);
    const int width = area.width / 2, height = area.height >> chroma_shift_y_;
    // Chroma interpolation is bilinear, so one more column or row is needed where there is a
    // fraction.
    const dsp::Window chroma_window = {x >> 3, y >> 3, width + ((x & 7) != 0), height + ((y & 7) != 0)};
    const dsp::Block<const Sample> cb = fetch(reference, 1, chroma_window), cr = fetch(reference, 2, chroma_window);
    // One stride serves both planes: their sizes and windows are equal, so either both blocks are
    // in place or both are copies.
    kernels_.chroma[store][dsp::width_index(width)](target.chroma, {cb.data, cr.data, cb.stride}, height, x & 7, y & 7);
}

/// The samples of `window`: in place, or a copy with the edges repeated where it leaves the plane.
template <typename Sample>
dsp::Block<const Sample> InterPredictor<Sample>::fetch(const ActiveReference& reference, int component,
                                                       dsp::Window window) {
    const dsp::Block<const Sample> plane = {reinterpret_cast<const Sample*>(reference.planes[component]),
                                            component == 0 ? luma_stride_ : chroma_stride_};
    const int width = component == 0 ? width_ : width_ >> chroma_shift_x_;
    const int height = component == 0 ? height_ : height_ >> chroma_shift_y_;
    if (window.x >= 0 && window.y >= 0 && window.x + window.width <= width && window.y + window.height <= height)
        return plane.at(window.x, window.y);
    // The buffers are separate for each component, so the Cb copy survives fetching Cr. A copy
    // lasts until the next fetch of the same component.
    const dsp::Block<Sample> copy = {windows_[component].data(), kWindowStride};
    kernels_.copy_clamped(copy, plane, width, height, window);
    return copy;
}

template <typename Sample>
void InterPredictor<Sample>::wait_for(ActiveReference& reference, int lines) {
    // Progress is counted in frame lines, while `lines` and `lines_ready` count lines of the
    // reference's own structure. A field block that needs 20 lines waits for 40, and an answer of
    // 48 is kept as 24.
    const int is_field = reference.structure != Structure::kFrame;
    // A block above the picture repeats its first line.
    const int ready = reference.frame->progress.wait(reference.structure, std::max(lines, 1) << is_field);
    // Remembered in the reference, so later blocks within these lines do not wait again.
    reference.lines_ready = ready >> is_field;
    if (reference.stand_in) frame_.damaged = true;
}

// 8.4.2.3.2
template <typename Sample>
void InterPredictor<Sample>::weight(const PredictionWeights& weights, Area area,
                                    const SampleArrays<Sample>& target) const {
    for (int component = 0; component < components_; ++component) {
        // Offsets are given for 8-bit samples and scaled to the depth: 3 becomes 12 at 10 bits.
        // They can be negative, hence a multiplication instead of a shift.
        const dsp::Weight weight = {log2_denom(component), weights.weight[component],
                                    weights.offset[component] * (1 << (bit_depth(component) - 8))};
        // Such a weight changes nothing: with a denominator of 5, a weight of 32 and no offset
        // give the sample back.
        if (weight.weight == 1 << weight.log2_denom && weight.offset == 0) continue;
        const int width = component == 0 ? area.width : area.width >> chroma_shift_x_;
        const int height = component == 0 ? area.height : area.height >> chroma_shift_y_;
        kernels_.weight[dsp::width_index(width)](target.plane(component), height, weight, bit_depth(component));
    }
}

// `target` holds the first prediction on entry and the combined one on return.
template <typename Sample>
void InterPredictor<Sample>::weight_both(const std::array<dsp::BiWeight, 3>& weights, Area area,
                                         const SampleArrays<Sample>& target, const SampleArrays<Sample>& second) const {
    kernels_.weight_bi[dsp::width_index(area.width)](target.luma, second.luma, area.height, weights[0], bit_depth(0));
    const auto weight_chroma = kernels_.weight_bi[dsp::width_index(area.width >> chroma_shift_x_)];
    for (int component = 1; component < components_; ++component)
        weight_chroma(target.plane(component), second.plane(component), area.height >> chroma_shift_y_,
                      weights[component], bit_depth(component));
}

template <typename Sample>
std::array<dsp::BiWeight, 3> InterPredictor<Sample>::explicit_weights(const ActiveReference& first,
                                                                      const ActiveReference& second) const {
    std::array<dsp::BiWeight, 3> weights;
    for (int component = 0; component < 3; ++component) {
        const int denom = log2_denom(component);
        const auto weight_of = [&](const ActiveReference& from) {
            // A reference without weights counts as weight 1, which is 1 << denom in this scale,
            // with offset 0, so it can be paired with a weighted one.
            return from.weights ? from.weights->weight[component] : 1 << denom;
        };
        const auto offset_of = [&](const ActiveReference& from) {
            return from.weights ? from.weights->offset[component] * (1 << (bit_depth(component) - 8)) : 0;
        };
        // The two offsets are averaged, rounding up: 3 and 4 give 4.
        weights[component] = {denom, weight_of(first), weight_of(second),
                              (offset_of(first) + offset_of(second) + 1) >> 1};
    }
    return weights;
}

// The member templates are defined in this file, so these instantiations provide them for 8-bit
// and for deeper samples.
template class InterPredictor<uint8_t>;
template class InterPredictor<uint16_t>;

}  // namespace kvx::h264
