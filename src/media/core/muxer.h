// The base of multiplexers: one receiver for each input, one writer for the output.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "media/core/data_io.h"
#include "media/core/media_buffer.h"
#include "media/core/stream_records.h"

namespace kvx {

enum class MuxerTrackType : int { kNone = 0, kAudio = 1, kVideo = 2 };

struct MuxerInput {
    MuxerTrackType type() const { return static_cast<MuxerTrackType>(record.index()); }
    const AudioStreamRecord* audio() const { return std::get_if<AudioStreamRecord>(&record); }
    const VideoStreamRecord* video() const { return std::get_if<VideoStreamRecord>(&record); }

    std::variant<std::monostate, AudioStreamRecord, VideoStreamRecord> record;
    MediaBufferParams buffer;  ///< Sizes of 0 are derived from the bit rate.
    std::string language;      ///< An ISO 639-2 code in lower case; empty where it isn't known
};

struct MuxerParams : Identifiable {
    KVX_CLASS_IDENTITY(MuxerParams, Identifiable);

    SystemStreamType system_type = SystemStreamType::kUndefined;
    int flags = 0;
    std::vector<MuxerInput> inputs;
    DataWriter* writer = nullptr;
};

class Muxer : public Identifiable {
public:
    KVX_CLASS_IDENTITY(Muxer, Identifiable);

    virtual Status Close();
    /// Calls `SetParams`, then creates the receivers.
    virtual Status Init(MuxerParams* params) = 0;
    virtual Status LockInput(MediaData* in, int input);
    virtual Status UnlockInput(MediaData* in, int input);
    /// Copies one unit into an input.
    virtual Status PutData(MediaData* in, int input);
    virtual Status PutEndOfStream(int input);
    Status PutVideoData(MediaData* in, int n = 0) { return PutData(in, GetTrackIndex(MuxerTrackType::kVideo, n)); }
    Status PutAudioData(MediaData* in, int n = 0) { return PutData(in, GetTrackIndex(MuxerTrackType::kAudio, n)); }
    /// Writes all that still waits.
    virtual Status Flush() = 0;
    /// The input that is the `n`th of its type, or -1.
    int GetTrackIndex(MuxerTrackType type, int n) const;
    virtual Status SetParams(MuxerParams* params);
    /// The time of the input's oldest waiting unit; `kNeedMoreInput` while it has none, `kEndOfStream` after its last.
    virtual Status GetNextTime(int input, double& time) = 0;
    /// Whether a unit of the input is on its way, held by a decoder upstream. A multiplexer that waits for an input
    /// with no unit waits longer for one whose unit is coming.
    virtual void SetUnitOnItsWay(int /*input*/, bool /*on_its_way*/) {}

protected:
    /// The input whose waiting unit is earliest, and that unit's time. Unless flushing, every input must have one or
    /// have ended.
    Status ChooseNextInput(int& input, double& time, bool flush);
    /// Whether the input exists and has a receiver.
    Status check_input(int input) const;

    MuxerParams params_;
    std::vector<std::unique_ptr<MediaReceiver>> receivers_;
};

}  // namespace kvx
