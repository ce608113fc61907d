// The codebooks of G.729 Annex E. From each of three promising pairs of tracks, the pulses are placed two at a time.
#include <utility>

#include "primitives/speech/encoder/algebraic_codebook.h"
#include "primitives/speech/functions.h"

namespace kvx::speech::g729 {
namespace {

constexpr int kTrackLength = kSubframeSize / kTrackCount;
constexpr int kMostPulses = 12;

/// Pulse i lies on the ith track after that of pulse 0.
using Pulses = std::array<int, kMostPulses>;

/// Scaled so that the peaks of the five tracks add up to about 2^14.
Subframe filter_backwards(SubframeView target, SubframeView h) {
    std::array<int32_t, kSubframeSize> correlation;
    correlate_s16_s32(h, target, correlation, 0);
    std::array<int32_t, kTrackCount> peaks{};
    for (int p = 0; p < kSubframeSize; ++p)
        peaks[p % kTrackCount] = std::max(peaks[p % kTrackCount], abs32(correlation[p]));
    // Starting at five instead of zero limits the shift for an all-zero correlation to 18 - 29 =
    // -11.
    uint32_t peak_sum = kTrackCount;
    for (const int32_t peak : peaks) peak_sum += peak;

    Subframe scaled;
    // A peak sum of 2^20 has 11 leading zeros and so is shifted by 7, to 2^13. The scaled sum
    // lands between 2^13 and 2^14, which leaves room in 16 bits for about two pulses on each
    // track.
    shift_s32_to_s16_sat(correlation, scaled, 18 - std::countl_zero(peak_sum));
    return scaled;
}

/// Scaled to an energy of about 2^25.
Subframe normalized_response(SubframeView h) {
    Subframe scaled{};
    const int32_t energy = sum_squares_shift_s16(h);
    if (energy == 0) return scaled;
    // Energy grows with the square of the amplitude, so the samples may use only half of its
    // headroom: with 7 spare bits, they move up by 3 and the energy by 6.
    const int shift = std::max(norm_shift_s32(energy) - 1, 0) >> 1;
    const int16_t gain = wrap16(inv_sqrt_s32(energy << 2 * shift >> 11) >> 8);
    for (int i = 0; i < kSubframeSize; ++i) scaled[i] = wrap16(wrap16(h[i] << shift) * gain >> 15);
    return scaled;
}

// The floor on the energy keeps a silent signal from getting an unbounded weight.
int16_t inverse_level(SubframeView x) {
    constexpr int32_t kLeastEnergy = 256;
    return wrap16(inv_sqrt_s32(saturate32(2 * int64_t{std::max(sum_squares_shift_s16(x), kLeastEnergy)})) >> 11);
}

// The response is cut off at the end of the subframe. Each addition saturates, so the order in
// which pulses are added can matter.
void add_pulse_response(Subframe& sum, SubframeView h, int position, bool positive) {
    for (int n = position; n < kSubframeSize; ++n)
        sum[n] = saturate16(sum[n] + (positive ? h[n - position] : -h[n - position]));
}

// Fixes the sign of a pulse at every position once, in the constructor, so that the search only
// has to choose positions. It then extends a few starting pairs greedily and keeps the path that
// matches best.
class PulseSearch {
public:
    PulseSearch(SubframeView target, SubframeView residual, SubframeView h)
        : d_(filter_backwards(target, h)), h_(normalized_response(h)), matrix_(fill_impulse_correlation_matrix(h_)) {
        choose_signs(residual);
    }

    bool is_positive(int p) const { return positive_[p]; }

    Pulses best_pulses(int count) const {
        constexpr int kPasses = 3;
        std::array<int64_t, kTrackCount> promise;
        for (int track = 0; track < kTrackCount; ++track)
            promise[track] = int64_t{strongest_[track].strength} + strongest_[(track + 1) % kTrackCount].strength;

        Path best;
        for (int pass = 0; pass < kPasses; ++pass) {
            // Strengths are never negative, so a start marked with -1 isn't picked again in the
            // remaining passes.
            const auto start = std::ranges::max_element(promise);
            *start = -1;
            const Path path = follow(static_cast<int>(start - promise.begin()), count);
            // An empty path has a square and an energy of zero, which no match beats, so the first
            // path has to be taken without a comparison.
            if (pass == 0 || path.match().beats(best.match())) best = path;
        }
        return best.pulses;
    }

private:
    struct Peak {
        int position = 0;
        // Below any real strength, so that a track gets a peak even where the signal is all zeros.
        int32_t strength = -1;
    };

