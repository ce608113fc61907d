/*
 * Builds the tables of encoder kernels, one per sample type, and hands out the one to use. The
 * templates work sample by sample, and some of them switch at compile time to an x86 form where
 * the variant and the sample type allow it. The transform kernels share one path: difference and
 * transform, then quantisation, then for 4x4 blocks a reordering of the mask. For 8-bit samples
 * the choice falls on the scalar, the AVX2 or the 128-bit table; 16-bit samples have only the
 * scalar one. The kernels keep no state between calls, so results pass only through the caller's
 * arrays and return values.
 */
#include "primitives/video/h264enc/encoder_kernels.h"

#include <algorithm>
#include <utility>

#include "primitives/video/h264/families.h"
#include "primitives/video/h264/intra_neighbours.h"
#include "primitives/video/h264/luma_positions.h"
#include "primitives/video/h264enc/encoder_kernels_avx2_x86.h"
#include "primitives/video/h264enc/forward_transform.h"
#include "primitives/video/h264enc/half_sample_planes_x86.h"
#include "primitives/video/h264enc/prediction_sads_x86.h"
#include "primitives/video/h264enc/transform_quant_x86.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace {

// Levels and mask bits both stay in raster order here; callers that need scan order rearrange the
// mask afterwards.
template <size_t Count>
LevelMask quantize(const std::array<int32_t, Count>& coefficients, const Quantizer& quantizer, Level* levels) {
    LevelMask mask = 0;
    for (size_t k = 0; k < Count; ++k) {
        levels[k] = quantizer(coefficients[k], static_cast<int>(k));
        // The flag is widened before the shift because k reaches 63 for an 8x8 block, beyond what
        // an int can hold.
        mask |= LevelMask{levels[k] != 0} << k;
    }
    return mask;
}

template <typename Sample>
LevelMask transform_quant_4x4(Block<const Sample> source, Block<const Sample> prediction, const Quantizer& quantizer,
                              const ScanOrder4x4& scan, Level* levels) {
    // Only the mask changes order, the levels stay where they are. If scan[2] is 4, a nonzero
    // level at raster position 4 sets bit 2.
    return scan.order(static_cast<unsigned>(quantize(forward_transform<4>(source, prediction), quantizer, levels)));
}

template <typename Sample>
LevelMask transform_quant_8x8(Block<const Sample> source, Block<const Sample> prediction, const Quantizer& quantizer,
                              Level* levels) {
    return quantize(forward_transform<8>(source, prediction), quantizer, levels);
}

template <typename Sample>
LevelMask transform_quant_four_4x4(Block<const Sample> source, Block<const Sample> prediction,
                                   const Quantizer& quantizer, const ScanOrder4x4& scan, Level* levels, int32_t* dc) {
    LevelMask mask = 0;
    for (int block = 0; block < 4; ++block) {
        const int x = luma4x4_x(block), y = luma4x4_y(block);
        const auto coefficients = forward_transform<4>(source.at(x, y), prediction.at(x, y));
        // The DC is kept before quantisation, as the separate DC kernels take unquantised
        // coefficients. It still goes through the quantiser with the rest, so its level and mask
        // bit are written too.
        dc[block] = coefficients[0];
        // Block 3 lands in bits 48 to 63, so the 16-bit mask must be widened before it is shifted.
        mask |= LevelMask{scan.order(static_cast<unsigned>(quantize(coefficients, quantizer, levels + 16 * block)))}
                << (16 * block);
    }
    return mask;
}

// Plane 1 gets the horizontal half samples, plane 2 the vertical ones and plane 3 the centre ones.
// Only the whole-sample plane is read, so the order of rows and runs does not matter.
template <typename Sample>
void interpolate_half_sample_rows(Block<Sample> rows, ptrdiff_t plane_distance, int width, int height, int bit_depth,
                                  bool /*past_caches*/) {
    constexpr int kRun = 16;
    for (int y = 0; y < height; ++y) {
        Sample* const row = rows.row(y);
        // Whole runs of 16 are written, so a width that is no multiple of 16 would be overrun.
        for (Sample* full = row; full < row + width; full += kRun) {
            // Unrounded vertical sums for columns -2 to 18: the horizontal filter reads two values
            // before a position and three after it, hence five more than the run.
            int sums[kRun + 5];
            const int* vertical = sums + 2;
            for (int x = -2; x < kRun + 3; ++x) sums[x + 2] = six_tap(full + x, rows.stride);
            for (int x = 0; x < kRun; ++x) {
                full[x + plane_distance] = clip_sample<Sample>((six_tap(full + x, 1) + 16) >> 5, bit_depth);
                full[x + 2 * plane_distance] = clip_sample<Sample>((vertical[x] + 16) >> 5, bit_depth);
                // The centre sample filters the unrounded sums, since rounding twice would give
                // other values. The taps add up to 32, so two passes scale by 1024: in a flat area
                // of 100 the sums are 3200, the second pass gives 102400, and the shift by 10
                // returns 100.
                full[x + 3 * plane_distance] = clip_sample<Sample>((six_tap(vertical + x, 1) + 512) >> 10, bit_depth);
            }
        }
    }
}

