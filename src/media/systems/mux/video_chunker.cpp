#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "media/h264/field_pair.h"
#include "media/h264/nal_unit.h"
#include "media/h264/sps.h"
#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/start_codes.h"
#include "media/mpeg4/headers/start_codes.h"
#include "media/mpeg4/headers/video_object_layer.h"
#include "media/mpeg4/headers/vop_header.h"
#include "media/systems/mux/chunker.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

using systems::StreamType;

/// Pictures by which an H.264 stream is decoded ahead of its presentation times at most, as a multiplexer reckons
/// before it has seen the stream, and where an encoder's own decoding times lead by far more than any reordering.
constexpr int kH264Delay = 3;

/// Whatever a syntax proposes as decoding times, those that are written rise, and no picture is decoded after it or
/// any later picture is presented. To see to that, pictures are held back for as long as any can be reordered.
class VideoChunker : public Chunker {
public:
    explicit VideoChunker(double frame_rate) : frame_duration_(1 / frame_rate) {}

    void put(const InputUnit& unit, MPEG2MuxerLinearBuffer& buffer) final {
        const bool clock_jumped_back = unit.presentation_time > 0 && unit.presentation_time <= last_decoding_time_;
        if (clock_jumped_back) finish(buffer);
        // A picture is held only once it is inspected, so that memory running out on the way leaves no picture that
        // the syntax has not seen.
        MPEG2MuxerChunk chunk{.presentation_time = unit.presentation_time,
                              .decoding_time = unit.decoding_time,
                              .duration = frame_duration_};
        if (const ByteSpan ahead = in_front(unit.bytes); ahead.empty() || (unit.holder && heads_unit(ahead))) {
            buffer.FillChunk(chunk, unit.bytes, unit.holder);
            chunk.set_head(ahead);
        } else {
            chunk.bytes = buffer.CopyForChunk(ahead);
            chunk.bytes.insert(chunk.bytes.end(), unit.bytes.begin(), unit.bytes.end());
        }
        inspect(chunk);
        held_.push_back(std::move(chunk));
        if (held_.size() > kLookAhead) commit_oldest(buffer);
    }

    void finish(MPEG2MuxerLinearBuffer& buffer) final {
        // A reference picture is presented when the next one is decoded, so a reader can tell the time of every one
        // but the last: that one begins a packet, whose header gives its time.
        const auto is_reference = [](const MPEG2MuxerChunk& chunk) {
            return (chunk.type & (kIntraChunk | kPredictedChunk)) && chunk.presentation_time > 0;
        };
        if (const auto last = std::ranges::find_if(held_.rbegin(), held_.rend(), is_reference); last != held_.rend())
            last->opens_packet = true;
        while (!held_.empty()) commit_oldest(buffer);
        last_decoding_time_ = 0;
        restart();
    }

protected:
    /// What is stored in front of the unit, and of H.264 in front of a second field's access unit too.
    virtual ByteSpan in_front(ByteSpan) { return {}; }
    /// Whether `ahead`, from `in_front`, stays apart from a unit that a holder keeps, in the head of its chunk, so that
    /// the unit isn't copied to join them: `inspect` and `second_field_start` then see the unit alone.
    virtual bool heads_unit(ByteSpan /*ahead*/) const { return false; }
    /// Sees each picture as it arrives.
    virtual void inspect(MPEG2MuxerChunk& chunk) = 0;
    /// Is asked, in order, for each picture that has a presentation time.
    virtual double propose_decoding_time(const MPEG2MuxerChunk& chunk) = 0;
    virtual void restart() = 0;
    /// How long before the latest time that it can be decoded at a picture may be decoded, and where one that would
    /// be decoded before that is; none where any lead stands.
    virtual std::optional<std::pair<double, double>> longest_lead() const { return std::nullopt; }
    /// Is asked, in order, for each picture as it is committed: where a second access unit, that of the frame's
    /// second field, begins in it.
    virtual std::optional<size_t> second_field_start(ByteSpan) { return std::nullopt; }

