/*
 * Wraps streams of the base library so that what they throw becomes a recorded error and a plain
 * result such as false or -1. Reads, writes and queries go through `forward`, which needs an open
 * inner stream, and then `attempt`, which clears the last error, runs the operation and translates
 * its exceptions. A derived class supplies the inner stream through `openInner`, from settings
 * that can change only while it is closed, so the order is settings, `open`, then reading or
 * writing. The non-seekable stream instead sits on another public stream and refuses what concerns
 * its position.
 */
#include "api/streams.h"

#include <stdexcept>

#include "base/encoding.h"
#include "base/exception.h"
#include "base/memory_stream.h"

namespace kovix::codecs {

/// Runs an operation of the base library and records how it went.
template <typename Operation>
bool StreamImp::attempt(Operation operation) const {
    // Even a query such as `canRead` comes through here, so a caller must read the error of a
    // failed call before making the next one.
    error_.reset();
    try {
        // The handlers go from the special to the general: `IOException` has to come before
        // `Exception`, or its system error code would be lost. An exception of another type passes
        // through to the caller.
        operation();
    } catch (const IOException& exception) {
        // "Unknown failure" points to the hint, which then has the reason.
        if (exception.errorKind() != kOsErrorKind)
            return fail(CodecError::Failed, wstring_to_utf8(exception.message()));
        error_.setSystemError(exception.errorCode());
        error_.setHint(location());
    } catch (const std::bad_alloc&) {
        error_.setCodecError(CodecError::OutOfMemory);
    } catch (const Exception& exception) {
        fail(CodecError::Failed, wstring_to_utf8(exception.message()));
    }
    return !error_.failed();
}

template <typename Result, typename Operation>
Result StreamImp::forward(Result on_failure, Operation operation) const {
    // Assigned only if the operation returns, so a throwing `length()` leaves the -1 that `size`
    // passed in. A false from `canRead` can be a true answer or a failure; only the error
    // information tells them apart.
    Result result = on_failure;
    if (inner_) {
        attempt([&] { result = operation(); });
    } else {
        error_.setCodecError(CodecError::InvalidOperation);
    }
    return result;
}

bool StreamImp::fail(int code, std::string_view hint) const {
    error_.setCodecError(code);
    error_.setHintUtf8(hint);
    return false;
}

bool StreamImp::open() {
    // An open stream is closed and opened afresh. If `openInner` throws, `inner_` stays null and
    // the stream counts as closed.
    close();
    return attempt([&] { inner_ = openInner(); });
}

void StreamImp::close() {
    if (inner_) attempt([&] { inner_->close(); });
    // Runs even when closing failed, so the stream is closed afterwards either way, with the
    // failure still recorded. Closing a closed stream leaves the last error as it is.
    inner_.reset();
}

bool StreamImp::canRead() const {
    return forward(false, [&] { return inner_->canRead(); });
}

bool StreamImp::canWrite() const {
    return forward(false, [&] { return inner_->canWrite(); });
}

bool StreamImp::canSeek() const {
    return forward(false, [&] { return inner_->canSeek(); });
}

bool StreamImp::read(void* buffer, int32_t count, int32_t* bytes_read) {
    return forward(false, [&] {
        const int32_t arrived = inner_->read(buffer, 0, count);
        // Written only after a read that returned; on failure the caller's variable keeps its old
        // value.
        if (bytes_read) *bytes_read = arrived;
        return true;
    });
}

bool StreamImp::write(const void* buffer, int32_t count) {
    return forward(false, [&] {
        inner_->write(buffer, 0, count);
        return true;
    });
}

bool StreamImp::writeRuns(std::span<const std::span<const uint8_t>> runs) {
    return forward(false, [&] {
        inner_->writeRuns(runs);
        return true;
    });
}

int64_t StreamImp::size() const {
    return forward(int64_t{-1}, [&] { return inner_->length(); });
}

int64_t StreamImp::position() const {
    return forward(int64_t{-1}, [&] { return inner_->position(); });
}

bool StreamImp::seek(int64_t position) {
    // Landing anywhere but at the requested position counts as failure, though no error is
    // recorded for it.
    return forward(false, [&] { return inner_->seek(position, io::SeekOrigin::Begin) == position; });
}

bool FileStream::setFile(const char16_t* name, io::FileMode mode, io::FileAccess access) {
    // The name must not change while open, since error hints and the message in `read` quote it.
    if (isOpen()) return false;
    name_.set(name);
    mode_ = mode;
    access_ = access;
    return true;
}

bool FileStream::open() {
    // Unlike the base class, this refuses to reopen, and leaves the open file as it was.
    if (isOpen()) return fail(CodecError::InvalidOperation, "Stream::open(). Already open.");
    if (!name_.get()) return fail(CodecError::Failed, "Stream::open(). Missing filename.");
    // Cleared first, so that the size of an earlier file can't be held against this one. While it
    // is negative, the check in `read` is off, as it is for files that may be written or can't
    // seek.
    opened_size_ = -1;
    if (!StreamImp::open()) return false;
    if (access_ == io::FileAccess::Read && canSeek()) opened_size_ = size();
    return true;
}

bool FileStream::read(void* buffer, int32_t count, int32_t* bytes_read) {
    int32_t arrived = 0;
    if (!StreamImp::read(buffer, count, &arrived)) return false;
    if (bytes_read) *bytes_read = arrived;
    // Only a read that asked for bytes and got none has met the end.
    if (arrived > 0 || count <= 0 || opened_size_ < 0) return true;
    const int64_t at = position();
    // With 1000 bytes at opening and a cut to 600, the read at position 600 gets nothing and
    // fails, as 600 < 1000. At 1000 it is the ordinary end.
    if (at < 0 || at >= opened_size_) return true;
    const int64_t now = size();
    return fail(CodecError::StreamRead, wstring_to_utf8(utf16_to_wstring(name_.get())) + " had " +
                                            std::to_string(opened_size_) + " bytes when it was opened, and has " +
                                            std::to_string(now) + " now: it was cut while it was read.");
}

std::unique_ptr<io::Stream> FileStream::openInner() {
    return std::make_unique<io::FileStream>(utf16_to_wstring(name_.get()), mode_, access_);
}

bool MemoryStream::setBuffer(void* data, int32_t size) {
    if (isOpen()) return false;
    data_ = data;
    size_ = size;
    return true;
}

std::unique_ptr<io::Stream> MemoryStream::openInner() {
    return std::make_unique<io::MemoryStream>(data_, size_);
}

namespace {

// Opening and closing act on the underlying stream itself, so whoever else uses that stream sees
// them too.
class NonSeekableStreamImp final : public ReferenceImp<Stream> {
public:
    NonSeekableStreamImp(Stream& underlying, bool throws) : underlying_(&underlying), throws_(throws) {}

