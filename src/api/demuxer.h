// The interface through which the engine reads every container and elementary stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/component.h"
#include "corvana/media_sample.h"
#include "corvana/metadata.h"
#include "corvana/stream.h"
#include "corvana/stream_info.h"
#include "media/core/colour_description.h"
#include "media/core/display_matrix.h"

namespace kovix::codecs {

/// The root of the demultiplexers' settings.
struct DemuxerParams : ReferenceImp<Reference> {};

/// One stream of a container.
struct SplitterStreamInfo {
    Ref<StreamInfo> streamInfo;
    Ref<MediaBuffer> decoderConfig = nullptr;
    bool isEnabled = true;
    /// False for a stream that the file declares but doesn't present: an MP4 track marked disabled, or a stream of a
    /// program table of which nothing came in the part read to describe the file. Jobs pair it only by number where
    /// the file presents another stream of its kind.
    bool isPresented = true;
    /// Seconds at the start of the stream that are decoded but not presented: an encoder's delay, or what an edit
    /// list skips. A sample's time is when its decoded output starts; that output is presented this much earlier.
    double leadIn = 0;
    /// Where the lead-in ends, in the samples' times, where the container says. Else it ends `leadIn` after the start
    /// of the first decoded output, which may come later than the stream's start: the leading pictures of a group
    /// whose references are cut away are never shown.
    std::optional<double> presentedStart;
    /// Where the presentation ends, in the samples' times, as an edit or an encoder's note says: what the samples give
    /// from then on is decoded, for the sake of those that refer to it, but not presented. The stream's duration ends
    /// there.
    std::optional<double> presentedEnd;
    /// Where the stream's first sample lies, in the samples' times, where the container indexes them: a seek's first
    /// sample may lie further on. Decoders and writers that count a stream's frames from its start, as those of
    /// lossless audio are counted to tell how long the last one is, count from there.
    std::optional<double> streamStart;
    /// Whether a sample that is presented from `presentedEnd` on is read, for the sake of earlier ones that refer to
    /// it.
    bool decodedPastEnd = false;
    /// Whether the lead-in is only an encoder's note beside the stream, as an MP3 file's tag is, and not what the
    /// container presents. A decode from the start keeps it where the output takes what a decoder gives as it is (a
    /// WAV file, which has no timeline, or a host that pulls), or marks it (an MP4 file, in its edit list); every other
    /// output begins where the lead-in ends, as a player does. A lead-out is cut all the same, which moves nothing.
    bool leadInIsNoted = false;
    /// Whether the container times the pictures apart from one another, and they keep to no one period: an output
    /// that states a rate alone shows them at that rate, so it takes them each once at their average rate, or on the
    /// grid of the rate where it stamps some of them.
    bool variableFrameRate = false;
    /// How many pictures the stream presents over its duration, where the container counts them; 0 where it doesn't.
    uint64_t presentedPictures = 0;
    /// A frame in front of the stream that holds no sound but an encoder's note on it, as an MP3 file's "Info" header.
    std::vector<uint8_t> headerFrame;
    /// Whether the times of the stream's sound stand up to a packet off the bytes that its packets carry, ahead or
    /// behind, as those of DVD sound in a program stream do: within that, the sound goes on end to end.
    bool soundTimedWithinAPacket = false;
    /// Whether the stream goes on in another coding (see `Demuxer::takeCodingChange`), or with other headers of its
    /// own, as a later link of a chained Ogg file, as far as the container has been read: a job that is to code it
    /// anew doesn't copy it, even into the coding that it begins in.
    bool changesCoding = false;
    /// Why no job can have the stream: its coding is of a form that nothing here reads, which `Demuxer::enableStream`
    /// refuses with this cause, or one that nothing here names, which the container describes. Empty for a stream that
    /// can be read.
    std::string refusal;
    /// Why the stream is described without what its first frame tells: the container lists it, but it hasn't begun in
    /// as much as the opening read ahead. A clause that follows the stream's name. Empty for a stream that has begun.
    std::string notBegun;
    /// The stream's language as an ISO 639-2 code, in lower case, where the container tells it; empty where it doesn't.
    std::string language;
    /// How the pictures are to be shown, turned or mirrored, where the container tells it.
    kvx::DisplayMatrix displayMatrix;
    /// How the samples of the pictures are to be taken, where the container tells it.
    std::optional<kvx::ColourDescription> colour;
};

/// A stream that goes on in another coding.
struct CodingChange {
    SplitterStreamInfo stream;
    std::string refusalOfCopy;
};

/// What a demultiplexer has found.
struct SplitterInfo {
    int containerType = StreamType::Unknown;
    int containerSubType = StreamSubType::Unknown;
    std::vector<SplitterStreamInfo> streams;
    Ref<Metadata> metadata;
    /// The time of the input's start in its samples' own times, from which `Demuxer::seek` counts. A broadcast's
    /// times don't start at 0.
    double startTime = 0;
    /// How long the input lasts from `startTime` to the end of the stream that ends last, where a stream's duration
    /// counts from its own start, which may come later, as that of pictures behind sound that leads them. 0 where
    /// each stream's duration counts from the input's start.
    double duration = 0;
    /// Damage that the reading of the streams' descriptions passed over, named where it lies: `streams` may lack
    /// those that it hid. Empty where the descriptions were read whole.
    std::string damage;
    /// Where the container tells of streams that hadn't begun in as much as the opening read ahead, or in the whole of
    /// a file, so that `streams` lacks them: a sentence that says so. Empty otherwise.
    std::string notBegun;
    /// The streams that an input which can't be searched ahead began only after the opening had read as far as it may,
    /// as far as it has been read, numbered on from `streams`: a job opened without them.
    std::vector<SplitterStreamInfo> lateStreams;