    double frame_duration() const { return frame_duration_; }
    double last_decoding_time() const { return last_decoding_time_; }
    /// The pictures held that have a presentation time, the one to be committed among them.
    size_t timed_pictures_held() const {
        return static_cast<size_t>(
            std::ranges::count_if(held_, [](const MPEG2MuxerChunk& held) { return held.presentation_time > 0; }));
    }

    /// `frames` before `time`, or proportionally less where that would be before the clock starts.
    double frames_before(double time, int frames, int frames_to_fit) const {
        const bool fits = frames_to_fit * frame_duration_ < time - kMinStep;
        return time - frames * (fits ? frame_duration_ : time / (frames_to_fit + 1));
    }
    /// `lead` before `time`, of a lead of `whole_lead` that `pictures` take, or proportionally less where the whole
    /// would begin before the clock starts.
    double ahead_of(double time, double lead, double whole_lead, int pictures) const {
        const bool fits = whole_lead < time - kMinStep;
        return time - lead * (fits ? 1 : time * pictures / ((pictures + 1) * whole_lead));
    }

private:
    /// Both fields of 16 frames
    static constexpr size_t kLookAhead = 32;
    /// Enough to survive the rounding to time stamps
    static constexpr double kMinStep = 2.0 / systems::kTimeStampRate;

    void commit_oldest(MPEG2MuxerLinearBuffer& buffer) {
        MPEG2MuxerChunk& chunk = held_.front();
        const std::optional<size_t> second_field = second_field_start(chunk.data());
        if (chunk.presentation_time > 0) {
            double time = propose_decoding_time(chunk), latest = chunk.presentation_time;
            for (size_t later = 0; later < held_.size(); ++later)
                if (const double shown = held_[later].presentation_time; shown > 0)
                    latest = std::min(latest, shown - static_cast<double>(later) * kMinStep);
            if (const auto lead = longest_lead(); lead && latest - time > lead->first) time = latest - lead->second;
            time = std::min(time, latest);
            time = std::min(std::max(time, last_decoding_time_ + kMinStep), chunk.presentation_time);
            // A reader counts a picture without time stamps a frame on from the one before it (ISO/IEC 13818-1
            // 2.7.5), so one that stands elsewhere, as at a join, tells its own times.
            if (last_decoding_time_ > 0 && std::abs(time - last_decoding_time_ - frame_duration_) > frame_duration_ / 4)
                chunk.opens_packet = true;
            last_decoding_time_ = time;
            chunk.decoding_time = time < chunk.presentation_time - kMinStep / 4 ? time : kNoTime;
            if (second_field) {
                commit_fields(buffer, time, *second_field);
                return;
            }
        }
        buffer.CommitData(std::move(chunk));
        held_.pop_front();
    }

    // Each field of a frame coded as two is an access unit of its own (ISO/IEC 14496-10 7.4.1.2.3), and goes in a
    // packet of its own with its own times, as a reader that can't count the second on from the first needs where
    // the stream states no rate: shown half a frame period after the first, or half the step to the picture shown
    // next where that is shorter, and decoded as long after the first where the pictures held behind it leave room.
    void commit_fields(MPEG2MuxerLinearBuffer& buffer, double first_decoded, size_t second_start) {
        MPEG2MuxerChunk& first = held_.front();
        double next_shown = first.presentation_time + frame_duration_, room = next_shown;
        for (size_t later = 1; later < held_.size(); ++later) {
            if (const double shown = held_[later].presentation_time; shown > 0) {
                if (shown > first.presentation_time) next_shown = std::min(next_shown, shown);
                room = std::min(room, shown - static_cast<double>(later) * kMinStep);
            }
        }
        const double half = (next_shown - first.presentation_time) / 2;
        const double decoded = std::min(first_decoded + half, room);
        MPEG2MuxerChunk second{
            .presentation_time = first.presentation_time + half, .duration = first.duration - half, .type = first.type};
        if (half < kMinStep || decoded < first_decoded + kMinStep) {
            buffer.CommitData(std::move(first));
            held_.pop_front();
            return;
        }
        second.decoding_time = decoded < second.presentation_time - kMinStep / 4 ? decoded : kNoTime;
        const ByteSpan data = first.data(), rest = data.subspan(second_start);
        if (const ByteSpan ahead = in_front(rest); first.holder && (ahead.empty() || heads_unit(ahead))) {
            second.held = rest;
            second.holder = first.holder;
            second.set_head(ahead);
        } else {
            second.bytes = buffer.CopyForChunk(ahead);
            second.bytes.insert(second.bytes.end(), rest.begin(), rest.end());
        }
        if (first.holder)
            first.held = data.first(second_start);
        else
            first.bytes.resize(second_start);
        first.duration = half;
        last_decoding_time_ = decoded;
        buffer.CommitData(std::move(first));
        held_.pop_front();
        buffer.CommitData(std::move(second));
    }

