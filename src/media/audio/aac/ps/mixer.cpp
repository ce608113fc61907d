/*
 * Turns the stereo parameters into a 2x2 matrix per stereo band and slot, and applies it to the
 * mono and decorrelated signals. For each envelope, matrices_of() looks up real matrices and turns
 * them by the smoothed phases; mix() then interpolates from `reached_` to them. `reached_` and the
 * smoothers live on between frames, so change_band_mode() must run before mixing in another band
 * mode. Envelopes must be in order, not empty, and cover the whole frame, as the parser's
 * complete_envelopes() arranges.
 */
#include "media/audio/aac/ps/mixer.h"

#include <algorithm>
#include <numbers>

namespace kvx::aac::ps {
namespace {

using std::numbers::pi;
using std::numbers::sqrt2;

using RealMatrix = std::array<double, Mixer::kEntries>;

/// `c` is the ratio of the left amplitude to the right one, `rho` the coherence.
RealMatrix procedure_a(double c, double rho) {
    // c1 and c2 are the gains of right and left, and their squares add up to 2. For c = 1, full
    // coherence gives {1, 1, 0, 0}, mono on both sides; coherence 0 gives 0.707 throughout, with a
    // minus on the last entry.
    const double c1 = sqrt2 / std::sqrt(1 + c * c), c2 = c * c1;
    const double alpha = std::acos(rho) / 2;
    const double beta = alpha * (c1 - c2) / sqrt2;
    return {c2 * std::cos(beta + alpha), c1 * std::cos(beta - alpha), c2 * std::sin(beta + alpha),
            c1 * std::sin(beta - alpha)};
}

RealMatrix procedure_b(double c, double coherence) {
    // The floor keeps `alpha` steady near c = 1, where a coherence of 0 would make both arguments
    // of atan2 zero. With it, c = 1 gives an `alpha` of pi / 4.
    const double rho = std::max(coherence, 0.05);
    const double alpha = std::atan2(2 * c * rho, c * c - 1) / 2;
    // c + 1 / c is at least 2, so the radicand doesn't fall below rho squared.
    const double root = std::sqrt(1 + (4 * rho * rho - 4) / std::pow(c + 1 / c, 2));
    const double gamma = std::atan(std::sqrt((1 - root) / (1 + root)));
    return {sqrt2 * std::cos(alpha) * std::cos(gamma), sqrt2 * std::sin(alpha) * std::cos(gamma),
            -sqrt2 * std::sin(alpha) * std::sin(gamma), sqrt2 * std::cos(alpha) * std::sin(gamma)};
}

/// The matrices of one procedure for all indices of one grid.
class MatrixTable {
public:
    static const MatrixTable& of(const Parameters& parameters) {
        static const MatrixTable tables[2][2] = {{{procedure_a, kIidDefaultDecibels}, {procedure_a, kIidFineDecibels}},
                                                 {{procedure_b, kIidDefaultDecibels}, {procedure_b, kIidFineDecibels}}};
        return tables[parameters.mixing_b][parameters.fine_iid];
    }

    MatrixTable(RealMatrix (*procedure)(double, double), std::span<const int8_t> decibels)
        : centre_(static_cast<int>(decibels.size() / 2)) {
        // at() relies on this order: a row per level, with a column per coherence. Levels are
        // amplitudes in decibels, so 20 gives a ratio of 10.
        for (const int level : decibels)
            for (const double rho : kCoherences) matrices_.push_back(procedure(std::pow(10.0, level / 20.0), rho));
    }

