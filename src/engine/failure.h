// Inside the engine a failure is thrown where it is found, and becomes error information at the public operation.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "api/error_info.h"
#include "api/host_calls.h"

namespace kovix::corvana {

struct Failure {
    ErrorInfoImpl error;
};

[[noreturn]] void fail(const ErrorInfoImpl& error);
[[noreturn]] void fail_with_codec_error(int code, std::string_view hint = {});
[[noreturn]] void fail_with_transcoder_error(int code, std::string_view hint = {});
/// For want of a codec from one stream type to another. `stream` names the input stream that a decoder is wanted for,
/// where there is one.
[[noreturn]] void fail_for_lack_of_codec(int from, int to, const std::string& stream = {});
/// An `errno` value, with the system's message for it.
[[noreturn]] void fail_with_system_error(int error_number, std::string_view hint);

/// Runs the body of a public operation and leaves its outcome in `error`. The body may also set `error` itself, as it
/// does for the back-pressure codes, which are too frequent to be thrown.
template <typename Body>
bool run_operation(ErrorInfoImpl& error, Body&& body) noexcept {
    error.reset();
    try {
        body();
    } catch (const Failure& failure) {
        error.copyFrom(&failure.error);
    } catch (const std::bad_alloc&) {
        error.setCodecError(CodecError::OutOfMemory);
    } catch (...) {
        // Thrown by a host's own object that the library calls and that no call of it guards.
        error.setCodecError(CodecError::Failed);
        error.setHintUtf8(codecs::thrown_text());
    }
    return !error.failed();
}

/// Runs a step of finding a pushed input's streams, where bytes that the demultiplexer can't read mean that none was
/// found: an "Invalid stream" that the step throws takes the text that `hint()` makes in place of the demultiplexer's
/// own. Only a failure makes it.
template <typename Hint, typename Step>
decltype(auto) finding_pushed_streams(const Hint& hint, Step&& step) {
    try {
        return step();
    } catch (Failure& failure) {
        if (failure.error.isCodecError(CodecError::InvalidStream)) failure.error.setHintUtf8(hint());
        throw;
    }
}

/// For the results of public operations that answer false or null only when memory is short.
template <typename Result>
Result allocated(Result result) {
    if (!result) throw std::bad_alloc();
    return result;
}

}  // namespace kovix::corvana
