/*
 * Smooths the block edges of a coded picture in place, one macroblock row per call. For each
 * macroblock, the row loop picks the neighbours whose shared edges may be filtered,
 * boundary_strengths rates the edges, and the QPs on both sides select the thresholds for the
 * sample kernels. 4:2:0 pictures go through one kernel call for both directions, other formats
 * through separate luma and chroma calls for each direction. Later macroblocks work on samples
 * that earlier ones have changed, so rows must come from top to bottom.
 */
#include "media/h264enc/picture_coding/deblocker.h"

#include <bit>

#include "media/h264/slice_header.h"
#include "media/h264enc/picture_coding/boundary_strength.h"

namespace kvx::h264::enc {
namespace {

// PCM macroblocks count as QP 0 whatever their `qp` field holds, as the standard has it for this
// filter.
int filter_qp(const Macroblock& mb) {
    return mb.type == MacroblockType::kPcm ? 0 : mb.qp;
}

}  // namespace

template <typename Sample>
Deblocker<Sample>::Deblocker(const Sequence& sequence, CodedPicture& picture)
    : sequence_(sequence), picture_(picture), in_one_pass_(sequence.format.chroma_format == ChromaFormat::k420) {
    const int offset_a = sequence.params.deblocking_filter_alpha, offset_b = sequence.params.deblocking_filter_beta;
    for (int index = 0; index < kQps; ++index) {
        // Entry `index` belongs to QP index - kQpBias, so a lookup has to add the bias to its QP.
        edge_thresholds_[index] = dsp::edge_thresholds(index - kQpBias, offset_a, offset_b);
        // The chroma QP offset is fixed at 0 here, which is why Cb and Cr can share one set of
        // thresholds below.
        chroma_qps_[index] = static_cast<int8_t>(chroma_qp(index - kQpBias, 0, sequence.format.bit_depth_chroma));
    }
}

template <typename Sample>
void Deblocker<Sample>::filter_row(int row) const {
    const auto mode = static_cast<Deblocking>(sequence_.params.deblocking_filter_idc);
    if (mode == Deblocking::kOff) return;
    const int mb_cols = sequence_.format.mb_cols;
    for (int column = 0; column < mb_cols; ++column) {
        const int address = row * mb_cols + column;
        // The lowest address that counts as a neighbour. With 10 columns and a slice that starts
        // at 25, macroblock 25 gets no left neighbour and 34 no upper one (24 < 25), while 35 gets
        // 25. In the other mode 0 only rules out the row above the picture.
        const int first =
            mode == Deblocking::kInsideSlice ? sequence_.slice_range(sequence_.slice_of(address)).first : 0;
        const Macroblock* mb = &picture_.macroblocks[address];
        const Macroblock* left = column > 0 && address > first ? mb - 1 : nullptr;
        const Macroblock* upper = address - mb_cols >= first ? mb - mb_cols : nullptr;
        prefetch_next(column + 1, row);
        if (in_one_pass_) {
            filter_both_directions(column, row, *mb, left, upper);
        } else {
            // Vertical edges go first, as the standard demands: the horizontal pass reads samples
            // that the vertical one has changed.
            filter_edges(dsp::kVerticalEdges, column, row, *mb, left);
            filter_edges(dsp::kHorizontalEdges, column, row, *mb, upper);
        }
    }
}

/// The coding threads wrote the samples last. A line that the filter reads before it writes it would come from their
/// caches twice, to be read and again to be changed, were it not asked for as one to write.
template <typename Sample>
void Deblocker<Sample>::prefetch_next(int column, int row) const {
    const PictureFormat& format = sequence_.format;
    if (column == format.mb_cols) return;
    // The horizontal edges at the top change three rows above the macroblock in luma, and read two of chroma.
    prefetch_macroblock_for_writing<Sample>(picture_.image, format, column, row, 3, 2);
}

template <typename Sample>
void Deblocker<Sample>::filter_both_directions(int column, int row, const Macroblock& mb, const Macroblock* left,
                                               const Macroblock* upper) const {
    dsp::MacroblockFiltering filtering;
    // A direction's thresholds are filled in only together with its bit here, so they mean nothing
    // while the bit is clear.
    filtering.directions = 0;
    const bool field = sequence_.params.codes_fields();
    const int qp = filter_qp(mb);
    boundary_strengths(picture_, field, mb, left, upper, filtering.strengths);
    const auto prepare = [&](dsp::EdgeDirection direction, const Macroblock* neighbour) {
        dsp::MacroblockStrengths& strengths = filtering.strengths[direction];
        // 4:2:0 chroma has no edges where the 8x8 transform has none in luma.
        if (mb.transform_8x8) strengths[1] = strengths[3] = {};
        if (!dsp::any_filtered(strengths)) return;
        filtering.directions |= 1u << direction;
        // Without a neighbour the first edge has strength 0, so the macroblock's own QP is just a
        // filler.
        const int neighbour_qp = filter_qp(neighbour ? *neighbour : mb);
        filtering.luma[direction] = thresholds(qp, neighbour_qp);
        filtering.cb[direction] = filtering.cr[direction] = thresholds(chroma_qp_of(qp), chroma_qp_of(neighbour_qp));
    };
    prepare(dsp::kVerticalEdges, left);
    prepare(dsp::kHorizontalEdges, upper);
    if (filtering.directions == 0) return;
    const PictureFormat& format = sequence_.format;
    kernels_.macroblock(picture_.image.luma<Sample>().at(16 * column, 16 * row),
                        picture_.image.chroma<Sample>().at(8 * column, 8 * row), filtering, format.bit_depth_luma,
                        format.bit_depth_chroma);
}

template <typename Sample>
void Deblocker<Sample>::filter_edges(dsp::EdgeDirection direction, int column, int row, const Macroblock& mb,
                                     const Macroblock* neighbour) const {
    dsp::MacroblockStrengths strengths =
        boundary_strengths(picture_, sequence_.params.codes_fields(), direction, mb, neighbour);
    if (!dsp::any_filtered(strengths)) return;
    const PictureFormat& format = sequence_.format;
    const int qp = filter_qp(mb), neighbour_qp = filter_qp(neighbour ? *neighbour : mb);

    // Chroma comes before luma because it needs all four strengths, two of which are cleared for
    // luma below when the transform is 8x8.
    if (format.has_chroma()) {
        const dsp::MacroblockThresholds limits = thresholds(chroma_qp_of(qp), chroma_qp_of(neighbour_qp));
        kernels_.chroma[format.chroma_layout()][direction](
            picture_.image.chroma<Sample>().at(8 * column, format.mb_height_chroma() * row), strengths, limits, limits,
            format.bit_depth_chroma);
    }
    if (mb.transform_8x8) strengths[1] = strengths[3] = {};
    kernels_.luma[direction](picture_.image.luma<Sample>().at(16 * column, 16 * row), strengths,
                             thresholds(qp, neighbour_qp), format.bit_depth_luma);
}

// The member templates are defined in this source file, so other sources can link only against the
// sample types instantiated here.
template class Deblocker<uint8_t>;
template class Deblocker<uint16_t>;

}  // namespace kvx::h264::enc
