// Each input of the multiplexer has a chunk writer, which stores its units and writes them out a packet at a time.
#pragma once

#include <memory>
#include <vector>

#include "media/core/media_buffer.h"
#include "media/systems/mux/chunker.h"

namespace kvx {

/// This base writes its chunks as they are, which makes an elementary stream.
class MPEG2ChunkWriter : public MediaReceiver {
public:
    KVX_CLASS_IDENTITY(MPEG2ChunkWriter, MediaReceiver);

    /// The plan must outlive the writer.
    MPEG2ChunkWriter(const MultiplexPlan& plan, const StreamPlan& stream);

    Status Init(MediaReceiverParams*) override { return Status::kOk; }
    /// Lends room for a unit of the input's unit size.
    Status LockInput(MediaData* in) override;
    Status UnlockInput(MediaData* in, Status status) override;
    /// Stores a unit of any size. An end time before its start time is its decoding time. In a multiplex the first
    /// unit needs a start time.
    Status PutData(const MediaData& in);

    /// `kNeedMoreInput` while nothing is stored, `kEndOfStream` when nothing will be.
    Status NextTime(double& time) const {
        if (buffer_.empty()) return ended_ ? Status::kEndOfStream : Status::kNeedMoreInput;
        time = buffer_.NextTime();
        return Status::kOk;
    }
    size_t stored_bytes() const { return buffer_.stored_bytes(); }
    /// Seconds from the first stored chunk to the last.
    double stored_span() const { return buffer_.empty() ? 0 : buffer_.last_chunk_time() - buffer_.first_chunk_time(); }
    /// The latest start of a unit put in so far; none before the first.
    double latest_start() const { return latest_start_; }
    bool has_ended() const { return ended_; }
    /// Makes all that was put in available for writing.
    void release_held_data() { chunker_->finish(buffer_); }

    /// Writes one packet; `NextTime` must have given `kOk`. `clock` is the system time in ticks of 27 MHz. Unless
    /// `flush` is set, a writer may wait for enough data to fill its packet: `kNeedMoreInput`.
    virtual Status WriteChunk(int64_t clock, bool flush);

protected:
    const MultiplexPlan& plan_;
    const StreamPlan& stream_;
    MPEG2MuxerLinearBuffer buffer_;
    bool ended_ = false;

private:
    std::unique_ptr<Chunker> chunker_;
    std::vector<uint8_t> lent_;
    bool has_started_ = false;
    double latest_start_ = kNoTime;
};

}  // namespace kvx
