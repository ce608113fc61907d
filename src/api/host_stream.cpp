/*
 * Passes each call on to the host's stream through `guard`, which turns an exception into a
 * refusal and records the first one. From then on `has_thrown_` keeps calls away from the host
 * until `reset`. Successful reads, writes and seeks keep `known_position_` up to date, so that a
 * position can still be told after a throw.
 */
#include "api/host_stream.h"

#include <string>

#include "api/host_calls.h"
#include "api/stream_window.h"
#include "corvana/error_info.h"

namespace kovix::codecs {
namespace {

// Puts off building the string until `guard` asks for it, so a call that doesn't throw pays
// nothing for its description.
auto named(const char* call) {
    return [call] { return std::string(call); };
}

}  // namespace

template <typename Result, typename Describe, typename Call>
Result HostStream::guard(const Describe& call, int error, Result refusal, const Call& body) const {
    if (has_thrown_) return refusal;
    try {
        return body();
    } catch (...) {
        const std::lock_guard lock(mutex_);
        // Several threads may throw at once; the exchange lets only the first record its call, so
        // the texts and the code belong together. The flag is up before the texts are written, but
        // their readers wait for the mutex.
        if (!has_thrown_.exchange(true)) {
            call_ = call();
            exception_ = thrown_text();
            thrown_error_ = error;
        }
    }
    return refusal;
}

bool HostStream::open() {
    return guard(named("open()"), CodecError::StreamOpen, false, [&] { return host_->open(); });
}

void HostStream::close() {
    // `guard` needs a result, so the body returns a true that is dropped. After an earlier throw
    // the host's `close()` isn't called.
    guard(named("close()"), CodecError::StreamOpen, true, [&] {
        host_->close();
        return true;
    });
}

bool HostStream::isOpen() const {
    return guard(named("isOpen()"), CodecError::StreamOpen, false, [&] { return host_->isOpen(); });
}

bool HostStream::canRead() const {
    return guard(named("canRead()"), CodecError::StreamRead, false, [&] { return host_->canRead(); });
}

bool HostStream::canWrite() const {
    return guard(named("canWrite()"), CodecError::StreamWrite, false, [&] { return host_->canWrite(); });
}

bool HostStream::canSeek() const {
    return guard(named("canSeek()"), CodecError::StreamSeek, false, [&] { return host_->canSeek(); });
}

bool HostStream::read(void* buffer, int32_t count, int32_t* bytes_read) {
    // A local count gives the host a valid pointer even where the caller passes null, and leaves 0
    // for a call that was refused.
    int32_t given = 0;
    const bool succeeded =
        guard(named("read()"), CodecError::StreamRead, false, [&] { return host_->read(buffer, count, &given); });
    if (bytes_read) *bytes_read = given;
    if (succeeded) moved(given);
    return succeeded;
}

bool HostStream::write(const void* buffer, int32_t count) {
    const bool succeeded =
        guard(named("write()"), CodecError::StreamWrite, false, [&] { return host_->write(buffer, count); });
    if (succeeded) moved(count);
    return succeeded;
}

int64_t HostStream::size() const {
    return guard(named("size()"), CodecError::StreamSeek, int64_t{-1}, [&] { return host_->size(); });
}

int64_t HostStream::position() const {
    if (has_thrown_) return known_position_;
    const int64_t position =
        guard(named("position()"), CodecError::StreamSeek, int64_t{-1}, [&] { return host_->position(); });
    // If this very call threw, the -1 from `guard` must not replace the last known position, which
    // is returned instead.
    if (!has_thrown_) known_position_ = position;
    return has_thrown_ ? known_position_.load() : position;
}

bool HostStream::seek(int64_t position) {
    // Describes the call with its target, as "seek(42)". Success makes the position known even if
    // it wasn't before.
    const bool succeeded = guard([&] { return "seek(" + std::to_string(position) + ")"; }, CodecError::StreamSeek,
                                 false, [&] { return host_->seek(position); });
    if (succeeded) known_position_ = position;
    return succeeded;
}

void HostStream::moved(int64_t count) {
    // From position 100, a read of 50 bytes gives 150. An unknown position, -1, stays unknown,
    // since there is nothing to add to.
    if (const int64_t before = known_position_; before >= 0 && count > 0) known_position_ = before + count;
}

std::string HostStream::thrown() const {
    // `thrownAt` takes the mutex, which isn't recursive, so it must not be held here.
    const auto [call, exception] = thrownAt();
    return call.empty() ? std::string() : "The host's stream threw at " + call + ". " + exception;
}

std::pair<std::string, std::string> HostStream::thrownAt() const {
    const std::lock_guard lock(mutex_);
    return {call_, exception_};
}

int HostStream::thrownError() const {
    const std::lock_guard lock(mutex_);
    return thrown_error_;
}

void HostStream::reset() {
    const std::lock_guard lock(mutex_);
    call_.clear();
    exception_.clear();
    thrown_error_ = CodecError::Success;
    // Cleared while the mutex is held, so a new throw can record itself only after the old texts
    // are gone. `known_position_` keeps its value.
    has_thrown_ = false;
}

const HostStream* host_stream_that_threw(const Stream* stream) {
    const auto* window = dynamic_cast<const StreamWindow*>(stream);
    // Looks through one window to the stream behind it. A null stream fails both casts and gives
    // null.
    const auto* host = dynamic_cast<const HostStream*>(window ? window->file().first : stream);
    return host && host->hasThrown() ? host : nullptr;
}

std::string thrown_by(const Stream& stream) {
    const HostStream* host = host_stream_that_threw(&stream);
    return host ? host->thrown() : std::string();
}

}  // namespace kovix::codecs