    double frame_duration_;
    std::deque<MPEG2MuxerChunk> held_;
    double last_decoding_time_ = 0;
};

/// MPEG-1, MPEG-2 and MPEG-4: a reference picture is decoded when the one before it is presented.
class MpegVideoChunker final : public VideoChunker {
public:
    MpegVideoChunker(double frame_rate, bool is_mpeg4) : VideoChunker(frame_rate), is_mpeg4_(is_mpeg4) {}

private:
    void inspect(MPEG2MuxerChunk& chunk) override {
        const uint8_t code = is_mpeg4_ ? mpeg4::start_code::kVop : mpeg2::start_code::kPicture;
        const ByteSpan header = behind_start_code(chunk.data(), code);
        if (header.empty()) return;
        chunk.access_unit_offset = chunk.data().size() - header.size() - kStartCodeSize;
        chunk.type = is_mpeg4_ ? vop_type(header) : picture_type(header);
        if (chunk.type != kIntraChunk && chunk.type != kPredictedChunk) return;
        if (chunk.decoding_time <= 0 && chunk.presentation_time > 0)
            chunk.decoding_time =
                last_reference_time_ > 0 ? last_reference_time_ : frames_before(chunk.presentation_time, 1, 1);
        last_reference_time_ = chunk.presentation_time;
    }

    double propose_decoding_time(const MPEG2MuxerChunk& chunk) override {
        return chunk.decoding_time > 0 ? chunk.decoding_time : chunk.presentation_time;
    }

    /// A reader may join a transport stream at any I-VOP, and the stream's configuration may stand in front of any
    /// (ISO/IEC 14496-2 6.2): each I-VOP gets the latest that came, unless one came since the VOP before.
    ByteSpan in_front(ByteSpan unit) override {
        if (!is_mpeg4_) return {};
        const ByteSpan headers = mpeg4::headers_in_front(unit);
        arrived_.insert(arrived_.end(), headers.begin(), headers.end());
        const size_t vop = mpeg4::find_vop(unit, headers.size());
        if (vop == unit.size()) return {};
        const bool has_own = mpeg4::brings_video_object_layer(arrived_);
        if (has_own) configuration_.swap(arrived_);
        arrived_.clear();
        const bool is_intra = mpeg4::vop_coding_type(unit[vop + kStartCodeSize]) == mpeg4::VopCodingType::kI;
        return !has_own && is_intra ? ByteSpan(configuration_) : ByteSpan();
    }

    void restart() override { last_reference_time_ = kNoTime; }

    static ChunkType picture_type(ByteSpan header) {
        constexpr ChunkType kTypes[] = {kOtherChunk, kIntraChunk, kPredictedChunk, kBidirectionalChunk, kOtherChunk};
        BitReader bits(header);
        const auto picture = mpeg2::parse_picture_header(bits);
        return picture ? kTypes[static_cast<int>(picture->picture_coding_type)] : kOtherChunk;
    }

    static ChunkType vop_type(ByteSpan header) {
        constexpr ChunkType kTypes[] = {kIntraChunk, kPredictedChunk, kBidirectionalChunk, kPredictedChunk};
        return kTypes[static_cast<int>(mpeg4::vop_coding_type(header[0]))];
    }

    bool is_mpeg4_;
    double last_reference_time_ = kNoTime;
    // Of MPEG-4:
    std::vector<uint8_t> arrived_;        ///< The headers since the last VOP
    std::vector<uint8_t> configuration_;  ///< The latest of those that brought a layer
};

