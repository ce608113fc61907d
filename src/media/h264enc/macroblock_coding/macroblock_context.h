// Where a slice stands: the current macroblock's samples, its neighbours and its quantiser. Mode decision, prediction
// and residual coding of one slice share it.
#pragma once

#include "media/h264/slice_header.h"
#include "media/h264enc/macroblock/macroblock.h"
#include "media/h264enc/motion/vector_cost.h"
#include "media/h264enc/sequence/reference_lists.h"
#include "media/h264enc/sequence/sequence.h"
#include "primitives/video/h264/kernels.h"
#include "primitives/video/h264enc/encoder_kernels.h"
#include "primitives/video/metrics/block_metrics.h"

namespace kvx::h264::enc {

/// How much of its texture an I picture keeps, each coarser where the rate can't pay back the one before.
enum class IntraTerms : uint8_t {
    kAll,
    /// Every macroblock is Intra16x16 and keeps the DC terms of its luma and chroma blocks alone.
    kDcTerms,
    /// Of those, the first of each DC transform alone (ISO/IEC 14496-10 8.5.10 and 8.5.11.1): each plane of a
    /// macroblock is its prediction plus an offset.
    kMeans,
};

/// One picture to code. Its slices run side by side: each writes only its own macroblocks of `coded`.
struct PictureJob {
    const Sequence& sequence;
    const SourcePicture& source;
    CodedPicture& coded;
    const ReferenceLists& lists;
    /// Every macroblock is P_Skip or, under spatial direct prediction, B_Skip: the picture repeats its nearest
    /// reference, or shows the mean of its two.
    bool repeats = false;
    /// Of an I picture.
    IntraTerms intra_terms = IntraTerms::kAll;
};

/// The neighbours of the macroblock at `address` among `records`, within the slice that starts at `first_in_slice`.
template <typename Record>
std::array<const Record*, 4> neighbours_in_slice(const Record* records, int address, int column, int mb_cols,
                                                 int first_in_slice) {
    const auto at = [&](bool in_picture, int distance) {
        return in_picture && address - distance >= first_in_slice ? records + address - distance : nullptr;
    };
    return {at(column > 0, 1), at(true, mb_cols), at(column < mb_cols - 1, mb_cols - 1), at(column > 0, mb_cols + 1)};
}

/// Room for the prediction of a macroblock that is only measured.
template <typename Sample>
struct ScratchMacroblock {
    dsp::Block<Sample> luma() { return {samples.data(), 16}; }
    dsp::ChromaBlocks<Sample> chroma() { return {samples.data(), samples.data() + 8, 16}; }

    alignas(16) std::array<Sample, 256> samples;  ///< Luma and chroma share it.
};

/// The samples of a searched block that may lie outside the picture: a macroblock keeps one row and one column inside.
inline constexpr int kSearchOverhang = 15;

/// How far a predicted block may start before the picture and after its last sample. Derived vectors may point
/// anywhere, but a block that lies wholly outside the picture, filter taps included, is the same however far out it
/// lies.
inline constexpr int kPredictionBefore = 24;
inline constexpr int kPredictionAfter = 4;

template <typename Sample>
struct MacroblockContext {
    MacroblockContext(const PictureJob& picture_job, const SliceHeader& slice_header)
        : job(picture_job), header(slice_header) {}

    void move_to(int macroblock_address) {
        address = macroblock_address;
        column = address % format.mb_cols;
        row = address / format.mb_cols;
        const auto [a, b, c, d] = neighbours_in_slice(job.coded.macroblocks.data(), address, column, format.mb_cols,
                                                      header.first_mb_in_slice);
        neighbours = {a, b, c, d};
        available =
            (a ? dsp::kLeft : 0) | (b ? dsp::kAbove : 0) | (c ? dsp::kAboveRight : 0) | (d ? dsp::kAboveLeft : 0);

        source_luma = luma_of(job.source.image);
        source_chroma = chroma_of(job.source.image);
        luma = job.coded.image.template luma<Sample>().at(16 * column, 16 * row);
        search_limits = job.sequence.search_limits(column, row, kSearchOverhang);
        const Point position = {16 * column, 16 * row};
        const Point last = {format.width() + kPredictionAfter, format.height() + kPredictionAfter};
        prediction_border = {(Point{-kPredictionBefore, -kPredictionBefore} - position) * Point{4, 4},
                             (last - position) * Point{4, 4}};
        chroma = job.coded.image.template chroma<Sample>().at(chroma_x(), chroma_y());
    }

