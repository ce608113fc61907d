// Puts a media-class splitter behind the public demultiplexer interface.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/demuxer.h"
#include "containers/bridge/kvx_stream_reader.h"
#include "media/core/splitter.h"

namespace kovix::codecs {

/// A splitter's container and tracks in public terms. The aspect of an MPEG-1 or MPEG-2 track is its display ratio.
SplitterInfo buildSplitterInfo(const kvx::SplitterInfo& container);
/// The stream of a track, which may have a decoder configuration.
SplitterStreamInfo describe_track(const kvx::TrackInfo& track);

/// An adapter gives its name and `createSplitter`.
class KvxDemuxerBase : public Component<Demuxer> {
public:
    ~KvxDemuxerBase() override;

    bool open(Stream* stream, const DemuxerParams* params) override;
    /// Keeps the error information.
    void close() override;
    bool isOpen() const override { return splitter_ != nullptr; }
    bool seek(double seconds) override;
    bool pull(MediaSample* sample, int stream_index) override;
    /// The start is that of the enabled streams: a transport stream's programmes each count by a clock of their own.
    const SplitterInfo* splitterInfo() const override;
    bool enableStream(int index, bool enabled) override;
    /// Where a track ends at a change of coding, the stream goes on in the track that the splitter names.
    std::optional<CodingChange> takeCodingChange(int stream_index) override;
    void setContainerType(int stream_type) override { container_type_ = stream_type; }
    int containerType() const override { return container_type_; }

protected:
    using Component::Component;

    virtual std::unique_ptr<kvx::Splitter> createSplitter() = 0;
    /// Whether the container's index, or the boxes that hold the media, are read where they lie, so that the input
    /// must be able to seek, and tell its size, within which their sizes are checked.
    virtual bool needsSeekableInput() const { return false; }
    /// `params` has the reader and the expected system type, and asks for all audio and video tracks. A splitter that
    /// needs more gets it here.
    virtual kvx::Status initSplitter(kvx::Splitter& splitter, kvx::SplitterParams& params) {
        return splitter.Init(&params);
    }
    /// Adds what only this kind of container knows, such as program numbers. The streams are in the order of the
    /// tracks, of which those that take on another's stream in a new coding are left out.
    virtual void completeSplitterInfo(const kvx::SplitterInfo& /*container*/, SplitterInfo& /*info*/) {}

    /// The stream that a track's units belong to, for a reader of every unit. A track that takes on another's stream
    /// in a new coding belongs to that stream, which then goes on in it (see `takeCodingChange`). -1 for a track
    /// found later than such a track.
    int streamOfTrack(int track);

    /// Takes in why streams can't be had, where the splitter has found it since the opening, as at the input's end.
    void takeLaterRefusals();
    /// Describes the streams found since the opening, up to this one, in `SplitterInfo::lateStreams`.
    void describeLateStreams(int stream);

    /// Reports what the splitter answered, or the failure of the stream that caused it.
    bool reportStatus(kvx::Status status) const { return report(reader_->errorFor(status)); }

private:
    kvx::Status startSplitter();
    /// Moves the stream on to the track that takes it on in another coding, if there is one.
    bool followCodingChange(int stream_index);
    /// What the splitter found wrong with the file, or else where the stream gave out.
    std::string causeOfFailure() const;

    /// Opens the splitter over `stream`.
    bool openOver(Stream& stream);

    /// Of a stream that ends before the size that it tells: the bytes that it holds, which are read as a file cut
    /// there.
    Ref<Stream> held_;
    // The splitter reads until it is destroyed, so it comes after the reader.
    std::optional<KvxStreamReader> reader_;
    std::unique_ptr<kvx::Splitter> splitter_;
    // The start is read again once the enabled streams have changed, after all of the changes.
    mutable SplitterInfo info_;
    mutable bool start_is_stale_ = false;
    int container_type_ = StreamType::Unknown;
    bool running_ = false;
    std::vector<uint32_t> tracks_;        ///< The track of each stream, from which it is read now.
    std::vector<uint32_t> first_tracks_;  ///< Those in which the streams begin.
    size_t opened_tracks_ = 0;            ///< The splitter's tracks at the opening.
    /// Of each stream whose coding has changed since the change was last told: what a copy is refused with.
    std::map<int, std::string> changed_codings_;
};

}  // namespace kovix::codecs
