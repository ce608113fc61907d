// Spectral band replication of one single channel, channel pair or LFE element, with parametric stereo on top.
#pragma once

#include <memory>

#include "media/audio/aac/headers/syntax_elements.h"
#include "media/audio/aac/ps/stereo_decoder.h"
#include "media/audio/aac/sbr/decoder/channel_decoder.h"

namespace kvx::aac::sbr {

struct Mode {
    bool low_power = false;           ///< real subband samples instead of complex ones
    bool downsampled = true;          ///< output at the core's rate instead of twice that
    std::optional<ps::Level> stereo;  ///< makes two channels of one; needs complex samples

    bool operator==(const Mode&) const = default;
};

class ElementDecoder {
public:
    ElementDecoder(int channels, int rate_index) : channels_(channels), parser_(channels, rate_index) {}

    /// `core` has a frame of samples for each channel. Without a usable payload they pass through the filter banks
    /// alone. A change of the mode restarts the banks.
    void decode(std::span<const float* const> core, const std::optional<Payload>& payload, const Mode& mode);

    /// One or two frames' worth of samples.
    const float* output(int channel) const { return outputs_[channel].samples.data(); }

private:
    struct Output {
        QmfBank synthesis;
        std::array<float, 2 * kFrameLength> samples{};
    };

    void start(const Mode& mode);
    void synthesize(std::span<const QmfSlot> slots, int channel);
    void synthesize_stereo(bool extended);

    int channels_;
    PayloadParser parser_;
    std::optional<Mode> mode_;
    std::vector<ChannelDecoder> decoders_;
    std::unique_ptr<ps::StereoDecoder> stereo_;
    std::vector<Output> outputs_;
};

}  // namespace kvx::aac::sbr
