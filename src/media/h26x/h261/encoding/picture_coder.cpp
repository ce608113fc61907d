/*
 * Writes one H.261 picture as bits and replaces it by what a decoder will show. The picture is
 * walked group by group; a macroblock is coded intra, inter or as a repeat, written if it has a
 * type, then reconstructed over its own source samples. That order matters, since reconstruction
 * turns the levels back into coefficients in place. PictureCoder also mirrors the quantiser and
 * vector predictor that a decoder holds, because the bits code changes to them.
 */
#include "media/h26x/h261/encoding/picture_coder.h"

#include "media/h26x/encoding/transform.h"
#include "media/h26x/h261/macroblock_layer.h"
#include "primitives/video/h263/h261_coefficients.h"
#include "primitives/video/h263/quantisation.h"

namespace kvx::h261 {
namespace {

using namespace h26x;

struct Macroblock {
    int type = 0;  ///< `TypeFlags`; none for a skipped macroblock.
    MotionVector vector;
    int quant;
    int pattern = 0;
    // Holds transform coefficients at first, then their quantised levels for write, and
    // coefficients again once reconstruct has run.
    MacroblockCoefficients levels;
    MacroblockBuffer prediction;
};

/// The finest quantiser from `quant` on whose levels, which end at 127 (TCOEFF, 4.2.4), reach all coefficients.
int quant_for(const Macroblock& macroblock, int quant) {
    // Has to run before quantisation, while the levels are still coefficients. Level 127 reaches
    // 255 * quant, less 1 for an even quant: for a peak of 1000, quantiser 3 reaches 765 and 4
    // reaches 1019, so 3 is raised to 4. The DC term of intra blocks is left out of the peak.
    if (quant >= 8) return quant;
    int peak = 0;
    for_each_block(macroblock.pattern, [&](int block) {
        for (int i = macroblock.type & kIntra ? 1 : 0; i < 64; ++i)
            peak = std::max(peak, std::abs(macroblock.levels[block][i]));
    });
    while (peak > 255 * quant - (quant + 1) % 2) ++quant;
    return quant;
}

class PictureCoder {
public:
    PictureCoder(const PictureSettings& settings, Picture& picture, const Picture* reference, BitWriter& bits)
        : settings_(settings), picture_(picture), reference_(reference), bits_(bits) {}

    /// GBSC, GN, GQUANT and GEI (4.2.2), then each macroblock that differs from its prediction, addressed by its
    /// distance from the one sent before (MBA, 4.2.3).
    void encode_gob(int group_number) {
        bits_.write_code(kStartCode);
        bits_.write(group_number, 4);
        bits_.write(quant_ = settings_.quant, 5);
        bits_.write_flag(false);  // GEI
        // Starting at -1 makes the increment 1 for a macroblock sent at address 0; one at address
        // 4 sent next gets 4.
        for (int address = 0, last_sent = -1; address < kGobSize; ++address) {
            const MacroblockPosition at = position_in_gob(group_number, address);
            const MacroblockView source = picture_.macroblock(at);
            if (address % kGobColumns == 0) predictor_ = {};
            Macroblock macroblock;
            if (reference_ && settings_.repeats_reference) {
                predict(*reference_, at, {}, false, macroblock.prediction.view());
            } else if (!reference_ || is_due(at) || !code_inter(at, source, macroblock)) {
                code_intra(source, macroblock);
            }
            picture_.motion[at] = {.intra = (macroblock.type & kIntra) != 0, .not_coded = macroblock.type == 0};
            if (macroblock.type != 0) {
                bits_.write_code(address_increment_code(address - last_sent));
                write(macroblock);
                last_sent = address;
            }
            // Comes after write, which needs the vector of the macroblock before. A skipped one
            // leaves zero here, as any other vector would have set kMvd.
            predictor_ = macroblock.vector;
            reconstruct(macroblock, source);
        }
    }

private:
    bool is_due(MacroblockPosition at) const {
        return settings_.forced_updates && settings_.forced_updates->is_due(picture_.motion.index_of(at));
    }

    void code_intra(const MacroblockView& source, Macroblock& macroblock) const {
        macroblock.type = kIntra;
        // An intra macroblock sends no CBP, so a decoder expects all six blocks. reconstruct
        // relies on it too: the prediction buffer is still unfilled, and put_block has to cover
        // it.
        macroblock.pattern = kAllBlocks;
        transform_intra(source, macroblock.levels);
        macroblock.quant = quant_for(macroblock, settings_.quant);
        for (CoefficientBlock& block : macroblock.levels) {
            quantize_8x8_h263_s16(block, macroblock.quant);
            if (settings_.intra_dc_only) std::fill(block.begin() + 1, block.end(), int16_t{0});
        }
    }

