// Runs spectral band replication over the elements of each raw data block, once a stream has shown that it uses it.
#pragma once

#include <memory>
#include <vector>

#include "media/audio/aac/decoder/channel_element.h"
#include "media/audio/aac/sbr/decoder/element_decoder.h"

namespace kvx::aac {

struct SbrSettings {
    bool enabled = true;
    sbr::Mode mode;
};

/// From the first payload on, every element of every block passes the stage, so that the rate, the length and the
/// delay of the output stay the same through blocks that lack their payload.
class SbrStage {
public:
    /// `settings` outlive the stage, and may change between blocks.
    SbrStage(int sampling_frequency_index, const SbrSettings& settings)
        : rate_index_(sbr::rate_index_of_core(sampling_frequency_index)), settings_(settings) {}

    /// The stream's configuration says that it has SBR.
    void announce() { present_ = true; }
    /// Looks for payloads in a parsed block.
    void notice(std::span<ChannelElement* const> elements);

    bool active() const { return present_ && settings_.enabled; }
    /// Whether parametric stereo makes two channels of a stream with that many.
    bool makes_stereo(int channels) const { return active() && settings_.mode.stereo && channels == 1; }
    /// A configuration that gives SBR the core's own rate asks for downsampled SBR (ISO/IEC 14496-3 1.6.5.1), also
    /// where parametric stereo is on: its right channel is synthesised from the same lower 32 bands.
    int output_rate_factor() const { return active() && !settings_.mode.downsampled ? 2 : 1; }

    /// Gives each channel of a reconstructed block its `extended` samples. `channels` are those of the stream.
    void process(std::span<ChannelElement* const> elements, int channels);

private:
    struct Known {
        ElementKey key;
        std::unique_ptr<sbr::ElementDecoder> decoder;
    };

    sbr::ElementDecoder& decoder_for(const ElementKey& key, std::span<ChannelElement* const> block);

    int rate_index_;
    const SbrSettings& settings_;
    bool present_ = false;
    std::vector<Known> known_;
};

}  // namespace kvx::aac
