/*
 * Derives from the frame header how much of the spectrum to code and how much noise each band may
 * have at most. The bit rate per channel gives a bandwidth, the bandwidth selects the bands, and
 * the bits of a granule are shared among them by their width in Bark. Long and short blocks each
 * get their own range.
 */
#include "media/audio/mpeg/encoder/layer3/tuning.h"

#include <algorithm>
#include <cmath>

#include "media/audio/mpeg/subband_coding.h"
#include "media/audio/psychoacoustics/bark_scale.h"

namespace kvx::mpa {
namespace {

constexpr float kReferenceRate = 44100;

struct CutOff {
    float kbps;
    float hertz;
};

constexpr CutOff kCutOffs[] = {{0, 0},      {4, 2200},   {8, 3600},    {12, 4500},  {16, 5800},  {20, 7200},
                               {24, 8200},  {28, 9300},  {32, 10300},  {40, 14000}, {48, 15700}, {56, 17500},
                               {64, 19000}, {96, 19500}, {128, 20000}, {160, 20500}};

/// As a share of half the sample rate.
float bandwidth_for(float normalized_kbps) {
    // Needs a rate above zero and ascending table entries, so that an entry below exists. A rate
    // of 44 lies midway between 40 and 48, which gives 14850 Hz, or 0.673 of 22050.
    const float kbps = std::min(normalized_kbps, std::end(kCutOffs)[-1].kbps);
    const CutOff* above = std::ranges::lower_bound(kCutOffs, kbps, {}, &CutOff::kbps);
    const CutOff* below = above - 1;
    return std::lerp(below->hertz, above->hertz, (kbps - below->kbps) / (above->kbps - below->kbps)) /
           (kReferenceRate / 2);
}

/// The bits are spread evenly over the Bark scale.
CodedRange coded_range(const Bands& bands, int windows, float bandwidth, int channel_bits, int sample_rate) {
    constexpr double kEntropyPerBit = 0.8;
    const int window_lines = kGranuleLines / windows;
    const auto bark_at = [&](int line) { return hertz_to_bark(0.5 * sample_rate * line / window_lines); };
    const auto first_line = [&](const Band& band) {
        // Takes off the windows that precede this one in the group: a band of 4 lines that starts
        // at 16 in window 1 begins at (16 - 4) / 3 = 4.
        return (band.start - std::max(band.window, 0) * band.width) / windows;
    };

    CodedRange range{.line_limit = static_cast<int>(std::lround(bandwidth * static_cast<float>(window_lines)))};
    // A band that straddles the limit is kept whole.
    range.bands = {bands.begin(),
                   std::ranges::find_if(bands, [&](const Band& band) { return first_line(band) >= range.line_limit; })};
    // 600 bits in a short block make 0.8 * 600 / 3 = 160 per window. Over 20 Bark that is 8 per
    // Bark, so a band of one Bark and 4 lines gets 2 per line.
    const double entropy_per_bark =
        kEntropyPerBit * channel_bits / windows / bark_at(range.bands.back().end() / windows);
    for (const Band& band : range.bands) {
        const double barks = bark_at(first_line(band) + band.width) - bark_at(first_line(band));
        range.min_snr.push_back(minimum_snr(entropy_per_bark * barks / band.width));
    }
    return range;
}

}  // namespace

int bits_per_granule(const FrameHeader& header) {
    // A frame of 417 bytes with 36 ahead of the main data leaves 381 * 8 / 2 = 1524 bits for each
    // of two granules.
    return static_cast<int>(8 * (header.frame_size() - audio_data_offset(header) - side_info_size(header))) /
           granule_count(header);
}

Tuning::Tuning(const FrameHeader& header)
    : tables(BandTables::of(header)),
      normalized_kbps(static_cast<float>(header.bit_rate() / 1000 / header.channels()) * kReferenceRate /
                      static_cast<float>(header.sample_rate())) {
    constexpr int kLongScalefactorBits = 50, kShortScalefactorBits = 100;
    const float bandwidth = bandwidth_for(normalized_kbps);
    const int channel_bits = bits_per_granule(header) / header.channels();
    // Rounds up, so that a subband used only in part is still analysed.
    used_subbands = static_cast<int>(std::ceil(bandwidth * kSubbands));
    long_blocks =
        coded_range(tables.long_bands, 1, bandwidth, channel_bits - kLongScalefactorBits, header.sample_rate());
    short_blocks = coded_range(tables.short_bands, kShortWindows, bandwidth, channel_bits - kShortScalefactorBits,
                               header.sample_rate());
}

}  // namespace kvx::mpa
