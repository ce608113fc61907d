// The finest division of the SBR range, from which all other band tables are taken (ISO/IEC 14496-3, 4.6.18.3.2.1).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media/audio/aac/sbr/header.h"

namespace kvx::aac::sbr {

/// The QMF bands at which N bands begin, and the one at which the last ends.
using Borders = std::vector<int>;

inline int band_count(const Borders& borders) {
    return static_cast<int>(borders.size()) - 1;
}

/// log2(high / low) in Q28. The tables are computed in fixed point, so that they don't depend on a maths library.
int64_t octaves_q28(int low, int high);

/// `rate_index` is the sampling frequency index of twice the core's rate. Nothing if SBR is not defined at that rate,
/// or the range is too wide, or a band would be empty.
std::optional<Borders> sbr_build_master_table(const BandSettings& settings, int rate_index);

}  // namespace kvx::aac::sbr
