/*
 * Derives from the bit rate the constants that the encoder works with for a whole stream. The
 * constructor first divides an average frame's bits between LFE and full-range elements, then sets
 * the bandwidths, and last turns a full channel's bits into the least signal-to-noise ratio of
 * each band. The order matters, as the last step needs both the bit shares and the band counts.
 * budgeted_bitrate uses the same frame budget, so a caller can learn the usable rate without
 * building a setup.
 */
#include "media/audio/aac/encoder/bitrate_setup.h"

#include <algorithm>
#include <cmath>

#include "media/audio/aac/ics_info.h"
#include "media/audio/aac/scalefactor_bands.h"
#include "media/audio/psychoacoustics/bark_scale.h"

namespace kvx::aac {
namespace {

constexpr double kMaxBandwidthHertz = 20000;
constexpr double kLfeBandwidthHertz = 600;

/// An LFE channel gets a fifth of what a full channel gets, but no less than kMinLfeBits, unless that is more than an
/// even share of the frame, which at low bit rates would leave the full channels nothing.
constexpr double kLfeWeight = 0.2;
constexpr int kMinLfeBits = 300;

// Taken off each full channel's share before the rest is turned into entropy.
constexpr int kSideBitsPerChannel = 140;
constexpr double kEntropyPerBit = 0.708;

// About 10.3 kHz at 32000 bit/s and 14.1 kHz at 40000, where the larger factor sets in; at 64000
// the formula passes 20 kHz and the cap applies.
double bandwidth_hertz(double bitrate_per_channel) {
    const double hertz = std::pow(bitrate_per_channel, 0.75) * (bitrate_per_channel < 40000 ? 4.3 : 5.0);
    return std::min(hertz, kMaxBandwidthHertz);
}

/// Whether a band that starts exactly at the limit is coded.
enum class BandAtLimit { kLeftOut, kCoded };

// At 44100 Hz a limit of 16000 Hz leaves 743 of 1024 lines. A band that the limit cuts through
// still counts. With bands starting at 0, 4, 8 and 12 and a limit of 8 lines, kLeftOut gives two
// bands and kCoded three. The last offset is the window's length and starts no band, so the search
// leaves it out.
Bandwidth limit_to(double hertz, int sampling_frequency, std::span<const uint16_t> swb_offset, BandAtLimit rule) {
    const int length = swb_offset.back();
    const int lines = std::min(static_cast<int>(2 * length * hertz / sampling_frequency), length);
    const int end = rule == BandAtLimit::kCoded ? lines + 1 : lines;
    const auto starts = swb_offset.first(swb_offset.size() - 1);
    return {lines, static_cast<int>(std::ranges::lower_bound(starts, end) - starts.begin())};
}

/// Spreads the entropy of one window evenly over the Bark scale.
std::vector<float> minimum_snrs(const WindowSetup& window, double entropy) {
    // The Bark value at a band's last line. Band -1 gives 0, so the first band is measured from
    // the bottom of the scale.
    const auto upper_bark = [&](int sfb) {
        return sfb < 0 ? 0 : window.partitions.bark_at(window.swb_offset[sfb + 1] - 1);
    };
    const double total_bark = upper_bark(window.bandwidth.bands - 1);
    std::vector<float> snrs;
    for (int sfb = 0; sfb < window.bandwidth.bands; ++sfb) {
        // Bands that end at 2, 5 and 10 Bark share an entropy of 400 as 80, 120 and 200. Each
        // share is then divided by the band's lines.
        const double band_entropy = entropy * (upper_bark(sfb) - upper_bark(sfb - 1)) / total_bark;
        snrs.push_back(minimum_snr(band_entropy / (window.swb_offset[sfb + 1] - window.swb_offset[sfb])));
    }
    return snrs;
}

/// The bits of an average frame in whole bytes, less its end element.
int frame_budget(int bitrate, int sampling_frequency, int channels) {
    // 128000 bit/s at 44100 Hz give 2972 bits, cut to 2968 for whole bytes. The product needs 64
    // bits, as it exceeds an int from about 2.1 Mbit/s.
    const int64_t bits =
        std::min(int64_t{kMaxBitsPerChannel} * channels, int64_t{kFrameLength} * bitrate / sampling_frequency);
    return static_cast<int>(bits / 8 * 8) - kElementIdBits;
}

/// Shares `bits` among the full-range channels; the last element takes what rounding leaves.
std::vector<int> share_bits(std::span<const ElementId> elements, int bits, int channels, int lfe_bits) {
    std::vector<int> shares;
    for (const ElementId id : elements) {
        if (id == ElementId::kLfe) {
            shares.push_back(lfe_bits);
            continue;
        }
        // `bits` and `channels` are what remains, so nothing is lost to rounding: 1000 bits for a
        // single channel and a pair give 333, then 2 * 667 / 2 = 667. `channels` must count the
        // full-range channels only.
        shares.push_back(channels_of(id) * bits / channels);
        bits -= shares.back();
        channels -= channels_of(id);
    }
    return shares;
}

}  // namespace

int budgeted_bitrate(int bitrate, int sampling_frequency, int channels) {
    return static_cast<int>(int64_t{frame_budget(bitrate, sampling_frequency, channels)} * sampling_frequency /
                            kFrameLength);
}

BitrateSetup::BitrateSetup(int index, int bitrate, std::span<const ElementId> elements,
                           std::optional<int> crossover_hertz)
    : long_windows{Partitions::for_long_windows(index), scalefactor_bands(index).swb_offset_long},
      short_windows{Partitions::for_short_windows(index), scalefactor_bands(index).swb_offset_short} {
    const int frequency = kSamplingFrequencies[index];
    int channels = 0;
    for (const ElementId id : elements) channels += channels_of(id);
    const int lfe_channels = static_cast<int>(std::ranges::count(elements, ElementId::kLfe));
    const int full_channels = channels - lfe_channels;

    const int frame_bits = frame_budget(bitrate, frequency, channels);
    // With five full channels and one LFE, 6000 bits give a weighted share of 230, which the floor
    // raises to 300. With 1200 bits the floor is the even share, 200, and the full channels keep
    // 1000.
    const double lfe_share = kLfeWeight * frame_bits / (full_channels + kLfeWeight * lfe_channels);
    const int lfe_floor = std::min(kMinLfeBits, frame_bits / channels);
    const int lfe_bits = std::clamp(static_cast<int>(lfe_share), lfe_floor, kMaxBitsPerChannel);
    const int full_bits = frame_bits - lfe_channels * lfe_bits;
    average_bits = share_bits(elements, full_bits, full_channels, lfe_bits);

    const double bitrate_per_channel = static_cast<double>(bitrate) / channels;
    // A factor of 10 at 64000 bit/s per channel, and 20 at 16000.
    energy_factor = static_cast<float>(2530 / std::sqrt(bitrate_per_channel));

    const double hertz = crossover_hertz ? *crossover_hertz : bandwidth_hertz(bitrate_per_channel);
    long_windows.bandwidth = limit_to(hertz, frequency, long_windows.swb_offset, BandAtLimit::kLeftOut);
    short_windows.bandwidth = limit_to(hertz, frequency, short_windows.swb_offset, BandAtLimit::kCoded);
    // The LFE limit applies only where it is the lower one, so that an LFE channel doesn't reach
    // above the others.
    lfe_bandwidth = hertz > kLfeBandwidthHertz
                        ? limit_to(kLfeBandwidthHertz, frequency, long_windows.swb_offset, BandAtLimit::kCoded)
                        : long_windows.bandwidth;

    // The entropy that one full channel can afford: 1140 bits less 140 give 708. Each short window
    // gets an eighth of it, 88.5. The bandwidths must be set by now, because minimum_snrs runs
    // over the coded bands.
    const double entropy = (static_cast<double>(full_bits) / full_channels - kSideBitsPerChannel) * kEntropyPerBit;
    long_windows.min_snr = minimum_snrs(long_windows, entropy);
    short_windows.min_snr = minimum_snrs(short_windows, entropy / kShortWindows);
}

}  // namespace kvx::aac
