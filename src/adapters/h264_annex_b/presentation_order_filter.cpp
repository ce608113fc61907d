/*
 * Hands H.264 pictures on in the order they came, with their start times exchanged so that each
 * carries the one at which it is shown. process() queues a copy of the input through take() unless
 * the front picture is ready, then hands out the front picture if it is. present_earliest() pairs
 * the smallest waiting order count with the oldest unused time. The waiting pictures, those that
 * still hold an order, are therefore as many as the entries of times_, and both must change
 * together.
 */
#include "adapters/h264_annex_b/presentation_order_filter.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "adapters/h264_annex_b/picture_counts.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "media/h264/nal_unit.h"
#include "primitives/bitstream/start_code.h"

namespace kovix::codecs {
namespace {

using kvx::h264::NalUnitType;

class H264PresentationOrderFilter final : public CodecBase {
public:
    H264PresentationOrderFilter()
        : CodecBase("h264-bitstream-filter-presentation-order", nullptr, CodecFlags::ProvidesOutputBuffer) {}

    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams*) override {
        close();
        if (!as_video(input) || input->streamType() != StreamType::H264) return fail(CodecError::InvalidParams);
        input_info_ = adopt(input->clone());
        output_info_ = adopt((as_video(output) ? output : input)->clone());
        if (!input_info_ || !output_info_) return fail(CodecError::OutOfMemory);
        input_buffer_size_ = 1;
        is_open_ = true;
        return true;
    }

    /// One picture leaves at each call, and the input is taken only when none is ready.
    bool process(MediaSample* input, MediaSample* output) override {
        if (!requireOpen()) return false;
        if (!output) return fail(CodecError::InvalidParams);
        output->clear();
        if (!input) {
            // Null input drains the queue: the waiting pictures get their times at once, then one
            // leaves at each further null call until the queue is empty.
            if (pictures_.empty()) return fail(CodecError::EndOfStream);
            present_all();
        } else if (!ready() && has_data(input) && !take(*input)) {
            return fail(CodecError::OutOfMemory);
        }
        if (!ready()) return fail(CodecError::NoOutput);
        const Picture& picture = pictures_.front();
        // The picture is popped only after its bytes are copied, so a failed allocation leaves it
        // queued for the next call.
        if (!assign_data(*output, bytes_of(picture.sample.get()))) return fail(CodecError::OutOfMemory);
        copy_properties(*picture.sample, *output);
        if (picture.time) {
            // The new start keeps the picture's own duration: 0 to 40 moved to 80 ends at 120.
            // Without a positive duration there is no end to derive.
            const double start = picture.sample->startTime(), end = picture.sample->endTime();
            output->setStartTime(*picture.time);
            output->setEndTime(end > start ? *picture.time + (end - start) : kNoTime);
        }
        pictures_.pop_front();
        return true;
    }

    bool close() override {
        is_open_ = false;
        pictures_.clear();
        times_.clear();
        forgetFormats();
        return report(CodecError::Success);
    }

    bool isOpen() const override { return is_open_; }

private:
    struct Picture {
        Ref<MediaSample> sample;
        std::optional<int32_t> order;  ///< Nothing once it has its time, or for a picture that keeps its own.
        std::optional<double> time;
    };

    // Only the front counts: a later picture that has its time still waits for those decoded
    // before it.
    bool ready() const { return !pictures_.empty() && !pictures_.front().order; }

    bool take(MediaSample& input) {
        std::optional<H264PictureCounts::Count> count;
        bool has_slice = false;
        for (kvx::ByteSpan rest = bytes_of(&input), unit; !(unit = kvx::next_start_code_unit(rest)).empty();) {
            const NalUnitType type = kvx::h264::nal_unit_type(unit[0]);
            // Each unit is offered here before any slice is parsed, because the slice header can
            // be read only with the sets it refers to.
            counts_.take_parameter_set(unit);
            if (!has_slice && type >= NalUnitType::kSlice && type <= NalUnitType::kIdrSlice) {
                has_slice = true;
                count = counts_.take_first_slice(unit);
            }
        }
        // Past a picture that can't be counted, each keeps the time it came with.
        if (has_slice && !count) counts_all_ = false;
        // Order counts start again at an IDR picture. Those still waiting must get their times
        // before it is queued, or its low count would win a time that belongs to them.
        if (count && count->idr) present_all();

        Picture& picture = pictures_.emplace_back(Picture{create_media_sample()});
        copy_properties(input, *picture.sample);
        if (!assign_data(*picture.sample, bytes_of(&input))) return false;
        input.buffer()->clear();
        // The new picture has no order yet, so present_all() settles just the ones before it, and
        // this one leaves with the time it came with.
        if (!counts_all_ || !count || input.startTime() < 0) {
            present_all();
            return true;
        }
        picture.order = count->order;
        // With a reorder bound of 1, orders 0, 4, 2, 8 and times 0, 40, 80, 120: the second
        // picture releases order 0 at 0, the third gives order 2 the time 40, and the fourth gives
        // order 4 the time 80. They leave as 0, 80, 40.
        times_.push_back(input.startTime());
        while (waiting() > counts_.reorder_bound()) present_earliest();
        return true;
    }

    std::ptrdiff_t waiting() const {
        return std::ranges::count_if(pictures_, [](const Picture& picture) { return picture.order.has_value(); });
    }

    /// The waiting picture that is shown first takes the earliest time not yet given.
    void present_earliest() {
        Picture* earliest = nullptr;
        // The strict comparison lets the picture decoded first win where two counts are equal.
        for (Picture& picture : pictures_)
            if (picture.order && (!earliest || *picture.order < *earliest->order)) earliest = &picture;
        if (!earliest) return;
        earliest->time = times_.front();
        earliest->order.reset();
        times_.pop_front();
    }

    void present_all() {
        while (waiting() > 0) present_earliest();
        times_.clear();
    }

    bool is_open_ = false;
    H264PictureCounts counts_;
    bool counts_all_ = true;
    std::deque<Picture> pictures_;  ///< In decoding order.
    std::deque<double> times_;      ///< Those of the waiting pictures, in the order that they came.
};

}  // namespace

Ref<Codec> create_h264_presentation_order_filter() {
    return make_ref<H264PresentationOrderFilter>();
}

}  // namespace kovix::codecs
