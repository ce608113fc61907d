// The polyphase filter bank of MPEG audio (ISO/IEC 11172-3, Figures A.2 and C.4). A time slot is 32 PCM samples, or
// one sample of each of the 32 subbands. Analysis followed by synthesis delays by 481 samples.
#pragma once

#include "primitives/dispatch/primitive.h"

namespace kvx {

/// The history of one channel; a new one has been fed silence.
struct SubbandSynthesisState {
    /// A ring of the standard's V, each written twice, 16 rows apart, so that the 16 that a time slot reads are
    /// consecutive rows from the newest on.
    alignas(32) float vectors[32][64] = {};
    int newest = 0;
};

struct SubbandAnalysisState {
    alignas(32) float samples[2 * 512] = {};  ///< a ring of the standard's X, twice over so that reading never wraps
    int newest = 0;
};

/// Keeps the scale of its input. PCM samples are written `step` floats apart.
KVX_PRIMITIVE(mpa_synthesis_filter_f32,
              void(const float* subbands, float* pcm, int slots, SubbandSynthesisState& state, int step));

/// Takes PCM on the 16-bit scale, `step` floats apart, and gives subband samples of full scale 1.
KVX_PRIMITIVE(mpa_analysis_filter_f32,
              void(const float* pcm, float* subbands, int slots, SubbandAnalysisState& state, int step));

}  // namespace kvx
