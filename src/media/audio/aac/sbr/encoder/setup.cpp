/*
 * Picks a tuning by core rate, channel count and bit rate, and turns it into what the encoder
 * works with. sbr_select_tuning() finds the row, builds the band tables from its header fields,
 * derives the patch map from those and converts the noise limit to a factor. A step that finds
 * nothing ends in an empty result, so a Setup that comes back is complete.
 */
#include "media/audio/aac/sbr/encoder/setup.h"

#include <cmath>

#include "media/audio/aac/headers/sampling_frequency.h"

namespace kvx::aac::sbr {
namespace {

constexpr int kMaxChannels = 6;

// A row holds from from_bitrate up to, but not including, to_bitrate. Within a table one row's end
// is the next one's start, so a rate matches one row at most; new rows should keep that, for the
// first match wins. Mono tables count bits per channel, stereo ones those of both together.
struct Tuning {
    int from_bitrate, to_bitrate;
    int bs_start_freq, bs_stop_freq, bs_noise_bands, bs_freq_scale;
    int max_noise_decibels;
};

struct Format {
    int core_rate;
    int channels;
    std::span<const Tuning> tunings;
};

// clang-format off
constexpr Tuning kMonoLow[] = {
    {16000, 48000,  4,  7, 2, 2,  6},
};
// Rates outside a table's rows find nothing: here those below 10000 and from 48000 on.
constexpr Tuning kMono16000[] = {
    {10000, 12000,  1,  3, 1, 3,  6}, {12000, 16000,  2,  0, 1, 3,  6}, {16000, 20000,  2,  3, 1, 3,  6},
    {20000, 48000,  4,  7, 2, 2,  6},
};
constexpr Tuning kMono22050[] = {
    {12000, 18000,  1,  4, 1, 3,  6}, {18000, 22000,  3,  5, 2, 2,  6}, {22000, 28000,  7,  8, 2, 2,  6},
    {28000, 36000, 10,  9, 2, 2,  3}, {36000, 40000, 10,  9, 2, 1,  3}, {40000, 48000, 13,  9, 2, 1,  3},
};
constexpr Tuning kMono24000[] = {
    {12000, 18000,  1,  4, 1, 3,  6}, {18000, 22000,  3,  5, 2, 2,  6}, {22000, 28000,  7,  8, 2, 2,  6},
    {28000, 36000, 10,  9, 2, 2,  3}, {36000, 40000, 10,  9, 2, 1,  3}, {40000, 48000, 12, 11, 2, 1,  3},
};
constexpr Tuning kMonoHigh[] = {
    {16000, 20000,  2,  7, 2, 2,  6}, {20000, 24000,  4,  8, 2, 2,  6}, {24000, 28000,  7,  8, 2, 2,  6},
    {28000, 32000,  7,  9, 2, 2,  6}, {32000, 40000, 10,  9, 2, 2,  6}, {40000, 48000, 12, 11, 2, 1,  6},
};
constexpr Tuning kStereoLow[] = {
    {16000, 20000,  4,  8, 2, 2,  6}, {20000, 48000,  4,  7, 2, 2,  6}, {48000, 96000, 15, 12, 2, 1,  6},
};
constexpr Tuning kStereo16000[] = {
    {18000, 24000,  4,  2, 1, 3, -3}, {24000, 48000,  4,  7, 2, 2, -3}, {48000, 96000, 15, 12, 1, 2,  6},
};
constexpr Tuning kStereo22050[] = {
    {16000, 20000,  5,  2, 2, 1, -3}, {20000, 24000,  4,  8, 2, 2, -3}, {24000, 28000,  5,  6, 1, 3, -3},
    {28000, 36000,  7,  8, 2, 2, -3}, {36000, 44000, 10,  9, 2, 2, -3}, {44000, 52000, 12,  9, 3, 2, -3},
    {52000, 56000, 14, 10, 2, 1, -3}, {56000, 64000, 13, 10, 2, 1, -3}, {64000, 96000, 14, 10, 2, 1, -3},
};
constexpr Tuning kStereo24000[] = {
    {16000, 20000,  0,  5, 2, 2, -3}, {20000, 24000,  4,  8, 2, 2, -3}, {24000, 28000,  5,  6, 1, 3, -3},
    {28000, 36000,  7,  8, 2, 2, -3}, {36000, 44000, 10,  9, 2, 2, -3}, {44000, 52000, 12,  9, 3, 2, -3},
    {52000, 56000, 14, 11, 2, 1, -3}, {56000, 64000, 13,  9, 2, 1, -3}, {64000, 80000, 13,  9, 2, 1, -3},
    {80000, 96000, 14, 10, 2, 1, -3},
};
constexpr Tuning kStereoHigh[] = {
    {16000, 20000,  0,  5, 2, 2, -3}, {20000, 24000,  4,  8, 2, 2, -3}, {24000, 28000,  7,  8, 2, 3, -3},
    {28000, 32000,  7,  9, 2, 2, -3}, {32000, 40000, 10,  9, 2, 2, -3}, {40000, 48000, 12, 11, 2, 1, -3},
    {48000, 56000, 14, 11, 2, 1, -3}, {56000, 80000, 13,  9, 2, 1, -3}, {80000, 96000, 14, 10, 2, 1, -3},
};

// The search compares rates exactly, so those that share a table still need entries of their own.
// A core rate without one, such as 12000, gets no setup.
constexpr Format kFormats[] = {
    {8000, 1, kMonoLow}, {11025, 1, kMonoLow},
    {16000, 1, kMono16000},
    {22050, 1, kMono22050},
    {24000, 1, kMono24000},
    {32000, 1, kMonoHigh}, {44100, 1, kMonoHigh}, {48000, 1, kMonoHigh},
    {8000, 2, kStereoLow}, {11025, 2, kStereoLow},
    {16000, 2, kStereo16000},
    {22050, 2, kStereo22050},
    {24000, 2, kStereo24000},
    {32000, 2, kStereoHigh}, {44100, 2, kStereoHigh}, {48000, 2, kStereoHigh},
};
// clang-format on

const Tuning* sbr_find_tuning_row(int core_rate, int channels, int bitrate) {
    for (const Format& format : kFormats) {
        if (format.core_rate != core_rate || format.channels != channels) continue;
        for (const Tuning& tuning : format.tunings)
            if (bitrate >= tuning.from_bitrate && bitrate < tuning.to_bitrate) return &tuning;
    }
    return nullptr;
}

std::array<int, kQmfBands> sbr_encoder_patch_map(const SBRFrequencyTables& tables) {
    // A patch of 3 bands from 4 to 20 maps 20 to 4, 21 to 5 and 22 to 6. Bands outside the patches
    // keep kNoSource.
    std::array<int, kQmfBands> map;
    map.fill(Setup::kNoSource);
    for (const Patch& patch : tables.patches)
        for (int m = 0; m < patch.bands; ++m) map[patch.target + m] = patch.source + m;
    return map;
}

}  // namespace

std::optional<Setup> sbr_select_tuning(int core_rate, int channels, int bitrate) {
    if (channels > kMaxChannels) return std::nullopt;
    // Other counts than two share the rate out evenly, so channels must be at least 1. Six
    // channels at 192000 get 32000 each, which at a core rate of 24000 is the row from 28000 to
    // 36000.
    const Tuning* tuning = channels == 2 ? sbr_find_tuning_row(core_rate, 2, bitrate)
                                         : sbr_find_tuning_row(core_rate, 1, bitrate / channels);
    if (!tuning) return std::nullopt;

    const SBRHeader header{.bands = {.bs_start_freq = tuning->bs_start_freq,
                                     .bs_stop_freq = tuning->bs_stop_freq,
                                     .bs_freq_scale = tuning->bs_freq_scale,
                                     .bs_noise_bands = tuning->bs_noise_bands}};
    // The bands are laid out for the full rate, twice the core's.
    const auto tables = sbr_build_frequency_tables(header.bands, sampling_frequency_index_of(2 * core_rate));
    if (!tables || tables->patches.size() > kMaxPatches) return std::nullopt;
    // Filled by position, in the order in which Setup declares its fields. Three decibels count as
    // a doubling, so a limit of 6 gives 4 and -3 gives 0.5.
    return Setup{core_rate, header, *tables, sbr_encoder_patch_map(*tables),
                 std::exp2(static_cast<float>(tuning->max_noise_decibels) / 3)};
}

}  // namespace kvx::aac::sbr