    bool hasStream(int index) const { return index >= 0 && index < static_cast<int>(streams.size()); }
};

/// What a job reads of a container: the host's description of it, for a container that says nothing of itself, and
/// whether its streams' units are read, its transport packets, or both.
struct DemuxerRequest {
    Ref<AudioStreamInfo> description;
    bool streams = true;
    bool transportPackets = false;
};

namespace DemuxerFlags {
/// `enableStream` may be called.
inline constexpr int SelectsStreams = 2;
/// Fed through `pushData` or `pushSample` in place of a stream.
inline constexpr int Pushed = 4;
/// The codec headers come as the first samples after `open`, and only then, so a seek that is to give them again
/// opens the demultiplexer anew.
inline constexpr int HeadersOnlyAtOpen = 8;
}  // namespace DemuxerFlags

/// Why a demultiplexer that has to seek in its input refuses a stream that can't.
inline constexpr std::string_view kInputMustSeek = "The input must be able to seek.";
/// Why a demultiplexer that finds its container's parts by their sizes within the input's refuses a stream that tells
/// none.
inline constexpr std::string_view kInputMustTellSize = "The input must tell its size.";
/// Why a seek finds nothing to read, and a job fails whose seek time is after the end of its input.
inline constexpr std::string_view kSeekBeyondTheEnd = "The seek time lies beyond the end of the input.";

/// Implementations derive from `Component<Demuxer>`.
class Demuxer : public Reference {
public:
    /// For `pull`: whichever stream comes next.
    static constexpr int kAnyStream = -1;

    /// Holds a reference to the stream, which is open. `params` may be null.
    virtual bool open(Stream* stream, const DemuxerParams* params) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool seek(double seconds) = 0;

    /// Fills `sample` with the next unit of a stream. Only `CodecError::EndOfStream` says that the stream has ended;
    /// `NoOutput` says that another stream must be pulled, or more data pushed, first.
    virtual bool pull(MediaSample* sample, int stream_index) = 0;

    /// Valid until `close`; null while closed.
    virtual const SplitterInfo* splitterInfo() const = 0;
    /// The units of a disabled stream are dropped.
    virtual bool enableStream(int index, bool enabled) = 0;

    /// Such as "mp4-demuxer".
    virtual const char* name() const = 0;
    virtual const ErrorInfoImpl* errorInfo() const = 0;
    /// `DemuxerFlags` bits.
    virtual int flags() const { return DemuxerFlags::SelectsStreams; }
    /// Where a stream goes on in another coding, as a later program map of a transport stream may give it (ISO/IEC
    /// 13818-1 2.4.4.8): once the `pull` that gave its first sample in that coding has returned, the stream from there
    /// on, and why a copy, which keeps one coding, can't go on. Told once; none otherwise.
    virtual std::optional<CodingChange> takeCodingChange(int /*stream_index*/) { return std::nullopt; }

    /// Consume what they can take; null is the end of the data.
    virtual bool pushData(MediaBuffer*) { return false; }
    virtual bool pushSample(MediaSample*) { return false; }

    /// The settings for `open` that read what `request` asks; null where the defaults do, as the probe's reading was.
    virtual Ref<DemuxerParams> paramsFor(const DemuxerRequest& /*request*/) const { return nullptr; }
    /// Whether the pictures of the stream have no times but those counted in the order of decoding, so that a format
    /// that needs the times of their presentation has them worked out. Asked of one whose container type is set, and
    /// of one that is open where that depends on the stream.
    virtual bool timesPicturesByDecoding(int /*stream_index*/) const { return false; }
    /// Whether the times of the stream's sound stand up to a packet off the bytes that its packets carry
    /// (`SplitterStreamInfo::soundTimedWithinAPacket`). Asked of one that is open.
    bool timesSoundWithinAPacket(int stream_index) const {
        const SplitterInfo* info = splitterInfo();
        return info && info->hasStream(stream_index) && info->streams[stream_index].soundTimedWithinAPacket;
    }

    /// Tells a demultiplexer that reads several formats, before `open`, which one to expect.
    virtual void setContainerType(int /*stream_type*/) {}
    virtual int containerType() const { return StreamType::Unknown; }

protected:
    ~Demuxer() = default;
};

}  // namespace kovix::codecs