    const RealMatrix& at(int iid, int icc) const { return matrices_[(centre_ + iid) * std::size(kCoherences) + icc]; }

private:
    // The row of index 0: with 15 levels it is 7, and `iid` -7 finds row 0.
    int centre_;
    std::vector<RealMatrix> matrices_;
};

/// The course of the matrix of one stereo band through a frame.
using Course = std::array<BandSignal, Mixer::kEntries>;

/// `sign` is -1 for the conjugate matrix.
BandSignal weighted_sum(const BandSignal& g, const BandSignal& x, const BandSignal& h, const BandSignal& y,
                        float sign) {
    // A local result lets the caller assign it to one of the operands.
    BandSignal sum;
    for (int n = 0; n < kSlots; ++n) {
        sum.re[n] = g.re[n] * x.re[n] + h.re[n] * y.re[n] - sign * (g.im[n] * x.im[n] + h.im[n] * y.im[n]);
        sum.im[n] = g.re[n] * x.im[n] + h.re[n] * y.im[n] + sign * (g.im[n] * x.re[n] + h.im[n] * y.re[n]);
    }
    return sum;
}

}  // namespace

Mixer::Mixer() {
    // Before any envelope both sides get the plain mono signal, and the first envelope moves away
    // from that.
    reached_[kH11].fill(1);
    reached_[kH12].fill(1);
}

Complex32 Mixer::PhaseSmoother::next(int index) {
    const auto phasor = [](float weight, int eighths) {
        return std::polar(weight, static_cast<float>(eighths * pi / 4));
    };
    // The weights can't cancel, as 1 exceeds 0.5 + 0.25, so the division below is by at least
    // 0.25. Index 2 after two zeros gives about 53 degrees instead of 90.
    const Complex32 sum = phasor(1, index) + phasor(0.5f, previous) + phasor(0.25f, second_previous);
    second_previous = previous;
    previous = index;
    return sum / std::abs(sum);
}

Mixer::Matrices Mixer::matrices_of(const Envelope& envelope, const Parameters& parameters) {
    const MatrixTable& table = MatrixTable::of(parameters);
    Matrices h{};
    for (int b = 0; b < stereo_bands(parameters.band_mode); ++b) {
        const RealMatrix& real = table.at(envelope.iid[b], envelope.icc[b]);
        for (int entry = 0; entry < kEntries; ++entry) h[entry][b] = static_cast<float>(real[entry]);
        // Bands without phases keep real matrices, and their smoothers stand still.
        if (!parameters.phases || b >= phase_bands(parameters.band_mode)) continue;

        // `opd` is the phase of the left side and `ipd` that of left against right, so right is
        // turned by their difference. next() shifts its history, so it must be called once per
        // envelope.
        const Complex32 left = opd_[b].next(envelope.opd[b]);
        const Complex32 right = left * std::conj(ipd_[b].next(envelope.ipd[b]));
        h[kH11][b] *= left;
        h[kH21][b] *= left;
        h[kH12][b] *= right;
        h[kH22][b] *= right;
    }
    return h;
}

void Mixer::mix(const Parameters& parameters, HybridFrame& left, HybridFrame& right) {
    PerStereoBand<Course> courses;
    for (int start = 0; const Envelope& envelope : parameters.envelopes) {
        const Matrices target = matrices_of(envelope, parameters);
        for (int entry = 0; entry < kEntries; ++entry) {
            for (int b = 0; b < stereo_bands(parameters.band_mode); ++b) {
                const Complex32 from = reached_[entry][b];
                // The step counts from n + 1, so the last slot of the envelope lands on the
                // target: over 8 slots the first has moved by 1/8.
                const Complex32 step = (target[entry][b] - from) / static_cast<float>(envelope.end_slot - start);
                for (int n = start; n < envelope.end_slot; ++n) {
                    courses[b][entry].re[n] = from.real() + step.real() * static_cast<float>(n + 1 - start);
                    courses[b][entry].im[n] = from.imag() + step.imag() * static_cast<float>(n + 1 - start);
                }
            }
        }
        reached_ = target;
        start = envelope.end_slot;
    }

    const HybridLayout& layout = HybridLayout::of(parameters.band_mode);
    for (size_t k = 0; k < left.size(); ++k) {
        const Course& h = courses[layout.bands[k].stereo_band];
        // A part centred below zero holds negative frequencies, for which the phases must turn the
        // other way.
        const float sign = layout.bands[k].centre < 0 ? -1 : 1;
        // Both outputs need both inputs, so mono is copied before `left` is overwritten, and
        // `right` is written last.
        const BandSignal mono = left[k];
        left[k] = weighted_sum(h[kH11], mono, h[kH21], right[k], sign);
        right[k] = weighted_sum(h[kH12], mono, h[kH22], right[k], sign);
    }
}

void Mixer::change_band_mode(BandMode from, BandMode to) {
    for (auto& entry : reached_) entry = convert(entry, from, to);
    // The smoothers hold indices for the old bands and aren't converted, so they start again from
    // phase 0.
    ipd_ = opd_ = {};
}

}  // namespace kvx::aac::ps
