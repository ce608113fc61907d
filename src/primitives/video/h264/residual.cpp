/*
 * Fills a table of kernels that turn H.264 coefficient levels into samples. The scaling and DC
 * kernels write coefficients, and the add kernels transform those, add them to the prediction
 * already in the picture and zero them, so a DC transform has to run before the add kernel that
 * consumes its results. Templates cover both sample types, and `if constexpr` hands 8-bit work to
 * the x86 forms where the variant uses them. One function then swaps in AVX2 forms that take
 * several blocks at once.
 */
#include <algorithm>
#include <bit>
#include <utility>

#include "primitives/video/h264/butterflies.h"
#include "primitives/video/h264/families.h"
#include "primitives/video/h264/residual_avx2_x86.h"
#include "primitives/video/h264/residual_x86.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace {

/// Where the 4x4 block with a given index lies in an area that is 16 (luma) or 8 (chroma) samples wide.
template <int Width>
constexpr int block_x(int index) {
    return Width == 16 ? luma4x4_x(index) : index % 2 * 4;
}
template <int Width>
constexpr int block_y(int index) {
    return Width == 16 ? luma4x4_y(index) : index / 2 * 4;
}
template <int Width>
constexpr int block_index(int x, int y) {
    // Accepts any sample position, not just a block's corner: in chroma (5, 9) gives 9 / 4 * 2 + 5
    // / 4 = 5. The bypass kernel relies on this.
    return Width == 16 ? luma4x4_index(x, y) : y / 4 * 2 + x / 4;
}

/// A coefficient narrower than 26 bits needs only the low 32 bits of the product, which vectorises well.
template <typename Coeff, size_t Count>
void dequantise_block(Coeff* coefficients, const Coeff* levels, const std::array<int32_t, Count>& scales) {
    using Product = std::conditional_t<sizeof(Coeff) == 2, uint32_t, int64_t>;
    // Results go to a local array first, so `coefficients` and `levels` may be the same array.
    Coeff scaled[Count];
    // Level -3 with scale 160 gives (-480 + 32) >> 6 = -7. In uint32_t the shift brings in zeros
    // at the top, but the cast keeps only the low 16 bits, which are the same.
    for (size_t k = 0; k < Count; ++k)
        scaled[k] = static_cast<Coeff>((static_cast<Product>(levels[k]) * static_cast<Product>(scales[k]) + 32) >> 6);
    std::copy_n(scaled, Count, coefficients);
}

/// The matrix of DC levels has one element per 4x4 block. Unsigned arithmetic makes overflow harmless.
template <typename Coeff, int Columns, int Rows>
void transform_dc(Coeff* blocks, const Coeff* levels, int32_t scale) {
    // Stored transposed, so that the second pass can take each column as one array. All levels are
    // read before any block is written.
    std::array<uint64_t, Rows> columns[Columns];
#pragma GCC unroll 4
    for (int y = 0; y < Rows; ++y) {
        std::array<uint64_t, Columns> row;
#pragma GCC unroll 4
        for (int x = 0; x < Columns; ++x) row[x] = static_cast<uint64_t>(levels[y * Columns + x]);
        row = hadamard(row);
#pragma GCC unroll 4
        for (int x = 0; x < Columns; ++x) columns[x][y] = row[x];
    }
#pragma GCC unroll 4
    for (int x = 0; x < Columns; ++x) {
        const auto f = hadamard(columns[x]);
#pragma GCC unroll 4
        for (int y = 0; y < Rows; ++y) {
            const uint64_t product = f[y] * static_cast<uint64_t>(scale);
            // The scale already carries a factor of 4, hence 7 and 8 instead of 5 and 6. Only the
            // 2x2 matrix of 4:2:0 goes unrounded: f = 3 with scale 160 gives 480 >> 7 = 3 there,
            // but 608 >> 8 = 2 for the others.
            const uint64_t dc = Rows == 2 ? product >> 7 : (product + 128) >> 8;
            blocks[16 * block_index<4 * Columns>(4 * x, 4 * y)] = static_cast<Coeff>(dc);
        }
    }
}

/// Adds a residual of any size; beyond 16 bits it can only saturate the sample.
template <typename Sample>
inline void add_clipped(Sample& sample, int64_t residual, int bit_depth) {
    // Clamping comes before the narrowing to int, which would otherwise drop high bits and turn a
    // residual of 1 << 32 into 0.
    constexpr int64_t kLimit = 1 << 16;
    sample = clip_sample<Sample>(sample + static_cast<int>(std::clamp(residual, -kLimit, kLimit)), bit_depth);
}

