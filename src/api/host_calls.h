// Calls into the objects that a host implements, its streams and callbacks, whose exceptions must not cut through the
// library: what one throws becomes a failure that names the call.
#pragma once

#include <exception>
#include <string>

namespace kovix::codecs {

/// What the exception being handled says; only within a `catch`.
inline std::string thrown_text() {
    try {
        throw;
    } catch (const std::exception& exception) {
        return std::string("An exception was thrown: ") + exception.what();
    } catch (...) {
        return "An exception that is no std::exception was thrown.";
    }
}

/// Calls a host's stream. One that throws has failed as one that answers false, and `thrown` says what it threw: the
/// multiplexer that writes, whose state the exception would cut through halfway, sees a failed write.
template <typename Call>
bool call_stream(const Call& call, std::string& thrown) noexcept {
    try {
        return call();
    } catch (...) {
        thrown = thrown_text();
    }
    return false;
}

}  // namespace kovix::codecs
