/*
 * Turns the spectrum of one granule of a channel into PCM. Short-block lines are interleaved,
 * aliasing is undone between subbands, each active subband goes through a windowed inverse MDCT
 * with overlap-add, and the polyphase filter makes samples of the resulting time slots. Half of
 * each block waits in the overlap for the next granule, so the granules of a channel have to pass
 * through one object in stream order.
 */
#include "media/audio/mpeg/decoder/hybrid_synthesis.h"

#include <algorithm>

#include "media/audio/mpeg/layer3/hybrid_windows.h"
#include "media/audio/mpeg/subband_coding.h"
#include "primitives/audio/mpeg/long_blocks.h"

namespace kvx::mpa {
namespace {

/// How far the alias butterflies carry a line into the next subband.
constexpr int kAliasReach = 8;

using Block = std::array<float, kLongWindowLength>;

// Coded lines lie window after window, while transform_short reads the three windows' lines side
// by side. The reordering reads from a copy, as its targets overlap lines not yet moved.
void interleave_short_windows(GranuleChannel& channel, const Bands& bands) {
    const Spectrum coded = channel.spectrum;
    const int coded_limit = channel.limit;
    for (const Band& band : bands) {
        if (band.window == Band::kLong) continue;
        // Tested at window 0 alone, so that the three windows of a width move together. Stopping
        // between them would leave coded lines in places that belong to another window.
        if (band.window == 0 && band.start >= coded_limit) break;
        for (int i = 0; i < band.width; ++i) channel.spectrum[band.interleaved_line(i)] = coded[band.start + i];
        // Interleaving spreads one window's lines over the whole group of three bands, so the
        // limit has to rise to the group's end.
        channel.limit = band.end();
    }
}

// The standard's inverse transforms lack the factor 2 / N of the primitive.

/// The windows of long blocks times that factor, by block type.
struct LongWindows {
    LongWindows() {
        const HybridTransforms& transforms = HybridTransforms::shared();
        for (int type = 0; type < 4; ++type)
            for (int i = 0; i < kLongWindowLength; ++i) scaled[type][i] = kSubbandLines * transforms.windows[type][i];
    }

    static const LongWindows& shared() {
        static const LongWindows windows;
        return windows;
    }

    std::array<Block, 4> scaled;
};

// The three windows of 12 samples overlap by half, beginning at samples 6, 12 and 18 of the 36;
// the first and last six samples stay zero.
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
    // The butterflies can carry signal eight lines past the limit. A limit of 105 gives (105 + 8 +
    // 17) / 18 = 7 subbands, where the lines alone would fill six.
    const int active = std::min(kSubbands, (channel.limit + kAliasReach + kSubbandLines - 1) / kSubbandLines);
    const int normal_subbands = info.mixed_block_flag ? tables.mixed_long_lines / kSubbandLines : 0;
    reduce_aliasing(channel.spectrum, info.is_short() ? normal_subbands : active, Direction::kSynthesis);

    const HybridTransforms& transforms = HybridTransforms::shared();
    alignas(32) std::array<float, kGranuleLines> slots;
    // The subbands of a mixed block below normal_subbands have the normal window whatever the block type.
    const auto transform_long = [&](int first, int last, int block_type) {
        if (first >= last) return;
        mpa_synthesize_long_blocks_f32(
            &channel.spectrum[first * kSubbandLines], last - first, transforms.long_mdct.inverse_matrix(),
            LongWindows::shared().scaled[block_type].data(), &overlap_[first], &slots[first]);
    };
    // The signal may end below the long subbands of a mixed block, hence the smaller of the two.
    const int normal_long = std::min(active, normal_subbands);
    transform_long(0, normal_long, kNormalBlock);
    if (!info.is_short()) transform_long(normal_long, active, info.block_type);
    const int long_subbands = info.is_short() ? normal_long : active;
    for (int sb = long_subbands; sb < active; ++sb) {
        Block block;
        transform_short(&channel.spectrum[sb * kSubbandLines], transforms, block);
        for (int slot = 0; slot < kSubbandLines; ++slot) {
            float& kept = overlap_[slot * kSubbands + sb];
            slots[slot * kSubbands + sb] = kept + block[slot];
            kept = block[kSubbandLines + slot];
        }
    }
    // Silent subbands release what they kept.
    for (int slot = 0; slot < kSubbandLines; ++slot) {
        for (int sb = active; sb < kSubbands; ++sb) {
            float& kept = overlap_[slot * kSubbands + sb];
            // Adding +0.0 turns a kept -0.0 into +0.0, which a plain copy would not.
            slots[slot * kSubbands + sb] = kept + 0.0f;
            // Otherwise the same tail would sound again in the next granule.
            kept = 0;
        }
    }
    invert_frequencies(slots.data());
    mpa_synthesis_filter_f32(slots.data(), pcm, kSubbandLines, polyphase_, 1);
}

}  // namespace kvx::mpa