    /// Searches a vector of whole samples, as H.261 has no others, tries the loop filter on its prediction, and
    /// quantises the residual. False if intra coding promises more.
    bool code_inter(MacroblockPosition at, const MacroblockView& source, Macroblock& macroblock) const {
        constexpr int kZeroVectorBias = 32, kInterBias = 64, kFilterBias = 16;
        const SearchOptions options = {.pattern = settings_.pattern, .precision = SearchPrecision::kWhole};
        const Match match = MotionSearch(options, SearchBlock::whole(source, reference_->macroblock(at)),
                                         SearchRange::inside(picture_, at, 0))
                                .run_from({}, kZeroVectorBias, settings_.window);
        if (compute_mean_abs_deviation_16x16_u8(source.luma, source.luma_step) < match.cost - kInterBias) return false;

        // The search counts in half samples: (6, -4) becomes (3, -2).
        macroblock.vector = {match.vector.x / 2, match.vector.y / 2};
        const MacroblockView prediction = macroblock.prediction.view();
        const auto predict_and_measure = [&](bool filtered) {
            predict(*reference_, at, macroblock.vector, filtered, prediction);
            return luma_sad(source, prediction) + chroma_sad(source, prediction);
        };
        // The filtered prediction may cost up to 16 more than the plain one where a vector is sent
        // anyway. With a zero vector it has to cost at least 16 less, since the filter's types
        // bring an MVD with them.
        const int bias = kFilterBias - (match.vector.is_zero() ? kZeroVectorBias : 0);
        const int plain_cost = predict_and_measure(false);
        const bool is_filtered = predict_and_measure(true) <= plain_cost + bias;
        // The filtered samples were written last, so the plain ones have to be predicted again.
        if (!is_filtered) predict(*reference_, at, macroblock.vector, false, prediction);

        const int candidates = luma_sad(source, prediction) < 20 * settings_.quant ? kChromaBlocks : kAllBlocks;
        macroblock.pattern =
            transform_residual(source, prediction, candidates, 16 * settings_.quant, macroblock.levels);
        macroblock.quant = quant_for(macroblock, settings_.quant);
        macroblock.pattern = filter_pattern(macroblock.pattern, [&](int block) {
            return quantize_inter_8x8_h263_s16(macroblock.levels[block], macroblock.quant);
        });
        // Stays 0, a skipped macroblock, with a zero vector, no filter and no block left after
        // quantisation.
        macroblock.type = (is_filtered ? kFilter | kMvd : 0) | (match.vector.is_zero() ? 0 : kMvd) |
                          (macroblock.pattern != 0 ? kCbp : 0);
        return true;
    }

    /// MTYPE, MQUANT, MVD, CBP and TCOEFF of one macroblock (4.2.3, 4.2.4).
    void write(const Macroblock& macroblock) {
        // MQUANT goes with coded blocks alone, as kMacroblockTypes has no entry that pairs it with
        // none, and the lookup below counts on finding the type.
        const int type = macroblock.type | (macroblock.pattern != 0 && macroblock.quant != quant_ ? kMquant : 0);
        // The place in the table is the number of zeros: kIntra, at index 3, becomes 0001.
        bits_.write(1, static_cast<int>(std::ranges::find(kMacroblockTypes, type) - kMacroblockTypes.begin()) + 1);
        // Holds for the macroblocks after this one too, so going back to the group's quantiser
        // takes another MQUANT.
        if (type & kMquant) bits_.write(quant_ = macroblock.quant, 5);
        // Vectors from -15 to 15 can differ by 30, and H.261 gives differences that are 32 apart
        // the same code.
        if (type & kMvd) write_mvd(wrap(macroblock.vector - predictor_, 0), 1, bits_);
        if (type & kCbp) bits_.write_code(pattern_code(macroblock.pattern));
        const auto write_block =
            type & kIntra ? encode_intra_block_coeffs_h261_s16 : encode_inter_block_coeffs_h261_s16;
        for_each_block(macroblock.pattern, [&](int block) { write_block(macroblock.levels[block], bits_); });
    }

    /// Puts in `source` what a decoder reconstructs of it, the reference of the next picture.
    void reconstruct(Macroblock& macroblock, const MacroblockView& source) const {
        const MacroblockView result = macroblock.prediction.view();
        for_each_block(macroblock.pattern, [&](int block) {
            CoefficientBlock& levels = macroblock.levels[block];
            if (macroblock.type & kIntra) {
                dequantize_8x8_h263_s16(levels, macroblock.quant);
                put_block(levels, result.block(block));
            } else {
                dequantize_inter_8x8_h263_s16(levels, macroblock.quant);
                add_block(levels, result.block(block));
            }
        });
        // Has to precede the copy, which overwrites the samples that the error is measured
        // against.
        if (auto* sums = settings_.error_sums)
            std::ranges::transform(*sums, squared_errors(source, result), sums->begin(), std::plus());
        copy_macroblock(result, source);
    }

    const PictureSettings& settings_;
    Picture& picture_;
    const Picture* reference_;
    BitWriter& bits_;
    int quant_ = 0;  ///< The one that a decoder holds.
    MotionVector predictor_;
};

}  // namespace

// Has to match what encode_picture writes with repeats_reference, its alignment included: 32 + 12
// * 26 = 344 bits in CIF, and 32 + 3 * 26 = 110, rounded up to 112, in QCIF.
int64_t repeat_bits(const Picture& picture) {
    // PSC, TR, PTYPE and PEI; GBSC, GN, GQUANT and GEI of each group.
    constexpr int64_t kPictureHeaderBits = 20 + 5 + 6 + 1, kGroupHeaderBits = 16 + 4 + 5 + 1;
    const int64_t groups = picture.columns() > kGobColumns ? 12 : 3;
    return (kPictureHeaderBits + groups * kGroupHeaderBits + 7) / 8 * 8;
}

/// PSC, TR, PTYPE and PEI (4.2.1), then the groups in their order: 1 to 12 in CIF, 1, 3 and 5 in QCIF.
void encode_picture(const PictureSettings& settings, Picture& picture, const Picture* reference, BitWriter& bits) {
    constexpr int kNoStillImage = 0b000010;  // HI_RES off (Annex D)
    const bool is_cif = picture.columns() > kGobColumns;
    bits.write_code(kStartCode);
    bits.write(0, 4);
    bits.write(settings.temporal_reference, 5);
    bits.write((is_cif ? kCifBit : 0) | kNoStillImage, 6);
    bits.write_flag(false);  // PEI
    PictureCoder coder(settings, picture, reference, bits);
    for (int group_number = 1; group_number <= (is_cif ? 12 : 5); group_number += is_cif ? 1 : 2)
        coder.encode_gob(group_number);
    bits.align();
}

}  // namespace kvx::h261