template <typename Sample, int Size>
void add_block(Block<Sample> dst, Coefficient<Sample>* coefficients, int bit_depth) {
    if constexpr (kUses<Variant::kSse3, Sample>) {
        Size == 4 ? x86::add4x4(dst, coefficients) : x86::add8x8(dst, coefficients);
    } else {
        // 16-bit lanes wrap as the vector forms do; 32-bit coefficients get room that no input overflows.
        using Line = std::array<std::conditional_t<sizeof(Sample) == 1, int16_t, int64_t>, Size>;
        Line columns[Size];
        for (int y = 0; y < Size; ++y) {
            Line row;
            // Each coefficient is zeroed as it is read, which keeps the promise that add kernels
            // leave their input clear.
            for (int x = 0; x < Size; ++x) row[x] = std::exchange(coefficients[y * Size + x], 0);
            row = inverse_butterfly(row);
            for (int x = 0; x < Size; ++x) columns[x][y] = row[x];
        }
        for (int x = 0; x < Size; ++x) {
            const Line h = inverse_butterfly(columns[x]);
            // The sum is formed in int or wider, so it can't wrap. At h = 32767 it yields 512
            // where the saturating vector form yields 511, and both clip to 255.
            for (int y = 0; y < Size; ++y) add_clipped(dst(x, y), (h[y] + 32) >> 6, bit_depth);
        }
    }
}

template <typename Sample>
void add_block_pair(Block<Sample> dst, Coefficient<Sample>* coefficients, int bit_depth) {
    add_block<Sample, 8>(dst, coefficients, bit_depth);
    add_block<Sample, 8>(dst.at(8, 0), coefficients + 64, bit_depth);
}

template <typename Sample, int Size>
void add_dc(Block<Sample> dst, Coefficient<Sample>* coefficients, int bit_depth) {
    // Only the first coefficient is read and cleared; the rest must already be zero.
    const auto dc = std::exchange(coefficients[0], 0);
    if constexpr (kUses<Variant::kSse3, Sample>) {
        x86::add_dc_columns<Size, Size>(dst, {_mm_set1_epi16(dc)});
    } else {
        // A lone DC reaches every sample unchanged through both passes, so one rounded value
        // serves the block: 100 gives 2, and -100 gives -68 >> 6 = -2.
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x) add_clipped(dst(x, y), (int64_t{dc} + 32) >> 6, bit_depth);
    }
}

/// In luma and chroma alike, blocks 2n and 2n + 1 lie side by side. Bits 0 and 1 of `coded` are theirs.
template <typename Sample>
[[gnu::always_inline]] inline void add_pair(Block<Sample> dst, Coefficient<Sample>* pair, unsigned coded,
                                            int bit_depth) {
    if constexpr (kUses<Variant::kSse3, Sample>) {
        // One coded block sends both through the full transform, which also gives the right result
        // for a neighbour that has just a DC or nothing.
        if (coded & 3) return x86::add4x4_pair(dst, pair);
        x86::add4x4_dc_pair(dst, std::exchange(pair[0], 0), std::exchange(pair[16], 0));
    } else {
        for (int i = 0; i < 2; ++i) {
            if (coded >> i & 1) {
                add_block<Sample, 4>(dst.at(4 * i, 0), pair + 16 * i, bit_depth);
            } else if (pair[16 * i] != 0) {
                // An uncoded block without a DC is skipped, as its samples already equal the
                // prediction.
                add_dc<Sample, 4>(dst.at(4 * i, 0), pair + 16 * i, bit_depth);
            }
        }
    }
}

/// Where `Quads` are taken, blocks 4n to 4n + 3 whose both pairs have a coded block go through the AVX2 form at once,
/// as each pair would go through the 128-bit form.
template <bool Quads>
[[gnu::always_inline]] inline bool added_as_quad([[maybe_unused]] Block<uint8_t> dst, [[maybe_unused]] int16_t* quad,
                                                 [[maybe_unused]] unsigned coded) {
#if KVX_HAS_AVX2_FORMS
    if constexpr (Quads) {
        if ((coded & 3) != 0 && (coded & 12) != 0) {
            avx2::add4x4_quad(dst, quad);
            return true;
        }
    }
#endif
    // Nothing has been touched here, so the caller must still add both pairs.
    return false;
}

template <typename Sample, bool Quads = false>
void add_coded_luma(Block<Sample> dst, Coefficient<Sample>* blocks, unsigned coded, int bit_depth) {
    constexpr unsigned kEvenBlocks = 0x5555;
    // Bit 2n is set if block 2n or 2n + 1 is coded: `coded` = 8 (block 3) gives 12 & 0x5555 = 4,
    // the pair at block 2. Other pairs are never visited, so a DC left in them would be neither
    // added nor cleared.
    unsigned pairs = (coded | coded >> 1) & kEvenBlocks;
    if constexpr (Quads) {
        for (int k = 0; k < 16; k += 4)
            if (added_as_quad<Quads>(dst.at(luma4x4_x(k), luma4x4_y(k)), blocks + 16 * k, coded >> k))
                pairs &= ~(0x5u << k);
    }
    for (; pairs != 0; pairs &= pairs - 1) {
        const int k = std::countr_zero(pairs);
        add_pair(dst.at(luma4x4_x(k), luma4x4_y(k)), blocks + 16 * k, coded >> k, bit_depth);
    }
}

