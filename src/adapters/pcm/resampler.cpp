/*
 * Converts the rate of a float signal block by block, with filters shared through a small
 * mutex-guarded cache. Input frames are split into one window per channel; when the windows are
 * full, all outputs with enough samples on both sides are computed, and the used input is shifted
 * out. Fill level and output position are common to the channels, so these must advance in step. A
 * call with zero frames flushes the rest and starts afresh.
 */
#include "adapters/pcm/resampler.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace kovix::codecs {
namespace {

constexpr float kRolloff = 0.95f;
constexpr float kKaiserBeta = 9;

/// The filters designed last. A design takes milliseconds for rates such as 44,100 and 32,000 (hundreds of phases of
/// a windowed sinc), and a stream whose rate changes, or a host that runs many short jobs, asks for the same few again.
/// A filter holds no signal, so the resamplers share it instead of copying its taps (up to megabytes).
class DesignedFilters {
public:
    /// Throws std::bad_alloc; none if no filter can be built for the two rates.
    std::shared_ptr<const kvx::PolyphaseSpec> take(int input_rate, int output_rate) {
        {
            // Held only for the lookup and, later, the insertion. The slow design runs unlocked,
            // so two threads may design the same filter at once, which costs time but gives both a
            // usable one.
            const std::lock_guard lock(mutex_);
            const auto found = std::ranges::find_if(kept_, [&](const Kept& kept) {
                return kept.input_rate == input_rate && kept.output_rate == output_rate;
            });
            if (found != kept_.end()) return found->filter;
        }
        auto filter = std::make_shared<kvx::PolyphaseSpec>();
        const kvx::PrimitiveStatus status =
            kvx::polyphase_resampler_init(*filter, input_rate, output_rate, Resampler::kFilterLength,
                                          kvx::Accumulation::kDouble, kRolloff, kKaiserBeta);
        if (status == kvx::PrimitiveStatus::kOutOfMemory) throw std::bad_alloc();
        if (kvx::failed(status)) return {};
        // A larger filter still goes to the caller, but is designed anew at the next request. The
        // cache thus holds at most 4 * 4 MiB of filters.
        if (filter->filter_bytes() <= kMostKeptBytes) {
            const std::lock_guard lock(mutex_);
            // Drops the entry added first, even if it was used lately. A resampler that still
            // holds that filter keeps it alive through its shared pointer.
            if (kept_.size() == kMostKept) kept_.erase(kept_.begin());
            kept_.push_back({input_rate, output_rate, filter});
        }
        return filter;
    }

private:
    static constexpr size_t kMostKept = 4;
    static constexpr size_t kMostKeptBytes = 4 << 20;

    struct Kept {
        int input_rate;
        int output_rate;
        std::shared_ptr<const kvx::PolyphaseSpec> filter;
    };

    std::mutex mutex_;
    std::vector<Kept> kept_;
};

}  // namespace

std::optional<Resampler> Resampler::create(int input_rate, int output_rate, int channels) {
    static DesignedFilters designed;
    std::shared_ptr<const kvx::PolyphaseSpec> filter = designed.take(input_rate, output_rate);
    if (!filter) return {};
    return Resampler(std::move(filter), channels);
}

// A call can filter at most what the windows held plus the new frames. The product is taken in 64
// bits, as frames times rate soon exceeds an int.
int64_t Resampler::maxOutputFrames(int frames, int input_rate, int output_rate) {
    return (int64_t{frames} + kMaxInputFrames) * output_rate / input_rate + 2;
}

// `step` and `phases` serve as input and output rate, since only their ratio matters: 147 and 160
// give 4257 * 160 / 147 + 2 = 4635 floats for one pass. The extra `kHistory` samples in each
// window leave room for the zeros of a flush.
Resampler::Resampler(std::shared_ptr<const kvx::PolyphaseSpec> filter, int channels)
    : filter_(std::move(filter)),
      windows_(channels, std::vector<float>(kWindow + kHistory)),
      filtered_(maxOutputFrames(0, filter_->step, filter_->phases)) {
    reset();
}

// Zeros stand in for the samples before the signal, and the first output lies exactly on the first
// input sample, at 257. This is why there is no delay.
void Resampler::reset() {
    for (std::vector<float>& window : windows_) std::fill_n(window.begin(), kHistory, 0.0f);
    fill_ = kHistory;
    time_ = kHistory;
}

int Resampler::process(const float* input, int frames, float* output) {
    if (frames == 0) {
        // Silence after the last sample gives the filter its right-hand side, so outputs can be
        // computed up to `fill_`. It fits because `fill_` is below `kWindow` between calls.
        for (std::vector<float>& window : windows_) std::fill_n(window.begin() + fill_, kHistory, 0.0f);
        const int produced = filterUpTo(fill_, output);
        reset();
        return produced;
    }

    int produced = 0;
    while (frames > 0) {
        const int taken = std::min(frames, kWindow - fill_);
        take(input, taken);
        input += taken * windows_.size();
        frames -= taken;
        if (fill_ < kWindow) break;
        // Outputs stop `kHistory` samples before the end of the window, as later ones need input
        // that has not arrived.
        produced += filterUpTo(kWindow - kHistory, output + produced * windows_.size());
        dropUsedInput();
    }
    return produced;
}

void Resampler::take(const float* input, int frames) {
    const size_t channels = windows_.size();
    for (size_t channel = 0; channel < channels; ++channel) {
        float* window = windows_[channel].data() + fill_;
        for (int frame = 0; frame < frames; ++frame) window[frame] = input[frame * channels + channel];
    }
    fill_ += frames;
}

int Resampler::filterUpTo(int end, float* output) {
    if (time_ >= end) return 0;
    const size_t channels = windows_.size();
    const double start = time_;
    int produced = 0;
    for (size_t channel = 0; channel < channels; ++channel) {
        // The filter call moves `time_` on, so each channel must begin again at the same position.
        // After the loop it holds the position that follows the last output.
        time_ = start;
        const kvx::PrimitiveStatus status = kvx::polyphase_resample(
            *filter_, windows_[channel].data(), end - static_cast<int>(start), filtered_.data(), time_, produced);
        if (status == kvx::PrimitiveStatus::kOutOfMemory) throw std::bad_alloc();
        for (int frame = 0; frame < produced; ++frame) output[frame * channels + channel] = filtered_[frame];
    }
    return produced;
}

// Keeps `kHistory` samples before the next output. With `time_` at 4257.5, 4000 samples go,
// leaving 514 in the window and `time_` at 257.5; the fraction must survive, or the output would
// drift.
void Resampler::dropUsedInput() {
    // When the rate falls steeply, the next output may lie beyond all that the windows hold.
    const auto used = static_cast<int>(std::min<double>(time_ - kHistory, fill_));
    for (std::vector<float>& window : windows_) std::shift_left(window.begin(), window.begin() + fill_, used);
    fill_ -= used;
    time_ -= used;
}

}  // namespace kovix::codecs
