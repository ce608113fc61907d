// A host's stream that can't seek, opened by a reader that finds another container in it: what the opening read is
// kept, so that the reader of what it found reads it again from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "api/reference_imp.h"
#include "corvana/stream.h"

namespace kovix::corvana {

/// Reads through another stream and keeps what it reads, up to `most_kept` bytes, until `stopKeeping`. It can't seek:
/// only `restart` goes back, and only to the start. A reader's own thread may read it while the engine calls it.
class StartReplayStream final : public ReferenceImp<Stream> {
public:
    /// Beyond `most_kept` bytes, what was kept is let go, and the stream can't restart.
    StartReplayStream(Stream& underlying, size_t most_kept) : underlying_(&underlying), most_kept_(most_kept) {}

    bool open() override { return underlying_->open(); }
    void close() override { underlying_->close(); }
    bool isOpen() const override { return underlying_->isOpen(); }
    bool canRead() const override { return underlying_->canRead(); }
    bool canWrite() const override { return false; }
    bool canSeek() const override { return false; }
    bool read(void* buffer, int32_t count, int32_t* bytes_read) override;
    bool write(const void*, int32_t) override { return false; }
    int64_t size() const override { return -1; }
    int64_t position() const override { return -1; }
    bool seek(int64_t) override { return false; }

    /// Whether all that was read is kept.
    bool canRestart() const;
    /// Reads again from the start what was kept, then goes on with the stream, keeping nothing more. False where
    /// `canRestart` is.
    bool restart();
    /// Keeps nothing more, and lets go of what is kept once it has been read again.
    void stopKeeping();

private:
    Ref<Stream> underlying_;
    size_t most_kept_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> kept_;
    size_t replayed_ = 0;  ///< Of `kept_`, once restarted
    bool keeps_ = true;
    bool restarted_ = false;
    bool lost_ = false;  ///< More was read than is kept
};

}  // namespace kovix::corvana
