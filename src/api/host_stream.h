// A host's stream as the library calls it: what the host's object throws never cuts through a reader or a writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "api/reference_imp.h"
#include "corvana/stream.h"

namespace kovix::codecs {

/// Stands for a host's stream. A call that throws answers as a refusal does (false, or -1 for a size or a position),
/// and so does every later call until `reset`: a stream that has thrown is taken for broken, so that no reader goes on
/// with a size that it was never told, nor a writer with a position that it guessed. `thrown` says which call threw and
/// what, and `position` where the stream stood by what it last told and what was read, written or sought since, for a
/// message to tell. Calls may come from several threads at once, as the host's stream allows.
class HostStream final : public ReferenceImp<Stream> {
public:
    explicit HostStream(Stream& host) : host_(&host) {}

    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool canRead() const override;
    bool canWrite() const override;
    bool canSeek() const override;
    bool read(void* buffer, int32_t count, int32_t* bytes_read) override;
    bool write(const void* buffer, int32_t count) override;
    int64_t size() const override;
    int64_t position() const override;
    bool seek(int64_t position) override;

    bool hasThrown() const { return has_thrown_; }
    /// "The host's stream threw at size(). An exception was thrown: ...", or empty while no call threw.
    std::string thrown() const;
    /// Of the call that threw, "size()", and what it threw, "An exception was thrown: ...".
    std::pair<std::string, std::string> thrownAt() const;
    /// The `CodecError` of the call that threw: `StreamOpen` for `open` and `isOpen`, `StreamRead` for `read` and
    /// `canRead`, `StreamWrite` for `write` and `canWrite`, else `StreamSeek`; `Success` while none threw.
    int thrownError() const;
    /// Trusts the stream again, for a job that opens anew.
    void reset();

private:
    /// `call` says what was called, as "seek(0)", and `error` by what the stream then fails.
    template <typename Result, typename Describe, typename Call>
    Result guard(const Describe& call, int error, Result refusal, const Call& body) const;

    /// A read or a write of `count` bytes went through.
    void moved(int64_t count);

    const Ref<Stream> host_;
    mutable std::atomic<int64_t> known_position_ = -1;
    mutable std::atomic<bool> has_thrown_ = false;
    mutable std::mutex mutex_;
    mutable std::string call_, exception_;  ///< Guarded by `mutex_`, as is `thrown_error_`.
    mutable int thrown_error_ = 0;
};

/// The `HostStream` that `stream` is, or shows a stretch of, where it threw; else null.
const HostStream* host_stream_that_threw(const Stream* stream);

/// What the host's stream behind `stream` threw, "The host's stream threw at ..."; empty where it threw nothing.
std::string thrown_by(const Stream& stream);

}  // namespace kovix::codecs
