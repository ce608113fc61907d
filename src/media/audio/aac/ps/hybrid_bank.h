// Divides the lowest QMF bands further, to come near the resolution of the ear (ISO/IEC 14496-3, 8.6.4.3). Those parts
// and the other QMF bands are the hybrid bands.
#pragma once

#include "media/audio/aac/ps/parameters.h"
#include "primitives/audio/sbr/qmf.h"

namespace kvx::aac::ps {

inline constexpr int kHybridTaps = 13;

struct HybridBand {
    int qmf_band;
    int stereo_band;
    double centre;  ///< in QMF bands
};

struct HybridLayout {
    static const HybridLayout& of(BandMode mode);

    std::vector<HybridBand> bands;
    std::vector<std::array<Complex32, kHybridTaps>> filters;  ///< of the first bands, which are the parts
};

/// A frame of one hybrid band.
struct BandSignal {
    std::array<float, kSlots> re, im;
};

using HybridFrame = std::vector<BandSignal>;

class HybridAnalysis {
public:
    /// `ahead` has the lowest bands six slots earlier than `slots`, which makes up for the delay of the filters.
    void analyze(std::span<const QmfSlot, kSlots> slots, std::span<const QmfSlot, kSlots> ahead,
                 const HybridLayout& layout, HybridFrame& frame);

private:
    static constexpr int kMaxSplitBands = 5;
    static constexpr int kHistory = kHybridTaps - 1;

    struct Input {
        std::array<float, kHistory + kSlots> re{}, im{};
    };

    std::array<Input, kMaxSplitBands> inputs_;
};

void hybrid_synthesis(const HybridFrame& frame, const HybridLayout& layout, std::span<QmfSlot, kSlots> slots);

}  // namespace kvx::aac::ps
