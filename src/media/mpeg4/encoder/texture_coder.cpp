/*
 * Turns one macroblock at a time into quantised levels, codes and decoded samples. code_intra or
 * code_inter fills a Texture, write turns it into bits, and reconstruct then dequantises the
 * levels in place, so writing has to come first. Intra blocks are predicted from the shared edge
 * store and hand their own levels on to it, which ties them to coding order.
 */
#include "media/mpeg4/encoder/texture_coder.h"

#include "media/h26x/encoding/transform.h"
#include "media/mpeg4/tools/intra_prediction.h"
#include "primitives/video/mpeg4/coefficients.h"

namespace kvx::mpeg4 {
namespace {

using namespace h26x;

// Fields have to win by a margin: with a field activity of 3000, a frame activity of 3999 keeps
// the frame DCT and 4000 gives it up.
bool favours_fields(FrameFieldActivity activity) {
    return activity.frame >= activity.field + 1000;
}

}  // namespace

TextureCoder::TextureCoder(const VideoObjectLayer& layer, const VopHeader& vop, const Picture& picture,
                           BlockEdgeStore& edges, bool intra_dc_only)
    : layer_(layer), vop_(vop), picture_(picture), edges_(edges), quantisers_(layer), intra_dc_only_(intra_dc_only) {}

// Macroblocks on the picture's border stay with the frame DCT, so a picture under three columns or
// rows has none with fields.
bool TextureCoder::may_use_field_dct(MacroblockPosition at) const {
    return layer_.interlaced && at.column > 0 && at.row > 0 && at.column + 1 < picture_.columns() &&
           at.row + 1 < picture_.rows();
}

void TextureCoder::code_intra(MacroblockPosition at, int quant, Texture& texture) const {
    const MacroblockView source = picture_.macroblock(at);
    texture.intra = true;
    texture.quant = quant;
    texture.field_dct =
        may_use_field_dct(at) && favours_fields(compute_frame_field_activity_16x16_u8(source.luma, source.luma_step));
    transform_intra(source, texture.levels, texture.field_dct);

    int ac_gain = 0;
    bool differences_fit = true;
    for (int block = 0; block < kBlockCount; ++block) {
        CoefficientBlock &levels = texture.levels[block], &differences = texture.differences[block];
        quant_intra_mpeg4_s16(levels, quantisers_.intra, quant, is_chroma(block));
        // Cleared before the prediction, so that the levels kept for the neighbours have no AC
        // terms either.
        if (intra_dc_only_) std::fill(levels.begin() + 1, levels.end(), int16_t{0});
        const IntraPrediction prediction(edges_, at, block, quant);
        differences = levels;
        differences[0] = static_cast<int16_t>(levels[0] - prediction.dc_level());
        prediction.for_each_ac_level([&](int index, int predicted) {
            differences[index] = static_cast<int16_t>(levels[index] - predicted);
            // Positive where prediction shrinks a level: 5 predicted as 4 gains 5 - 1 = 4, while 0
            // predicted as 3 loses 3.
            ac_gain += std::abs(levels[index]) - std::abs(levels[index] - predicted);
            // Opposite signs can push a difference out of range, and one such rules out AC
            // prediction for the whole macroblock.
            differences_fit &= std::abs(levels[index] - predicted) <= kMaxCoefficient;
        });
        prediction.keep(levels);
        texture.scans[block] = &prediction.scan();
    }

    // One flag serves every block, so the choice waits for the whole sum; a tie goes without
    // prediction.
    texture.ac_pred_flag = ac_gain > 0 && differences_fit;
    texture.pattern = filter_pattern(kAllBlocks, [&](int block) {
        CoefficientBlock& differences = texture.differences[block];
        // Only the AC terms go back to plain levels; the DC stays a difference whatever the flag.
        if (!texture.ac_pred_flag)
            std::copy(texture.levels[block].begin() + 1, texture.levels[block].end(), differences.begin() + 1);
        if (!texture.ac_pred_flag || vop_.alternate_vertical_scan_flag) texture.scans[block] = &vop_.plain_scan();
        return has_ac_coefficients(differences);
    });
}

void TextureCoder::code_inter(MacroblockPosition at, const MacroblockView& prediction, int quant,
                              Texture& texture) const {
    const MacroblockView source = picture_.macroblock(at);
    texture.intra = texture.field_dct = false;
    texture.quant = quant;
    if (may_use_field_dct(at)) {
        int16_t residual[16 * 16];
        diff_block_16x16_u8(source.luma, source.luma_step, prediction.luma, prediction.luma_step, residual, 16);
        texture.field_dct = favours_fields(compute_frame_field_activity_16x16_s16(residual, 16));
    }
    const int threshold = (layer_.quant_type ? 12 : 16) * quant;
    texture.pattern = filter_pattern(
        transform_residual(source, prediction, kAllBlocks, threshold, texture.levels, texture.field_dct),
        [&](int block) { return quant_inter_mpeg4_s16(texture.levels[block], quantisers_.inter, quant); });
}

template <typename Sink>
void TextureCoder::write(const Texture& texture, Sink& dc_bits, Sink& bits) const {
    // B-VOPs keep the ordinary codes even in a layer with reversible ones.
    const bool reversible = layer_.reversible_vlc && vop_.coding_type != VopCodingType::kB;
    if (!texture.intra) {
        return for_each_block(texture.pattern, [&](int block) {
            encode_inter_block_coeffs_mpeg4_s16(texture.levels[block], bits, reversible, vop_.plain_scan());
        });
    }
    for (int block = 0; block < kBlockCount; ++block) {
        encode_intra_dc_mpeg4(texture.differences[block][0], dc_bits, is_chroma(block));
        encode_intra_block_coeffs_mpeg4_s16(texture.differences[block], bits, reversible, true, *texture.scans[block]);
    }
}

// VopCoder calls this from another source file, which does not see the template's body.
template void TextureCoder::write(const Texture&, BitWriter&, BitWriter&) const;

void TextureCoder::reconstruct(Texture& texture, const MacroblockView& target) const {
    // Intra blocks replace the samples, so all are visited, even those with DC alone; an inter
    // block outside the pattern leaves its prediction as it is.
    for_each_block(texture.intra ? kAllBlocks : texture.pattern, [&](int block) {
        CoefficientBlock& levels = texture.levels[block];
        if (texture.intra) {
            dequant_intra_mpeg4_s16(levels, quantisers_.intra, texture.quant, is_chroma(block));
            put_block(levels, target.block(block, texture.field_dct));
        } else {
            dequant_inter_mpeg4_s16(levels, quantisers_.inter, texture.quant);
            add_block(levels, target.block(block, texture.field_dct));
        }
    });
}

int TextureCoder::rate_distortion_cost(MacroblockPosition at, Texture& texture, int header_bits,
                                       const MacroblockView& samples) const {
    BitCounter bits;
    write(texture, bits, bits);
    reconstruct(texture, samples);
    const auto [y, cb, cr] = squared_errors(picture_.macroblock(at), samples);
    // With 50 texture bits, 10 header bits, a squared error of 800 and quant 4, this is 8 * 60 +
    // 6400 / 16 = 880.
    return 8 * (static_cast<int>(bits.position()) + header_bits) +
           static_cast<int>(8 * (y + cb + cr) / (texture.quant * texture.quant));
}

}  // namespace kvx::mpeg4
