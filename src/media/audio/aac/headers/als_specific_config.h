// The ALSSpecificConfig, which describes a stream of lossless audio (ISO/IEC 14496-3, 11.4.1).
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "primitives/bitstream/bit_reader.h"

namespace kvx::aac {

inline constexpr uint32_t kAlsIdentifier = 0x414C5300;  // "ALS"

struct ALSSpecificConfig {
    static constexpr uint32_t kUnknown = 0xFFFFFFFF;

    int samp_freq = 0;
    uint32_t samples = 0;  ///< of each channel, or kUnknown
    int channels = 0;
    int resolution = 0;  ///< in bits
    bool floating = false;
    bool msb_first = false;  ///< the byte order of the original file, over which `crc` runs
    int frame_length = 0;
    int random_access = 0;  ///< frames from one random access point to the next; 0 for none
    bool unit_sizes_in_frames = false;
    bool adapt_order = false;
    int coef_table = 0;
    bool long_term_prediction = false;
    int max_order = 0;
    int block_switching = 0;
    bool bgmc_mode = false;
    bool sb_part = false;
    bool joint_stereo = false;
    bool mc_coding = false;
    bool rlslms = false;
    std::optional<uint32_t> crc;  ///< CRC-32 (ISO/IEC 3309) of the original samples' bytes, when the stream has one
    std::vector<int> chan_pos;    ///< the coded channel of each output channel, the reverse of the syntax element

    int bits_per_sample() const { return floating ? 32 : resolution; }
    /// Floats are coded as 24-bit integers and what these lose.
    int integer_resolution() const { return floating ? 24 : resolution; }
    int channel_index_bits() const { return std::max<int>(1, std::bit_width(static_cast<unsigned>(channels - 1))); }
    int ltp_lag_bits() const { return 8 + (samp_freq >= 96000) + (samp_freq >= 192000); }
    int time_diff_bits() const { return 5 + (samp_freq > 48000) + (samp_freq > 96000); }
};

/// Reads from the identifier on, and passes over the original file's header and trailer. Nothing if the configuration
/// is invalid, or if `bits` overruns.
std::optional<ALSSpecificConfig> als_read_specific_config(BitReader& bits);

/// The configuration (`bytes`, from the identifier on) of the stream from its sample `first` on, which starts a random
/// access unit, as a copy from there needs it: the samples that remain, and no CRC, as that covers the whole stream.
/// Nothing where the stream's length isn't known, `first` lies beyond it or within a unit, or `bytes` are invalid.
std::optional<std::vector<uint8_t>> als_specific_config_from(std::span<const uint8_t> bytes, uint32_t first);

}  // namespace kvx::aac