/// The reordering that a sequence parameter set in front of the picture's first slice states (max_num_reorder_frames,
/// E.2.1), where one states it.
std::optional<int> stated_reordering(ByteSpan picture) {
    std::optional<int> stated;
    for (size_t at = find_start_code(picture); at + kStartCodeSize <= picture.size();) {
        const size_t unit = at + kStartCodePrefixSize;
        const auto type = h264::nal_unit_type(picture[unit]);
        if (h264::is_coded_slice(type)) break;
        at = find_start_code(picture, unit);
        if (type != h264::NalUnitType::kSps) continue;
        const std::optional<h264::Sps> sps = h264::parse_sps(picture.subspan(unit, at - unit));
        if (sps && sps->vui_parameters_present_flag && sps->vui.bitstream_restriction_flag)
            stated = static_cast<int>(std::min<uint32_t>(sps->vui.max_num_reorder_frames, 16));
    }
    return stated;
}

/// A stream that begins with a decoding time keeps its own. In any other, the decoding times are the presentation
/// times in rising order, late by as many pictures as the stream reorders: a picture is decoded when the one that many
/// before it in presentation order is shown.
class H264Chunker final : public VideoChunker {
public:
    using VideoChunker::VideoChunker;

private:
    static constexpr int kMostReordered = 16;

    // Each access unit of H.264 in a transport stream begins with an access unit delimiter (ISO/IEC 13818-1 2.14.1),
    // by which a reader tells where a picture begins; one that any slice types may follow is put in front of those
    // that lack one.
    ByteSpan in_front(ByteSpan unit) override {
        static constexpr uint8_t kDelimiter[] = {
            0, 0, 0, 1, static_cast<uint8_t>(h264::NalUnitType::kAccessUnitDelimiter), 0xF0};
        const size_t first = find_start_code(unit);
        const bool delimited =
            first + kStartCodePrefixSize < unit.size() &&
            h264::nal_unit_type(unit[first + kStartCodePrefixSize]) == h264::NalUnitType::kAccessUnitDelimiter;
        return delimited ? ByteSpan() : ByteSpan(kDelimiter);
    }

    // The delimiter is no unit that the reordering or the fields are told by.
    bool heads_unit(ByteSpan ahead) const override { return MPEG2MuxerChunk::fits_head(ahead); }

    // The reordering is what the stream states, where it does, as a decoder that holds that many pictures back before
    // it shows one takes it; and where the pictures reorder more, as some encoders have them, the most pictures that
    // precede one in decoding order and follow it in presentation order. The pictures held before the first is
    // committed tell the lead of the first ones; where later pictures reorder more, the lead grows behind the pictures
    // committed by then.
    void inspect(MPEG2MuxerChunk& chunk) override {
        if (!(chunk.presentation_time > 0)) return;
        if (!has_own_times_) has_own_times_ = chunk.decoding_time > 0;
        if (*has_own_times_) return;
        unused_times_.insert(chunk.presentation_time);
        const auto shown_later = [&](double time) { return time > chunk.presentation_time; };
        const int reordered = std::max(static_cast<int>(std::ranges::count_if(recent_times_, shown_later)),
                                       stated_reordering(chunk.data()).value_or(0));
        if (reordered > depth_) {
            if (lead_in_) growth_ += reordered - depth_;
            depth_ = reordered;
        }
        recent_times_.push_back(chunk.presentation_time);
        if (recent_times_.size() > kMostReordered) recent_times_.pop_front();
    }

