// What the transcoder and the media info have in common: input and output sockets, and samples moved by the host.
#pragma once

#include "corvana/error_info.h"
#include "corvana/media_sample.h"
#include "corvana/media_socket.h"
#include "corvana/reference.h"

namespace kovix::corvana {

/// An operation that answers false leaves its reason in `error`; one that the present state does not allow gives
/// `CodecError::InvalidOperation`. A block works on its caller's thread and takes one call at a time.
class Block : public Reference {
public:
    /// The two lists of sockets, lent; never null.
    virtual MediaSocketList* inputs() const = 0;
    virtual MediaSocketList* outputs() const = 0;

    /// Reads the sockets and gets ready to work. After a failure the host may mend them and open again.
    virtual bool open() = 0;

    /// Feeds an input that has neither file nor stream; null ends it. What is taken is consumed from the sample's
    /// buffer, and the sample stays the caller's. `TranscoderError::InputFull` asks for a `pull` first.
    virtual bool push(int input_index, codecs::MediaSample* sample) = 0;

    /// Fills the caller's sample from an output that has neither file nor stream, and tells which output that was.
    /// `TranscoderError::InputNeeded` asks for a `push` first; `CodecError::EndOfStream` says that all has been pulled.
    virtual bool pull(int& output_index, codecs::MediaSample* sample) = 0;

    /// Ends the work and keeps the sockets. Outputs still unfinished are finished, so look at `error` afterwards.
    virtual void close() = 0;

    /// Ends every input and writes out what the codecs still hold.
    virtual bool flush() = 0;

    /// Says that nothing more will be pushed to one input. `CodecError::InvalidParams` if there is no such input.
    virtual bool endOfInput(int input_index) = 0;

    /// The outcome of the last operation, lent; never null.
    virtual error::ErrorInfo* error() const = 0;

protected:
    ~Block() = default;
};

}  // namespace kovix::corvana
