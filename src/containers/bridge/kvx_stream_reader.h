// A public stream as the byte source of a media-class splitter.
#pragma once

#include <atomic>
#include <string>

#include "api/stream_reader.h"
#include "media/core/data_io.h"

namespace kovix::codecs {

/// Buffered. On a stream that can't seek it looks ahead and moves forward by at most 1 MiB at a time, and `Reset` only
/// starts the count of positions anew.
class KvxStreamReader final : public kvx::DataReader {
public:
    explicit KvxStreamReader(Stream& stream) : reader_(stream) {}

    kvx::Status Reset() override;
    kvx::Status ReadData(std::span<uint8_t> buffer, size_t& count) override;
    kvx::Status ReadDataWithoutLookAhead(std::span<uint8_t> buffer, size_t& count) override;
    kvx::Status MovePosition(int64_t distance) override;
    kvx::Status PeekData(std::span<uint8_t> buffer, size_t& count, size_t offset) override;
    uint64_t GetPosition() override { return static_cast<uint64_t>(reader_.position() - origin_); }
    uint64_t GetSize() override;
    kvx::Status SetPosition(double fraction) override;
    kvx::Status MoveToPosition(uint64_t position) override;

    bool canSeek() const { return reader_.canSeek(); }

    /// The `CodecError` for what a splitter answered. Once the stream has failed that is the reason, whatever the
    /// splitter made of it. May be called while another thread reads.
    int errorFor(kvx::Status status) const;
    /// Where the stream first gave out (see `StreamReader::shortfall`).
    std::string shortfall() const { return reader_.shortfall(); }
    /// See `StreamReader::endBeforeSize`.
    std::optional<int64_t> endBeforeSize() const { return reader_.endBeforeSize(); }

private:
    kvx::Status outcome(bool complete);

    StreamReader reader_;
    uint64_t size_ = 0;  ///< Kept once known: splitters ask for every sample, and a file answers with a system call.
    int64_t origin_ = 0;
    std::atomic<int> stream_error_ = CodecError::Success;
};

}  // namespace kovix::codecs
