// The psychoacoustic model of layers I and II, after model 2 of ISO/IEC 11172-3 Annex D: the better a partition of the
// spectrum can be predicted from the two blocks before, the more tonal it is, and the less noise it masks.
#pragma once

#include <array>
#include <vector>

#include "media/audio/mpeg/encoder/framing/encoder_setup.h"
#include "primitives/signal/real_fft.h"

namespace kvx::mpa {

/// Something for each subband.
using SubbandLevels = std::array<float, kSubbands>;

class SubbandMaskingModel {
public:
    static constexpr int kBlockLength = 1024;

    explicit SubbandMaskingModel(const EncoderSetup& setup);

    /// The ratio of energy to masking threshold, for a channel's next block of PCM on the 16-bit scale.
    SubbandLevels signal_to_mask(int channel, const float* block);

private:
    static constexpr int kLines = kBlockLength / 2;
    static constexpr int kPredictedLines = 128;

    using LineLevels = std::array<float, kLines>;

    struct Partition {
        int start;
        int lines;
        float tone_masking_noise;  ///< dB
        float least_snr;           ///< dB
        float norm = 0;
        std::vector<float> spreading{};  ///< how much of each partition's energy reaches this one
    };

    /// A spectral line, with a magnitude of at least one.
    struct Line {
        float magnitude = 1;
        float cosine = 0;
        float sine = 0;
    };
    using History = std::array<std::array<Line, 2>, kPredictedLines>;  ///< by line and age

    void measure(History& history, const float* block, LineLevels& energy, LineLevels& unpredictability) const;
    LineLevels thresholds(const LineLevels& energy, const LineLevels& unpredictability) const;

    RealFftSpec fft_{10};
    int signal_lines_;
    std::array<float, kBlockLength> window_;
    std::vector<Partition> partitions_;
    std::vector<float> threshold_in_quiet_;  ///< by line; those above are taken to be at its last value
    std::array<History, kMaxFullChannels> histories_{};
};

}  // namespace kvx::mpa
