// The codebooks of two and of four pulses. Each position's sign is that of the backward-filtered target there, and is
// folded into the correlations, so that only positions remain to be searched.
#include <cstdlib>

#include "primitives/speech/encoder/algebraic_codebook.h"
#include "primitives/speech/fixed_codebook.h"

namespace kvx::speech::g729 {
namespace {

constexpr int kPulseShift = 13;
constexpr int kPulseAmplitude = 1 << kPulseShift;
constexpr Match kPoorestMatch = {0, INT16_MAX};

/// The products of two signs in Q15, as each search rounds them.
struct SignProducts {
    int both_positive, both_negative, opposite;
};
// These follow from signs held as 32767 and -32768: 32767 * 32767 >> 15 is 32766, 32767 * -32768
// >> 15 is -32767, and -32768 squared gives 32768, which is cut to 32767.
constexpr SignProducts kFocusedSigns = {32766, 32767, -32767};
constexpr SignProducts kDepthFirstSigns = {32767, 32767, -32768};

// Keeps a reference to the matrix, not a copy, so the matrix must outlive this object.
class SignedCorrelations {
public:
    SignedCorrelations(SubframeView d, const ImpulseMatrix& matrix, SignProducts products)
        : d_(d), matrix_(matrix), products_(products) {}

    // A zero target counts as positive. The energies, the pulse amplitudes and the sign bits all
    // rely on this one choice.
    bool is_positive(int p) const { return d_[p] >= 0; }
    int magnitude(int p) const { return abs16(d_[p]); }
    int energy(int p) const { return matrix_[p][p] >> 15; }

    /// What two pulses add to their own energies.
    int cross(int p, int q) const {
        const int same = is_positive(p) ? products_.both_positive : products_.both_negative;
        const int sign = is_positive(p) == is_positive(q) ? same : products_.opposite;
        // The pair appears in the matrix as [p][q] and as [q][p], hence the factor of 2. The right
        // shift rounds down, so signs matter in the last bit: an entry that is 100 after its first
        // shift gives 198 for two negative pulses, but -200 for opposite ones under the focused
        // products.
        return 2 * static_cast<int>(int64_t{matrix_[p][q] >> 15} * sign >> 15);
    }

    PulseCode code_of(std::span<const int> pulses, int positions) const {
        PulseCode code{.positions = positions};
        for (size_t i = 0; i < pulses.size(); ++i) {
            const bool positive = is_positive(pulses[i]);
            // Amplitudes are added, not assigned, because both pulses of the two-pulse codebook
            // may share a position. Two positive ones then give 16382, and two negative ones
            // -16384.
            code.vector[pulses[i]] += positive ? kPulseAmplitude - 1 : -kPulseAmplitude;
            code.signs |= positive << i;
        }
        return code;
    }

private:
    SubframeView d_;
    const ImpulseMatrix& matrix_;
    SignProducts products_;
};

/// One on each of the tracks 0, 1 and 2, and one on track 3 or 4.
using FourPulses = std::array<int, 4>;

/// Equation 62.
PulseCode code_of(const SignedCorrelations& c, const FourPulses& p) {
    // Interleaves tracks 3 and 4 into one index from 0 to 15: position 13 gives 4 and position 14
    // gives 5.
    const int last = 2 * (p[3] / kTrackCount) + p[3] % kTrackCount - 3;
    // The first three pulses take three bits each and the last takes four. Pulses at 5, 11, 22 and
    // 14 have the indices 1, 2, 4 and 5, which pack into 1 + 16 + 256 + 2560 = 2833.
    return c.code_of(p, p[0] / kTrackCount | p[1] / kTrackCount << 3 | p[2] / kTrackCount << 6 | last << 9);
}

/// Equation 60: three pulses must correlate better than this before a fourth is looked for.
int focus_threshold(const SignedCorrelations& c) {
    constexpr int kTwoFifths = 13107;
    int largest_sum = 0, sum = 0;
    for (int track = 0; track < 3; ++track) {
        int largest = 0;
        for (int p = track; p < kSubframeSize; p += kTrackCount) {
            largest = std::max(largest, c.magnitude(p));
            sum += c.magnitude(p);
        }
        largest_sum += largest;
    }
    // Each track has eight positions, so dividing the whole sum by 8 gives the sum of the three
    // track averages. That is comparable with `largest_sum`, which adds three track maxima. With
    // an average of 1000 and a largest sum of 3000, the threshold is 1000 + 799 = 1799.
    const int average = sum >> 3;
    return average + (wrap16(largest_sum - average) * kTwoFifths >> 15);
}

struct Choice {
    Match match;
    // A valid set with one pulse per track. It is what gets coded when no candidate is ever
    // accepted, as with an all-zero target, where no triple exceeds the threshold of 0.
    FourPulses pulses = {0, 1, 2, 3};

