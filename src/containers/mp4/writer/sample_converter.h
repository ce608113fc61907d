// Turns what encoders and demultiplexers deliver into the samples of an MP4 track and its sample description.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvana/media_sample.h"
#include "media/core/media_data.h"
#include "media/core/stream_records.h"
#include "media/mp4/object_type.h"

namespace kovix::codecs::mp4 {

using kvx::ByteSpan;
using kvx::mp4::ObjectType;

struct Sample {
    std::vector<uint8_t> bytes;
    double time = kvx::kNoTime;
    bool sync = true;
    double duration = 0;  ///< In seconds, where the sample tells: the sound that it holds.
    /// In place of `bytes`, the unit that the converter was given, where that is the sample as it stands. The muxer
    /// keeps the buffer that holds it, or else copies it.
    ByteSpan unit;
    Ref<MediaBuffer> unit_buffer;
    /// Waits in the queue for the next unit of its track, which may belong to it, or for the track's end.
    bool open = false;
    /// Which of the converter's descriptions the sample is decoded with, from 0.
    uint32_t description = 0;

    ByteSpan data() const { return unit.empty() ? ByteSpan(bytes) : unit; }
};

using SampleQueue = std::deque<Sample>;

struct SampleDescription {
    uint32_t format = 0;                         ///< The sample entry's type.
    ObjectType object_type = ObjectType::kNone;  ///< For the formats that have an "esds" box.
    std::vector<uint8_t> configuration;          ///< The decoder-specific information or configuration record.
    int channels = 0;                            ///< Where the stream itself tells; likewise the rate.
    int sample_rate = 0;
    int width = 0;  ///< Of pictures, where the stream tells other sizes than the track's first; likewise the height.
    int height = 0;
};

/// Each track has its own.
class SampleConverter {
public:
    virtual ~SampleConverter() = default;

    /// Appends the samples that `unit` completes. False when it is not of the track's format.
    virtual bool convert(ByteSpan unit, double time, SampleQueue& samples) = 0;
    /// As `convert`, for a unit whose bytes may be rewritten: where they can become the sample in place, its `unit`
    /// is where they then lie.
    virtual bool convert_in_place(std::span<uint8_t> unit, double time, SampleQueue& samples) {
        return convert(unit, time, samples);
    }
    /// Before the first unit: the stream begins at this time of the units, which the first may lie beyond, as where a
    /// copy starts after a seek.
    virtual void start_stream_at(double /*seconds*/) {}
    /// Why `convert` answered false, where the converter can tell; empty otherwise.
    virtual std::string refusal() const { return {}; }
    /// At the end of the stream, appends what is left of it.
    virtual void finish(SampleQueue& /*samples*/) {}
    /// Of the bytes converted, those that configured the stream and make no sample, as a configuration record given
    /// ahead of the samples: a track of them alone is empty, as where the job stopped before its first sample.
    virtual uint64_t configuration_size() const { return 0; }
    /// For all that has been converted: one for each configuration of the stream, in the order in which the samples'
    /// `description` counts them. A stream whose configuration changes, as where a broadcast joins programmes coded
    /// otherwise, has several; each begins a chunk of its own (ISO/IEC 14496-12 8.7.4).
    virtual std::vector<SampleDescription> describe() const = 0;
    /// Gives the samples, whose times in ticks these are, the times at which they are presented, where the format
    /// tells that order and the times don't.
    virtual void order_times(std::span<int64_t> /*times*/) const {}
    /// By how many pictures decoding must lead presentation, at least.
    virtual int reorder_depth() const { return 0; }
    /// How long the picture presented last is shown, in seconds, where its own headers tell; else 0.
    virtual double last_shown() const { return 0; }
    /// Seconds at the start and at the end of the stream that are decoded but not presented, where the stream itself
    /// tells them, as a header frame in front of MPEG audio does; none otherwise.
    virtual std::optional<std::pair<double, double>> told_lead() const { return std::nullopt; }
};

/// Null for a format that MP4 files don't carry.
std::unique_ptr<SampleConverter> create_video_converter(const kvx::VideoStreamRecord& video);
std::unique_ptr<SampleConverter> create_audio_converter(kvx::AudioStreamType type);

}  // namespace kovix::codecs::mp4
