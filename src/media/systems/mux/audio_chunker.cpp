#include <algorithm>
#include <limits>
#include <optional>

#include "media/audio/aac/headers/adts_header.h"
#include "media/audio/ac3/headers/sync_frame_header.h"
#include "media/audio/mpeg/headers/frame_header.h"
#include "media/systems/mux/chunker.h"
#include "media/systems/syntax/pc_buffer.h"

namespace kvx {
namespace {

using namespace systems;

/// The frame that `bytes` begin with, as its header tells, for the kinds of sound whose frames do.
std::optional<SoundFrame> sound_frame_at(StreamType type, ByteSpan bytes) {
    switch (type) {
        case StreamType::kAdtsAac: return aac::adts_frame_at(bytes);
        case StreamType::kAc3: return ac3::frame_at(bytes);
        case StreamType::kMpeg1Audio:
        case StreamType::kMpeg2Audio: return mpa::frame_at(bytes);
        default: return std::nullopt;
    }
}

/// A chunk for each unit, which lasts until the next unit's time. The stream's rate is an average, which a unit of a
/// tone after silence exceeds many times: its bytes would take their place on the time line long after the next
/// unit's time. So each unit waits for the next, and only the last, or one without times, lasts as the rate says.
/// A unit lasts no longer than its frames play, where their headers tell it: in front of a pause in the sound, its
/// bytes would otherwise be spread over the pause, and arrive long after their decoding.
class PlainChunker final : public Chunker {
public:
    PlainChunker(StreamType type, int bit_rate) : type_(type), bytes_per_second_(bit_rate / 8.0) {}

    void put(const InputUnit& unit, MPEG2MuxerLinearBuffer& buffer) override {
        if (held_) {
            if (held_->presentation_time > 0 && unit.presentation_time > held_->presentation_time)
                held_->duration = std::min(unit.presentation_time - held_->presentation_time, held_playing_time_);
            buffer.CommitData(std::move(*held_));
        }
        held_ = MPEG2MuxerChunk{.bytes = buffer.CopyForChunk(unit.bytes),
                                .presentation_time = unit.presentation_time,
                                .duration = static_cast<double>(unit.bytes.size()) / bytes_per_second_};
        held_playing_time_ = playing_time(unit.bytes);
    }

    void finish(MPEG2MuxerLinearBuffer& buffer) override {
        if (held_) buffer.CommitData(std::move(*held_));
        held_.reset();
    }

private:
    /// Seconds, of the whole frames that `bytes` are; infinite where they are none, or more than frames.
    double playing_time(ByteSpan bytes) const {
        double seconds = 0;
        for (size_t at = 0; at < bytes.size();) {
            const ByteSpan rest = bytes.subspan(at);
            const std::optional<SoundFrame> frame = sound_frame_at(type_, rest);
            if (!frame || frame->size == 0 || frame->size > rest.size() || frame->sample_rate <= 0)
                return std::numeric_limits<double>::infinity();
            seconds += static_cast<double>(frame->samples) / frame->sample_rate;
            at += frame->size;
        }
        return bytes.empty() ? std::numeric_limits<double>::infinity() : seconds;
    }

    StreamType type_;
    double bytes_per_second_;
    std::optional<MPEG2MuxerChunk> held_;
    double held_playing_time_ = std::numeric_limits<double>::infinity();
};

/// A chunk for each frame, with a time of its own: a unit may hold several frames and end inside one, and any of them
/// may turn out to be the first of a packet. Bytes between frames are passed on as they are.
class FrameChunker final : public Chunker {
public:
    FrameChunker(StreamType type, int bit_rate) : type_(type), bytes_per_second_(bit_rate / 8.0) {}

    void put(const InputUnit& unit, MPEG2MuxerLinearBuffer& buffer) override {
        // The unit's time is that of the first frame that begins in it.
        if (unit.presentation_time > 0)
            stamps_.push_back({committed_ + pending_.GetDataSize(), unit.presentation_time});
        pending_.Append(unit.bytes);
        while (pending_.GetDataSize() >= ac3::kSyncInfoSize) {
            const auto frame = frame_at(0);
            // A whole frame waits for what follows it, so that the last one is known when the stream ends.
            if (frame && frame->size >= pending_.GetDataSize()) return;
            commit(frame, frame ? frame->size : distance_to_frame(), buffer);
        }
    }

    void finish(MPEG2MuxerLinearBuffer& buffer) override {
        if (const auto frame = frame_at(0); frame && frame->size < pending_.GetDataSize())
            commit(frame, frame->size, buffer);
        commit(frame_at(0), pending_.GetDataSize(), buffer);
        // A packet stamps only the first frame that begins in it, so a reader that takes a stream's end from its last
        // time stamp, as one must in a program stream, would miss the frames packed behind it: the last frame begins
        // a packet of its own.
        buffer.open_packet_at_last_unit();
    }

private:
    struct Stamp {
        uint64_t offset = 0;
        double time = 0;
    };

    /// None for a frame of MPEG audio's free format, which doesn't tell its size.
    std::optional<SoundFrame> frame_at(size_t offset) const {
        const ByteSpan bytes = pending_.GetData().subspan(offset);
        const std::optional<SoundFrame> frame = sound_frame_at(type_, bytes);
        return frame && frame->size > 0 ? frame : std::nullopt;
    }

    static double duration_of(const SoundFrame& frame) {
        return static_cast<double>(frame.samples) / frame.sample_rate;
    }