    struct Path {
        Pulses pulses{};
        int16_t correlation = 0;
        int16_t energy = 0;

        Match match() const { return Match::of(correlation, energy); }
    };

    /// A sign is that of the sum of the normalised residual and the normalised correlation.
    void choose_signs(SubframeView residual) {
        const int residual_weight = inverse_level(residual) * INT16_MAX >> 15, weight = inverse_level(d_);
        for (int p = 0; p < kSubframeSize; ++p) {
            const int64_t sum = int64_t{residual_weight} * residual[p] + weight * d_[p];
            positive_[p] = sum >= 0;
            // From here on, d_ holds what a pulse of the chosen sign contributes. That can still
            // be negative, where the residual outweighed the correlation.
            if (!positive_[p]) d_[p] = wrap16(-d_[p]);
            if (Peak& peak = strongest_[p % kTrackCount]; abs32(sum) > peak.strength) peak = {p, abs32(sum)};
        }
    }

    // Not symmetric, since INT16_MAX falls just short of one: 100 becomes 99 with a positive sign,
    // but exactly -100 with a negative one.
    static int16_t with_sign(int64_t value, bool positive) {
        return wrap16(value * (positive ? INT16_MAX : INT16_MIN) >> 15);
    }
    // In the energy of a sum, each product of two different pulses counts twice. Hence `cross`
    // shifts by one bit less than this does.
    int energy(int p) const { return wrap16(round_shift(matrix_[p][p], 16)); }
    int cross(int p, int q) const { return with_sign(round_shift(matrix_[p][q], 15), positive_[p] == positive_[q]); }

    /// For each position of a track, the energy that a pulse there adds to those whose response is `placed`.
    std::array<int16_t, kTrackLength> added_energies(SubframeView placed, int track) const {
        std::array<int16_t, kTrackLength> added;
        correlate_strided_s16(h_, placed.subspan(track), kTrackCount, added, 15);
        // The correlation with `placed` covers the cross terms with all earlier pulses at once.
        // `placed` already includes their signs, so only the new pulse's sign is applied here.
        for (int i = 0, p = track; i < kTrackLength; ++i, p += kTrackCount)
            added[i] = wrap16(with_sign(added[i], positive_[p]) + energy(p));
        return added;
    }

    /// Places the pulses `first` and `first + 1`.
    void place_pair(Path& path, int first, SubframeView placed) const {
        // Only the track of pulse 0 matters in this sum: if that pulse is at 13, on track 3,
        // pulses 4 and 5 go on tracks (13 + 4) % 5 = 2 and 3.
        const int track_x = (path.pulses[0] + first) % kTrackCount, track_y = (track_x + 1) % kTrackCount;
        const auto added_x = added_energies(placed, track_x), added_y = added_energies(placed, track_y);
        Match best = kNoMatch;
        // These positions stand if no candidate beats `kNoMatch`, as happens when all correlations
        // are zero.
        int x = track_x, y = track_y;
        for (int i = 0, p = track_x; i < kTrackLength; ++i, p += kTrackCount) {
            const int correlation = saturate16(path.correlation + d_[p]), energy = saturate16(path.energy + added_x[i]);
            for (int j = 0, q = track_y; j < kTrackLength; ++j, q += kTrackCount) {
                // All 64 combinations are tried. `added_y` knows nothing of the pulse at p, so
                // their mutual term comes from the matrix.
                const Match match =
                    Match::of(saturate16(correlation + d_[q]), saturate16(energy + wrap16(cross(p, q) + added_y[j])));
                if (!match.beats(best)) continue;
                best = match;
                x = p;
                y = q;
            }
        }
        path.pulses[first] = x;
        path.pulses[first + 1] = y;
        path.correlation = saturate16(path.correlation + d_[x] + d_[y]);
        path.energy = best.energy;
    }

    Path follow(int start_track, int count) const {
        const int p = strongest_[start_track].position, q = strongest_[(start_track + 1) % kTrackCount].position;
        Path path = {{p, q}, wrap16(d_[p] + d_[q]), wrap16(energy(p) + energy(q) + cross(p, q))};
        Subframe placed{};
        // Pulses come in pairs, so `count` has to be even. The previous pair enters `placed`
        // before the next one is chosen; otherwise its cross terms would be missing from the
        // energies.
        for (int next = 2; next < count; next += 2) {
            for (const int last : {path.pulses[next - 2], path.pulses[next - 1]})
                add_pulse_response(placed, h_, last, positive_[last]);
            place_pair(path, next, placed);
        }
        return path;
    }

