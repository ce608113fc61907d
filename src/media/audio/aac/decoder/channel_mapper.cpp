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
    sources_.fill(nullptr);

    std::bitset<kMaxOutputChannels> taken;
    for (const ChannelLayout::Element& wanted : layout_.elements) {
        for (size_t i = 0; i < elements.size(); ++i) {
            const ElementKey& key = elements[i]->key();
            if (taken[i] || key.id != wanted.id || wanted.tag.value_or(key.tag) != key.tag) continue;
            for (int c = 0; c < channels_of(key.id); ++c) sources_[wanted.positions[c]] = &elements[i]->channels()[c];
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
        // A block that holds some of the presumed elements and nothing else may be one that damage cut short: the
        // layout gives way only where the block behind it has the same elements.
        const bool lacks_some = found == elements.size();
        if (lacks_some && ids != lacking_) {
            lacking_ = std::move(ids);
            return false;
        }
        if (!set_layout(layout_of(ids))) return false;
        found = match(elements);
    }
    confirmed_ = true;
    lacking_.clear();

    // A program, which names its elements by tag, may leave some of them out for a while; a configuration may not.
    const bool is_program = layout_.elements.front().tag.has_value();
    return is_program ? found > 0 : found == layout_.elements.size();
}

void ChannelMapper::interleave(int16_t* pcm, int length) const {
    static constexpr std::array<float, 2 * kFrameLength> kSilence{};
    std::array<const float*, kMaxOutputChannels> planes;
    int count = 0;
    for (const Channel* source : std::span(sources_).first(channels())) {
        planes[count++] = !source ? kSilence.data() : source->extended ? source->extended : source->samples.data();
        if (source && source->extended_right) planes[count++] = source->extended_right;
    }
    convert_f32_planar_to_s16_interleaved(planes.data(), count, length, pcm);
}

}  // namespace kvx::aac
