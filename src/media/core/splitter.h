// The interface of all container readers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/core/data_io.h"
#include "media/core/media_data.h"
#include "media/core/memory_allocator.h"
#include "media/core/track_info.h"

namespace kvx {

struct SplitterParams : Identifiable {
    KVX_CLASS_IDENTITY(SplitterParams, Identifiable);

    /// In `flags`; a splitter may define more.
    static constexpr int kWantAudio = 1, kWantVideo = 2;

    int flags = 0;
    DataReader* reader = nullptr;
    int selected_video_id = 0;  ///< -1: any.
    int selected_audio_id = 0;
    MemoryAllocator* allocator = nullptr;
    SystemStreamType system_type = SystemStreamType::kUndefined;  ///< Undefined: find out.
};

struct SplitterInfo : Identifiable {
    KVX_CLASS_IDENTITY(SplitterInfo, Identifiable);

    int flags = 0;
    SystemStreamType system_type = SystemStreamType::kUndefined;
    double rate = 1.0;
    double duration = kNoTime;
    /// The time of the input's start in its units' own times, from which `SeekTime` counts.
    double start_time = 0;
    /// How long the input lasts from `start_time` to the end of the track that ends last, where each track's duration
    /// counts from the track's own start; kNoTime where the durations all count from the input's start.
    double span = kNoTime;
    std::vector<TrackInfo*> tracks;  ///< Owned by the splitter.
    /// Damage that the reading of the tracks' descriptions passed over, named where it lies: `tracks` may lack those
    /// that it hid. Empty where the descriptions were read whole.
    std::string damage;
};

class Splitter : public Identifiable {
public:
    KVX_CLASS_IDENTITY(Splitter, Identifiable);

    virtual Status Init(SplitterParams* params) = 0;
    virtual Status Close() = 0;
    /// Lends the track's next unit until the next call for that track; `kEndOfStream` after the last.
    virtual Status LockNextData(MediaData* /*out*/, uint32_t /*track*/) { return Status::kNotImplemented; }
    /// As `LockNextData`, but the unit is not held for the caller.
    virtual Status ReadNextData(MediaData* /*out*/, uint32_t /*track*/) { return Status::kNotImplemented; }
    virtual Status SeekTime(double /*seconds*/) { return Status::kNotImplemented; }
    virtual Status GetTime(double& seconds) {
        seconds = 0;
        return Status::kNotImplemented;
    }
    virtual Status GetInfo(SplitterInfo** /*info*/) { return Status::kNotImplemented; }
    virtual Status SetRate(double /*rate*/) { return Status::kNotImplemented; }
    virtual Status EnableTrack(uint32_t /*track*/, bool /*enabled*/) { return Status::kNotImplemented; }
    /// The track in which the stream of an ended track goes on in another coding (see `TrackInfo::continued_by`); -1
    /// where there is none.
    virtual int ContinuationOf(uint32_t /*track*/) const { return -1; }
    /// Starts delivery.
    virtual Status Run() { return Status::kNotImplemented; }
    virtual Status Stop() = 0;

    /// Why `Init` refused the stream, or why delivery ends in a failure, as a sentence; empty where it tells no reason.
    const std::string& Refusal() const { return refusal_; }

protected:
    /// `return Refuse(Status::kInvalidStream, "...");`
    Status Refuse(Status status, std::string reason) {
        refusal_ = std::move(reason);
        return status;
    }

    DataReader* reader_ = nullptr;
    SplitterInfo info_;

private:
    std::string refusal_;
};

/// Tells a container by its first bytes; what nothing else claims is `kMpeg`. Leaves the reader at the start.
SystemStreamType probe_system_stream_type(DataReader& reader);

}  // namespace kvx
