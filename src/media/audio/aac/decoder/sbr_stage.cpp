/*
 * Watches parsed blocks for SBR payloads and, once one has been seen or announced, runs a decoder
 * over the core samples of each element. notice() belongs behind parsing, and process() behind
 * reconstruction, whose samples it reads. The decoders are kept by element key, so their state
 * carries over from block to block.
 */
#include "media/audio/aac/decoder/sbr_stage.h"

#include <algorithm>

#include "media/audio/aac/decoder/raw_data_block.h"

namespace kvx::aac {

void SbrStage::notice(std::span<ChannelElement* const> elements) {
    // The flag is only ever raised, but a payload that passes while SBR is disabled doesn't raise
    // it.
    for (const ChannelElement* element : elements) present_ |= settings_.enabled && element->sbr_payload();
}

sbr::ElementDecoder& SbrStage::decoder_for(const ElementKey& key, std::span<ChannelElement* const> block) {
    const auto found = std::ranges::find(known_, key, &Known::key);
    if (found != known_.end()) return *found->decoder;

    // Damaged blocks invent elements.
    if (known_.size() == kMaxOutputChannels) {
        // This makes room: the key sought is in the block but not known, so of 10 known elements
        // at least one is outside a block of at most 10.
        std::erase_if(known_, [block](const Known& known) {
            return std::ranges::find(block, known.key, &ChannelElement::key) == block.end();
        });
    }
    known_.push_back({key, std::make_unique<sbr::ElementDecoder>(channels_of(key.id), rate_index_)});
    return *known_.back().decoder;
}

void SbrStage::process(std::span<ChannelElement* const> elements, int channels) {
    for (ChannelElement* element : elements) {
        const std::span<Channel> sources = element->channels();
        // Cleared even when inactive, so that no pointer from an earlier block is taken for new
        // output.
        for (Channel& channel : sources) channel.extended = channel.extended_right = nullptr;
        if (!active()) continue;

        // Low power gives way wherever the settings ask for stereo, even for elements that stay
        // mono.
        sbr::Mode mode{settings_.mode.low_power && !settings_.mode.stereo, output_rate_factor() == 1};
        if (makes_stereo(channels) && sources.size() == 1) mode.stereo = settings_.mode.stereo;
        // For a single element, front and back are the same channel.
        const std::array<const float*, 2> core = {sources.front().samples.data(), sources.back().samples.data()};
        sbr::ElementDecoder& decoder = decoder_for(element->key(), elements);
        decoder.decode(core, element->sbr_payload(), mode);

        for (size_t c = 0; c < sources.size(); ++c) sources[c].extended = decoder.output(c);
        if (mode.stereo) sources.front().extended_right = decoder.output(1);
    }
}

}  // namespace kvx::aac
