#include "adapters/presentation_order/presentation_order_filter.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "api/media_sample.h"
#include "api/stream_info.h"
#include "media/h264/nal_unit.h"
#include "media/h264/picture_counts.h"
#include "media/mpeg4/headers/presentation_rank.h"
#include "media/mpeg4/headers/start_codes.h"
#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/start_code.h"

namespace kovix::codecs {
namespace {

/// Where a picture stands in the order of output.
struct Order {
    bool restarts;  ///< No picture before this one is output after it.
    int64_t rank;   ///< Among the pictures since the last restart; equal ranks leave in the order that they came.
};

/// One picture of a sample, which may hold several.
struct Piece {
    kvx::ByteSpan bytes;
    std::optional<Order> order;  ///< Nothing for a picture that can't be ranked.
    /// A picture that predicts from one before the first: it takes its place in the order, but is not passed on.
    bool is_shown = true;
    /// A picture from which none predicts.
    bool is_disposable = false;
};

/// Ranks the pictures of one format.
class PictureRanks {
public:
    virtual ~PictureRanks() = default;
    /// The pictures of a sample in decoding order; none for a sample that only marks a time.
    virtual std::vector<Piece> pictures(kvx::ByteSpan sample) = 0;
    /// How many pictures may wait for their output at most.
    virtual int reorder_bound() const = 0;
    /// Whether each sample's time is that at which the sample's arrival lets the picture shown next go, a frame
    /// period late: the time of a picture shown after a gap in the samples is then that of the sample after the gap,
    /// less a period, where handing the times out in turn would give it the time of the sample after the next.
    virtual bool times_by_release() const { return false; }
};

class H264Ranks final : public PictureRanks {
public:
    std::vector<Piece> pictures(kvx::ByteSpan sample) override { return {{sample, rank(sample)}}; }
    int reorder_bound() const override { return counts_.reorder_bound(); }

private:
    std::optional<Order> rank(kvx::ByteSpan picture) {
        using kvx::h264::NalUnitType;
        std::optional<kvx::h264::PictureCounts::Count> count;
        bool has_slice = false;
        for (kvx::ByteSpan unit; !(unit = kvx::next_start_code_unit(picture)).empty();) {
            const NalUnitType type = kvx::h264::nal_unit_type(unit[0]);
            counts_.take_parameter_set(unit);
            if (!has_slice && kvx::h264::is_coded_slice(type)) {
                has_slice = true;
                count = counts_.take_first_slice(unit);
            }
        }
        if (!count) return std::nullopt;
        return Order{count->idr, count->order};
    }

