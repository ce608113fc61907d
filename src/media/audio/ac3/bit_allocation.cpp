/*
 * Derives, for one channel, how many bits each mantissa has from its exponents. Bins are grouped
 * into bands: their power densities are summed in the log domain, spread upwards over the bands by
 * a fast and a slow leak, and raised to the threshold of hearing to give a mask. The distance of a
 * bin's power density from that mask, after the signal-to-noise offsets, addresses the bap table.
 * Levels are integers in which 128 is one exponent step. The stages share two arrays of band
 * levels and must run in order, since excitation looks one band ahead and the mask reads both
 * arrays.
 */
#include "media/audio/ac3/bit_allocation.h"

#include <algorithm>

namespace kvx::ac3 {
namespace {

// Tables 7.6 to 7.16
constexpr int16_t kSlowDecay[] = {15, 17, 19, 21};
constexpr int16_t kFastDecay[] = {63, 83, 103, 123};
constexpr int16_t kSlowGain[] = {1344, 1240, 1144, 1040};
constexpr int16_t kKnee[] = {0, 1792, 2304, 2816};
constexpr int16_t kFloor[] = {752, 688, 624, 560, 496, 368, 240, -2048};
constexpr int16_t kFastGain[] = {128, 256, 384, 512, 640, 768, 896, 1024};

// Bands of one bin up to bin 27, then wider ones; the last entry, 253, is the end of band 49.
constexpr uint8_t kBandStart[kAllocationBands + 1] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,  18,  19,  20,  21,  22,  23,  24, 25,
    26, 27, 28, 31, 34, 37, 40, 43, 46, 49, 55, 61, 67, 73, 79, 85, 97, 109, 121, 133, 157, 181, 205, 229, 253};

// Indexed by half the difference of two levels. Equal levels add 64, half an exponent step, as
// doubling the power should; a difference of 128 finds entry 64 and adds 20.
constexpr uint8_t kLogAddition[256] = {
    64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 52, 51, 50, 49, 48, 47, 47, 46, 45, 44, 44, 43, 42, 41, 41, 40,
    39, 38, 38, 37, 36, 36, 35, 35, 34, 33, 33, 32, 32, 31, 30, 30, 29, 29, 28, 28, 27, 27, 26, 26, 25, 25, 24, 24, 23,
    23, 22, 22, 21, 21, 21, 20, 20, 19, 19, 19, 18, 18, 18, 17, 17, 17, 16, 16, 16, 15, 15, 15, 14, 14, 14, 13, 13, 13,
    13, 12, 12, 12, 12, 11, 11, 11, 11, 10, 10, 10, 10, 10, 9,  9,  9,  9,  9,  8,  8,  8,  8,  8,  8,  7,  7,  7,  7,
    7,  7,  6,  6,  6,  6,  6,  6,  6,  6,  5,  5,  5,  5,  5,  5,  5,  5,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,
    3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,
    2,  2,  2,  2,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
    1,  1,  1,  1,  1,  1,  1,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};

// A row by fscod, which must be 0 to 2, and a column by band.
constexpr int16_t kHearingThreshold[3][kAllocationBands] = {
    {1232, 1232, 1088, 1024, 992, 960,  944,  944,  928,  928,  928,  928,  928,  912,  912,  912, 896,
     896,  880,  880,  864,  864, 848,  848,  832,  832,  816,  800,  784,  768,  752,  752,  752, 752,
     768,  784,  832,  912,  992, 1056, 1120, 1168, 1184, 1120, 1088, 1088, 1312, 2048, 2112, 2112},
    {1264, 1264, 1120, 1040, 992, 976, 960,  944,  944,  928,  928,  928,  928,  928,  912,  912, 912,
     896,  896,  896,  880,  880, 864, 864,  848,  848,  832,  832,  800,  784,  768,  752,  752, 752,
     752,  768,  800,  848,  912, 992, 1056, 1104, 1184, 1168, 1120, 1088, 1152, 1584, 2112, 2112},
    {1408, 1408, 1200, 1104, 1056, 1008, 992, 976, 960, 944,  944,  944,  928,  928,  928,  928, 928,
     928,  928,  928,  912,  912,  912,  912, 896, 896, 896,  880,  864,  848,  832,  816,  800, 784,
     768,  752,  752,  752,  768,  784,  816, 848, 960, 1040, 1136, 1184, 1120, 1088, 1104, 1248},
};

constexpr uint8_t kBap[64] = {0,  1,  1,  1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  6,  6,  6,  6,  7,  7,  7,
                              7,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13,
                              13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15};

/// The bands in which the low-frequency compensation works, and those in which the leaks may still be starting up.
constexpr int kCompensatedBands = 22;
constexpr int kStartUpBands = 7;

using BandLevels = std::array<int, kAllocationBands + 1>;

// The width of the widest bands, such as 133 to 157. The range of the log-addition table is
// derived from it, so the assertion below must hold for that table to be large enough.
constexpr int kMaxBandBins = 24;

// Exponent 0 gives 3072 and exponent 24 gives 0, so a density is never negative.
constexpr int power_density(int exponent) {
    return 3072 - (exponent << 7);
}

/// What log-addition adds to the larger of a and b, by a - b. The parser admits exponents up to 24; a band's level
/// starts at a power density, and each further bin adds at most 64 to the larger one, so the differences lie in this
/// range. Indexed by the difference itself, a bin's addition waits for one subtraction and one load.
constexpr int kLowestDifference = power_density(kMaxExponent) - power_density(0);
constexpr int kHighestDifference =
    power_density(0) + kLogAddition[0] * (kMaxBandBins - 1) - power_density(kMaxExponent);
static_assert([] {
    for (int band = 0; band < kAllocationBands; ++band)
        if (kBandStart[band + 1] - kBandStart[band] > kMaxBandBins) return false;
    return true;
}());
constexpr auto kLogAdditionByDifference = [] {
    std::array<uint8_t, kHighestDifference - kLowestDifference + 1> table{};
    for (int difference = kLowestDifference; difference <= kHighestDifference; ++difference) {
        const int magnitude = difference < 0 ? -difference : difference;
        // The magnitude is taken before the shift, since shifting a negative odd number would
        // round away from zero. Differences of 129 and -129 both find entry 64.
        table[difference - kLowestDifference] = kLogAddition[std::min(magnitude >> 1, 255)];
    }
    return table;
}();

/// baptab by (psd - noise) >> 5, which is ((3072 - noise) >> 5) - 4 * exponent, since 128 times an exponent is a
/// multiple of 32. The noise lies between the lowest floor and 0x1FE0 above the highest, so the addresses lie in this
/// range; the table does the clamping too.
constexpr int kLeastNoise = *std::ranges::min_element(kFloor);
constexpr int kMostNoise = 0x1FE0 + *std::ranges::max_element(kFloor);
// With the tables above, the noise runs from -2048 to 8912 and the addresses from -279 to 160. The
// right shift rounds down for negative values, here and in `allocate` alike.
constexpr int kLowestAddress = ((power_density(0) - kMostNoise) >> 5) - 4 * kMaxExponent;
constexpr int kHighestAddress = (power_density(0) - kLeastNoise) >> 5;
constexpr auto kBapByAddress = [] {
    std::array<uint8_t, kHighestAddress - kLowestAddress + 1> table{};
    for (int address = kLowestAddress; address <= kHighestAddress; ++address)
        table[address - kLowestAddress] = kBap[std::clamp(address, 0, 63)];
    return table;
}();

/// `level` is the sum so far of a band, `density` a power density.
int log_add(int level, int density) {
    // Nothing checks the index: it holds as long as `level` began as a density and took in at most
    // 23 further bins.
    return std::max(level, density) + kLogAdditionByDifference[level - density - kLowestDifference];
}

// The compensation for the step from `band` to the next. In the bands tested for a rise a band is
// one bin, so its level is a plain power density, and a difference of exactly 256 means an
// exponent smaller by two: 10 followed by 8 gives 1792 and 2048, and sets 384 in band 3. A fall
// takes off 64, any other step keeps the value, and from band 20 on it fades by 128 a band.
int next_lowcomp(int lowcomp, int level, int next_level, int band) {
    if (band >= 20) return std::max(0, lowcomp - 128);
    if (level + 256 == next_level) return band < kStartUpBands ? 384 : 320;
    return level > next_level ? std::max(0, lowcomp - 64) : lowcomp;
}

class Allocator {
public:
    // The envelope must hold at least one bin and end no later than 253; beyond that,
    // `band_of_bin` answers a band that the tables don't have.
    Allocator(const AllocationParameters& parameters, Envelope& envelope)
        : parameters_(parameters),
          envelope_(envelope),
          first_band_(band_of_bin(envelope.start)),
          end_band_(band_of_bin(envelope.end - 1) + 1) {}

