// The media info tells what a file or stream holds, without decoding it.
#pragma once

#include "corvana/block.h"
#include "corvana/metadata.h"
#include "corvana/stream.h"
#include "corvana/stream_info.h"

namespace kovix::corvana {

/// Describe the one input socket and `open`. The result is one frozen output socket with a pin for each stream, which
/// stays after `close`. An input with neither file nor stream is pushed until `isOpen` turns true. `pull` always fails.
/// `CodecError::Unsupported` means that the input's type is unknown or can't be read.
class MediaInfo : public Block {
public:
    /// Copies of the descriptions found, which the host may change. The list is lent and never null.
    virtual codecs::StreamInfoEnum* streams() const = 0;

    /// Short for the operations of the first input socket; false or null when there is none.
    virtual bool setInputFile(const char16_t* name) = 0;
    virtual const char16_t* inputFile() const = 0;
    virtual bool setInputStream(Stream* stream) = 0;
    virtual Stream* inputStream() const = 0;
    virtual bool setInputStreamType(int type) = 0;

    /// The container's `StreamType` and `StreamSubType`: as found or, before that, as declared.
    virtual int streamType() const = 0;
    virtual int streamSubType() const = 0;

    /// The same as `open`.
    virtual bool load() = 0;
    /// A copy of the tags found, lent; null when there are none.
    virtual codecs::Metadata* metadata() const = 0;
    /// Whether the streams are known.
    virtual bool isOpen() const = 0;

protected:
    ~MediaInfo() = default;
};

}  // namespace kovix::corvana
