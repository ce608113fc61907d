#include "media/vc1/coding/motion_compensation.h"

#include "media/vc1/coding/vector_prediction.h"
#include "primitives/memory/cache_lines.h"
#include "primitives/video/prediction/block_average.h"
#include "primitives/video/prediction/picture_edges.h"

namespace kvx::vc1 {
namespace {

/// The filters' window is this much larger than a block, and begins one sample before it.
constexpr int kWindowMargin = 3;

int chroma_component(int luma) {
    return (luma + ((luma & 3) == 3)) >> 1;
}

Vector chroma_vector(Vector luma, bool fastuvmc) {
    const Vector vector{chroma_component(luma.x), chroma_component(luma.y)};
    return fastuvmc ? Vector{vector.x / 2 * 2, vector.y / 2 * 2} : vector;
}

Vector chroma_field_vector(Vector luma) {
    constexpr int kRounded[16] = {0, 0, 1, 2, 4, 4, 5, 6, 2, 2, 3, 8, 6, 6, 7, 12};
    return {chroma_component(luma.x), 8 * (luma.y >> 4) + kRounded[luma.y & 15]};
}

/// The line that stands for one outside the frame.
int nearest_line(int line, int height, bool interlaced) {
    if (!interlaced || height < 2) return std::clamp(line, 0, height - 1);
    return line < 0 ? line & 1 : line >= height ? height - 2 + ((line - height) & 1) : line;
}

}  // namespace

MotionCompensation::MotionCompensation(const Sequence& sequence, const PictureHeader& header,
                                       const PictureReferences& references)
    : sequence_(sequence),
      header_(header),
      references_(references),
      edge_x_(sequence.reference_width()),
      edge_y_(sequence.reference_height()) {}

inline void MotionCompensation::wait_for(const Reference& reference, int lines) {
    if (&reference == &references_.first_field) return;
    int& final_lines = final_lines_[&reference == &references_.backward];
    if (lines > final_lines) [[unlikely]]
        final_lines = reference.frame->wait_for_lines(lines);
}

ColocatedMotion MotionCompensation::colocated(int macroblock, int y) {
    const Reference& anchor = references_.backward;
    if (!anchor.has_motion) return {};
    wait_for(anchor, header_.is_field() ? Frame::kAllLines : 16 * (y + 1));
    return anchor.frame->colocated(header_, macroblock);
}

void MotionCompensation::interpolate(const Reference& reference, int plane, const Source& source,
                                     Plane<uint8_t> target) {
    const int is_chroma = plane > 0;
    Plane<const uint8_t> samples = reference.frame->picture.plane(plane);
    samples.width = (edge_x_ + is_chroma) >> is_chroma;
    samples.height = (edge_y_ + is_chroma) >> is_chroma;
    // A reference coded interlaced is a pair of fields of height / 2 lines, each with half as many chroma lines,
    // rounded down: where the height is 2 mod 4, the last chroma line belongs to neither, for field and frame reads.
    if (reference.frame->interlaced) samples.height = std::max(samples.height & ~1, 1);
    const int first_line = source.line - source.line_step,
              last_line = source.line + (target.height + 1) * source.line_step;
    wait_for(reference, std::max(last_line + 1, 2) << is_chroma);

    InterpolationBlock block{nullptr,
                             0,
                             target.data,
                             target.stride,
                             source.vector.x & 3,
                             source.vector.y & 3,
                             target.width,
                             target.height,
                             header_.rndctrl};
    const auto filter = is_chroma || header_.mvmode == VectorMode::kHalfSampleBilinear ? kernels_.interpolate_bilinear
                                                                                       : kernels_.interpolate_bicubic;
    if (source.x < 1 || source.x + target.width + 2 > samples.width || first_line < 0 || last_line >= samples.height ||
        reference.is_mapped) [[unlikely]]
        return interpolate_across_edges(reference, is_chroma, samples, source, block, filter);

    block.source = &samples.at(source.x, source.line);
    block.source_step = source.line_step * samples.stride;
    // The next macroblock most likely reads the cache lines to the right of this block's. The common heights have
    // unrolled forms.
    const uint8_t* const window_start = block.source - block.source_step;
    if (target.height == 16) {
        prefetch_next_lines<16 + kWindowMargin>(window_start, block.source_step);
    } else if (target.height == 8) {
        prefetch_next_lines<8 + kWindowMargin>(window_start, block.source_step);
    } else {
        prefetch_next_lines(window_start, block.source_step, target.height + kWindowMargin);
    }
    filter(block);
}

/// Apart, so that its window of samples and its loops take no registers and no stack of the common case.
void MotionCompensation::interpolate_across_edges(const Reference& reference, int is_chroma,
                                                  Plane<const uint8_t> samples, const Source& source,
                                                  InterpolationBlock block, void (*filter)(const InterpolationBlock&)) {
    constexpr int kWindowStep = 32;
    alignas(16) uint8_t storage[(16 + kWindowMargin) * kWindowStep];
    const Plane<uint8_t> window{storage, kWindowStep, block.width + kWindowMargin, block.height + kWindowMargin};
    const int first_line = source.line - source.line_step;
    const bool interlaced = reference.frame->interlaced;
    if (!interlaced && source.line_step == 1 && !reference.is_mapped) {
        copy_block_clamped(samples, source.x - 1, first_line, window);
    } else {
        for (int y = 0; y < window.height; ++y) {
            const int line = nearest_line(first_line + y * source.line_step, samples.height, interlaced);
            copy_block_clamped(samples, source.x - 1, line, window.window(0, y, window.width, 1));
            if (!reference.is_mapped) continue;
            for (uint8_t& sample : window.samples(y)) sample = reference.maps[is_chroma][line & 1][sample];
        }
    }
    block.source = &window.at(1, 1);
    block.source_step = kWindowStep;
    filter(block);
}

/// For a position in the picture's own lines. The fields lie half a field line apart.
inline MotionCompensation::Source MotionCompensation::locate(bool opposite, int x, int y, Vector vector) const {
    if (!header_.is_field()) return {x + (vector.x >> 2), y + (vector.y >> 2), 1, vector};
    if (opposite) vector = vector + Vector(0, 4 * header_.parity() - 2);
    return {x + (vector.x >> 2), 2 * (y + (vector.y >> 2)) + (header_.parity() ^ opposite), 2, vector};
}

void MotionCompensation::predict_luma(int direction, bool opposite, int x, int y, Vector vector,
                                      Plane<uint8_t> target) {
    Source source = locate(opposite, x, y, vector);
    // The simple and main profiles keep each block, also an 8x8 one of four vectors, within 16 samples of the
    // reference; where a fractional vector points further out, that changes the outer taps. The advanced profile's
    // limits lie so far out that they change no sample.
    if (!sequence_.advanced()) {
        source.x = std::clamp(source.x, -16, edge_x_);
        source.line = std::clamp(source.line, -16, edge_y_);
    }
    interpolate(references_.of(header_, direction, opposite), 0, source, target);
}

/// A macroblock of an interlaced frame with several vectors. Each of them has its own part of the chroma.
void MotionCompensation::predict_interlaced(const Macroblock& macroblock, int direction, int x, int y,
                                            const Planes& target) {
    const bool fields = macroblock.field_vectors;
    for (int block = 0; block < 4; block += macroblock.four_vectors ? 1 : 2) {
        const int column = block & 1, row = block >> 1, own_direction = direction ^ (macroblock.mvsw && row);
        const Vector luma = macroblock.vectors[own_direction][block];
        const Vector chroma = fields ? chroma_field_vector(luma) : chroma_vector(luma, false);
        for (int plane = 0; plane < 3; ++plane) {
            const int size = plane ? 4 : 8;
            const Vector vector = plane ? chroma : luma;
            const Plane<uint8_t> columns =
                target[plane].window(size * column, 0, macroblock.four_vectors ? size : 2 * size, 2 * size);
            const Source source{size * (2 * x + column) + (vector.x >> 2),
                                2 * size * y + (fields ? row : size * row) + (vector.y >> 2), fields ? 2 : 1, vector};
            interpolate(references_.of(header_, own_direction, false), plane, source,
                        fields ? columns.field(row) : columns.window(0, size * row, columns.width, size));
        }
    }
}

void MotionCompensation::predict_one_way(Macroblock& macroblock, int direction, int x, int y, const Planes& target) {
    const bool interlaced_frame = header_.fcm == FrameCoding::kInterlacedFrame;
    if (interlaced_frame && (macroblock.four_vectors || macroblock.field_vectors))
        return predict_interlaced(macroblock, direction, x, y, target);

    const int size = macroblock.four_vectors ? 8 : 16;
    for (int block = 0; block < (macroblock.four_vectors ? 4 : 1); ++block) {
        if (macroblock.is_intra(block)) continue;
        const int dx = 8 * (block & 1), dy = 8 * (block >> 1);
        predict_luma(direction, macroblock.is_opposite(direction, block), 16 * x + dx, 16 * y + dy,
                     macroblock.vectors[direction][block], target[0].window(dx, dy, size, size));
    }

    // One vector is by far the most common case, so it is taken without the detour through an optional result.
    DominantVector luma{macroblock.vectors[direction][0], macroblock.is_opposite(direction, 0)};
    if (macroblock.four_vectors || macroblock.intra) {
        const std::optional<DominantVector> dominant = dominant_vector(macroblock, direction);
        if (!dominant) return;
        luma = *dominant;
    }
    // The loop filter compares chroma vectors as derived, before FASTUVMC rounds them.
    macroblock.chroma_vector = chroma_vector(luma.vector, false);
    const Vector rounded = chroma_vector(luma.vector, sequence_.fastuvmc && !interlaced_frame);
    if (luma.opposite) macroblock.opposite[direction] |= kChromaBlocks;
    const Source source = locate(luma.opposite, 8 * x, 8 * y, rounded);
    for (const int plane : {1, 2})
        interpolate(references_.of(header_, direction, luma.opposite), plane, source, target[plane]);
}

void MotionCompensation::predict(Macroblock& macroblock, int x, int y, const Planes& picture) {
    const Planes target = {picture[0].window(16 * x, 16 * y, 16, 16), picture[1].window(8 * x, 8 * y, 8, 8),
                           picture[2].window(8 * x, 8 * y, 8, 8)};
    predict_one_way(macroblock, macroblock.prediction == kFromBackward ? kBackward : kForward, x, y, target);
    if (macroblock.prediction != kInterpolated) return;

    alignas(16) uint8_t luma[16 * 16], cb[8 * 8], cr[8 * 8];
    predict_one_way(macroblock, kBackward, x, y, {{{luma, 16, 16, 16}, {cb, 8, 8, 8}, {cr, 8, 8, 8}}});
    average_into_16x16_u8(luma, 16, target[0].data, target[0].stride);
    average_into_8x8_u8(cb, 8, target[1].data, target[1].stride);
    average_into_8x8_u8(cr, 8, target[2].data, target[2].stride);
}

}  // namespace kvx::vc1
