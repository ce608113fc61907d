/*
 * Turns interleaved 16-bit PCM into raw data blocks, one per call. For each element of the channel
 * layout it hands the samples to the element's encoder, through a 2:1 downsampler if SBR is on,
 * and writes the core element followed by its SBR fill element. The elements keep samples and bit
 * reservoirs from block to block, so blocks must be encoded in stream order.
 */
#include "media/audio/aac/encoder/frame_encoder.h"

#include <cstring>
#include <map>

#include "media/audio/aac/encoder/element_writer.h"

namespace kvx::aac {

// setup_ reads the crossover from sbr_setup_, so sbr_setup_ has to be declared before it in the
// class; the argument itself has been moved from.
FrameEncoder::FrameEncoder(int sampling_frequency_index, int channels, int bitrate, CodingTools tools,
                           std::optional<sbr::Setup> sbr)
    : sampling_frequency_index_(sampling_frequency_index),
      layout_(layout_of(default_elements(channels))),
      sbr_setup_(std::move(sbr)),
      setup_(sampling_frequency_index, bitrate, default_elements(channels),
             sbr_setup_ ? std::optional(sbr_setup_->crossover_hertz()) : std::nullopt) {
    std::map<ElementId, int> next_tags;
    elements_.reserve(layout_.elements.size());
    for (ChannelLayout::Element& element : layout_.elements) {
        // Tags count separately for each kind of element: two pairs get 0 and 1, and a single
        // channel beside them 0 again.
        element.tag = next_tags[element.id]++;
        // The analyzers inside keep a reference to setup_, so this object must stay where it is.
        elements_.emplace_back(element.id, *element.tag, setup_.average_bits[elements_.size()], setup_, tools);
        if (sbr_setup_) sbr_elements_.emplace_back(element.id, *sbr_setup_);
    }
}

int FrameEncoder::silent_block_bits(int channels) {
    int bits = kElementIdBits;
    for (const ElementId id : default_elements(channels))
        bits += count_side_bits(ElementCoding{.id = id, .tag = 0, .common_window = false});
    // Rounded up to whole bytes, as a block is: 61 bits count as 64.
    return (bits + 7) / 8 * 8;
}

void FrameEncoder::take_channel(ByteSpan pcm, int position, std::span<float> samples) const {
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t sample;
        // Copied bytewise, since the PCM bytes need not be aligned for int16_t. In stereo, sample
        // 3 of position 1 is value 3 * 2 + 1 = 7, at byte 14. Samples keep their 16-bit scale.
        std::memcpy(&sample, &pcm[(i * layout_.channels + position) * sizeof sample], sizeof sample);
        samples[i] = sample;
    }
}

void FrameEncoder::take_element(ByteSpan pcm, size_t index) {
    const ChannelLayout::Element& element = layout_.elements[index];
    for (int c = 0; c < channels_of(element.id); ++c) {
        Frame& core = elements_[index].next_frame(c);
        if (sbr_setup_) {
            sbr::InputBuffer& input = sbr_elements_[index].input(c);
            take_channel(pcm, element.positions[c], input.next_frame());
            input.sbr_downsample_2to1(core);
        } else {
            take_channel(pcm, element.positions[c], core);
        }
    }
    // Cleared for every element, so that an LFE, which has no SBR data, doesn't repeat the fill
    // element of the one before.
    fill_element_.clear();
    if (sbr_setup_ && element.id != ElementId::kLfe)
        aac_write_fill_element(sbr_elements_[index].encode(), fill_element_);
}

ByteSpan FrameEncoder::encode(ByteSpan pcm) {
    block_.clear();
    regions_.clear();
    for (size_t i = 0; i < elements_.size(); ++i) {
        // The SBR payload has to exist before the core is coded, because its bits come out of the
        // element's share.
        take_element(pcm, i);
        aac_write_channel_element(elements_[i].encode(static_cast<int>(fill_element_.position())), block_, regions_);
        block_.append(fill_element_);
    }
    block_.write(static_cast<uint32_t>(ElementId::kEnd), kElementIdBits);
    // 1003 bits are padded to 1008, and the 5 bits go to the reservoir of the last element.
    const size_t unaligned = block_.position();
    block_.align();
    // Up to 7 bits a block, which near the least rates is a tenth of the rate.
    elements_.back().charge_alignment(static_cast<int>(block_.position() - unaligned));
    return block_.bytes();
}

ProgramConfig FrameEncoder::program(AudioObjectType object_type) const {
    ProgramConfig program;
    program.object_type = profile_of(object_type);
    program.sampling_frequency_index = sampling_frequency_index_;

    const std::array groups = {&program.front, &program.side, &program.back};
    size_t listed = 0;
    for (const ChannelLayout::Element& element : layout_.elements) {
        if (element.id == ElementId::kLfe) {
            program.lfe_tags.push_back(*element.tag);
            continue;
        }
        // Elements fill the front group first, then side, then back. LFE elements have a list of
        // their own and don't count.
        const size_t group = listed++ / ProgramConfig::kMaxElementsPerGroup;
        groups[group]->push_back({element.id == ElementId::kPair, *element.tag});
    }
    return program;
}

}  // namespace kvx::aac
