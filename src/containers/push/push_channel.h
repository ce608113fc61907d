// All that the host's thread and the worker of a push demultiplexer share: bytes go one way and samples the other.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <span>

#include "api/demuxer.h"
#include "media/systems/syntax/pc_buffer.h"

namespace kovix::codecs {

/// A sample of the worker's, with the change of coding that it is the first of, as `Demuxer::takeCodingChange` tells
/// it to the worker.
struct DemuxedUnit {
    Ref<MediaSample> sample;
    std::optional<CodingChange> change;
};

/// The host waits only while the worker can make progress by itself, and the worker only while the channel is open.
class PushChannel {
public:
    static constexpr size_t kMaxBytes = 512 * 1024;
    static constexpr size_t kMaxSamples = 16;

    // For the host.

    /// All of `bytes`, which must fit an empty channel, or nothing: false when the worker can't make room, because it
    /// has failed or waits for samples to be taken. After the worker's normal end, bytes are dropped.
    bool write(std::span<const uint8_t> bytes);
    void end_data();
    /// Without a sample when the worker has ended, or needs more bytes.
    DemuxedUnit take_sample();
    /// What the worker has published since the last call.
    std::optional<SplitterInfo> take_info();
    /// Why the worker has ended; success while it runs and after a normal end.
    ErrorInfoImpl failure() const;
    /// Makes the worker's calls fail.
    void close();

    // For the worker.

    /// Waits for at least one byte; 0 at the end of the data, nothing once the channel is closed.
    std::optional<size_t> read(std::span<uint8_t> destination);
    void publish_info(SplitterInfo info);
    /// Waits until there is room for another. False once the channel is closed.
    bool put_sample(DemuxedUnit unit);
    void finish(const ErrorInfoImpl& outcome);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    kvx::PCBuffer bytes_;
    std::deque<DemuxedUnit> samples_;
    std::optional<SplitterInfo> info_;
    ErrorInfoImpl outcome_;
    bool data_ended_ = false;
    bool closed_ = false;
    bool worker_starves_ = false;
    bool worker_finished_ = false;
};

}  // namespace kovix::codecs