    void consider(Match candidate, const FourPulses& its_pulses) {
        if (candidate.beats(match)) *this = {candidate, its_pulses};
    }
};

// The three fixed pulses contribute the same sums for each fourth position, so those are computed
// once, outside the loop.
void try_fourth_pulses(const SignedCorrelations& c, int p0, int p1, int p2, Choice& best) {
    const int correlation = c.magnitude(p0) + c.magnitude(p1) + c.magnitude(p2);
    const int energy = c.energy(p0) + c.energy(p1) + c.energy(p2) + c.cross(p0, p1) + c.cross(p0, p2) + c.cross(p1, p2);
    // Steps by 1 from track 3 to track 4 and then by 4 to the next track 3, visiting 3, 4, 8, 9
    // and so on.
    for (int p3 = 3; p3 < kSubframeSize; p3 += p3 % kTrackCount == 3 ? 1 : kTrackCount - 1) {
        const int total = energy + c.energy(p3) + c.cross(p0, p3) + c.cross(p1, p3) + c.cross(p2, p3);
        best.consider(Match::of(wrap16(correlation + c.magnitude(p3)), total >> 4), {p0, p1, p2, p3});
    }
}

// The strict comparison keeps the lower position when magnitudes are equal. The second pass leaves
// out the winner of the first, so the two positions always differ.
std::array<int, 2> two_strongest(const SignedCorrelations& c, int track) {
    const auto strongest_except = [&](int excluded) {
        int best = -1;
        for (int p = track; p < kSubframeSize; p += kTrackCount)
            if (p != excluded && (best < 0 || c.magnitude(p) > c.magnitude(best))) best = p;
        return best;
    };
    const int first = strongest_except(-1);
    return {first, strongest_except(first)};
}

/// Fixes two pulses on the first two tracks, and then tries every pair on the other two.
Choice search_depth_first(const SignedCorrelations& c, const std::array<int, 4>& tracks) {
    Choice start{kNoMatch, {tracks[0], tracks[1]}};
    for (const int a : two_strongest(c, tracks[0])) {
        for (int b = tracks[1]; b < kSubframeSize; b += kTrackCount) {
            const int energy = c.energy(a) + c.energy(b) + c.cross(a, b);
            start.consider(Match::of(wrap16(c.magnitude(a) + c.magnitude(b)), round_shift(energy, 2)), {a, b});
        }
    }

    const int a = start.pulses[0], b = start.pulses[1];
    const auto added_energy = [&](int p) { return c.energy(p) + c.cross(p, a) + c.cross(p, b); };
    Choice best{kNoMatch, {a, b, tracks[2], tracks[3]}};
    for (int p = tracks[2]; p < kSubframeSize; p += kTrackCount) {
        for (int q = tracks[3]; q < kSubframeSize; q += kTrackCount) {
            const int correlation = c.magnitude(a) + c.magnitude(b) + c.magnitude(p) + c.magnitude(q);
            // The pair's energy was rounded to units of 4 when it was stored, so it is multiplied
            // back to the scale of the other terms. The share of `q` is rounded to a multiple of 8
            // on its own: 13 counts as 16. Merging these roundings could change which pulses win.
            const int64_t energy =
                4 * start.match.energy + added_energy(p) + c.cross(p, q) + 8 * round_shift(added_energy(q), 3);
            best.consider(Match::of(wrap16(correlation), round_shift(energy, 4)), {a, b, p, q});
        }
    }
    // The pulses were found in the order of `tracks`, but code_of takes entry i to be the pulse of
    // track i, with track 3 or 4 last. Sorting by track restores that order.
    std::ranges::sort(best.pulses, {}, [](int p) { return p % kTrackCount; });
    return best;
}

/// The Gray code of the place of a position in its pulse's table (Table D.2).
int gray_index(std::span<const uint8_t> table, int position) {
    // The position must be in the table, or the index would be the table's size. Index 5 becomes 5
    // ^ 2 = 7.
    const auto index = static_cast<int>(std::ranges::find(table, position) - table.begin());
    return index ^ index >> 1;
}

}  // namespace

PulseCode search_algebraic_codebook_4pulse_s16(SubframeView d, const ImpulseMatrix& matrix, bool is_first_subframe,
                                               int& budget) {
    constexpr int kSearchesPerSubframe = 75, kExtraSearches = 30;
    // `budget` carries over between subframes. The first starts from 105 whatever was passed in;
    // if it uses 40, the next gets the remaining 65 plus 75. It must therefore be the same
    // variable in both calls.
    budget = (is_first_subframe ? kExtraSearches : budget) + kSearchesPerSubframe;

    const SignedCorrelations c(d, matrix, kFocusedSigns);
    const int threshold = focus_threshold(c);
    Choice best{kPoorestMatch};
    for (int p0 = 0; p0 < kSubframeSize; p0 += kTrackCount) {
        for (int p1 = 1; p1 < kSubframeSize; p1 += kTrackCount) {
            for (int p2 = 2; p2 < kSubframeSize; p2 += kTrackCount) {
                // Triples rejected here cost no budget; only those that go on to the fourth pulse
                // are counted.
                if (c.magnitude(p0) + c.magnitude(p1) + c.magnitude(p2) <= threshold) continue;
                try_fourth_pulses(c, p0, p1, p2, best);
                if (--budget <= 0) return code_of(c, best.pulses);
            }
        }
    }
    return code_of(c, best.pulses);
}

PulseCode search_algebraic_codebook_4pulse_reduced_s16(SubframeView d, const ImpulseMatrix& matrix) {
    // Tracks 3 and 4 each take part in two orders. Within an order, the first track supplies its
    // two strongest positions, the second is tried in full beside them, and the last two are
    // searched exhaustively: 2 * 8 + 64 = 80 trials.
    constexpr std::array<int, 4> kTrackOrders[] = {{2, 3, 0, 1}, {3, 0, 1, 2}, {2, 4, 0, 1}, {4, 0, 1, 2}};
    const SignedCorrelations c(d, matrix, kDepthFirstSigns);
    Choice best{kNoMatch};
    for (const auto& tracks : kTrackOrders) {
        const Choice found = search_depth_first(c, tracks);
        best.consider(found.match, found.pulses);
    }
    return code_of(c, best.pulses);
}

PulseCode search_algebraic_codebook_2pulse_s16(SubframeView d, const ImpulseMatrix& matrix) {
    struct TrackPair {
        int outer, inner;
        bool outer_is_first;
    };
    // The flag makes pulses[0] lie on track 1 or 3 and pulses[1] on track 0, 1, 2 or 4, and the
    // rows cover all eight combinations. The position tables used below depend on that assignment.
    constexpr TrackPair kPairs[] = {{0, 1, false}, {1, 1, true},  {0, 3, false}, {3, 4, true},
                                    {1, 2, true},  {1, 3, false}, {1, 4, true},  {2, 3, false}};

    const SignedCorrelations c(d, matrix, kFocusedSigns);
    Choice best{kPoorestMatch, {1, 0}};
    for (const TrackPair& pair : kPairs) {
        for (int p = pair.outer; p < kSubframeSize; p += kTrackCount) {
            for (int q = pair.inner; q < kSubframeSize; q += kTrackCount) {
                const int energy = c.energy(p) + c.energy(q) + c.cross(p, q);
                best.consider(Match::of(wrap16(c.magnitude(p) + c.magnitude(q)), energy >> 4),
                              pair.outer_is_first ? FourPulses{p, q} : FourPulses{q, p});
            }
        }
    }
    const int positions =
        gray_index(kSecondOfTwoPulses, best.pulses[1]) << 4 | gray_index(kFirstOfTwoPulses, best.pulses[0]);
    // The last two entries of `pulses` are only filler in this search and must not reach the code
    // vector.
    return c.code_of(std::span(best.pulses).first(2), positions);
}

Subframe filter_fixed_codevector(SubframeView code, SubframeView h) {
    Subframe filtered;
    for (int n = 0; n < kSubframeSize; ++n) {
        int64_t sum = 0;
        // Rounding turns the amplitudes 8191 and -8192 into exactly 1 and -1, so each pulse adds
        // or subtracts a delayed copy of `h` without scaling. Two coinciding pulses count as 2 or
        // -2.
        for (int p = 0; p <= n; ++p) sum += round_shift(code[p], kPulseShift) * h[n - p];
        filtered[n] = saturate16(sum);
    }
    return filtered;
}

}  // namespace kvx::speech::g729
