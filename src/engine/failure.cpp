#include "engine/failure.h"

namespace kovix::corvana {

void fail(const ErrorInfoImpl& error) {
    // A component that answers false without a reason has failed all the same.
    throw Failure{error.failed() ? error : ErrorInfoImpl::initWithCodecError(CodecError::Failed)};
}

void fail_with_codec_error(int code, std::string_view hint) {
    fail(ErrorInfoImpl::initWithCodecError(code, hint));
}

void fail_with_transcoder_error(int code, std::string_view hint) {
    ErrorInfoImpl error = ErrorInfoImpl::initWithTranscoderError(code);
    if (!hint.empty()) error.setHintUtf8(hint);
    fail(error);
}

void fail_with_system_error(int error_number, std::string_view hint) {
    ErrorInfoImpl error;
    error.setSystemError(error_number);
    error.setHintUtf8(hint);
    fail(error);
}

}  // namespace kovix::corvana
