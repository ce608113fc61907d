// Which speaker each element of a stream feeds. AAC orders its channels from the centre outwards and backwards; PCM
// frames hold them in the order of the bits of the WAVE channel mask.
#pragma once

#include <array>
#include <span>

#include "media/audio/aac/headers/program_config.h"

namespace kvx::aac {

/// The channels of a channel_configuration, or 0 if it doesn't tell.
constexpr int channels_of_configuration(int configuration) {
    return configuration == 7 ? 8 : configuration < 7 ? configuration : 0;
}

/// The channel_configuration with that many channels, or 0 if there is none.
constexpr int configuration_of_channels(int channels) {
    return channels == 8 ? 7 : channels > 0 && channels < 7 ? channels : 0;
}

/// The elements that code a number of channels: those of the channel configurations, continued by more pairs.
std::vector<ElementId> default_elements(int channels);

struct ChannelLayout {
    struct Element {
        ElementId id;
        std::optional<int> tag;        ///< without one, elements of a type are told apart by their order
        std::array<int, 2> positions;  ///< of its channels in a PCM frame
    };

    std::vector<Element> elements;
    int channels = 0;
    uint32_t channel_mask = 0;  ///< 0 when some channel has no speaker in the mask
};

ChannelLayout layout_of(const ProgramConfig& program);

/// The layout of single, pair and LFE elements that are known only by their order, which the result keeps.
ChannelLayout layout_of(std::span<const ElementId> elements);

}  // namespace kvx::aac