    bool open() override { return underlying_->open(); }
    void close() override { underlying_->close(); }
    bool isOpen() const override { return underlying_->isOpen(); }
    bool canRead() const override { return underlying_->canRead(); }
    bool canWrite() const override { return underlying_->canWrite(); }
    bool canSeek() const override { return false; }
    bool write(const void* buffer, int32_t count) override { return underlying_->write(buffer, count); }
    int64_t size() const override { return refuse("Stream::size is not supported", -1); }
    int64_t position() const override { return refuse("Stream::position is not supported", -1); }
    bool seek(int64_t) override { return refuse("Stream::seek is not supported", false); }

    bool read(void* buffer, int32_t count, int32_t* bytes_read) override {
        return underlying_->read(buffer, count, bytes_read);
    }

private:
    template <typename Result>
    Result refuse(const char* complaint, Result result) const {
        if (throws_) throw std::logic_error(complaint);
        return result;
    }

    Ref<Stream> underlying_;
    bool throws_;
};

}  // namespace

Ref<FileStream> create_file_stream(const char16_t* name, io::FileMode mode, io::FileAccess access) {
    auto stream = make_ref<FileStream>();
    // A new stream is closed, so this can't be refused.
    stream->setFile(name, mode, access);
    return stream;
}

Ref<MemoryStream> create_memory_stream(void* data, int32_t size) {
    auto stream = make_ref<MemoryStream>();
    stream->setBuffer(data, size);
    return stream;
}

Ref<Stream> create_non_seekable_stream(Stream* underlying, bool throw_on_unsupported) {
    if (!underlying) throw std::logic_error("NonSeekableStream: underlying stream is NULL");
    return make_ref<NonSeekableStreamImp>(*underlying, throw_on_unsupported);
}

}  // namespace kovix::codecs