template <typename Sample>
void quarter_ring_sads_16(const Sample* source, ptrdiff_t source_step, const QuarterRing<Sample>& ring, ptrdiff_t step,
                          int height, int* sads) {
    // Result i belongs to entry i of the position table. The prediction is the mean of two blocks
    // rounded up: 10 and 13 give 12.
    for (int i = 0; i < std::ssize(kQuarterRingPositions); ++i) {
        const QuarterRingPosition& position = kQuarterRingPositions[i];
        const Sample* const a = ring[position.first];
        const Sample* const b = ring[position.second];
        int sum = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 16; ++x)
                sum += std::abs(source[y * source_step + x] - ((a[y * step + x] + b[y * step + x] + 1) >> 1));
        sads[i] = sum;
    }
}

/// The taps of each directional Intra4x4PredMode, by mode; DC prediction has none.
template <size_t... Modes>
constexpr std::array<const EdgeTaps*, kIntraNxNModes> taps_4x4(std::index_sequence<Modes...>) {
    return {(Modes == kIntraDc ? nullptr : kDirectionTaps<4, static_cast<IntraNxNMode>(Modes)>.data())...};
}
// Indexed by mode number; the null entry is what makes intra4x4_sads fall back to the mean.
constexpr auto kTaps4x4 = taps_4x4(std::make_index_sequence<kIntraNxNModes>());

template <typename Sample>
void intra4x4_sads(Block<const Sample> source, Block<const Sample> picture, Neighbours available, int* sads) {
    if constexpr (kUses<Variant::kSsse3, Sample>) {
        return x86::intra4x4_sads(source, picture, available, sads);
    } else {
        // With all sides there, no neighbour is the grey of a missing one, and the bit depth that would make it is
        // moot.
        constexpr int kAnyDepth = 8;
        // Left, above and above left are a precondition, so setting their bits changes nothing for
        // a valid call. The bit for above right keeps the caller's value, which decides whether
        // those samples are substituted.
        const Edge<4> p(picture, available | kAllSides, kAnyDepth);
        int neighbours = 0;
        for (int i = 0; i < 4; ++i) neighbours += p[edge_left(i)] + p[edge_above(i)];
        const int dc = dc_value<4>(neighbours, true, true, kAnyDepth);

        for (int mode = 0; mode < kIntraNxNModes; ++mode) {
            int sum = 0;
            for (int i = 0; i < 16; ++i) {
                const EdgeTaps* taps = kTaps4x4[mode];
                // The taps are indices into the edge, three for each sample in raster order: i = 6
                // is column 2 of row 1.
                const int predicted = taps ? lowpass(p[taps[i][0]], p[taps[i][1]], p[taps[i][2]]) : dc;
                sum += std::abs(source(i % 4, i / 4) - predicted);
            }
            sads[mode] = sum;
        }
    }
}

template <typename Sample>
void intra16x16_sads(Block<const Sample> source, Block<const Sample> picture, int bit_depth, int* sads) {
    if constexpr (kUses<Variant::kSsse3, Sample>) {
        return x86::intra16x16_sads(source, picture, sads);
    } else {
        int neighbours = 0;
        for (int i = 0; i < 16; ++i) neighbours += picture(i, -1) + picture(-1, i);
        const int dc = dc_value<16>(neighbours, true, true, bit_depth);
        const PlaneParameters plane = plane_parameters<16, 16>(picture);
        // All four modes are summed in one pass over the block, in slots indexed by mode.
        std::array<int, kIntra16x16Modes> sums{};
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                sums[kIntra16x16Vertical] += std::abs(source(x, y) - picture(x, -1));
                sums[kIntra16x16Horizontal] += std::abs(source(x, y) - picture(-1, y));
                sums[kIntra16x16Dc] += std::abs(source(x, y) - dc);
                // The origin already contains the rounding term 16, so a shift suffices. With all
                // neighbours at 100 both slopes are 0 and the origin is 3216, which gives 100.
                // Steep slopes can leave the sample range, hence the clip.
                sums[kIntra16x16Plane] += std::abs(
                    source(x, y) - clip_sample<Sample>((plane.origin + plane.b * x + plane.c * y) >> 5, bit_depth));
            }
        }
        std::ranges::copy(sums, sads);
    }
}