    void run() {
        integrate_power();
        excite();
        for (int band = first_band_; band < end_band_; ++band) allocate(band, mask(band));
    }

private:
    // The first and last band may be covered in part, so their bins are clipped to the envelope.
    // With an end of 100, the band from 97 to 109 counts just bins 97 to 99.
    int first_bin(int band) const { return std::max<int>(kBandStart[band], envelope_.start); }
    int end_bin(int band) const { return std::min<int>(kBandStart[band + 1], envelope_.end); }

    // 7.2.2.3
    void integrate_power() {
        for (int band = first_band_; band < end_band_; ++band) {
            // The sum starts from the first bin and not from zero, so a band of one bin keeps its
            // exact density. Two bins of exponent 5 give 2432 + 64 = 2496.
            int level = power_density(envelope_.exponents[first_bin(band)]);
            for (int bin = first_bin(band) + 1; bin < end_bin(band); ++bin)
                level = log_add(level, power_density(envelope_.exponents[bin]));
            power_[band] = level;
        }
        // The last band of the LFE channel has no neighbour; an equal one leaves the compensation alone.
        power_[end_band_] = power_[end_band_ - 1];
    }

    // 7.2.2.4
    void excite() {
        const bool compensated = first_band_ == 0;
        // These starting values matter just for an envelope that begins above band 0; otherwise
        // the start-up overwrites both leaks before they are read.
        int fast_leak = (parameters_.cplfleak << 8) + 768, slow_leak = (parameters_.cplsleak << 8) + 768;
        int lowcomp = 0;
        bool starting_up = compensated;
        for (int band = first_band_; band < end_band_; ++band) {
            const int fast = power_[band] - kFastGain[envelope_.fgaincod];
            const int slow = power_[band] - kSlowGain[parameters_.sgaincod];
            lowcomp = compensated && band < kCompensatedBands
                          ? next_lowcomp(lowcomp, power_[band], power_[band + 1], band)
                          : 0;
            // While starting up, the leaks are set afresh from the band without decay, and the
            // slow one doesn't reach the excitation.
            if (starting_up) {
                fast_leak = fast;
                slow_leak = slow;
                excitation_[band] = fast - lowcomp;
                // Bands 0 to 2 are always handled this way. After that the start-up lasts as long
                // as the level falls towards the next band, and band 6 is the last it can include.
                starting_up = band < 2 || (band + 1 < kStartUpBands && power_[band] > power_[band + 1]);
            } else {
                // A leak sinks by its decay from band to band, but jumps up at once to a louder
                // band. From 2000 with a decay of 63, a band at 1500 leaves 1937, and one at 1980
                // gives 1980.
                fast_leak = std::max(fast_leak - kFastDecay[parameters_.fdcycod], fast);
                slow_leak = std::max(slow_leak - kSlowDecay[parameters_.sdcycod], slow);
                // The compensation lowers the fast leak alone, so the slow leak bounds how far it
                // can bring down the mask.
                excitation_[band] = std::max(fast_leak - lowcomp, slow_leak);
            }
        }
    }