    kvx::h264::PictureCounts counts_;
};

/// B-VOPs lie between the two references around them. Some AVI files pack a B-VOP into the sample of the reference
/// before it and mark the reference's own time with a VOP that is not coded: each sample is shown as it comes, so its
/// time is that of the next picture in presentation order. The VOPs are unpacked, one to a sample, and the
/// uncoded ones, which only mark a time, go. So do the B-VOPs behind the first reference, as where a copy starts at
/// the I-VOP of an open group: they predict from the reference before it, unless the group is closed (ISO/IEC
/// 14496-2 6.3.2).
class Mpeg4Ranks final : public PictureRanks {
public:
    std::vector<Piece> pictures(kvx::ByteSpan sample) override {
        using kvx::mpeg4::VopCodingType;
        if (kvx::mpeg4::VideoObjectLayer layer; kvx::mpeg4::find_video_object_layer(sample, layer)) layer_ = layer;
        std::vector<size_t> starts;
        for (size_t at = kvx::mpeg4::find_vop(sample); at < sample.size(); at = kvx::mpeg4::find_vop(sample, at + 1)) {
            // A start code that another follows at once begins no VOP: it has no header, not even the coding type,
            // and its bytes stay with the piece before.
            if (!starts.empty() && starts.back() + kvx::kStartCodeSize == at)
                starts.back() = at;
            else
                starts.push_back(at);
        }
        if (starts.empty()) {
            // Damage that took a VOP's start code leaves its sample with none amid ranked ones. It keeps its place so
            // that the pictures around it keep their order: as a B-VOP would, shown at once and a reference to none,
            // where the stream has B-VOPs; else as every picture of the stream is, in the order of decoding.
            if (rank_.references() == 0) return {{sample, std::nullopt}};
            const bool is_b = may_hold_b_vop();
            return {{sample, Order{false, rank_.next(is_b ? VopCodingType::kB : VopCodingType::kP)}, true, is_b}};
        }
        packed_ = packed_ || starts.size() > 1;
        if (rank_.references() == 0) starts_closed_group_ = begins_closed_group(sample.first(starts.front()));

        std::vector<Piece> pieces;
        for (size_t index = 0; index < starts.size(); ++index) {
            const size_t begin = index == 0 ? 0 : starts[index];
            const size_t end = index + 1 < starts.size() ? starts[index + 1] : sample.size();
            const kvx::ByteSpan vop = sample.subspan(starts[index], end - starts[index]);
            if (packed_ && !is_coded(vop)) continue;
            const VopCodingType type = kvx::mpeg4::vop_coding_type(vop[kvx::kStartCodeSize]);
            const int64_t rank = rank_.next(type);
            const bool is_b = type == VopCodingType::kB;
            has_b_vops_ = has_b_vops_ || is_b;
            pieces.push_back({sample.subspan(begin, end - begin), Order{false, rank},
                              !is_b || rank_.references() > 1 || starts_closed_group_, is_b});
        }
        return pieces;
    }
    int reorder_bound() const override { return 1; }
    /// An encoder that writes B-VOPs one to a sample decodes each a period before it shows it, and without them shows
    /// each as it decodes it.
    bool times_by_release() const override { return !packed_ && has_b_vops_; }

private:
    /// Whether a sample that holds no VOP that can be told is taken for a B-VOP: where the stream has them, as its
    /// layer may say before the first one comes (low_delay, ISO/IEC 14496-2 6.3.3), which needs two references.
    bool may_hold_b_vop() const {
        if (layer_ && layer_->low_delay) return !*layer_->low_delay && (has_b_vops_ || rank_.references() >= 2);
        return has_b_vops_;
    }

    /// Taken as coded without the layer that tells how to read the header.
    bool is_coded(kvx::ByteSpan vop) const {
        if (!layer_) return true;
        kvx::BitReader bits(vop.subspan(kvx::kStartCodeSize));
        const auto header = kvx::mpeg4::parse_vop_header_start(bits, *layer_);
        return !header || header->vop_coded;
    }

    /// Whether the headers in front of the first VOP end with a group_of_vop header whose closed_gov is set.
    static bool begins_closed_group(kvx::ByteSpan headers) {
        std::optional<bool> closed;
        for (size_t at = 0; (at = kvx::find_start_code(headers, at)) + kvx::kStartCodeSize < headers.size(); ++at) {
            if (headers[at + kvx::kStartCodePrefixSize] != kvx::mpeg4::start_code::kGroupOfVop) continue;
            kvx::BitReader bits(headers.subspan(at + kvx::kStartCodeSize));
            bits.skip(18);  // time_code
            closed = bits.read_flag();
        }
        return closed.value_or(false);
    }

    std::optional<kvx::mpeg4::VideoObjectLayer> layer_;
    bool packed_ = false;
    bool has_b_vops_ = false;
    kvx::mpeg4::PresentationRank rank_;
    bool starts_closed_group_ = false;
};

/// Samples come a frame period apart; one that comes this many periods after the one before follows a gap.
constexpr double kGapInPeriods = 1.5;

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
        input_info_ = clone_of(input);
        output_info_ = clone_of(as_video(output) ? output : input);
        input_buffer_size_ = 1;
        return true;
    }

    /// One picture leaves at each call, and the input is taken only when none is ready.
    bool process(MediaSample* input, MediaSample* output) override {
        if (!requireOpen()) return false;
        if (!output) return fail(CodecError::NullPointer);
        output->clear();
        drop_unshown();
        if (!input) {
            if (pictures_.empty()) return fail(CodecError::EndOfStream);
            present_at_end();
        } else if (!ready() && has_data(input) && !take(*input)) {
            return fail(CodecError::OutOfMemory);
        }
        drop_unshown();
        if (!input && pictures_.empty()) return fail(CodecError::EndOfStream);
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
        last_time_.reset();
        last_arrival_.reset();
        forgetFormats();
        return report(CodecError::Success);
    }

