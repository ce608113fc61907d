/*
 * Turns PCM into subband samples and these into MDCT lines, one granule at a time. push() keeps a
 * sliding history of three granules; transform() reads the older two, while the newest serves the
 * search for attacks. The block type and range must be set between the two calls.
 */
#include "media/audio/mpeg/encoder/layer3/hybrid_analysis.h"

#include "media/audio/mpeg/layer3/hybrid_windows.h"

namespace kvx::mpa {
namespace {

/// One MDCT of a subband's samples. Its lines are written `step` apart.
template <int Length>
void transform_window(const float* samples, const float* window, const MdctSpec& mdct, float* lines, int step) {
    std::array<float, Length> block;
    for (int i = 0; i < Length; ++i) block[i] = samples[i * kSubbands] * window[i];
    mdct_forward_f32(block.data(), block.data(), mdct);
    for (int k = 0; k < Length / 2; ++k) lines[k * step] = block[k] * (2.0f / Length);
}

}  // namespace

void HybridAnalysis::push(const float* pcm, int upsample_shift) {
    // std::shift_left() returns the end of the moved samples, which is where the new granule
    // belongs.
    float* newest = std::shift_left(slots_.data(), slots_.data() + slots_.size(), kGranuleLines);
    polyphase_.analyze(pcm, kSubbandLines, upsample_shift, newest);
    invert_frequencies(newest);
}

void HybridAnalysis::transform(const Tuning& tuning, Granule& granule) const {
    const HybridTransforms& transforms = HybridTransforms::shared();
    const float* window = transforms.windows[granule.block_type].data();
    const int line_limit = granule.range->line_limit;
    Spectrum lines{};
    if (granule.is_short()) {
        // The three windows begin at slots 6, 12 and 18 and are 12 long, so they cover the middle
        // of the 36 slots. Their lines are interleaved here, then sorted by band and window below.
        for (int sb = 0; sb < tuning.used_subbands; ++sb)
            for (int w = 0; w < kShortWindows; ++w)
                transform_window<kShortWindowLength>(&slots_[(w + 1) * kShortLines * kSubbands + sb], window,
                                                     transforms.short_mdct, &lines[sb * kSubbandLines + w],
                                                     kShortWindows);
        std::fill(lines.begin() + kShortWindows * line_limit, lines.end(), 0.0f);
        for (const Band& band : tuning.tables.short_bands)
            for (int i = 0; i < band.width; ++i) granule.spectrum[band.start + i] = lines[band.interleaved_line(i)];
    } else {
        for (int sb = 0; sb < tuning.used_subbands; ++sb)
            transform_window<kLongWindowLength>(&slots_[sb], window, transforms.long_mdct, &lines[sb * kSubbandLines],
                                                1);
        reduce_aliasing(lines, kSubbands, Direction::kAnalysis);
        // Comes after the alias reduction, whose butterflies also write into the unused subband
        // above the highest used one.
        std::fill(lines.begin() + line_limit, lines.end(), 0.0f);
        granule.spectrum = lines;
    }
}

}  // namespace kvx::mpa
