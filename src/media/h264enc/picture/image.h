// The sample planes of one frame or field. The class doesn't know its sample type, so that everything above the level
// of macroblocks is written once for all bit depths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "media/h264/sps.h"
#include "primitives/memory/cache_lines.h"
#include "primitives/memory/huge_pages.h"
#include "primitives/video/h264/block.h"

namespace kvx::h264::enc {

/// The size and layout of the pictures of a sequence: of its fields, if it has fields.
struct PictureFormat {
    int mb_cols = 0;
    int mb_rows = 0;
    ChromaFormat chroma_format = ChromaFormat::k420;
    int bit_depth_luma = 8;
    int bit_depth_chroma = 8;
    int bytes_per_sample = 1;

    int width() const { return 16 * mb_cols; }
    int height() const { return 16 * mb_rows; }
    int mb_count() const { return mb_cols * mb_rows; }
    bool has_chroma() const { return chroma_format != ChromaFormat::kMonochrome; }
    /// MbHeightC; MbWidthC is always 8.
    int mb_height_chroma() const { return chroma_format == ChromaFormat::k422 ? 16 : 8; }
    dsp::ChromaLayout chroma_layout() const {
        return chroma_format == ChromaFormat::k422 ? dsp::kChroma422 : dsp::kChroma420;
    }
};

/// The luma planes of a reference picture: G, b, h and j of figure 8-4.
enum LumaPlane { kFullSamples, kHalfRight, kHalfDown, kHalfRightAndDown, kLumaPlanes };

class Image {
public:
    enum class Kind {
        kSource,    ///< One luma plane, no borders.
        kReference  ///< All luma planes, with borders.
    };

    /// Every plane of a reference is valid this many samples beyond the picture.
    static constexpr int kBorder = 32;

    Image(const PictureFormat& format, Kind kind);
    /// A source whose planes follow each other in one block at these pitches in samples, luma first, as a frame that
    /// fills its macroblocks is laid out to be handed over whole.
    Image(const PictureFormat& format, ptrdiff_t luma_stride, ptrdiff_t chroma_stride);

    template <typename Sample>
    dsp::Block<Sample> luma(LumaPlane plane = kFullSamples) {
        return {samples<Sample>() + luma_origin_ + plane * plane_distance_, luma_stride_};
    }
    template <typename Sample>
    dsp::Block<const Sample> luma() const {
        return const_cast<Image*>(this)->luma<Sample>();
    }

    template <typename Sample>
    dsp::ChromaBlocks<Sample> chroma() {
        return {samples<Sample>() + cb_origin_, samples<Sample>() + cr_origin_, chroma_stride_};
    }
    template <typename Sample>
    dsp::ChromaBlocks<const Sample> chroma() const {
        return const_cast<Image*>(this)->chroma<Sample>();
    }

    /// From a sample of one luma plane to the same sample of the next.
    ptrdiff_t plane_distance() const { return plane_distance_; }

    /// All of the planes, borders and padding.
    std::span<uint8_t> block() { return {bytes_.get(), size_}; }

private:
    void allocate(ptrdiff_t samples, const PictureFormat& format, HugePageTail tail);

    template <typename Sample>
    Sample* samples() {
        return reinterpret_cast<Sample*>(bytes_.get());
    }

    // All in samples.
    ptrdiff_t luma_stride_;
    ptrdiff_t chroma_stride_;
    ptrdiff_t plane_distance_;
    ptrdiff_t luma_origin_;
    ptrdiff_t cb_origin_;
    ptrdiff_t cr_origin_;
    size_t size_ = 0;  ///< In bytes.
    AlignedArray<uint8_t> bytes_;
};

/// Asks for the cache lines that a macroblock's samples, with `luma_above` rows above them in luma and `chroma_above`
/// in chroma, reach and the macroblock to its left doesn't, to be written: lines that another thread's cache holds come
/// over at once with the right to change them.
template <typename Sample>
void prefetch_macroblock_for_writing(Image& image, const PictureFormat& format, int column, int row, int luma_above,
                                     int chroma_above) {
    const dsp::Block<Sample> luma = image.luma<Sample>();
    prefetch_block_for_writing(&luma(16 * column, 16 * row - luma_above), luma.stride * sizeof(Sample),
                               16 * sizeof(Sample), 16 + luma_above);
    if (!format.has_chroma()) return;
    const dsp::ChromaBlocks<Sample> chroma = image.chroma<Sample>();
    const int chroma_height = format.mb_height_chroma();
    const ptrdiff_t offset = (chroma_height * row - chroma_above) * chroma.stride + 8 * column;
    const auto prefetch_chroma = [&](const Sample* plane) {
        prefetch_block_for_writing(plane + offset, chroma.stride * sizeof(Sample), 8 * sizeof(Sample),
                                   chroma_height + chroma_above);
    };
    prefetch_chroma(chroma.cb);
    prefetch_chroma(chroma.cr);
}

}  // namespace kvx::h264::enc
