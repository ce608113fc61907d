#include "primitives/audio/mpeg/subband_filter.h"

#include "primitives/audio/mpeg/subband_tables.h"
#include "primitives/signal/lanes_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

using Vector = Lanes<kLanes>;

Vector load(const float* values) {
    return load_lanes<kLanes>(values);
}

/// Both transforms fall into two halves of sixteen points, which vector registers do best as plain matrices.
struct Halves {
    static constexpr int kVectors = 16 / kLanes;

    Halves(const float (&inputs)[2][16], const float (&matrices)[2][16][16]) {
#pragma GCC unroll 16
        for (int n = 0; n < 16; ++n) {
            for (int v = 0; v < kVectors; ++v) {
                even[v] += load_broadcast<kLanes>(&inputs[0][n]) * load(&matrices[0][n][v * kLanes]);
                odd[v] += load_broadcast<kLanes>(&inputs[1][n]) * load(&matrices[1][n][v * kLanes]);
            }
        }
    }

    Vector even[kVectors] = {};
    Vector odd[kVectors] = {};
};

/// V[i] = sum of cos((16 + i) (2k + 1) pi / 64) S[k], unfolded from the DCT-II of S, into both `v` and `copy`. Both
/// are written from registers: copied from `v`, most vectors would straddle two of its stores, and a load that no
/// single store covers waits until both have reached the cache.
void synthesis_matrixing(const float* subbands, float* v, float* copy, const SubbandTables& tables) {
    float folded[2][16];
    for (int n = 0; n < 16; n += kLanes) {
        const Vector low = load(subbands + n), high = reversed(load(subbands + 32 - kLanes - n));
        store_lanes(&folded[0][n], low + high);
        store_lanes(&folded[1][n], low - high);
    }
    const Halves halves(folded, tables.synthesis);
    float dct[32];
    for (int i = 0; i < Halves::kVectors; ++i) store_alternating(dct + 2 * kLanes * i, halves.even[i], halves.odd[i]);

    const auto put = [&](int i, Vector values) {
        store_lanes(v + i, values);
        store_lanes(copy + i, values);
    };
    for (int k = 0; k < 32; k += kLanes) put(49 - kLanes - k, -reversed(load(dct + k)));
    for (int k = 0; k < 16; k += kLanes) {
        put(k, load(dct + 16 + k));
        put(48 + k, -load(dct + k));
    }
    v[16] = copy[16] = 0;
}

/// S[i] = sum of cos((2i + 1) (k - 16) pi / 64) Y[k], as the DCT-III of Y folded to 32 values.
void analysis_matrixing(const float* y, float* subbands, const SubbandTables& tables) {
    float folded[2][16];
    folded[0][0] = y[16];
    for (int n = 1; n <= 16; ++n) folded[n % 2][n / 2] = y[16 + n] + y[16 - n];
    for (int n = 17; n < 32; ++n) folded[n % 2][n / 2] = y[16 + n] - y[80 - n];
    const Halves halves(folded, tables.analysis);
    for (int i = 0; i < Halves::kVectors; ++i) {
        store_lanes(subbands + kLanes * i, halves.even[i] + halves.odd[i]);
        store_lanes(subbands + 32 - kLanes * (i + 1), reversed(halves.even[i] - halves.odd[i]));
    }
}

}  // namespace

void mpa_synthesis_filter_f32(const float* subbands, float* pcm, int slots, SubbandSynthesisState& state, int step) {
    const SubbandTables& tables = SubbandTables::shared();
    for (int slot = 0; slot < slots; ++slot, subbands += 32, pcm += 32 * step) {
        state.newest = (state.newest + 15) & 15;
        float* newest = state.vectors[state.newest];
        synthesis_matrixing(subbands, newest, state.vectors[state.newest + 16], tables);

        Vector sums[32 / kLanes] = {};
#pragma GCC unroll 16
        for (int age = 0; age < 16; ++age) {
            const float* v = newest + 64 * age + 32 * (age & 1);
            for (int j = 0; j < 32; j += kLanes) sums[j / kLanes] += load(&tables.window[32 * age + j]) * load(v + j);
        }
        if (step == 1) {
            for (int j = 0; j < 32; j += kLanes) store_lanes(pcm + j, sums[j / kLanes]);
        } else {
            for (int j = 0; j < 32; ++j) pcm[j * step] = sums[j / kLanes][j % kLanes];
        }
    }
}

void mpa_analysis_filter_f32(const float* pcm, float* subbands, int slots, SubbandAnalysisState& state, int step) {
    constexpr float kScale = 1.0f / 32768 / 32;
    const SubbandTables& tables = SubbandTables::shared();
    for (int slot = 0; slot < slots; ++slot, subbands += 32, pcm += 32 * step) {
        state.newest = (state.newest + 512 - 32) & 511;
        float* x = state.samples + state.newest;
        for (int n = 0; n < 32; ++n) x[31 - n] = x[512 + 31 - n] = pcm[n * step] * kScale;

        float y[64];
        for (int k = 0; k < 64; k += kLanes) {
            Vector sum = {};
            for (int i = k; i < 512; i += 64) sum += load(&tables.window[i]) * load(x + i);
            store_lanes(y + k, sum);
        }
        analysis_matrixing(y, subbands, tables);
    }
}

KVX_VARIANT_END
}  // namespace kvx
