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
        return ElementaryStreamSplitter<Reader>::open(filter.get(), params);
    }
};

}  // namespace kovix::codecs