    bool isOpen() const override { return ranks_ != nullptr; }

private:
    struct Picture {
        Ref<MediaSample> sample;
        std::optional<int64_t> rank;  ///< Nothing once it has its time, or for a picture that keeps its own.
        std::optional<double> time;
        bool is_shown = true;
        bool is_disposable = false;
    };

    bool ready() const { return !pictures_.empty() && !pictures_.front().rank; }
    void drop_unshown() {
        while (ready() && !pictures_.front().is_shown) pictures_.pop_front();
    }

    bool take(MediaSample& input) {
        std::vector<Piece> pieces = {{bytes_of(&input), std::nullopt}};
        if (ranks_all_ && input.startTime() >= 0) pieces = ranks_->pictures(bytes_of(&input));
        ranks_all_ =
            ranks_all_ && std::ranges::all_of(pieces, [](const Piece& piece) { return piece.order.has_value(); });
        if (!ranks_all_) {
            present_all();
            pieces = {{bytes_of(&input), std::nullopt}};
        }
        for (const Piece& piece : pieces) {
            if (piece.order && piece.order->restarts) present_all();
            Picture& picture = pictures_.emplace_back(Picture{create_media_sample()});
            copy_properties(input, *picture.sample);
            // A sync point is where the sample begins.
            if (&piece != &pieces.front()) picture.sample->setFlags(input.flags() & ~SampleFlags::KeyFrame);
            if (!assign_data(*picture.sample, piece.bytes)) return false;
            if (piece.order) picture.rank = piece.order->rank;
            picture.is_shown = piece.is_shown;
            picture.is_disposable = piece.is_disposable;
        }
        if (ranks_all_) take_time(input.startTime());
        input.buffer()->clear();
        while (waiting() > ranks_->reorder_bound()) present_earliest();
        return true;
    }

    /// Where samples were left out, as a writer leaves the chunks of dropped pictures empty, the picture that this
    /// one releases is shown a period before it, not at the time of the sample before it, which it would take.
    void take_time(double time) {
        const double frame_rate = as_video(input_info_.get())->frameRate();
        const bool after_gap = last_arrival_ && frame_rate > 0 && time - *last_arrival_ > kGapInPeriods / frame_rate;
        if (after_gap && ranks_->times_by_release() && !times_.empty()) times_.back() = time - 1 / frame_rate;
        last_arrival_ = time;
        times_.push_back(time);
    }

    std::ptrdiff_t waiting() const {
        return std::ranges::count_if(pictures_, [](const Picture& picture) { return picture.rank.has_value(); });
    }

    /// The waiting picture that is shown first takes the earliest time not yet given. A picture that no sample's time
    /// is left for follows the one before by a frame period.
    void present_earliest() {
        Picture* earliest = nullptr;
        for (Picture& picture : pictures_)
            if (picture.rank && (!earliest || *picture.rank < *earliest->rank)) earliest = &picture;
        if (!earliest) return;
        const double frame_rate = as_video(input_info_.get())->frameRate();
        if (!times_.empty()) {
            last_time_ = times_.front();
            times_.pop_front();
        } else if (last_time_ && frame_rate > 0) {
            last_time_ = *last_time_ + 1 / frame_rate;
        }
        earliest->time = last_time_;
        earliest->rank.reset();
    }

    void present_all() {
        while (waiting() > 0) present_earliest();
        times_.clear();
    }

    /// The samples' times are the times at which pictures are shown. Where packed VOPs end with no sample to mark the
    /// time of their last reference, one picture has none: the last B-VOP, which came last and nothing predicts from,
    /// goes, and the reference is shown at its time, the latest.
    void present_at_end() {
        while (waiting() > 0 && times_.empty() && pictures_.back().is_disposable && pictures_.back().time) {
            times_.push_back(*pictures_.back().time);
            pictures_.pop_back();
            present_earliest();
        }
        present_all();
    }

    std::unique_ptr<PictureRanks> ranks_;
    bool ranks_all_ = true;
    std::deque<Picture> pictures_;  ///< In decoding order.
    std::deque<double> times_;      ///< Those of the samples not yet given, in the order that they came.
    std::optional<double> last_time_;
    std::optional<double> last_arrival_;  ///< The time of the last sample taken
};

}  // namespace

Ref<Codec> create_presentation_order_filter() {
    return make_ref<PresentationOrderFilter>();
}

}  // namespace kovix::codecs
