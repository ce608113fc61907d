// What the demultiplexer keeps for each elementary stream: its frame constructor and the frames that wait.
#pragma once

#include <deque>
#include <memory>

#include "media/audio/opus/multistream_packet.h"
#include "media/systems/demux/stream_parser.h"

namespace kvx {

/// What decides on the kind of frame constructor, besides the track itself.
struct FrameRules {
    bool passes_pes_packets = false;
    bool is_audio_file = false;
    double audio_span = 0.05;
    double rate = 1;
};

class Track {
public:
    struct QueuedFrame : Frame {
        uint64_t serial = 0;    ///< The order in which the demultiplexer found its units
        TimeStamps read_times;  ///< As the packets give them, before the jumps of the clock are taken out
    };

    explicit Track(std::shared_ptr<Mpeg2TrackInfo> info) : info_(std::move(info)) {}

    Mpeg2TrackInfo& info() const { return *info_; }
    /// Null until the first payload, and for a kind of track that can't be delivered.
    FrameConstructor* constructor() const { return constructor_.get(); }
    /// Creates the constructor if there is none yet; false when that is not possible.
    bool CreateFrameConstructor(const FrameRules& rules);

    const std::deque<QueuedFrame>& queue() const { return queue_; }
    std::deque<QueuedFrame>& queue() { return queue_; }
    /// The memory that the waiting frames take.
    size_t queued_bytes() const { return queued_bytes_; }
    void enqueue(Frame frame, uint64_t serial, TimeStamps read_times);
    /// Takes the oldest frame off the queue and keeps it until the next call.
    Frame& take();

    /// Of all frames that were ever queued.
    uint64_t frame_count() const { return frame_count_; }
    /// Of the frames taken since the last `reset`.
    uint64_t taken_count() const { return taken_count_; }
    double mean_frame_size() const { return static_cast<double>(frame_bytes_) / static_cast<double>(frame_count_); }

    /// Forgets the waiting frames and the open one, because reading starts anew at `position` in the input.
    void reset(uint64_t position);

    /// Set while this track is read apart from the others, ahead of them.
    std::unique_ptr<StreamParser> own_parser;
    /// Set once the stream has gone on in another track, in a new coding, so far that no more of it can come here:
    /// the track has given up the frame that it held open, and ends. Until the next `reset`.
    bool taken_over = false;

private:
    std::shared_ptr<Mpeg2TrackInfo> info_;
    std::unique_ptr<FrameConstructor> constructor_;
    std::deque<QueuedFrame> queue_;
    size_t queued_bytes_ = 0;
    Frame taken_;
    uint64_t frame_count_ = 0, frame_bytes_ = 0, taken_count_ = 0;
    /// Where the last `reset` started reading, for a constructor made after it
    uint64_t entered_at_ = 0;
    opus::StreamCount opus_streams_;
};

}  // namespace kvx
