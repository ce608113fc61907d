// The demultiplexer of a sound file whose ends may carry tags: its reader is shown the frames alone.
#pragma once

#include "containers/elementary/elementary_stream_splitter.h"
#include "metadata/id3/id3_filter.h"

namespace kovix::codecs {

/// Tags at the end of a file are no damage to pass over: they are left out of what the reader sees, however large the
/// pictures in them. A stream that can't seek is refused, as every elementary splitter refuses it.
template <typename Reader>
class TaggedAudioSplitter : public ElementaryStreamSplitter<Reader> {
public:
    using ElementaryStreamSplitter<Reader>::ElementaryStreamSplitter;

    bool open(Stream* stream, const DemuxerParams* params) override {
        this->close();
        if (!stream || !stream->canSeek()) return ElementaryStreamSplitter<Reader>::open(stream, params);
        if (!stream->isOpen()) return this->fail(CodecError::InvalidStream, "Stream is not opened.");
        const Ref<ID3Filter> filter = make_ref<ID3Filter>(*stream);
        if (const int error = filter->attach()) return this->fail(error, filter->shortfall());
        tagsRead(*filter);
        if (ElementaryStreamSplitter<Reader>::open(filter.get(), params)) return true;
        // A tag that runs past the end leaves the reader nothing but its bytes, in which it finds no frames: the file
        // is no other kind, but cut.
        if (filter->cutTag().empty() || !this->errorInfo()->isCodecError(CodecError::InvalidStream)) return false;
        return this->fail(CodecError::InvalidStream, filter->cutTag());
    }

protected:
    /// Takes what the tags tell, before the frames are read.
    virtual void tagsRead(const ID3Filter& /*filter*/) {}
};

}  // namespace kovix::codecs
