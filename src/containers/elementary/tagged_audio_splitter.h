// The demultiplexer of a sound file whose ends may carry tags: its reader is shown the frames alone.
#pragma once

#include <cstdint>
#include <span>

#include "containers/elementary/elementary_stream_splitter.h"
#include "media/audio/id3_skipper.h"
#include "metadata/id3/id3_filter.h"

namespace kovix::codecs {

/// Tags at the end of a file are no damage to pass over: they are left out of what the reader sees, however large the
/// pictures in them. Of a stream that can't seek only the ID3v2 tag that opens it is read, where it is no larger than
/// a look ahead; the reader passes over the rest as over damage.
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
        tagsRead(filter->leadingTag(), filter->trailingTag());
        if (ElementaryStreamSplitter<Reader>::open(filter.get(), params)) return true;
        // A tag that runs past the end leaves the reader nothing but its bytes, in which it finds no frames: the file
        // is no other kind, but cut.
        if (filter->cutTag().empty() || !this->errorInfo()->isCodecError(CodecError::InvalidStream)) return false;
        return this->fail(CodecError::InvalidStream, filter->cutTag());
    }

protected:
    /// Takes what the tags tell, before the frames are read: the bytes of the ID3v2 and of the ID3v1 tag, empty where
    /// there is none.
    virtual void tagsRead(std::span<const uint8_t> /*leading*/, std::span<const uint8_t> /*trailing*/) {}

private:
    void passLeadingTag(StreamReader& source) override {
        const std::span<const uint8_t> header = source.peek(kvx::kId3v2HeaderSize);
        const size_t size = header.size() == kvx::kId3v2HeaderSize ? kvx::id3v2_tag_size(header) : 0;
        if (size == 0) return;
        const std::span<const uint8_t> tag = source.peek(size);
        if (tag.size() < size) return;
        tagsRead(tag, {});
        source.skip(static_cast<int64_t>(size));
    }
};

}  // namespace kovix::codecs
