/*
 * Builds the constants of each bank once, on the first call of its accessor, and keeps them until
 * the program ends, so that a `QmfBank` can hold a plain pointer to them.
 */
#include <bit>

#include "primitives/audio/sbr/qmf.h"
#include "primitives/audio/sbr/qmf_window.h"

namespace kvx {

using enum QmfSpec::Values;

// The initialisers read the member `bands`, which is declared first and so is set before them. It
// must be a power of two, as its trailing zeros size the FFT (64 gives 6), and `phase` must not be
// zero, as it divides.
QmfSpec::QmfSpec(int band_count, Values kind, float gain, double phase)
    : bands(band_count),
      values(kind),
      fft(std::countr_zero(static_cast<unsigned>(bands))),
      sample_rotations(bands, -4.0 * bands),
      band_rotations(bands, -4.0 * bands / phase, 0.5) {
    // A bank of 32 bands takes every second value of the shared window, one of 64 takes them all.
    for (size_t i = 0; i < kQmfWindow.size(); i += kQmfBands / bands) window.push_back(kQmfWindow[i]);
    for (float& part : band_rotations.re) part *= gain;
    for (float& part : band_rotations.im) part *= gain;
}

const QmfSpec& qmf_complex_analysis_32_spec() {
    static const QmfSpec spec(32, kComplex, 2, -0.5);
    return spec;
}

const QmfSpec& qmf_complex_analysis_64_spec() {
    static const QmfSpec spec(64, kComplex, 1, 1);
    return spec;
}

const QmfSpec& qmf_complex_synthesis_32_spec() {
    static const QmfSpec spec(32, kComplex, 1.0f / 64, -127.5);
    return spec;
}

const QmfSpec& qmf_complex_synthesis_64_spec() {
    static const QmfSpec spec(64, kComplex, 1.0f / 64, -255);
    return spec;
}

const QmfSpec& qmf_real_analysis_32_spec() {
    static const QmfSpec spec(32, kReal, 2, -96);
    return spec;
}

const QmfSpec& qmf_real_synthesis_32_spec() {
    static const QmfSpec spec(32, kReal, 1.0f / 32, -32);
    return spec;
}

const QmfSpec& qmf_real_synthesis_64_spec() {
    static const QmfSpec spec(64, kReal, 1.0f / 32, -64);
    return spec;
}

}  // namespace kvx