    Subframe d_;
    // Has to be declared before `matrix_`, which the constructor computes from it.
    Subframe h_;
    ImpulseMatrix matrix_;
    std::array<bool, kSubframeSize> positive_{};
    std::array<Peak, kTrackCount> strongest_;
};

/// A pulse within its track.
struct TrackPulse {
    int index;
    bool negative;

    // The index within a track is 0 to 7, which leaves bit 3 for the sign: a negative pulse at
    // position 23 has index 4 and code 12.
    int code() const { return negative << 3 | index; }
};

/// Only the sign of the second pulse is sent: the order of the two positions tells whether the other is the same.
std::pair<TrackPulse, TrackPulse> in_sent_order(TrackPulse earlier, TrackPulse later) {
    const bool keep = earlier.negative == later.negative ? earlier.index <= later.index : earlier.index > later.index;
    return keep ? std::pair{earlier, later} : std::pair{later, earlier};
}

// Seven bits. Positive pulses at indices 2 and 5 give 2 << 4 | 5 = 37; if the one at 5 is
// negative, it goes first, and the code is 5 << 4 | 2 = 82.
int pair_code(TrackPulse earlier, TrackPulse later) {
    const auto [first, second] = in_sent_order(earlier, later);
    return first.index << 4 | second.code();
}

/// Likewise, the order of three positions tells which sign, if any, differs from the others.
int triple_code(TrackPulse earlier, TrackPulse later, TrackPulse high) {
    // The swaps below sort by index and leave equal ones alone, so this first ordering matters
    // only for ties.
    auto [low, middle] = in_sent_order(earlier, later);
    if (low.index > middle.index) std::swap(low, middle);
    if (low.index > high.index) std::swap(low, high);
    if (middle.index > high.index) std::swap(middle, high);

    // Ten bits, with the sign of the last pulse alone. Indices 1, 3 and 6 are sent in that order
    // if all signs agree, as 6, 1, 3 if that of 6 differs, as 3, 1, 6 if that of 3 does, and as 3,
    // 6, 1 if that of 1 does.
    const auto code = [](TrackPulse a, TrackPulse b, TrackPulse c) { return a.index << 7 | b.index << 4 | c.code(); };
    if (low.negative == middle.negative)
        return low.negative == high.negative ? code(low, middle, high) : code(high, low, middle);
    return low.negative == high.negative ? code(middle, low, high) : code(middle, high, low);
}

}  // namespace

MultiPulseCode search_algebraic_codebook_s16(bool is_backward, SubframeView target, SubframeView residual,
                                             SubframeView h) {
    constexpr int kAmplitude = 4096;
    const int count = is_backward ? kMostPulses : 2 * kTrackCount;
    const PulseSearch search(target, residual, h);
    const Pulses pulses = search.best_pulses(count);

    // The two pulses that twelve have beyond two on each track are those of the start, and come last.
    const int extra = count - 2 * kTrackCount;
    MultiPulseCode code;
    // The filtered vector is thus on half the scale of `h`.
    const Subframe halved = shifted_right(h, 1);
    for (int i = 0; i < count; ++i) {
        const int p = pulses[(i + extra) % count];
        // Pulses may share a position, and their amplitudes then add up.
        code.vector[p] += search.is_positive(p) ? kAmplitude : -kAmplitude;
        add_pulse_response(code.filtered, halved, p, search.is_positive(p));
    }

    const auto pulse = [&](int i) { return TrackPulse{pulses[i] / kTrackCount, !search.is_positive(pulses[i])}; };
    for (int i = 0; i < kTrackCount; ++i) {
        // With twelve pulses, the words follow the order of the tracks from the starting one,
        // which therefore has to be sent too. With ten, each word belongs to a fixed track.
        int& word = code.words[is_backward ? i : pulses[i] % kTrackCount];
        word = i < extra ? triple_code(pulse(i + kTrackCount), pulse(i + 2 * kTrackCount), pulse(i))
                         : pair_code(pulse(i), pulse(i + kTrackCount));
    }
    // The triple in word 0 takes up bits 0 to 9, so the starting track goes above them: track 3
    // adds 3 << 10 = 3072.
    if (is_backward) code.words[0] |= pulses[0] % kTrackCount << 10;
    return code;
}

}  // namespace kvx::speech::g729