    // Behind a pause in the pictures, the times before it would have the first pictures after it decoded as long
    // ahead of being shown, where no picture waits longer than its reordering (16 frames, ISO/IEC 14496-10 A.3.1) and
    // the lead take: those after the pause are led in anew, as at the start. A pause is told from the pictures' own
    // pace, so that a stream that slows down is none.
    double propose_decoding_time(const MPEG2MuxerChunk& chunk) override {
        if (*has_own_times_) return chunk.decoding_time > 0 ? chunk.decoding_time : chunk.presentation_time;
        if (!lead_in_) lead_in_ = depth_;
        const double pace = std::max(frame_duration(), std::min(last_step_, step_before_));
        const auto before_pause = [&](double time) {
            return chunk.presentation_time - time > (kMostReordered + depth_) * pace;
        };
        // Each picture held keeps its own time in the queue: only the lead's times before the pause are let go, where
        // damage may have given held pictures times before it as well.
        if (*lead_in_ == 0 && growth_ == 0 && !unused_times_.empty() && before_pause(*unused_times_.begin())) {
            while (unused_times_.size() > timed_pictures_held() && before_pause(*unused_times_.begin()))
                unused_times_.erase(unused_times_.begin());
            lead_in_ = depth_;
            last_used_.reset();
            last_step_ = step_before_ = 0;
        }
        if (unused_times_.empty()) return chunk.presentation_time;
        const double earliest = *unused_times_.begin();
        if (*lead_in_ > 0) return lead_in_time((*lead_in_)--);
        // A lead that grows takes its pictures' times from the span between the last decoding time and the next.
        if (growth_ > 0) {
            const double last = last_decoding_time();
            return last + (earliest - last) / (growth_-- + 1);
        }
        unused_times_.erase(unused_times_.begin());
        if (last_used_) std::tie(step_before_, last_step_) = std::pair(last_step_, earliest - *last_used_);
        last_used_ = earliest;
        return earliest;
    }

    // The pictures of the lead are decoded at the pace at which the first pictures are shown, as long before the
    // earliest time as the one that the lead takes to reach it: the first as long as the earliest time lies before
    // the one a lead later, each after it by as much as the times that follow the earliest lie apart.
    double lead_in_time(int remaining) const {
        const auto nth = [&](int n) {
            return *std::next(unused_times_.begin(), std::min<ptrdiff_t>(n, std::ssize(unused_times_) - 1));
        };
        const double earliest = nth(0), whole_lead = nth(depth_) - earliest;
        if (!(whole_lead > 0)) return frames_before(earliest, remaining, depth_);
        return ahead_of(earliest, nth(depth_) - nth(depth_ - remaining), whole_lead, depth_);
    }

    // An encoder's own decoding times that follow the presentation times of the pictures before a pause likewise lead
    // the first pictures after it by the pause: a reader would hold them through it, beyond any buffer that the
    // stream's level gives it. Those are decoded the delay ahead.
    std::optional<std::pair<double, double>> longest_lead() const override {
        if (!has_own_times_ || !*has_own_times_) return std::nullopt;
        return std::pair{(kMostReordered + kH264Delay) * frame_duration(), kH264Delay * frame_duration()};
    }

    std::optional<size_t> second_field_start(ByteSpan picture) override {
        return h264::second_field_start(picture, parameter_sets_);
    }

    void restart() override {
        unused_times_ = {};
        recent_times_.clear();
        lead_in_.reset();
        growth_ = 0;
        last_used_.reset();
        last_step_ = step_before_ = 0;
    }

    std::optional<bool> has_own_times_;
    h264::ParameterSetTable parameter_sets_;  ///< Of the pictures committed
    std::multiset<double> unused_times_;
    /// The presentation times of the latest pictures, in decoding order.
    std::deque<double> recent_times_;
    int depth_ = 0;  ///< Of the reordering, in pictures
    /// Of the pictures still to be decoded before the earliest time that waits; unknown until the first is committed.
    std::optional<int> lead_in_;
    int growth_ = 0;  ///< Pictures by which the lead is yet to grow
    /// The last time taken from those that wait, and the last two steps between them: the pictures' pace.
    std::optional<double> last_used_;
    double last_step_ = 0, step_before_ = 0;
};

}  // namespace

std::unique_ptr<Chunker> make_video_chunker(const StreamPlan& stream) {
    if (stream.stream_type == StreamType::kH264) return std::make_unique<H264Chunker>(stream.frame_rate);
    return std::make_unique<MpegVideoChunker>(stream.frame_rate, stream.stream_type == StreamType::kMpeg4Video);
}

double video_decoding_lead(bool is_h264, double frame_rate, ByteSpan first_unit) {
    const int pictures = is_h264 ? stated_reordering(first_unit).value_or(kH264Delay) : 1;
    return frame_rate > 0 ? pictures / frame_rate : 0;
}

}  // namespace kvx
