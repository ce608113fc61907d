// Conversions between prediction coefficients, line spectral pairs and their frequencies (G.729 3.2.3 and 3.2.6).
#pragma once

#include "primitives/speech/frame.h"

namespace kvx::speech {

/// Gives `fallback` unless it finds ten roots.
Lsp convert_lpc_to_lsp_s16(const Lpc& a, const Lsp& fallback);
/// The faster search of Annex A.
Lsp convert_lpc_to_lsp_coarse_s16(const Lpc& a, const Lsp& fallback);
Lpc convert_lsp_to_lpc_s16(const Lsp& lsp);

/// Normalised frequencies: 16384 is half the sampling rate.
Lsf convert_lsp_to_lsf_s16(const Lsp& lsp);
Lsf convert_lsp_to_lsf_rad_s16(const Lsp& lsp);
/// A negative frequency counts as zero.
Lsp convert_lsf_rad_to_lsp_s16(const Lsf& lsf);

/// The filters of a frame's two subframes; the first lies halfway from the frame before.
std::array<Lpc, 2> interpolate_lpc(const Lsp& previous, const Lsp& current);

}  // namespace kvx::speech
