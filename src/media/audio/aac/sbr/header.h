// The settings that an SBR stream repeats from time to time (ISO/IEC 14496-3, 4.4.2.8).
#pragma once

#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::aac::sbr {

/// The fields that lay out the frequency bands. A change of any of them restarts the tool.
struct BandSettings {
    int bs_start_freq = 5;
    int bs_stop_freq = 0;
    int bs_xover_band = 0;
    int bs_freq_scale = 2;
    bool bs_alter_scale = true;
    int bs_noise_bands = 2;

    bool operator==(const BandSettings&) const = default;
};

struct SBRHeader {
    bool bs_amp_res = true;  ///< envelopes in steps of 3 dB, not 1.5 dB
    BandSettings bands;
    int bs_limiter_bands = 2;
    int bs_limiter_gains = 2;
    bool bs_interpol_freq = true;
    bool bs_smoothing_mode = true;  ///< true for no smoothing
};

SBRHeader sbr_parse_header(BitReader& bits);

/// Leaves out the groups of fields that have their defaults.
void sbr_write_header(const SBRHeader& header, BitWriter& bits);

}  // namespace kvx::aac::sbr