    size_t distance_to_frame() const {
        size_t distance = 1;
        while (distance + ac3::kSyncInfoSize <= pending_.GetDataSize() && !frame_at(distance)) ++distance;
        return distance;
    }

    void commit(const std::optional<SoundFrame>& frame, size_t size, MPEG2MuxerLinearBuffer& buffer) {
        // Where no frames can be told, the units' own times must do.
        const uint64_t stamped_up_to = frame ? committed_ + 1 : committed_ + size;
        std::optional<size_t> stamp_offset;
        for (; !stamps_.empty() && stamps_.front().offset < stamped_up_to; stamps_.pop_front()) {
            next_time_ = stamps_.front().time;
            stamp_offset = std::max(stamps_.front().offset, committed_) - committed_;
        }
        buffer.CommitData({.bytes = buffer.CopyForChunk(pending_.GetData().first(size)),
                           .presentation_time = frame || stamp_offset ? next_time_ : kNoTime,
                           .duration = frame ? duration_of(*frame) : static_cast<double>(size) / bytes_per_second_,
                           .access_unit_offset = frame ? 0 : stamp_offset});
        if (frame && next_time_ > 0) next_time_ += duration_of(*frame);
        pending_.Consume(size);
        committed_ += size;
    }

    StreamType type_;
    double bytes_per_second_;
    PCBuffer pending_;
    uint64_t committed_ = 0;
    std::deque<Stamp> stamps_;
    double next_time_ = kNoTime;
};

/// A chunk for each frame, with a time of its own: a packet's time stamp belongs to the first frame that begins in it,
/// the one that its header points at. DVD samples of 16 and 24 bits take as many bytes plain as coded. The last chunk
/// is filled up to a whole block with silence.
class DvdLpcmChunker final : public Chunker {
public:
    explicit DvdLpcmChunker(const LpcmFormat& format)
        : format_(format),
          block_size_(dvd_lpcm_block_size(format)),
          frame_size_(static_cast<size_t>(format.bit_rate() / 8 / kLpcmFramesPerSecond)) {}

    void put(const InputUnit& unit, MPEG2MuxerLinearBuffer& buffer) override {
        if (unit.presentation_time > 0) next_time_ = unit.presentation_time - seconds_of(plain_.size());
        plain_.insert(plain_.end(), unit.bytes.begin(), unit.bytes.end());
        size_t committed = 0;
        for (; plain_.size() - committed >= frame_size_; committed += frame_size_)
            commit(ByteSpan(plain_).subspan(committed, frame_size_), buffer);
        plain_.erase(plain_.begin(), plain_.begin() + static_cast<std::ptrdiff_t>(committed));
    }

    void finish(MPEG2MuxerLinearBuffer& buffer) override {
        if (plain_.empty()) return;
        plain_.resize((plain_.size() + block_size_ - 1) / block_size_ * block_size_);
        commit(plain_, buffer);
        plain_.clear();
    }

private:
    void commit(ByteSpan plain, MPEG2MuxerLinearBuffer& buffer) {
        buffer.CommitData({.bytes = pack_dvd_lpcm(plain, format_),
                           .presentation_time = next_time_,
                           .duration = seconds_of(plain.size())});
        if (next_time_ > 0) next_time_ += seconds_of(plain.size());
    }

    double seconds_of(size_t bytes) const { return 8.0 * static_cast<double>(bytes) / format_.bit_rate(); }

    LpcmFormat format_;
    size_t block_size_;
    size_t frame_size_;
    std::vector<uint8_t> plain_;
    double next_time_ = kNoTime;
};

/// A chunk for every 5 ms, timed by counting from the first. The last is filled up with silence.
class BdavLpcmChunker final : public Chunker {
public:
    explicit BdavLpcmChunker(const LpcmFormat& format)
        : format_(format),
          plain_frame_size_(format.plain_sample_size() * format.channels * format.sample_rate / kFramesPerSecond) {}

    void put(const InputUnit& unit, MPEG2MuxerLinearBuffer& buffer) override {
        if (!first_time_) first_time_ = unit.presentation_time;
        plain_.Append(unit.bytes);
        for (; plain_.GetDataSize() >= plain_frame_size_; plain_.Consume(plain_frame_size_))
            buffer.CommitData({.bytes = pack_bdav_lpcm(plain_.GetData().first(plain_frame_size_), format_),
                               .presentation_time = *first_time_ + static_cast<double>(frames_++) / kFramesPerSecond,
                               .duration = 1.0 / kFramesPerSecond});
    }

    void finish(MPEG2MuxerLinearBuffer& buffer) override {
        if (plain_.GetDataSize() == 0) return;
        const std::vector<uint8_t> silence(plain_frame_size_ - plain_.GetDataSize());
        put({silence}, buffer);
    }

private:
    static constexpr int kFramesPerSecond = 200;

    LpcmFormat format_;
    size_t plain_frame_size_;
    PCBuffer plain_;
    std::optional<double> first_time_;
    int64_t frames_ = 0;
};

}  // namespace

std::unique_ptr<Chunker> make_audio_chunker(const StreamPlan& stream, bool cuts_frames) {
    if (stream.stream_type == StreamType::kLpcm) return std::make_unique<DvdLpcmChunker>(stream.lpcm_format());
    if (stream.stream_type == StreamType::kBdavLpcm) return std::make_unique<BdavLpcmChunker>(stream.lpcm_format());
    if (cuts_frames) return std::make_unique<FrameChunker>(stream.stream_type, stream.bit_rate);
    return std::make_unique<PlainChunker>(stream.stream_type, stream.bit_rate);
}

}  // namespace kvx
