#include "adapters/presentation_order/presentation_order_filter.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

#include "adapters/h264_annex_b/picture_counts.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "media/h264/nal_unit.h"
#include "media/mpeg4/headers/start_codes.h"
#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/start_code.h"

namespace kovix::codecs {
namespace {

/// Where a picture stands in the order of output.
struct Order {
    bool restarts;  ///< No picture before this one is output after it.
    int64_t rank;   ///< Among the pictures since the last restart; equal ranks leave in the order that they came.
};

/// Ranks the pictures of one format.
class PictureRanks {
public:
    virtual ~PictureRanks() = default;
    /// Nothing for a picture that can't be ranked.
    virtual std::optional<Order> rank(kvx::ByteSpan picture) = 0;
    /// How many pictures may wait for their output at most.
    virtual int reorder_bound() const = 0;
};

class H264Ranks final : public PictureRanks {
public:
    std::optional<Order> rank(kvx::ByteSpan picture) override {
        using kvx::h264::NalUnitType;
        std::optional<H264PictureCounts::Count> count;
        bool has_slice = false;
        for (kvx::ByteSpan unit; !(unit = kvx::next_start_code_unit(picture)).empty();) {
            const NalUnitType type = kvx::h264::nal_unit_type(unit[0]);
            counts_.take_parameter_set(unit);
            if (!has_slice && type >= NalUnitType::kSlice && type <= NalUnitType::kIdrSlice) {
                has_slice = true;
                count = counts_.take_first_slice(unit);
            }
        }
        if (!count) return std::nullopt;
        return Order{count->idr, count->order};
    }
    int reorder_bound() const override { return counts_.reorder_bound(); }

private:
    H264PictureCounts counts_;
};

/// B-VOPs lie between the two references around them; no two VOPs share a sample unless the B-VOPs are packed.
class Mpeg4Ranks final : public PictureRanks {
public:
    std::optional<Order> rank(kvx::ByteSpan picture) override {
        using kvx::mpeg4::VopCodingType;
        std::optional<VopCodingType> type;
        for (size_t at = 0; (at = kvx::find_start_code(picture, at)) + kvx::kStartCodeSize < picture.size(); ++at) {
            if (picture[at + kvx::kStartCodePrefixSize] != kvx::mpeg4::start_code::kVop) continue;
            if (type) return std::nullopt;
            type = kvx::mpeg4::vop_coding_type(picture[at + kvx::kStartCodeSize]);
        }
        if (!type) return std::nullopt;
        if (*type != VopCodingType::kB) ++references_;
        return Order{false, 2 * references_ - (*type == VopCodingType::kB ? 1 : 0)};
    }
    int reorder_bound() const override { return 1; }

private:
    int64_t references_ = 0;
};

class PresentationOrderFilter final : public CodecBase {
public:
    PresentationOrderFilter() : CodecBase("presentation-order-filter", nullptr, CodecFlags::ProvidesOutputBuffer) {}

    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams*) override {
        close();
        if (!as_video(input)) return fail(CodecError::InvalidParams);
        if (input->streamType() == StreamType::H264) {
            ranks_ = std::make_unique<H264Ranks>();
        } else if (input->streamType() == StreamType::Mpeg4Video) {
            ranks_ = std::make_unique<Mpeg4Ranks>();
        } else {
            return fail(CodecError::InvalidParams);
        }
        input_info_ = adopt(input->clone());
        output_info_ = adopt((as_video(output) ? output : input)->clone());
        if (!input_info_ || !output_info_) return fail(CodecError::OutOfMemory);
        input_buffer_size_ = 1;
        return true;
    }

    /// One picture leaves at each call, and the input is taken only when none is ready.
    bool process(MediaSample* input, MediaSample* output) override {
        if (!requireOpen()) return false;
        if (!output) return fail(CodecError::InvalidParams);
        output->clear();
        if (!input) {
            if (pictures_.empty()) return fail(CodecError::EndOfStream);
            present_all();
        } else if (!ready() && has_data(input) && !take(*input)) {
            return fail(CodecError::OutOfMemory);
        }
        if (!ready()) return fail(CodecError::NoOutput);
        const Picture& picture = pictures_.front();
        if (!assign_data(*output, bytes_of(picture.sample.get()))) return fail(CodecError::OutOfMemory);
        copy_properties(*picture.sample, *output);
        if (picture.time) {
            const double start = picture.sample->startTime(), end = picture.sample->endTime();
            output->setStartTime(*picture.time);
            output->setEndTime(end > start ? *picture.time + (end - start) : kNoTime);
        }
        pictures_.pop_front();
        return true;
    }

    bool close() override {
        ranks_.reset();
        ranks_all_ = true;
        pictures_.clear();
        times_.clear();
        forgetFormats();
        return report(CodecError::Success);
    }

    bool isOpen() const override { return ranks_ != nullptr; }

private:
    struct Picture {
        Ref<MediaSample> sample;
        std::optional<int64_t> rank;  ///< Nothing once it has its time, or for a picture that keeps its own.
        std::optional<double> time;
    };

    bool ready() const { return !pictures_.empty() && !pictures_.front().rank; }

    bool take(MediaSample& input) {
        const std::optional<Order> order = ranks_all_ ? ranks_->rank(bytes_of(&input)) : std::nullopt;
        ranks_all_ = ranks_all_ && order;
        if (order && order->restarts) present_all();

        Picture& picture = pictures_.emplace_back(Picture{create_media_sample()});
        copy_properties(input, *picture.sample);
        if (!assign_data(*picture.sample, bytes_of(&input))) return false;
        input.buffer()->clear();
        if (!order || input.startTime() < 0) {
            present_all();
            return true;
        }
        picture.rank = order->rank;
        times_.push_back(input.startTime());
        while (waiting() > ranks_->reorder_bound()) present_earliest();
        return true;
    }

    std::ptrdiff_t waiting() const {
        return std::ranges::count_if(pictures_, [](const Picture& picture) { return picture.rank.has_value(); });
    }

    /// The waiting picture that is shown first takes the earliest time not yet given.
    void present_earliest() {
        Picture* earliest = nullptr;
        for (Picture& picture : pictures_)
            if (picture.rank && (!earliest || *picture.rank < *earliest->rank)) earliest = &picture;
        if (!earliest) return;
        earliest->time = times_.front();
        earliest->rank.reset();
        times_.pop_front();
    }

    void present_all() {
        while (waiting() > 0) present_earliest();
        times_.clear();
    }

    std::unique_ptr<PictureRanks> ranks_;
    bool ranks_all_ = true;
    std::deque<Picture> pictures_;  ///< In decoding order.
    std::deque<double> times_;      ///< Those of the waiting pictures, in the order that they came.
};

}  // namespace

Ref<Codec> create_presentation_order_filter() {
    return make_ref<PresentationOrderFilter>();
}

}  // namespace kovix::codecs