    void set_qp(int luma_qp) {
        qp = luma_qp;
        luma_qp_prime = qp + qp_bit_depth_offset(format.bit_depth_luma);
        chroma_qp_prime = chroma_qp(qp, 0, format.bit_depth_chroma) + qp_bit_depth_offset(format.bit_depth_chroma);
        cost_qp = std::min(luma_qp_prime, kMaxQp);
        lambda = kMotionLambda[cost_qp];
        lossless = luma_qp_prime == 0 && job.sequence.sps.qpprime_y_zero_transform_bypass_flag;
    }

    /// The current macroblock's place in another image.
    dsp::Block<const Sample> luma_of(const Image& image) const {
        return image.luma<Sample>().at(16 * column, 16 * row);
    }
    dsp::ChromaBlocks<const Sample> chroma_of(const Image& image) const {
        return image.chroma<Sample>().at(chroma_x(), chroma_y());
    }

    /// What the estimates measure between two blocks of this size.
    int distortion(dsp::Block<const Sample> a, dsp::Block<const Sample> b, int width, int height) const {
        const BlockMetrics<Sample>& shape = metrics.of(width, height);
        return (tools.sad_estimates ? shape.sad : shape.satd)(a.data, a.stride, b.data, b.stride);
    }

    /// The same between the source and a prediction of the whole macroblock, within a partition.
    int luma_distortion(dsp::Block<const Sample> prediction, const Partition& part) const {
        const int x = 4 * part.x, y = 4 * part.y;
        return distortion(source_luma.at(x, y), prediction.at(x, y), 4 * part.width, 4 * part.height);
    }
    int chroma_distortion(dsp::ChromaBlocks<const Sample> prediction, const Partition& part) const {
        const int x = 2 * part.x, y = chroma_rows(part.y), width = 2 * part.width, height = chroma_rows(part.height);
        return distortion(source_chroma.plane(0).at(x, y), prediction.plane(0).at(x, y), width, height) +
               distortion(source_chroma.plane(1).at(x, y), prediction.plane(1).at(x, y), width, height);
    }

    /// The chroma rows beside so many 4x4 luma blocks.
    int chroma_rows(int luma_blocks) const { return luma_blocks * format.mb_height_chroma() / 4; }

    const PictureJob& job;
    const SliceHeader& header;
    const PictureFormat format = job.sequence.format;
    const CodingTools tools = job.sequence.tools;
    const dsp::Kernels<Sample>& kernels = dsp::kernels<Sample>();
    const dsp::EncoderKernels<Sample>& encoder_kernels = dsp::encoder_kernels<Sample>();
    const BlockMetricTable<Sample>& metrics = block_metric_table<Sample>();

    int address = 0;
    int column = 0;
    int row = 0;
    Neighbours neighbours;
    dsp::Neighbours available = 0;

    dsp::Block<const Sample> source_luma{};
    dsp::ChromaBlocks<const Sample> source_chroma{};
    /// The macroblock in the reconstruction. Until its final coding, trials use it as they please.
    dsp::Block<Sample> luma{};
    dsp::ChromaBlocks<Sample> chroma{};
    /// Where the searches of the macroblock and its partitions may go, in whole samples.
    SearchWindow search_limits;
    /// Where the vectors of the macroblock may point for a prediction, in quarter samples: the blocks stay within
    /// kPredictionBefore and kPredictionAfter samples of the picture.
    SearchWindow prediction_border;

    int qp = 0;  ///< QPY
    int luma_qp_prime = 0;
    int chroma_qp_prime = 0;
    int cost_qp = 0;  ///< Indexes the tables of the mode decision.
    int lambda = 0;   ///< What a bit weighs in an estimate.
    bool lossless = false;

private:
    int chroma_x() const { return format.has_chroma() ? 8 * column : 0; }
    int chroma_y() const { return format.mb_height_chroma() * row; }
};

}  // namespace kvx::h264::enc
