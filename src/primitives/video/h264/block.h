// The vocabulary of the H.264 sample kernels: sample and coefficient types, block addresses and block order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kvx::h264::dsp {

/// Samples are uint8_t (8 bits) or uint16_t (8 to 14 bits). A conforming stream's coefficients and all their
/// transform intermediates fit this type; those of other streams wrap, alike in every processor variant.
template <typename Sample>
using Coefficient = std::conditional_t<sizeof(Sample) == 1, int16_t, int32_t>;

/// The top-left sample of a block whose size the kernel knows. Unlike a Plane it travels in two registers.
template <typename Sample>
struct Block {
    Sample* data;
    ptrdiff_t stride;  ///< In samples; doubled to address one field of a frame.

    Sample* row(ptrdiff_t y) const { return data + y * stride; }
    Sample& operator()(ptrdiff_t x, ptrdiff_t y) const { return row(y)[x]; }
    Block at(ptrdiff_t x, ptrdiff_t y) const { return {row(y) + x, stride}; }
    operator Block<const Sample>() const { return {data, stride}; }
};

/// The same block of both chroma planes. Kernels treat the two together, which fills their vectors.
template <typename Sample>
struct ChromaBlocks {
    Sample* cb;
    Sample* cr;
    ptrdiff_t stride;

    /// 0 is Cb and 1 is Cr.
    Block<Sample> plane(int index) const { return {index == 0 ? cb : cr, stride}; }
    ChromaBlocks at(ptrdiff_t x, ptrdiff_t y) const { return {cb + y * stride + x, cr + y * stride + x, stride}; }
    operator ChromaBlocks<const Sample>() const { return {cb, cr, stride}; }
};

/// Indexes the kernels for chroma macroblocks of 8x8 and 8x16 samples: chroma_format_idc - 1.
enum ChromaLayout { kChroma420, kChroma422, kChromaLayouts };

/// Indexes the kernels that exist per block width: 2, 4, 8 and 16 give 0 to 3.
constexpr int width_index(int width) {
    return (width >> 2) - (width >> 4);
}

/// Column of the top-left sample of the luma block luma4x4BlkIdx in its macroblock (6.4.3).
constexpr int luma4x4_x(int index) {
    return (index & 1) * 4 + (index & 4) * 2;
}

/// Row of the same sample.
constexpr int luma4x4_y(int index) {
    return (index & 2) * 2 + (index & 8);
}

/// luma4x4BlkIdx of the block that covers the luma sample (x, y) of a macroblock (6.4.13.1).
constexpr int luma4x4_index(int x, int y) {
    return (y & 8) + (x & 8) / 2 + (y & 4) / 2 + (x & 4) / 4;
}

/// The bit depth, as a constant where the sample type fixes it.
template <typename Sample>
constexpr int depth_of(int bit_depth) {
    return sizeof(Sample) == 1 ? 8 : bit_depth;
}

/// Clip1 of 5.7.
template <typename Sample>
constexpr Sample clip_sample(int value, int bit_depth) {
    const int largest = (1 << depth_of<Sample>(bit_depth)) - 1;
    return static_cast<Sample>(value < 0 ? 0 : value > largest ? largest : value);
}

}  // namespace kvx::h264::dsp
