// Sample-rate conversion of one channel with a polyphase filter whose prototype is a Kaiser-windowed sinc.
//
// With the rates reduced to `step` : `phases`, time is a grid of `phases` points for each input sample, on which the
// outputs lie `step` points apart. An output is the dot product of the inputs around it with the taps of its phase.
#pragma once

#include <cstddef>

#include "primitives/dispatch/primitive_status.h"
#include "primitives/memory/aligned_memory.h"

namespace kvx {

enum class Accumulation { kSingle = 1, kDouble = 2 };

/// The filter. It keeps nothing of the signal, so one serves any number of channels and threads.
struct PolyphaseSpec {
    int step = 0;
    int phases = 0;
    int half_length = 0;  ///< The input samples on each side of an output.
    Accumulation accumulation = Accumulation::kDouble;
    /// For each phase the weights of its 2 * `half_length` inputs. Phase 0 lies on an input, and has one more.
    AlignedVector<float> taps;

    /// With padding that keeps every phase aligned.
    size_t taps_per_phase() const { return 2 * static_cast<size_t>(half_length) + 4; }
};

/// `length` counts input samples and is rounded up to a multiple of 4. The cut-off is `rolloff`, in (0, 1], times the
/// lower Nyquist frequency; `beta`, at least 1, shapes the window. A filter of 2 GiB or more is a bad argument.
PrimitiveStatus polyphase_resampler_init(PolyphaseSpec& spec, int in_rate, int out_rate, int length, Accumulation hint,
                                         float rolloff, float beta);

/// Writes the outputs from `position`, in samples from `src`, up to below floor(`position`) + `count`, and moves
/// `position` to the next one. `half_length` samples on both sides of that span are read.
PrimitiveStatus polyphase_resample(const PolyphaseSpec& spec, const float* src, int count, float* dst, double& position,
                                   int& out_count, float gain = 1);

}  // namespace kvx
