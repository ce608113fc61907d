// The choices that a caller has in how the encoder codes a frame.
#pragma once

namespace kvx::aac {

/// How channel pairs are coded. kAutomatic is kMidSidePerBand.
enum class StereoMode : unsigned { kAutomatic, kLeftRight, kMidSide, kMidSidePerBand };

struct CodingTools {
    StereoMode stereo_mode = StereoMode::kLeftRight;
    /// Adapt the masking thresholds to the budget and shape the noise by them. Without it, one gain serves all bands.
    bool threshold_adaptation = false;
    bool long_term_prediction = false;
};

}  // namespace kvx::aac
