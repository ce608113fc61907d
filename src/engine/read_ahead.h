// Reads a file's pictures one ahead of the chain, on a thread of its own, so that the caller's thread codes a picture
// while the next one comes from the file.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "corvana/media_sample.h"
#include "corvana/stream.h"

namespace kovix::corvana {

class ReadAhead {
public:
    /// Nobody else reads or moves `stream` while this lives.
    ReadAhead(Stream& stream, int unit_size);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    /// Puts the next unit into `sample`, as many of its bytes as the stream has, and has the one after read if this
    /// one is whole. False if the stream failed, which then tells why.
    bool read(codecs::MediaSample& sample, size_t& filled);

private:
    struct Unit {
        Ref<codecs::MediaBuffer> buffer;
        size_t filled = 0;
        bool succeeded = false;
    };

    /// Only the caller's thread asks, and only while no unit is asked for.
    void ask(Ref<codecs::MediaBuffer> buffer);
    void serve();

    Stream& stream_;
    const int unit_size_;
    std::vector<Ref<codecs::MediaBuffer>> buffers_;  ///< Those that units were read into.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Unit> asked_;  ///< Being read; its buffer is the reader's until it is taken.
    std::optional<Unit> read_;   ///< Read, and not yet taken.
    bool stopping_ = false;
    std::optional<std::thread> reader_;
};

}  // namespace kovix::corvana
