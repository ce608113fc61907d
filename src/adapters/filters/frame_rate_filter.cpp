#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "adapters/bridge/fraction.h"
#include "adapters/filters/filters.h"
#include "adapters/filters/video_filter.h"
#include "api/component_params.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "media/video/processing/format_conversion.h"

namespace kovix::codecs {
namespace {

/// Seconds. A step between two frames that exceeds their period by this is a new time base, not a gap to be filled.
constexpr double kLongestGap = 60;

/// The output's times: one slot for each period, counted from an origin. A slot shows the frame that the input shows at
/// the slot's middle, so that no picture comes more than half a period early or late, whatever the two rates.
class TimeGrid {
public:
    /// `started` is the wall clock's reading at `origin`.
    TimeGrid(double rate, double origin, double started)
        : rate_(rate), origin_(std::max(origin, 0.0)), started_(started) {}

    double period() const { return 1 / rate_; }
    double next_slot() const { return static_cast<double>(filled_) / rate_ + origin_; }
    void advance() { ++filled_; }

    /// Whether the input has left a frame that ends at `time` (or the frame after it starts there) by the middle of the
    /// next slot. A time just before the middle counts as on it, so that of two frames equally near the earlier shows.
    bool ends_by_next_middle(double time) const { return time + tolerance() < next_slot() + period() / 2; }

    /// Seconds by which the wall clock, now at `now`, has run further since the origin than the slots have up to
    /// `time`.
    double wall_clock_lead(double time, double now) const { return now - started_ - (time - origin_); }

private:
    double tolerance() const { return std::min(period() / 10, 0.002); }

    double rate_;
    double origin_;
    double started_;
    int64_t filled_ = 0;
};

bool is_rate(double rate) {
    return std::isnormal(rate) && rate > 0;
}

/// Holds the latest frame, and emits it for each slot up to the next frame's.
class VFFrameRateImpl final : public VideoFilter {
public:
    explicit VFFrameRateImpl(std::function<double()> clock)
        : VideoFilter("frame-rate-converter"), clock_(std::move(clock)) {}

    /// Without input, the last frame is repeated for each slot whose middle lies before its end, or within its period
    /// where it has none: the end of the stream. An input that ends before the middle of the first slot still shows its
    /// last frame in that slot, so that a clip shorter than half an output period isn't left without a picture.
    bool process(MediaSample* input, MediaSample* output) override {
        if (input && input->buffer()) return VideoFilter::process(input, output);
        if (!requireOpen()) return false;
        if (!output || !output->buffer()) return fail(CodecError::NullPointer);
        if (!held_ || (emitted_ && grid_->ends_by_next_middle(held_end_))) return true;
        if (output->buffer()->tailSpace() < output_buffer_size_) return fail(CodecError::InvalidParams);
        emit(*output);
        return true;
    }

private:
    bool configure(const CodecParams* params) override {
        const auto* given = dynamic_cast<const FrameRateParams*>(params);
        const double input_rate = as_video(input_info_.get())->frameRate();
        real_time_ = given && given->realTime;
        output_rate_ = as_video(output_info_.get())->frameRate();
        if (!is_rate(output_rate_)) return fail(CodecError::InvalidParams);
        if (output_rate_ > kHighestFrameRate) {
            return fail(CodecError::InvalidParams,
                        frame_rate_beyond(output_rate_, kHighestFrameRate, "the streams here carry"));
        }
        input_period_ = 1 / (is_rate(input_rate) ? input_rate : output_rate_);
        return true;
    }

    void discardState() override {
        grid_.reset();
        held_.reset();
        frames_.clear();
        emitted_ = false;
    }

    bool filterSample(MediaSample& input, MediaSample& output) override {
        const double time = timeOf(input);
        if (!held_ || lagging_ || std::abs(time - held_time_) > input_period_ + kLongestGap) {
            grid_.emplace(output_rate_, time, clock_());
            lagging_ = false;
        }

        // While the held frame lasts to the middle of the next slot, it fills that slot, and the frame that comes after
        // stays unconsumed and is offered again. A frame that the next one is due to follow before the middle waits
        // for it.
        if (held_ && !grid_->ends_by_next_middle(time)) {
            emit(output);
            return true;
        }
        if (!take(input, output)) return false;
        held_time_ = time;
        const double end = input.endTime();
        held_end_ = std::isfinite(end) && end > time ? end : time + input_period_;
        if (!grid_->ends_by_next_middle(time + input_period_)) emit(output);
        return true;
    }

    bool filterFrame(const kvx::ConstImageView& input, const kvx::ImageView& output) override {
        const bool has_long_groups = inputFormat().planes[0].samples_per_unit > 4;
        if (has_long_groups || !inputFormat().has_pixels_of(outputFormat())) return fail(CodecError::InvalidParams);
        return succeeded(kvx::copy_planes(input, output));
    }

    double timeOf(const MediaSample& input) const {
        const double time = input.startTime();
        if (time != kNoTime && std::isfinite(time)) return time;
        return held_ ? held_time_ + input_period_ : 0;
    }

    bool take(MediaSample& input, const MediaSample& output) {
        // Where the held frame is still the output's, such as one that it writes behind, the next is made in another.
        Ref<MediaBuffer> buffer = held_ && !isHeldElsewhere(output) ? held_ : Ref(spareFrameBuffer());
        if (!buffer) return fail(CodecError::OutOfMemory);
        if (!filterFrame(inputPixels(input), outputFormat().view(buffer->start()))) return false;
        held_ = std::move(buffer);
        input.buffer()->consume(input_buffer_size_);
        return true;
    }

    /// An output buffer with room for just one frame is exchanged for the held one, which saves copying it again.
    void emit(MediaSample& output) {
        const MediaBuffer& offered = *output.buffer();
        if (offered.capacity() == output_buffer_size_ && !offered.isAttached() && !isHeldElsewhere(output)) {
            held_->setData(0, output_buffer_size_);
            output.setBuffer(held_.get());
        } else {
            output.buffer()->append(held_->start(), output_buffer_size_);
        }

        const double start = grid_->next_slot();
        output.setStartTime(start);
        output.setEndTime(start + grid_->period());
        grid_->advance();
        emitted_ = true;
        lagging_ =
            real_time_ && grid_->wall_clock_lead(start, clock_()) - std::min(input_period_, 1.0) > grid_->period();
    }

    /// Beyond `frames_`, `held_` and the output.
    bool isHeldElsewhere(const MediaSample& output) const {
        return held_->refCount() > (output.buffer() == held_.get() ? 3 : 2);
    }

    /// Cleared when made, since the ends of the rows are never written.
    MediaBuffer* spareFrameBuffer() { return reuse_buffer(frames_, output_buffer_size_, true); }

    std::function<double()> clock_;
    double output_rate_ = 0;
    double input_period_ = 0;
    bool real_time_ = false;

    std::optional<TimeGrid> grid_;
    Ref<MediaBuffer> held_;  ///< In the output's format, one of `frames_`.
    std::vector<Ref<MediaBuffer>> frames_;
    double held_time_ = 0;
    double held_end_ = 0;
    bool lagging_ = false;  ///< In real time: the wall clock is more than a period ahead of the output.
    bool emitted_ = false;  ///< Since the start or the last seek.
};

}  // namespace

Ref<Codec> create_frame_rate_filter() {
    return create_frame_rate_filter(
        [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); });
}

Ref<Codec> create_frame_rate_filter(std::function<double()> clock) {
    return make_ref<VFFrameRateImpl>(std::move(clock));
}

}  // namespace kovix::codecs
