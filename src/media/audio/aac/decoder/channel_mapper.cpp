#include "media/audio/aac/decoder/channel_mapper.h"

#include <bitset>

#include "primitives/signal/convert.h"

namespace kvx::aac {

bool ChannelMapper::set_layout(ChannelLayout layout) {
    if (layout.channels == 0 || layout.channels > kMaxOutputChannels) return false;
    layout_ = std::move(layout);
    confirmed_ = true;
    return true;
}

bool ChannelMapper::presume_layout(ChannelLayout layout) {
    if (!set_layout(std::move(layout))) return false;
    confirmed_ = false;
    return true;
}

size_t ChannelMapper::match(std::span<ChannelElement* const> elements) {
    static constexpr Frame kSilence{};
    sources_.fill(kSilence.data());

    std::bitset<kMaxOutputChannels> taken;
    for (const ChannelLayout::Element& wanted : layout_.elements) {
        for (size_t i = 0; i < elements.size(); ++i) {
            const ElementKey& key = elements[i]->key();
            if (taken[i] || key.id != wanted.id || wanted.tag.value_or(key.tag) != key.tag) continue;
            for (int c = 0; c < channels_of(key.id); ++c)
                sources_[wanted.positions[c]] = elements[i]->channels()[c].samples.data();
            taken.set(i);
            break;
        }
    }
    return taken.count();
}

bool ChannelMapper::map(std::span<ChannelElement* const> elements) {
    size_t found = match(elements);
    if (!confirmed_ && (found < layout_.elements.size() || found < elements.size())) {
        std::vector<ElementId> ids;
        for (const ChannelElement* element : elements) ids.push_back(element->key().id);
        if (!set_layout(layout_of(ids))) return false;
        found = match(elements);
    }
    confirmed_ = true;

    // A program, which names its elements by tag, may leave some of them out for a while; a configuration may not.
    const bool is_program = layout_.elements.front().tag.has_value();
    return is_program ? found > 0 : found == layout_.elements.size();
}

void ChannelMapper::interleave(int16_t* pcm) const {
    convert_f32_planar_to_s16_interleaved(sources_.data(), channels(), kFrameLength, pcm);
}

}  // namespace kvx::aac
