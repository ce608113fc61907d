// Decodes the raw data blocks of a stream, each a frame of all its channels (ISO/IEC 14496-3, 4.4.2.1).
#pragma once

#include <memory>
#include <optional>

#include "media/audio/aac/decoder/channel_element.h"
#include "media/audio/aac/headers/program_config.h"

namespace kvx::aac {

inline constexpr int kMaxOutputChannels = 10;

/// A block is parsed whole before any of it is decoded, so one that proves damaged, incomplete or too large for the
/// output leaves the channels' histories as they were.
class RawDataBlockDecoder {
public:
    explicit RawDataBlockDecoder(const CoreFormat& format) : format_(format) {}

    void set_bsac_format(const BsacFormat& bsac) { format_.bsac = bsac; }
    void set_layer_limit(int layer_limit) { format_.bsac.layer_limit = layer_limit; }

    /// Reads a block that starts with `bits`, up to its byte-aligned end. False if it is invalid or overruns.
    bool parse(BitReader& bits);

    // What the last successful parse found.

    /// The single, pair and LFE elements in their order.
    std::span<ChannelElement* const> output_elements() const { return output_elements_; }
    const std::optional<ProgramConfig>& program() const { return program_; }
    const ProtectedRegions& protected_regions() const { return regions_; }

    /// Takes the parsed block to the samples of each channel.
    void reconstruct();

    /// Forgets the histories of all channels.
    void reset();

private:
    bool parse_element(ElementId id, BitReader& bits);
    bool parse_channel_element(ElementId id, BitReader& bits);
    bool parse_fill_element(BitReader& bits);
    bool bsac_decode_frame(BitReader& bits);

    /// The element that has had this key in earlier blocks, or else a new one.
    ChannelElement& element_for(ElementKey key);
    bool in_block(const ChannelElement& element) const;

    void apply_coupling(CouplingPoint point);

    CoreFormat format_;
    std::vector<std::unique_ptr<ChannelElement>> known_elements_;
    NoiseSubstitution noise_;

    std::vector<ChannelElement*> output_elements_;
    std::vector<ChannelElement*> coupling_elements_;
    ChannelElement* last_element_ = nullptr;
    int output_channels_ = 0;
    std::optional<ProgramConfig> program_;
    ProtectedRegions regions_;
};

}  // namespace kvx::aac
