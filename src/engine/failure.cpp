/*
 * Turns codec, transcoder and system errors into one exception type. The helpers build an error
 * info, add a hint and end in `fail`, which throws, so none of them returns to its caller.
 */
#include "engine/failure.h"

#include "api/conversion_registry.h"
#include "api/stream_text.h"

namespace kovix::corvana {

// The info is copied into the exception, so the helpers can pass a local one that is gone once the
// stack unwinds.
void fail(const ErrorInfoImpl& error) {
    // A component that answers false without a reason has failed all the same.
    throw Failure{error.failed() ? error : ErrorInfoImpl::initWithCodecError(CodecError::Failed)};
}

void fail_with_codec_error(int code, std::string_view hint) {
    fail(ErrorInfoImpl::initWithCodecError(code, hint));
}

void fail_with_transcoder_error(int code, std::string_view hint) {
    ErrorInfoImpl error = ErrorInfoImpl::initWithTranscoderError(code);
    // An empty hint is skipped here, while `fail_with_system_error` sets its hint in any case.
    if (!hint.empty()) error.setHintUtf8(hint);
    fail(error);
}

void fail_for_lack_of_codec(int from, int to, const std::string& stream) {
    using codecs::stream_type_text;
    const std::string conversion = std::string(stream_type_text(from)) + " to " + stream_type_text(to);
    // The target is tested before the source, so a pair uncompressed at both ends is reported as
    // lacking a decoder.
    if (is_uncompressed(to) && !stream.empty())
        fail_with_transcoder_error(TranscoderError::NoCodec, stream + " is of a coding that nothing here decodes.");
    if (is_uncompressed(to)) {
        fail_with_transcoder_error(TranscoderError::NoCodec,
                                   conversion + ": nothing here decodes " + stream_type_text(from));
    }
    if (is_uncompressed(from)) {
        fail_with_transcoder_error(TranscoderError::NoCodec,
                                   conversion + ": nothing here encodes " + stream_type_text(to));
    }
    // Reached when both ends are coded: AAC to AC3 gives just "AAC to AC3".
    fail_with_transcoder_error(TranscoderError::NoCodec, conversion);
}

void fail_with_system_error(int error_number, std::string_view hint) {
    ErrorInfoImpl error;
    error.setSystemError(error_number);
    error.setHintUtf8(hint);
    fail(error);
}

}  // namespace kovix::corvana