    // 7.2.2.5 and 7.2.2.6
    int mask(int band) const {
        // A band below the knee has its mask raised by a quarter of what it lacks: a level of 1792
        // under a knee of 2304 adds 128. With a knee of 0 nothing is added, as levels aren't
        // negative.
        const int below_knee = std::max(0, kKnee[parameters_.dbpbcod] - power_[band]);
        // The correction comes after the maximum, so it can take the mask below the threshold of
        // hearing.
        return std::max<int>(excitation_[band] + (below_knee >> 2), kHearingThreshold[parameters_.fscod][band]) +
               envelope_.delta[band];
    }

    // 7.2.2.7
    void allocate(int band, int mask) {
        const int floor = kFloor[parameters_.floorcod];
        // A csnroffst of 15 is neutral; a step of it weighs as much as 16 of fsnroffst.
        const int snr_offset = (parameters_.csnroffst - 15) * 64 + 4 * envelope_.fsnroffst;
        // The floor is taken off before rounding down to a multiple of 32 and put back after. The
        // bit mask also keeps the noise within 0x1FE0 of the floor, on which the size of
        // `kBapByAddress` rests.
        const int noise = (std::max(mask - snr_offset - floor, 0) & 0x1FE0) + floor;
        // Points at the entry for exponent 0, from which larger exponents step back by four. Noise
        // of 1776 gives address 40; exponent 5 then reads address 20, bap 7, and exponent 10 reads
        // address 0, bap 0.
        const uint8_t* const bap_by_exponent = &kBapByAddress[((power_density(0) - noise) >> 5) - kLowestAddress];
        for (int bin = first_bin(band), end = end_bin(band); bin < end; ++bin)
            envelope_.bap[bin] = bap_by_exponent[-4 * envelope_.exponents[bin]];
    }

    const AllocationParameters parameters_;
    Envelope& envelope_;
    int first_band_;
    int end_band_;
    // Filled from `first_band_` on, with one level more than there are bands, because `excite`
    // reads the neighbour of the last one.
    BandLevels power_;
    BandLevels excitation_;
};

}  // namespace

// The last band that starts at or before `bin`: for bin 30 the first later start is 31, that of
// band 29, so the answer is 28.
int band_of_bin(int bin) {
    return static_cast<int>(std::ranges::upper_bound(kBandStart, bin) - kBandStart) - 1;
}

// Writes `bap` from `start` up to `end`; entries outside keep what they held.
void ac3_bit_allocation(const AllocationParameters& parameters, Envelope& envelope) {
    Allocator(parameters, envelope).run();
}

}  // namespace kvx::ac3
