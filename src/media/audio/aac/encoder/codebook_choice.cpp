#include "media/audio/aac/encoder/codebook_choice.h"

#include <algorithm>

#include "media/audio/aac/codebooks.h"
#include "primitives/audio/spectral_pairs.h"

namespace kvx::aac {
namespace {

constexpr int kCodebooks = kEscapeCodebook + 1;
constexpr int kFirstPairCodebook = 5;

/// More than any frame takes, and small enough to be summed over all bands.
constexpr int kImpossible = 1 << 20;

using PerCodebook = std::array<int, kCodebooks>;

/// Bits in up to eight codebooks. The widest band, 288 lines of grouped short windows, stays far below 2^16.
using Row [[gnu::vector_size(16)]] = uint16_t;

/// The length of every tuple in all codebooks of one dimension side by side, so that one pass counts them all.
template <int Dimension, int Largest, int FirstCodebook, int LastCodebook>
class LengthTable {
public:
    LengthTable() {
        for (int index = 0; index < kRows; ++index) {
            std::array<int16_t, Dimension> tuple;
            int peak = 0;
            for (int i = Dimension - 1, rest = index; i >= 0; --i, rest /= kRange) {
                tuple[i] = static_cast<int16_t>(rest % kRange - Largest);
                peak = std::max(peak, std::abs(tuple[i]));
            }
            for (int codebook = FirstCodebook; codebook <= LastCodebook; ++codebook) {
                const SpectralCode& code = Codebooks::shared().spectrum(codebook);
                if (peak <= code.largest()) rows_[index][codebook - FirstCodebook] = code.codeword(tuple).length;
            }
        }
    }

    /// No value may exceed Largest. The cost of a codebook that is too small for the values means nothing.
    void count(std::span<const int16_t> values, PerCodebook& costs) const {
        Row sums{};
        for (size_t start = 0; start < values.size(); start += Dimension) {
            int index = 0;
            for (int i = 0; i < Dimension; ++i) index = index * kRange + values[start + i] + Largest;
            sums += rows_[index];
        }
        for (int codebook = FirstCodebook; codebook <= LastCodebook; ++codebook)
            costs[codebook] = sums[codebook - FirstCodebook];
    }

private:
    static constexpr int kRange = 2 * Largest + 1;
    static constexpr int kRows = Dimension == 2 ? kRange * kRange : kRange * kRange * kRange * kRange;

    Row rows_[kRows]{};
};

class BandCounter {
public:
    /// The bits of a band in each codebook.
    PerCodebook count(std::span<const int16_t> values) const {
        int16_t peak = 0;
        for (const int16_t value : values) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(value)));

        PerCodebook costs{};
        if (peak <= kLargestInQuads) quads_.count(values, costs);
        if (peak < kAacEscape)
            pairs_.count(values, costs);
        else
            costs[kEscapeCodebook] = count_vlc_bits_escape_pairs_aac_s16(values, codebooks_.spectrum(kEscapeCodebook));
        for (int codebook = 0; codebook < kEscapeCodebook; ++codebook) {
            if (peak > (codebook == kZeroCodebook ? 0 : codebooks_.spectrum(codebook).largest()))
                costs[codebook] = kImpossible;
        }
        return costs;
    }

private:
    static constexpr int kLargestInQuads = 2;

    const Codebooks& codebooks_ = Codebooks::shared();
    LengthTable<4, kLargestInQuads, 1, kFirstPairCodebook - 1> quads_;
    LengthTable<2, kAacEscape - 1, kFirstPairCodebook, kEscapeCodebook> pairs_;
};

/// A shortest path through the bands of one group, with a state for each codebook.
class SectionSearch {
public:
    explicit SectionSearch(int length_bits) : length_bits_(length_bits) { totals_.fill(kImpossible); }

    void add_band(const PerCodebook& costs) {
        const int escape = (1 << length_bits_) - 1;
        const int new_section = least_total_ + kCodebookBits + length_bits_;
        Step& step = steps_[bands_++];
        for (int codebook = 0; codebook < kCodebooks; ++codebook) {
            const bool needs_length_field = runs_[codebook] + 1 == escape;
            const int continued = totals_[codebook] + (needs_length_field ? length_bits_ : 0);
            const int continued_run = needs_length_field ? 0 : runs_[codebook] + 1;
            const bool continues = continued <= new_section;
            step.continues[codebook] = continues;
            runs_[codebook] = continues ? continued_run : 1;
            totals_[codebook] = std::min(continued, new_section) + costs[codebook];
        }
        const auto least = std::ranges::min_element(totals_);
        least_total_ = *least;
        step.cheapest = static_cast<uint8_t>(least - totals_.begin());
    }

    /// Stores the codebook of each band added, and returns the bits of the group.
    int finish(uint8_t* codebooks) const {
        bool continued = false;
        for (int band = bands_ - 1; band >= 0; --band) {
            codebooks[band] = continued ? codebooks[band + 1] : steps_[band].cheapest;
            continued = steps_[band].continues[codebooks[band]];
        }
        return least_total_;
    }

private:
    struct Step {
        PerCodebook continues;  ///< the best path to this codebook had it in the band before too
        uint8_t cheapest;
    };

    int length_bits_;
    PerCodebook totals_;
    PerCodebook runs_{};  ///< bands since the section's last length field
    int least_total_ = 0;
    std::array<Step, kMaxLongBands> steps_;
    int bands_ = 0;
};

}  // namespace

int aac_count_spectrum_bits(const AacChannelCoding& channel, QuantizedSpectrum& quantized) {
    static const BandCounter counter;
    const IcsInfo& ics = channel.ics;
    int bits = 0;
    for (int first = 0; first < ics.coded_bands(); first += ics.max_sfb) {
        SectionSearch search(ics.section_length_bits());
        for (int band = first; band < first + ics.max_sfb; ++band)
            search.add_band(counter.count(channel.lines_of(band, quantized.values)));
        bits += search.finish(&quantized.codebooks[first]);
    }
    return bits;
}

}  // namespace kvx::aac
