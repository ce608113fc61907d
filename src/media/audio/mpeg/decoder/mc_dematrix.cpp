/*
 * Restores the channels of a multichannel frame. Predictions are added first, then each subband is
 * solved for the two channels it does not carry, and last the matrixing weights are divided out.
 * The base channels of the frame before are kept for the predictors, so frames have to come in
 * order. The low-frequency channel is raised to the output rate separately, with or without a
 * filter.
 */
#include "media/audio/mpeg/decoder/mc_dematrix.h"

#include <algorithm>

namespace kvx::mpa {
namespace {

/// Lo and Ro are two equations for the two channels that aren't carried in a subband.
void dematrix_subband(const McExtension& extension, int sb, TransmissionChannels& channels) {
    // A copy, because the procedure may change for this subband alone.
    McHeader matrix = extension.header;
    const int count = matrix.matrixed_channels(), group = subband_group(sb);
    // With L and R carried, C and S can only be told apart by their phase.
    if (matrix.has_center() && matrix.surround == kMonoSurround && extension.tc_allocation[group] == 5)
        matrix.dematrix_procedure = 2;

    std::array<int, kMaxFullChannels> carried{}, missing = {0, 1, 2, 3, 4};
    std::array<std::array<float, kBaseChannels>, kMaxFullChannels> shares{};
    for (int t = kBaseChannels; t < count; ++t) {
        carried[t] = extension.carried_channel(t, group);
        shares[t] = matrix.shares(carried[t]);
        // Moves the carried channel to the back and keeps the others in order: with 0, 3 and 4
        // carried, 1 and 2 end up in front. Numbers past the last channel stay behind the missing
        // ones.
        std::stable_partition(missing.begin(), missing.end(), [&](int channel) { return channel != carried[t]; });
    }
    const auto [a, c] = matrix.shares(missing[0]);
    const auto [b, d] = matrix.shares(missing[1]);
    // Without the carried channels, left = a * x + b * y and right = c * x + d * y. For shares of
    // {1, 0} and {0.7, 0.7} the determinant is 0.7, so x = left - right and y = right / 0.7.
    const float determinant = a * d - b * c;

    for (int i = sb; i < kMaxFrameSamples; i += kSubbands) {
        // Collected apart, since a carried channel may belong at an index whose sample is still to
        // be read.
        std::array<float, kMaxFullChannels> restored{};
        float left = channels[0].samples[i], right = channels[1].samples[i];
        for (int t = kBaseChannels; t < count; ++t) {
            restored[carried[t]] = channels[t].samples[i];
            left -= shares[t][0] * channels[t].samples[i];
            right -= shares[t][1] * channels[t].samples[i];
        }
        if (determinant != 0) {
            restored[missing[0]] = (d * left - b * right) / determinant;
            restored[missing[1]] = (a * right - c * left) / determinant;
        } else {
            // Only the mean of the two surround channels is known.
            restored[missing[0]] = restored[missing[1]] = (right - left) / 2;
        }
        for (int channel = 0; channel < count; ++channel) channels[channel].samples[i] = restored[channel];
    }
}

}  // namespace

void Dematrixer::predict(const McExtension& extension, TransmissionChannels& channels) const {
    for (const Predictor& predictor : extension.predictors) {
        const FrameSamples &now = channels[predictor.source].samples, &before = history_[predictor.source];
        for (int i = predictor.subband; i < kMaxFrameSamples; i += kSubbands) {
            for (int k = 0; k < predictor.predsi; ++k) {
                // A negative index reaches into the frame before. For subband 3 in slot 1, i is
                // 35; a delay of two slots gives 35 - 64 = -29, which is sample 1123 of the 1152
                // before, subband 3 of the last slot.
                const int earlier = i - (predictor.delay_comp + k) * kSubbands;
                channels[predictor.target].samples[i] +=
                    predictor.coefficients[k] * (earlier >= 0 ? now[earlier] : before[earlier + kMaxFrameSamples]);
            }
        }
    }
}

void Dematrixer::restore(const McExtension& extension, TransmissionChannels& channels) {
    predict(extension, channels);
    // Stored after the prediction, which needs the previous frame, and before dematrixing, which
    // overwrites the base channels.
    history_ = {channels[0].samples, channels[1].samples};
    if (extension.header.dematrix_procedure == kNoMatrixing) return;

    for (int sb = 0; sb < kSubbands; ++sb) dematrix_subband(extension, sb, channels);
    for (int channel = 0; channel < extension.header.matrixed_channels(); ++channel) {
        const float gain = 1 / extension.header.weight(channel);
        for (float& sample : channels[channel].samples) sample *= gain;
    }
}

void LfeInterpolator::interpolate(const LfeSamples& samples, FrameSamples& pcm) {
    if (!filtered_) {
        for (int i = 0; i < kMaxFrameSamples; ++i) pcm[i] = i % kLfeDecimation ? 0 : samples[i / kLfeDecimation];
        return;
    }
    // shift_left returns the end of the samples it moved, which is where the new ones belong.
    std::ranges::copy(samples, std::shift_left(history_.begin(), history_.end(), std::ssize(samples)));
    const auto& filter = lfe_filter();
    for (int i = 0; i < kMaxFrameSamples; ++i) {
        // Rounded up, so that the filter index is not negative: with a kLfeDecimation of 96,
        // output 100 starts at k = 2 and filter index 92.
        const int first = (i + kLfeDecimation - 1) / kLfeDecimation;
        float sum = 0;
        for (int k = first; k < first + kKept; ++k) sum += history_[k] * filter[k * kLfeDecimation - i];
        // The factor makes up for the zeros that stand between the samples at the output rate.
        pcm[i] = kLfeDecimation * sum;
    }
}

}  // namespace kvx::mpa
