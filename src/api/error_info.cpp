/*
 * Builds error values from a facility, a code, a message, a hint and a component name. The error
 * setters go through `set`, which wipes the texts, so the code comes first and the texts after it.
 * For a codec, demultiplexer or multiplexer, the component's own error is copied, turned into a
 * failure if it isn't one, and given a name; containers also get a hint made of name, cause, place
 * and streams. The text setters run inside `without_throwing`, so that reporting one failure
 * doesn't raise another.
 */
#include "api/error_info.h"

#include <string>
#include <vector>

#include "api/codec.h"
#include "api/demuxer.h"
#include "api/muxer.h"
#include "api/stream_text.h"
#include "api/streams.h"
#include "base/encoding.h"
#include "base/text.h"

namespace kovix {
namespace {

// A row is matched on facility and code together. `text` is a literal, so a pointer to it stays
// valid for the whole run and needs no owner.
struct StandardMessage {
    int facility;
    int code;
    const char16_t* text;
};

// A pair without a row gets an empty standard message, so a new code needs a row here to have a
// text.
constexpr StandardMessage kStandardMessages[] = {
    {ErrorFacility::Library, LibraryError::NotInitialized, u"Library not initialized"},
    {ErrorFacility::Transcoder, TranscoderError::NoChain, u"No chain"},
    {ErrorFacility::Transcoder, TranscoderError::UndefinedSocketType, u"Undefined socket type"},
    {ErrorFacility::Transcoder, TranscoderError::UnsupportedInterlacedConversion,
     u"Unsupported interlaced video conversion"},
    {ErrorFacility::Transcoder, TranscoderError::NoCodec, u"No codec"},
    {ErrorFacility::Transcoder, TranscoderError::UnsupportedVideoConversion,
     u"Unsupported uncompressed video conversion"},
    {ErrorFacility::Transcoder, TranscoderError::InputFull, u"Input full"},
    {ErrorFacility::Transcoder, TranscoderError::InputNeeded, u"Input needed"},
    {ErrorFacility::Codec, CodecError::InitFailed, u"Failed to initialize codec"},
    {ErrorFacility::Codec, CodecError::NoDecoderConfig, u"No decoder configuration data"},
    {ErrorFacility::Codec, CodecError::NoOutput, u"No output / insufficient input data"},
    {ErrorFacility::Codec, CodecError::NotEnoughBuffer, u"Not enough buffer for output data"},
    {ErrorFacility::Codec, CodecError::Unsupported, u"Unsupported format/operation"},
    {ErrorFacility::Codec, CodecError::Failed, u"Unknown failure. See error hint for more info."},
    {ErrorFacility::Codec, CodecError::NotInitialized, u"Not initialized"},
    {ErrorFacility::Codec, CodecError::NullPointer, u"Null pointer parameter"},
    {ErrorFacility::Codec, CodecError::EndOfStream, u"End of stream"},
    {ErrorFacility::Codec, CodecError::OutOfMemory, u"Failed to allocate memory"},
    {ErrorFacility::Codec, CodecError::InvalidStream, u"Invalid stream"},
    {ErrorFacility::Codec, CodecError::NotImplemented, u"Operation not implemented"},
    {ErrorFacility::Codec, CodecError::InvalidParams, u"Invalid parameter"},
    {ErrorFacility::Codec, CodecError::InvalidOperation, u"Invalid operation"},
    {ErrorFacility::Codec, CodecError::MissingDependency, u"Missing dependency"},
    {ErrorFacility::Codec, CodecError::StreamOpen, u"Failed to open a user stream"},
    {ErrorFacility::Codec, CodecError::StreamRead, u"Failed to read from a user stream"},
    {ErrorFacility::Codec, CodecError::StreamWrite, u"Failed to write to a user stream"},
    {ErrorFacility::Codec, CodecError::StreamSeek, u"Failed to seek in a user stream"},
    {ErrorFacility::Codec, CodecError::BuffersFull, u"Internal buffers are full"},
    {ErrorFacility::Codec, CodecError::QuickSyncNotFound, u"Intel Quick Sync Video not found"},
    {ErrorFacility::Codec, CodecError::VceNotFound, u"AMD VCE not found"},
    {ErrorFacility::Codec, CodecError::NvencNotFound, u"Nvidia NVENC not found"},
};

// Returns the first match in table order. The result is never null: an unlisted pair gives an
// empty string.
const char16_t* standard_message(int facility, int code) {
    for (const StandardMessage& row : kStandardMessages) {
        if (row.facility == facility && row.code == code) return row.text;
    }
    return u"";
}

/// A cause that a place is to follow, as a sentence: the place is a line of its own, which a host may show on the
/// same line. A component's name alone, which stands where it gave no cause, stays as it is.
std::string as_sentence(std::string cause) {
    // An empty cause has no space either and so counts as a name, which keeps `back()` off an
    // empty string. "Disk full" becomes "Disk full.", while "Disk full!" and "MP4" stay as they
    // are.
    const bool is_name = cause.find(' ') == std::string::npos;
    if (!is_name && std::string_view(".!?").find(cause.back()) == std::string_view::npos) cause += '.';
    return cause;
}

template <typename Component>
ErrorInfoImpl failure_of(const Component& component) {
    ErrorInfoImpl error = *component.errorInfo();
    // Setting a code clears the texts, so this has to come before the component's name is filled
    // in. An error that is a failure already keeps its code, message and hint.
    if (!error.failed()) error.setCodecError(CodecError::Failed);
    if (*error.component() == 0) error.setComponentUtf8(component.name());
    return error;
}

/// Adds the container's streams to the hint. What the container itself had to say, the cause, comes first after its
/// name, and then `place`, which says where the container is, so that a reader finds both before the long descriptions
/// of the streams.
ErrorInfoImpl with_streams(ErrorInfoImpl error, const std::string& name,
                           const std::vector<const codecs::StreamInfo*>& streams, int index, std::string_view place) {
    std::string hint = name;
    // The cause gets its period only where a place follows. Name "MP4", cause "Disk full", place
    // "Output #1 (b.mp4)" and two streams give the lines "MP4", "Disk full.", "Output #1 (b.mp4)"
    // and "streams:2", then the descriptions.
    if (*error.hint() != 0) hint += "\n" + (place.empty() ? toUtf8(error.hint()) : as_sentence(toUtf8(error.hint())));
    if (!place.empty()) hint += "\n" + std::string(place);
    hint += "\nstreams:" + std::to_string(streams.size());
    for (int i = 0; i < static_cast<int>(streams.size()); ++i) {
        // An `index` of 1 describes the second stream only, though the count above covers the
        // whole list. Null entries are counted but not described.
        if (streams[i] && (index == i || index == -1)) hint += "\n" + codecs::describeStreamInfo(*streams[i]);
    }
    error.setHintUtf8(hint);
    return error;
}

}  // namespace

ErrorInfoImpl ErrorInfoImpl::initWithTranscoderError(int code) {
    ErrorInfoImpl error;
    error.setTranscoderError(code);
    return error;
}

ErrorInfoImpl ErrorInfoImpl::initWithCodecError(int code, std::string_view hint) {
    ErrorInfoImpl error;
    error.setCodecError(code);
    error.setHintUtf8(hint);
    return error;
}

ErrorInfoImpl ErrorInfoImpl::initFromCodec(const codecs::Codec& codec) {
    ErrorInfoImpl error = failure_of(codec);
    // The codec's name stands in for a missing hint. A hint that the codec did give stays without
    // the name in front, unlike a container's.
    if (*error.hint() == 0) error.setHintUtf8(codec.name());
    return error;
}

ErrorInfoImpl ErrorInfoImpl::initFromDemuxer(codecs::Demuxer& demuxer, int index) {
    // Taken first: asking for the streams clears the demultiplexer's error.
    const ErrorInfoImpl error = failure_of(demuxer);
    std::vector<const codecs::StreamInfo*> streams;
    // A closed demultiplexer isn't asked for its streams, and the hint then says "streams:0". The
    // pointers collected are borrowed and serve only until the hint is built.
    if (const codecs::SplitterInfo* info = demuxer.isOpen() ? demuxer.splitterInfo() : nullptr) {
        for (const auto& stream : info->streams) streams.push_back(stream.streamInfo.get());
    }
    return with_streams(error, demuxer.name(), streams, index, {});
}

ErrorInfoImpl ErrorInfoImpl::initFromMuxer(codecs::Muxer& muxer, int index, std::string_view place) {
    std::vector<const codecs::StreamInfo*> streams;
    for (const auto& input : *muxer.inputs()) streams.push_back(input.get());
    return with_streams(failure_of(muxer), muxer.name(), streams, index, place);
}

ErrorInfoImpl ErrorInfoImpl::initFromStream(int code, const Stream* stream) {
    // The cast gives null for a null stream as well as for a stream of another kind; both end with
    // `code`, as does a file stream that recorded no failure.
    const auto* file = dynamic_cast<const codecs::FileStream*>(stream);
    return file && file->errorInfo()->failed() ? *file->errorInfo() : initWithCodecError(code);
}

void ErrorInfoImpl::setMessage(const char16_t* text) {
    without_throwing([&] { message_.set(text); });
    // Empties the fallback of `message()`, so that the standard text can't show in place of one
    // set on purpose.
    standard_message_ = u"";
}

void ErrorInfoImpl::setHint(const char16_t* text) {
    without_throwing([&] { hint_.set(text); });
}

void ErrorInfoImpl::setComponent(const char16_t* text) {
    without_throwing([&] { component_.set(text); });
}

void ErrorInfoImpl::setHintUtf8(std::string_view text) {
    without_throwing([&] { hint_.setUtf8(text); });
}

void ErrorInfoImpl::leadHintWith(std::string_view title) {
    without_throwing([&] {
        const std::string hint = toUtf8(hint_.get(u""));
        // "No codec" under the title "Input #1 (a.ogg)" becomes "Input #1 (a.ogg): No codec", and
        // an empty hint becomes the title alone. A second call with the same title changes
        // nothing.
        if (!hint.starts_with(title)) setHintUtf8(std::string(title) + (hint.empty() ? "" : ": " + hint));
    });
}

void ErrorInfoImpl::closeHintWith(std::string_view place) {
    without_throwing([&] {
        const std::string hint = toUtf8(hint_.get(u""));
        // Searches the whole hint, not just its end, since `with_streams` puts the place before
        // the streams.
        if (hint.find(place) == std::string::npos)
            setHintUtf8(hint.empty() ? std::string(place) : as_sentence(hint) + "\n" + std::string(place));
    });
}

void ErrorInfoImpl::setComponentUtf8(std::string_view text) {
    without_throwing([&] { component_.setUtf8(text); });
}

error::ErrorInfo* ErrorInfoImpl::clone() const {
    return without_throwing([&] { return make_ref<ErrorInfoImpl>(*this).detach(); });
}

void ErrorInfoImpl::copyFrom(const error::ErrorInfo* other) {
    // `set` wipes the texts, so an error copied from itself would lose them before they are read.
    if (other == this) return;
    set(other->facility(), other->code());
    // `set` has already chosen the standard text, so an equal message needs no copy and no memory.
    if (std::u16string_view(other->message()) != standard_message_) setMessage(other->message());
    setHint(other->hint());
    setComponent(other->component());
}

void ErrorInfoImpl::setSystemError(int error_number) {
    set(ErrorFacility::System, error_number);
    // Has to follow `set`, which clears the message. The table has no row for the system facility,
    // so without this text the message is empty.
    without_throwing([&] { message_.set(wstring_to_utf16(system_error_text(error_number, kOsErrorKind)).c_str()); });
}

void ErrorInfoImpl::set(int facility, int code) {
    facility_ = facility;
    code_ = code;
    // `failed()` reads `facility_`, which therefore has to be assigned first.
    standard_message_ = failed() ? standard_message(facility, code) : u"";
    message_.reset();
    hint_.reset();
    component_.reset();
}

}  // namespace kovix
