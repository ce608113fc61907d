#include "media/audio/aac/encoder/frame_encoder.h"

#include <cstring>
#include <map>

#include "media/audio/aac/encoder/element_writer.h"

namespace kvx::aac {

FrameEncoder::FrameEncoder(int sampling_frequency_index, int channels, int bitrate, CodingTools tools)
    : sampling_frequency_index_(sampling_frequency_index),
      layout_(layout_of(default_elements(channels))),
      setup_(sampling_frequency_index, bitrate, default_elements(channels)) {
    std::map<ElementId, int> next_tags;
    elements_.reserve(layout_.elements.size());
    for (ChannelLayout::Element& element : layout_.elements) {
        element.tag = next_tags[element.id]++;
        elements_.emplace_back(element.id, *element.tag, setup_.average_bits[elements_.size()], setup_, tools);
    }
}

void FrameEncoder::take_channel(ByteSpan pcm, int position, Frame& samples) const {
    for (int i = 0; i < kFrameLength; ++i) {
        int16_t sample;
        std::memcpy(&sample, &pcm[(i * layout_.channels + position) * sizeof sample], sizeof sample);
        samples[i] = sample;
    }
}

ByteSpan FrameEncoder::encode(ByteSpan pcm) {
    block_.clear();
    regions_.clear();
    for (size_t i = 0; i < elements_.size(); ++i) {
        const ChannelLayout::Element& element = layout_.elements[i];
        for (int c = 0; c < channels_of(element.id); ++c)
            take_channel(pcm, element.positions[c], elements_[i].next_frame(c));
        aac_write_channel_element(elements_[i].encode(), block_, regions_);
    }
    block_.write(static_cast<uint32_t>(ElementId::kEnd), kElementIdBits);
    block_.align();
    return block_.bytes();
}

ProgramConfig FrameEncoder::program() const {
    ProgramConfig program;
    program.object_type = profile_of(AudioObjectType::kLowComplexity);
    program.sampling_frequency_index = sampling_frequency_index_;

    const std::array groups = {&program.front, &program.side, &program.back};
    size_t listed = 0;
    for (const ChannelLayout::Element& element : layout_.elements) {
        if (element.id == ElementId::kLfe) {
            program.lfe_tags.push_back(*element.tag);
            continue;
        }
        const size_t group = listed++ / ProgramConfig::kMaxElementsPerGroup;
        groups[group]->push_back({element.id == ElementId::kPair, *element.tag});
    }
    return program;
}

}  // namespace kvx::aac
