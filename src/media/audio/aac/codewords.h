// The Huffman codebooks of AAC as the standard gives them, and what their numbers mean (ISO/IEC 14496-3, 4.6.3).
#pragma once

#include "primitives/audio/spectral_code.h"

namespace kvx::aac {

// The values of sect_cb that are more than a codebook's number.
inline constexpr int kZeroCodebook = 0;
inline constexpr int kEscapeCodebook = 11;
inline constexpr int kReservedCodebook = 12;
inline constexpr int kNoiseCodebook = 13;
inline constexpr int kIntensityOutOfPhase = 14;
inline constexpr int kIntensityInPhase = 15;

inline constexpr int kCodebookBits = 4;

/// The first noise energy is sent relative to the global gain, less this (4.6.13.3); BSAC sends it relative to the
/// largest scalefactor, less the same.
inline constexpr int kNoiseOffset = 90;

constexpr bool has_spectral_data(int codebook) {
    return codebook != kZeroCodebook && codebook <= kEscapeCodebook;
}
constexpr bool is_intensity(int codebook) {
    return codebook >= kIntensityOutOfPhase;
}

/// The largest difference between consecutive scalefactors.
inline constexpr int kMaxScalefactorDelta = 60;

/// By difference, from -kMaxScalefactorDelta up.
std::span<const Codeword> scalefactor_codewords();

/// `number` is 1 to kEscapeCodebook.
const SpectralCodebook& spectrum_codebook(int number);

}  // namespace kvx::aac
