// The elements of a raw data block that carry sound: single channel, channel pair, coupling and LFE
// (ISO/IEC 14496-3, 4.4.2.1).
#pragma once

#include <optional>
#include <vector>

#include "media/audio/aac/decoder/coupling.h"
#include "media/audio/aac/decoder/spectral_tools.h"
#include "media/audio/aac/protected_regions.h"
#include "media/audio/aac/sbr/payload.h"

namespace kvx::aac {

/// What identifies an element from one block to the next.
struct ElementKey {
    ElementId id;
    int tag;
    int repetition = 0;  ///< some encoders give several elements of a block the same tag

    bool operator==(const ElementKey&) const = default;
};

class ChannelElement {
public:
    explicit ChannelElement(ElementKey key) : key_(key), channels_(channels_of(key.id)) {}

    const ElementKey& key() const { return key_; }
    std::span<Channel> channels() { return channels_; }
    std::span<const Channel> channels() const { return channels_; }
    /// Empty but for a coupling element.
    const CouplingTargets& coupling() const { return coupling_; }

    /// The SBR data that followed the element in its last block.
    const std::optional<sbr::Payload>& sbr_payload() const { return sbr_payload_; }
    void set_sbr_payload(const sbr::Payload& payload) { sbr_payload_ = payload; }

    /// Reads the element from its tag on. Nothing that lasts beyond the frame is changed.
    bool parse(BitReader& bits, const CoreFormat& format, ProtectedRegions& regions);

    /// Reads a whole BSAC frame, which is one element without a tag (ISO/IEC 14496-3 subpart 4), and leaves `bits`
    /// at its end.
    bool parse_bsac(BitReader& bits, const CoreFormat& format);

    /// Makes the spectra of the channels, as far as they depend on no other element.
    void decode_spectra(const CoreFormat& format, NoiseSubstitution& noise);

private:
    bool parse_pair_head(BitReader& bits, const CoreFormat& format);

    ElementKey key_;
    std::vector<Channel> channels_;
    bool common_window_ = false;
    MidSideMask mid_side_;
    std::optional<MidSideMask> noise_correlation_;  ///< BSAC's own flags for the same noise in both channels
    CouplingTargets coupling_;
    std::optional<sbr::Payload> sbr_payload_;
};

}  // namespace kvx::aac