template <typename Sample, int Width, int Height, bool Quads = false>
void add_all_blocks(Block<Sample> dst, Coefficient<Sample>* blocks, unsigned coded, int bit_depth) {
    // Every pair is visited whatever `coded` says, since an uncoded block may hold a DC.
    for (int k = 0; k < Width * Height / 16; k += 2) {
        const Block<Sample> pair = dst.at(block_x<Width>(k), block_y<Width>(k));
        if constexpr (Quads && Width == 8) {
            if (k % 4 == 0 && added_as_quad<Quads>(pair, blocks + 16 * k, coded >> k)) {
                // With the loop's own step this moves on by four blocks.
                k += 2;
                continue;
            }
        }
        add_pair(pair, blocks + 16 * k, coded >> k, bit_depth);
    }
}

/// An area is either one block, or several 4x4 blocks.
template <typename Sample, int Width, int Height, bool OneBlock>
void add_bypass(Block<Sample> dst, Coefficient<Sample>* levels, Accumulation accumulation, int bit_depth) {
    int64_t above[Width] = {};
    for (int y = 0; y < Height; ++y) {
        int64_t left = 0;
        for (int x = 0; x < Width; ++x) {
            // For several blocks, sample (5, 6) of a chroma area lies in block 3, at 48 + 2 * 4 +
            // 1 = 57.
            int64_t residual = levels[OneBlock ? y * Width + x : 16 * block_index<Width>(x, y) + y % 4 * 4 + x % 4];
            if (accumulation == Accumulation::kVertical) residual += above[x];
            if (accumulation == Accumulation::kHorizontal) residual += left;
            add_clipped(dst(x, y), residual, bit_depth);
            // The running sum is kept unclipped and crosses the borders of 4x4 blocks: levels 1,
            // 2, 3 along the direction give residuals 1, 3, 6.
            above[x] = left = residual;
        }
    }
    std::fill_n(levels, Width * Height, 0);
}

}  // namespace

template <typename Sample>
ResidualKernels<Sample> residual_kernels() {
    using Coeff = Coefficient<Sample>;
    // The array entries are positional: those of `add_bypass` must follow the order of BypassArea,
    // and the chroma ones that of the chroma layouts.
    return {
        .dequantise4x4 = dequantise_block<Coeff, 16>,
        .dequantise8x8 = dequantise_block<Coeff, 64>,
        .luma_dc = transform_dc<Coeff, 4, 4>,
        .chroma_dc = {transform_dc<Coeff, 2, 2>, transform_dc<Coeff, 2, 4>},
        .add4x4 = add_block<Sample, 4>,
        .add8x8 = add_block<Sample, 8>,
        .add4x4_dc = add_dc<Sample, 4>,
        .add8x8_dc = add_dc<Sample, 8>,
        .add8x8_pair = add_block_pair<Sample>,
        .add_luma = add_coded_luma<Sample>,
        .add_luma_with_dc = add_all_blocks<Sample, 16, 16>,
        .add_chroma = {add_all_blocks<Sample, 8, 8>, add_all_blocks<Sample, 8, 16>},
        .add_bypass = {add_bypass<Sample, 4, 4, true>, add_bypass<Sample, 8, 8, true>,
                       add_bypass<Sample, 16, 16, false>, add_bypass<Sample, 8, 8, false>,
                       add_bypass<Sample, 8, 16, false>},
    };
}
// The template is defined in this source file, so these instantiations are what other translation
// units link against.
template ResidualKernels<uint8_t> residual_kernels();
template ResidualKernels<uint16_t> residual_kernels();

#if KVX_HAS_AVX2_FORMS
// Overwrites four entries of a table that is already filled. `add_luma_with_dc` stays, because
// `add_all_blocks` tries quads only at width 8, where blocks 4n to 4n + 3 form a square in raster
// order.
void use_side_by_side_forms(ResidualKernels<uint8_t>& table) {
    table.add8x8_pair = avx2::add8x8_pair;
    table.add_luma = add_coded_luma<uint8_t, true>;
    table.add_chroma[kChroma420] = add_all_blocks<uint8_t, 8, 8, true>;
    table.add_chroma[kChroma422] = add_all_blocks<uint8_t, 8, 16, true>;
}
#endif

KVX_VARIANT_END
}  // namespace kvx::h264::dsp
