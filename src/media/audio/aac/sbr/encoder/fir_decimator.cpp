/*
 * Runs the whole frame through the filter state, which carries the delay line from frame to frame,
 * then copies out the even outputs.
 */
#include "media/audio/aac/sbr/encoder/fir_decimator.h"

#include "media/audio/aac/sbr/encoder/low_pass.h"

namespace kvx::aac::sbr {
namespace {

std::vector<float> low_pass_taps() {
    std::vector<float> taps(kLowPassTaps);
    // The filter state takes the full set of taps, so the stored half is mirrored: taps 0 and 63
    // are equal.
    for (int j = 0; j < kLowPassTaps / 2; ++j) taps[j] = taps[kLowPassTaps - 1 - j] = kLowPassHalf[j];
    return taps;
}

}  // namespace

FirDecimator::FirDecimator() : state_(low_pass_taps()), filtered_(InputBuffer::kLength) {}

PrimitiveStatus FirDecimator::decimate(std::span<const float, InputBuffer::kLength> input,
                                       std::span<float, kFrameLength> core) {
    if (const auto status = state_.kernel.status(); failed(status)) return status;
    if (const auto status = fir_filter(input.data(), filtered_.data(), InputBuffer::kLength, state_); failed(status))
        return status;
    for (int i = 0; i < kFrameLength; ++i) core[i] = filtered_[2 * i];
    return PrimitiveStatus::kOk;
}

void FirDecimator::release() {
    // With no taps the kernel's status fails, which decimate() tests first.
    state_ = FirState<float>({});
    filtered_ = std::vector<float>();
}

}  // namespace kvx::aac::sbr
