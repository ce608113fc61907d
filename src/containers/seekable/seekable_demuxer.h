// The life cycle of a demultiplexer that reads each of its streams at a place of its own in the input.
#pragma once

#include <optional>

#include "api/demuxer.h"
#include "api/stream_reader.h"

namespace kovix::codecs {

/// The input must be able to seek. As no stream's units wait for another's, disabling one changes nothing.
class SeekableDemuxer : public Component<Demuxer> {
public:
    bool open(Stream* stream, const DemuxerParams* params) final;
    void close() final;
    bool isOpen() const final { return reader_.has_value(); }
    bool seek(double seconds) final;
    bool pull(MediaSample* sample, int stream_index) final;
    const SplitterInfo* splitterInfo() const final { return requireOpen() ? &info_ : nullptr; }
    bool enableStream(int index, bool enabled) final;

protected:
    using Component::Component;

    // A hook fails by `return fail(...)`. A failure of the input is reported in place of the hook's own outcome.

    virtual bool readHeaders(SplitterInfo& info) = 0;
    /// The stream exists and the sample is clear.
    virtual bool readSample(MediaSample& sample, int stream_index) = 0;
    virtual bool seekStreams(double seconds) = 0;
    virtual void releaseStreams() = 0;
    /// Whether the container's parts are found by their sizes within the input's, so that the input must tell it.
    virtual bool needsInputSize() const { return false; }

    StreamReader& reader() { return *reader_; }
    /// The stream that `reader` reads from.
    Stream& stream() { return *read_; }

private:
    bool openOver(Stream& stream);
    /// Where the input gave out, the failure says so.
    bool settle(bool hook_succeeded) const;

    std::optional<StreamReader> reader_;
    Stream* read_ = nullptr;
    SplitterInfo info_;
    Ref<Stream> held_;  ///< The part of a host's stream that its data fills, where it ends before its size
};

}  // namespace kovix::codecs
