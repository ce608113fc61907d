// Reads the stereo image of each frame: the differences of intensity (IID) and phase (IPD) between the channels, their
// coherence (ICC) and their common phase (OPD) (ISO/IEC 14496-3, 8.4 and 8.5).
#pragma once

#include <vector>

#include "media/audio/aac/ps/stereo_bands.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::aac::ps {

/// A baseline decoder keeps to 20 bands and mixing procedure A, and ignores the phases.
enum class Level { kBaseline, kFull };

inline constexpr int kSlots = 32;

using Indices = PerStereoBand<int>;

/// The image that is reached at the end of a run of slots.
struct Envelope {
    int end_slot = kSlots;
    Indices iid{}, icc{}, ipd{}, opd{};
};

struct Parameters {
    BandMode band_mode = BandMode::k20;
    bool fine_iid = false;
    bool mixing_b = false;
    bool phases = false;
    std::vector<Envelope> envelopes{1};
};

class ParameterParser {
public:
    explicit ParameterParser(Level level) : level_(level) {}

    /// Reads ps_data, which must be over at the position `end`. After faulty data both channels are the same.
    void ps_parse_data(BitReader bits, size_t end);

    const Parameters& parameters() const { return parameters_; }

private:
    struct Header {
        bool enable_iid = false;
        int iid_mode = 0;
        bool enable_icc = false;
        int icc_mode = 0;
        bool enable_ext = false;
    };

    bool parse_frame(BitReader& bits);
    bool parse_header(BitReader& bits);
    void parse_borders(BitReader& bits);
    bool parse_extensions(BitReader& bits);
    void complete_envelopes();
    void unify_resolutions();

    Level level_;
    Header header_;
    Envelope last_;  ///< of the frame before, each kind in the resolution in which it was sent
    Parameters parameters_;
};

}  // namespace kvx::aac::ps