template <typename Sample>
void sads_4x4_of_16x16(Block<const Sample> source, Block<const Sample> prediction, int* sads) {
    if constexpr (kUses<Variant::kSse3, Sample>) {
        return x86::sads_4x4_of_16x16(source, prediction, sads);
    } else {
        for (int block = 0; block < 16; ++block) {
            // Blocks go in luma4x4BlkIdx order, not raster order: block 2 lies at (0, 4) and block
            // 4 at (8, 0).
            const int x = luma4x4_x(block), y = luma4x4_y(block);
            sads[block] = 0;
            for (int i = 0; i < 16; ++i)
                sads[block] += std::abs(source(x + i % 4, y + i / 4) - prediction(x + i % 4, y + i / 4));
        }
    }
}

// Both branches must round alike: rows first, then columns, upwards each time. A group with one
// sample of 1 and three of 0 gives 1, where a single rounded mean of the four would give 0.
template <typename Sample>
void halve_16x16(Block<const Sample> source, Block<Sample> half) {
    for (int y = 0; y < 8; ++y) {
        const Sample* const upper = source.row(2 * y);
        const Sample* const lower = source.row(2 * y + 1);
        if constexpr (kUses<Variant::kSse3, Sample>) {
            const __m128i columns = _mm_avg_epu8(load16(upper), load16(lower));
            // Each 16-bit lane holds two neighbouring columns, the even one in its low byte. Mask
            // and shift separate them into words, whose means stay within 255, so the pack never
            // saturates.
            const __m128i left = _mm_and_si128(columns, _mm_set1_epi16(0xFF)), right = _mm_srli_epi16(columns, 8);
            store8(half.row(y), _mm_packus_epi16(_mm_avg_epu16(left, right), _mm_setzero_si128()));
        } else {
            for (int x = 0; x < 8; ++x) {
                const int left = (upper[2 * x] + lower[2 * x] + 1) >> 1;
                const int right = (upper[2 * x + 1] + lower[2 * x + 1] + 1) >> 1;
                half(x, y) = static_cast<Sample>((left + right + 1) >> 1);
            }
        }
    }
}

// The entries are matched to the members by position. The two DC quantisers have the same type, so
// exchanging them would still compile.
template <typename Sample>
constexpr EncoderKernels<Sample> kScalarKernels = {
    transform_quant_4x4,     transform_quant_8x8,       transform_quant_four_4x4, interpolate_half_sample_rows,
    quarter_ring_sads_16,    quant_chroma420_dc_h264,   quant_luma_dc_h264,       intra4x4_sads<Sample>,
    intra16x16_sads<Sample>, sads_4x4_of_16x16<Sample>, halve_16x16<Sample>};

}  // namespace

const EncoderKernels<uint8_t>& encoder_kernels_u8() {
    if constexpr (kVariant == Variant::kGeneric) return kScalarKernels<uint8_t>;
#if KVX_HAS_AVX2_FORMS
    // Kernels without an AVX2 form here keep the 128-bit one, or the template that picks its own
    // form.
    static constexpr EncoderKernels<uint8_t> kAvx2Kernels = {
        x86::transform_quant_4x4,
        x86::transform_quant_8x8,
        avx2::transform_quant_four_4x4,
        avx2::interpolate_half_sample_rows,
        avx2::quarter_ring_sads_16,
        x86::quant_chroma420_dc,
        x86::quant_luma_dc,
        intra4x4_sads<uint8_t>,
        avx2::intra16x16_sads,
        avx2::sads_4x4_of_16x16,
        halve_16x16<uint8_t>,
    };
    // The table may be handed out only after this test, as its functions execute AVX2
    // instructions.
    if (cpu_variant_avx2) return kAvx2Kernels;
#endif
    // The quarter-sample ring uses the plain template here, as its only explicit vector form is
    // the AVX2 one.
    static constexpr EncoderKernels<uint8_t> kVectorKernels = {
        x86::transform_quant_4x4,
        x86::transform_quant_8x8,
        x86::transform_quant_four_4x4,
        x86::interpolate_half_sample_rows,
        quarter_ring_sads_16<uint8_t>,
        x86::quant_chroma420_dc,
        x86::quant_luma_dc,
        intra4x4_sads<uint8_t>,
        intra16x16_sads<uint8_t>,
        sads_4x4_of_16x16<uint8_t>,
        halve_16x16<uint8_t>,
    };
    return kVectorKernels;
}

const EncoderKernels<uint16_t>& encoder_kernels_u16() {
    return kScalarKernels<uint16_t>;
}

KVX_VARIANT_END
}  // namespace kvx::h264::dsp
