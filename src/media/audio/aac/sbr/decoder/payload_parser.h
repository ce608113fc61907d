// Reads the SBR extension payloads of one element, frame after frame (ISO/IEC 14496-3, 4.4.2.8).
#pragma once

#include "media/audio/aac/sbr/channel_frame.h"
#include "media/audio/aac/sbr/codebooks.h"
#include "media/audio/aac/sbr/payload.h"

namespace kvx::aac::sbr {

/// The header in force, and what follows from it.
struct Configuration {
    SBRHeader header;
    SBRFrequencyTables tables;
    Borders f_lim;
};

struct ElementFrame {
    bool reset = false;  ///< the first frame with new tables
    bool bs_coupling = false;
    std::array<SBRChannelFrame, 2> channels;
    std::optional<Payload> parametric_stereo;
};

class PayloadParser {
public:
    PayloadParser(int channels, int rate_index) : channels_(channels), rate_index_(rate_index) {}

    /// `payload` starts at bs_header_flag. False if it gives no frame: before the first header, and from a faulty
    /// payload on until the next header.
    bool sbr_parse_extension_payload(Payload payload);

    // Valid after a payload that gave a frame.
    const Configuration& configuration() const { return *configuration_; }
    const ElementFrame& frame() const { return frame_; }

private:
    /// How the rows of a channel are coded.
    struct Deltas {
        std::array<bool, kMaxEnvelopes> bs_df_env;
        std::array<bool, kMaxNoiseFloors> bs_df_noise;
        Row last_envelope{};
        Row last_noise_floor{};
    };

    void apply_header(const SBRHeader& header);
    bool parse_frame(BitReader& bits, size_t end);
    bool parse_grids(BitReader& bits);
    void parse_directions(BitReader& bits, int channel);
    void parse_inverse_filtering(BitReader& bits, int channel);
    void parse_envelopes(BitReader& bits, int channel, Quantity quantity);
    void parse_noise_floors(BitReader& bits, int channel, Quantity quantity);
    void parse_sinusoids(BitReader& bits, int channel);
    void parse_extended_data(BitReader& bits);

    int channels_;
    int rate_index_;
    std::optional<Configuration> configuration_;
    ElementFrame frame_;
    std::array<Deltas, 2> deltas_{};
};

}  // namespace kvx::aac::sbr
