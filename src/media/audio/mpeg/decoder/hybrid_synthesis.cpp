#include "media/audio/mpeg/decoder/hybrid_synthesis.h"

#include <algorithm>

#include "media/audio/mpeg/layer3/hybrid_windows.h"
#include "media/audio/mpeg/subband_coding.h"

namespace kvx::mpa {
namespace {

/// How far the alias butterflies carry a line into the next subband.
constexpr int kAliasReach = 8;

using Block = std::array<float, kLongWindowLength>;

void interleave_short_windows(GranuleChannel& channel, const Bands& bands) {
    const Spectrum coded = channel.spectrum;
    const int coded_limit = channel.limit;
    for (const Band& band : bands) {
        if (band.window == Band::kLong) continue;
        if (band.window == 0 && band.start >= coded_limit) break;
        for (int i = 0; i < band.width; ++i) channel.spectrum[band.interleaved_line(i)] = coded[band.start + i];
        channel.limit = band.end();
    }
}

// The standard's inverse transforms lack the factor 2 / N of the primitive.

void transform_long(const float* lines, int block_type, const HybridTransforms& transforms, Block& block) {
    mdct_inverse_f32(lines, block.data(), transforms.long_mdct);
    for (int i = 0; i < kLongWindowLength; ++i) block[i] *= kSubbandLines * transforms.windows[block_type][i];
}

void transform_short(const float* lines, const HybridTransforms& transforms, Block& block) {
    block.fill(0);
    for (int window = 0; window < kShortWindows; ++window) {
        std::array<float, kShortWindowLength> samples;
        for (int k = 0; k < kShortLines; ++k) samples[k] = kShortLines * lines[kShortWindows * k + window];
        mdct_inverse_f32(samples.data(), samples.data(), transforms.short_mdct);
        for (int i = 0; i < kShortWindowLength; ++i)
            block[kShortLines * (window + 1) + i] += samples[i] * transforms.windows[kShortBlock][i];
    }
}

}  // namespace

void HybridSynthesis::synthesize(GranuleChannel& channel, const BandTables& tables, float* pcm) {
    const GranuleInfo& info = channel.info;
    if (info.is_short()) interleave_short_windows(channel, tables.bands(info));
    const int active = std::min(kSubbands, (channel.limit + kAliasReach + kSubbandLines - 1) / kSubbandLines);
    const int normal_subbands = info.mixed_block_flag ? tables.mixed_long_lines / kSubbandLines : 0;
    reduce_aliasing(channel.spectrum, info.is_short() ? normal_subbands : active, Direction::kSynthesis);

    const HybridTransforms& transforms = HybridTransforms::shared();
    std::array<float, kGranuleLines> slots;
    for (int sb = 0; sb < kSubbands; ++sb) {
        const float* lines = &channel.spectrum[sb * kSubbandLines];
        const int block_type = sb < normal_subbands ? kNormalBlock : info.block_type;
        Block block;
        if (sb >= active)
            block.fill(0);
        else if (block_type == kShortBlock)
            transform_short(lines, transforms, block);
        else
            transform_long(lines, block_type, transforms, block);

        float* overlap = &overlap_[sb * kSubbandLines];
        for (int slot = 0; slot < kSubbandLines; ++slot) slots[slot * kSubbands + sb] = overlap[slot] + block[slot];
        std::copy_n(&block[kSubbandLines], kSubbandLines, overlap);
    }
    invert_frequencies(slots.data());
    mpa_synthesis_filter_f32(slots.data(), pcm, kSubbandLines, polyphase_, 1);
}

}  // namespace kvx::mpa
