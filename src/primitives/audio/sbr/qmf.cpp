// The modulation of 2M real values u by the frequencies k + 1/2 is one complex FFT of M points: that of
// (u[n] + i u[n + M]) e^(i pi n / 2M). Its first half holds the even bands, and its second half, read backwards and
// conjugated, the odd ones. The synthesis takes the same way back.
#include "primitives/audio/sbr/qmf.h"

#include "primitives/signal/lanes_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

using Floats = Lanes<kLanes>;
using Complex = ComplexLanes<kLanes>;

inline Floats load(const float* src) {
    return load_lanes<kLanes>(src);
}

inline void store(QmfSlot& dst, int i, const Complex& z) {
    store_lanes(dst.re + i, z.re);
    store_lanes(dst.im + i, z.im);
}

/// The blocks of the ring by age, after it has moved on by a slot.
struct Blocks {
    // Construction moves the ring, so it must happen exactly once for each slot. `of_age[0]` is
    // the block that was oldest, and holds its old values until the caller overwrites them. From
    // `newest` = 0 the ring moves to kBlocks - 1, and age 1 wraps round to block 0.
    explicit Blocks(QmfBank& bank) {
        bank.newest = (bank.newest == 0 ? QmfBank::kBlocks : bank.newest) - 1;
        for (int age = 0, i = bank.newest; age < QmfBank::kBlocks; ++age) {
            of_age[age] = bank.ring[i];
            if (++i == QmfBank::kBlocks) i = 0;
        }
    }

    float* of_age[QmfBank::kBlocks];
};

// Swapping the real and imaginary parts of both input and output makes the forward transform an
// inverse one, up to scale, in place.
inline void inverse_fft(QmfSlot& z, const QmfSpec& spec) {
    fft_forward_split(z.im, z.re, z.im, z.re, spec.fft);
}

template <int M>
void analyze_slot(const float* src, QmfSlot& dst, QmfBank& bank) {
    const QmfSpec& spec = *bank.spec;
    const float* window = spec.window.data();
    const Blocks blocks(bank);
    // The newest sample goes first: entry 0 is src[M - 1].
    for (int n = 0; n < M; n += kLanes) store_lanes(blocks.of_age[0] + n, reversed(load(src + M - kLanes - n)));

    QmfSlot z;
    for (int n = 0; n < M; n += kLanes) {
        Complex u{};
        // The windowed history folds to 2M values: blocks of even age add up to u[n], and those of
        // odd age to u[n + M].
        for (int age = 0; age < QmfBank::kBlocks; age += 2) {
            u.re += load(blocks.of_age[age] + n) * load(window + age * M + n);
            u.im += load(blocks.of_age[age + 1] + n) * load(window + (age + 1) * M + n);
        }
        store(z, n, u * load_complex<kLanes>(spec.sample_rotations, n));
    }
    inverse_fft(z, spec);

    // Band 0 comes from z[0], band 1 from the conjugate of z[M - 1], band 2 from z[1], and so on
    // inwards from both ends.
    for (int j = 0; j < M / 2; j += kLanes) {
        store_alternating(dst.re + 2 * j, load(z.re + j), reversed(load(z.re + M - kLanes - j)));
        store_alternating(dst.im + 2 * j, load(z.im + j), -reversed(load(z.im + M - kLanes - j)));
    }
    for (int k = 0; k < M; k += kLanes) {
        Complex band = load_complex<kLanes>(dst, k) * load_complex<kLanes>(spec.band_rotations, k);
        if (spec.values == QmfSpec::Values::kReal) band.im = Floats{};
        store(dst, k, band);
    }
}

inline Complex rotated_bands(const QmfSlot& src, int k, const QmfSpec& spec) {
    Complex band = load_complex<kLanes>(src, k);
    // This has to precede the rotation, which would mix the imaginary parts into the real ones.
    if (spec.values == QmfSpec::Values::kReal) band.im = Floats{};
    return band * load_complex<kLanes>(spec.band_rotations, k);
}

template <int M>
void synthesize_slot(const QmfSlot& src, float* dst, QmfBank& bank) {
    const QmfSpec& spec = *bank.spec;
    QmfSlot z;
    // Undoes the order of the analysis: band 2j goes to z[j], and the conjugate of band 2j + 1 to
    // z[M - 1 - j].
    for (int j = 0; j < M / 2; j += kLanes) {
        const Complex a = rotated_bands(src, 2 * j, spec);
        const Complex b = rotated_bands(src, 2 * j + kLanes, spec);
        store(z, j, {shuffle<EverySecond<0>>(a.re, b.re), shuffle<EverySecond<0>>(a.im, b.im)});
        store(z, M - kLanes - j,
              {reversed(shuffle<EverySecond<1>>(a.re, b.re)), -reversed(shuffle<EverySecond<1>>(a.im, b.im))});
    }
    inverse_fft(z, spec);

    const float* window = spec.window.data();
    const Blocks blocks(bank);
    for (int n = 0; n < M; n += kLanes) {
        const Complex v = load_complex<kLanes>(z, n) * load_complex<kLanes>(spec.sample_rotations, n);
        store_lanes(blocks.of_age[0] + n, v.re);
        // A block holds 2M values here, against M in the analysis. This second half is first read
        // one slot later, at age 1; the sum below takes the first half at even ages and the second
        // at odd ones.
        store_lanes(blocks.of_age[0] + M + n, -v.im);
        Floats sum = v.re * load(window + n);
        for (int age = 1; age < QmfBank::kBlocks; ++age)
            sum += load(blocks.of_age[age] + age % 2 * M + n) * load(window + age * M + n);
        store_lanes(dst + n, sum);
    }
}

}  // namespace

// The bank carries the history from slot to slot and from call to call, so the input must arrive
// in time order, `bands` samples for each slot.
void qmf_analysis_f32(const float* src, std::span<QmfSlot> dst, int active_bands, QmfBank& bank) {
    const int bands = bank.spec->bands;
    for (QmfSlot& slot : dst) {
        (bands == kQmfBands ? analyze_slot<kQmfBands> : analyze_slot<kQmfBands / 2>)(src, slot, bank);
        // `active_bands` need not be a multiple of `kLanes`, so the last store may run past
        // `bands` into the slot's padding: with 8 lanes, starting 3 bands below the end clears 5
        // beyond it.
        for (int k = active_bands; k < bands; k += kLanes) store(slot, k, Complex{Floats{}, Floats{}});
        src += bands;
    }
}

void qmf_synthesis_f32(std::span<const QmfSlot> src, float* dst, QmfBank& bank) {
    const int bands = bank.spec->bands;
    for (const QmfSlot& slot : src) {
        (bands == kQmfBands ? synthesize_slot<kQmfBands> : synthesize_slot<kQmfBands / 2>)(slot, dst, bank);
        dst += bands;
    }
}

KVX_VARIANT_END
}  // namespace kvx
