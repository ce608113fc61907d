/*
 * Turns the blocks of a syncframe into PCM: each is parsed, its mantissas become coefficients, and
 * a matrix mixes those for each output channel before its synthesis transforms and overlaps them.
 * Block fields, dither, coefficients and overlap outlive a call, so one decoder takes the frames
 * of one stream in order.
 */
#include "media/audio/ac3/frame_decoder.h"

namespace kvx::ac3 {

bool is_reduced_rate_frame(ByteSpan bytes) {
    const std::optional<int> bsid = parse_bsid(bytes);
    if (!bsid || !is_reduced_rate(*bsid)) return false;
    // parse_bsid() gives a value only where parse_sync_info() accepts the same bytes, so this
    // dereference holds.
    const size_t size = parse_sync_info(bytes)->frame_size();
    return bytes.size() < size || count_protected_blocks(bytes.first(size)) > 0;
}

// The transforms are linear, so channels of one block length are mixed first and transformed once.
void FrameDecoder::mix_and_transform(const Mix& mix, Synthesis& synthesis) const {
    std::array<Coefficients, 2> sums;  // by blksw
    std::array<bool, 2> used{};
    for (int ch = 0; ch < kMaxChannels; ++ch) {
        const float share = mix.shares[ch];
        if (share == 0) continue;
        const bool blksw = block_.channels[ch].blksw;
        Coefficients& sum = sums[blksw];
        // The first channel starts the sum: a zero that this leaves negative stays a zero in every later step.
        if (used[blksw]) {
            for (int bin = 0; bin < kBlockSamples; ++bin) sum[bin] += share * coefficients_[ch][bin];
        } else {
            for (int bin = 0; bin < kBlockSamples; ++bin) sum[bin] = share * coefficients_[ch][bin];
        }
        used[blksw] = true;
    }
    synthesis.transform(used[0] ? &sums[0] : nullptr, used[1] ? &sums[1] : nullptr);
}

void FrameDecoder::decode(BitReader bits, const SyncInfo& sync, const BitStreamInfo& bsi, int sound_blocks,
                          const OutputSettings& settings, FramePcm& pcm) {
    const SpeakerLayout layout = SpeakerLayout::for_output(settings, bsi);
    block_.allocation.fscod = sync.fscod;
    bool sound = true;
    for (int number = 0; number < kBlocksPerFrame; ++number) {
        // A block begins where the bits of the last one end, so after one failure `sound` stays
        // false for the rest of the frame.
        sound = sound && number < sound_blocks && ac3_parse_audio_block(bits, bsi, number, block_);
        if (sound) ac3_decode_mantissas(bits, bsi, block_, layout.mode, dither_, coefficients_);
        sound = sound && !bits.overrun();

        const MixingMatrix matrix = sound ? ac3_downmix(bsi, block_.dynrng, settings) : MixingMatrix{};
        for (int ch = 0; ch < layout.channels(); ++ch) {
            // With error_mute the empty matrix leaves both spectra null, which clears the block,
            // and emit() fades out the old overlap. Otherwise the last transform stays in place
            // and emit() plays it again.
            if (sound || settings.error_mute) mix_and_transform(matrix[ch], synthesis_[ch]);
            synthesis_[ch].emit(&pcm[ch][number * kBlockSamples]);
        }
    }
}

}  // namespace kvx::ac3
