// Sample-rate conversion of one channel with a polyphase filter whose prototype is a Kaiser-windowed sinc.
//
// With the rates reduced to `step` : `phases`, time is a grid of `phases` points for each input sample, on which the
// outputs lie `step` points apart. An output is the dot product of the inputs around it with the taps of its phase.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "primitives/dispatch/primitive_status.h"
#include "primitives/memory/aligned_memory.h"

namespace kvx {

enum class Accumulation { kSingle = 1, kDouble = 2 };

/// The filter. It keeps nothing of the signal, so one serves any number of channels and threads.
///
/// It stores taps for `rows` points of time between two inputs: a phase's taps are designed when an output first falls
/// on it, and the phase that mirrors it comes with them. Up to `kMostRows` phases, each phase has a row of its own.
/// Rates that share no large factor, such as 48,000 and 47,999, make tens of thousands of phases, whose rows would take
/// a hundred megabytes; their outputs lie between two rows of a grid of `kMostRows`, and blend the two rows' sums by
/// their distance to each. The taps of a windowed sinc bend so little from one row to the next that the blend stays
/// within 2e-6 of the whole filter's output at full scale, below the step of 16-bit samples.
class PolyphaseSpec {
public:
    static constexpr int kMostRows = 2048;

    int step = 0;
    int phases = 0;
    int rows = 0;         ///< `phases`, or `kMostRows` where there are more.
    int half_length = 0;  ///< The input samples on each side of an output.
    Accumulation accumulation = Accumulation::kDouble;

    /// Whether outputs blend two rows of a grid.
    bool interpolates() const { return rows != phases; }

    /// With padding that keeps every row aligned.
    size_t taps_per_phase() const { return 2 * static_cast<size_t>(half_length) + 4; }

    /// The weights of the 2 * `half_length` inputs of row `row`, in [0, `rows`), which lies `row` / `rows` of an input
    /// past the last input before it. Row 0 lies on an input, and has one more. Throws `std::bad_alloc`.
    std::span<const float> taps(int row) const {
        const float* designed = designs_->phases[row].load(std::memory_order_acquire);
        return {designed ? designed : design_pair(row), 2 * static_cast<size_t>(half_length) + (row == 0)};
    }

    /// The bytes of taps that the whole filter takes.
    size_t filter_bytes() const { return taps_per_phase() * rows * sizeof(float); }
    /// The bytes of taps designed so far.
    size_t designed_bytes() const;

private:
    friend PrimitiveStatus polyphase_resampler_init(PolyphaseSpec&, int, int, int, Accumulation, float, float);

    /// The low-pass, from which the phases take their taps.
    struct Prototype {
        double rolloff = 0;
        double beta = 0;
        double period = 0;  ///< Grid points in one sample at the lower rate.
        int length = 0;     ///< Grid points on each side of the centre.
        double radians_per_point = 0;
        double window_scale = 0;
        double dc_gain = 0;

        /// values[i] = the low-pass at points[i], in grid points from the centre.
        void at(std::span<const double> points, std::span<double> values) const;
    };

    /// Filled as the phases are met; shared by the copies of a spec.
    struct Designs {
        Prototype prototype;
        std::unique_ptr<std::atomic<const float*>[]> phases;
        std::mutex mutex;
        std::vector<AlignedVector<float>> blocks;
        size_t block_used = 0;
    };

    const float* design_pair(int phase) const;

    std::shared_ptr<Designs> designs_;
};

/// `length` counts input samples and is rounded up to a multiple of 4. The cut-off is `rolloff`, in (0, 1], times the
/// lower Nyquist frequency; `beta`, at least 1, shapes the window. A `length` whose rows would take 2 GiB or more is a
/// bad argument.
PrimitiveStatus polyphase_resampler_init(PolyphaseSpec& spec, int in_rate, int out_rate, int length, Accumulation hint,
                                         float rolloff, float beta);

/// Writes the outputs from `position`, in samples from `src`, up to below floor(`position`) + `count`, and moves
/// `position` to the next one. `half_length` samples on both sides of that span are read. `kOutOfMemory` where the
/// taps of a phase met for the first time find no memory.
PrimitiveStatus polyphase_resample(const PolyphaseSpec& spec, const float* src, int count, float* dst, double& position,
                                   int& out_count, float gain = 1);

}  // namespace kvx
