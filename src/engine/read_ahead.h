// Reads a file's pictures one ahead of the chain, on a thread of its own, so that the caller's thread codes a picture
// while the next one comes from the file.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "corvana/media_sample.h"
#include "corvana/stream.h"
#include "engine/task_thread.h"

namespace kovix::corvana {

class ReadAhead {
public:
    /// Gives the buffer for the unit after those lent before, or null; a unit is then read into one of our own.
    using Lender = std::function<codecs::MediaBuffer*()>;

    /// Nobody else reads or moves `stream` while this lives. Where the block behind lends the buffers that units are
    /// read into, `lend` asks it for one, and the lender outlives this.
    ReadAhead(Stream& stream, int unit_size, Lender lend = nullptr);

    /// Puts the next unit into `sample`, as many of its bytes as the stream has, and has the one after read if this
    /// one is whole, unless `readOn` is to be called. False if the stream failed, which then tells why.
    bool read(codecs::MediaSample& sample, size_t& filled, std::string& thrown);
    /// From now on the unit after the one read is asked for only by `readOn`: where the block behind lends the
    /// buffers, its next may be free only once it has taken the unit that it was given.
    void waitForReadOn() { waits_for_read_on_ = true; }
    /// Has the unit after the one read last read, if it is wanted and not yet asked for. Only the caller's thread
    /// calls this.
    void readOn();

private:
    struct Unit {
        Ref<codecs::MediaBuffer> buffer;
        size_t filled = 0;
        bool succeeded = false;
        std::string thrown;  ///< What the stream threw, where it did
    };

    /// Only the caller's thread asks, and only while no unit is asked for.
    void ask(Ref<codecs::MediaBuffer> buffer);
    /// A buffer for the next unit to be read, lent where it can be.
    codecs::MediaBuffer* nextBuffer();

    Stream& stream_;
    const int unit_size_;
    const Lender lend_;
    bool waits_for_read_on_ = false;
    bool wants_next_ = false;  ///< The unit read last was whole, and the one after it is not yet asked for.
    std::vector<Ref<codecs::MediaBuffer>> buffers_;  ///< Those that units were read into.
    std::optional<Unit> ahead_;  ///< Asked for, and the reader's until it has read it; then read and not yet taken.
    /// Ends first, and so waits for the unit in flight before the rest goes.
    TaskThread reader_;
};

}  // namespace kovix::corvana
