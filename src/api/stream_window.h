// Shows a stretch of another stream as a stream of its own, so that a reader of what the stretch holds takes none of
// the bytes around it for its own: the data chunk of a RIFF file, an MPEG audio file between its tags.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "api/reference_imp.h"
#include "corvana/stream.h"

namespace kovix::codecs {

/// A read-only view of `size` bytes from `start` of a stream that can seek; a negative `size` reaches to the stream's
/// end, where that isn't known. Positions count from `start`.
class StreamWindow : public ReferenceImp<Stream> {
public:
    StreamWindow(Stream& inner, int64_t start, int64_t size) : inner_(&inner), start_(start), size_(size) {}

    bool open() override { return inner_->open(); }
    void close() override { inner_->close(); }
    bool isOpen() const override { return inner_->isOpen(); }
    bool canRead() const override { return true; }
    bool canWrite() const override { return false; }
    bool canSeek() const override { return true; }
    /// Within the stretch, a read past the stream's end still asks the stream, which gives nothing there or fails
    /// where it knows why, as a file does that is cut while it is read.
    bool read(void* buffer, int32_t count, int32_t* bytes_read) override {
        if (size_ >= 0) count = static_cast<int32_t>(std::clamp<int64_t>(size_ - position(), 0, count));
        if (count > 0) return inner_->read(buffer, count, bytes_read);
        if (bytes_read) *bytes_read = 0;
        return true;
    }
    bool write(const void*, int32_t) override { return false; }
    /// A stretch that claims more than the stream holds ends with the stream.
    int64_t size() const override {
        const int64_t inner_size = inner_->size();
        return inner_size < 0 || size_ < 0 ? size_ : std::clamp<int64_t>(inner_size - start_, 0, size_);
    }
    int64_t position() const override { return inner_->position() - start_; }
    bool seek(int64_t position) override { return position >= 0 && inner_->seek(start_ + position); }

    /// The stream that no window shows, and where position 0 lies in it, so that a place can be told as the file
    /// counts it.
    std::pair<const Stream*, int64_t> file() const {
        const auto* outer = dynamic_cast<const StreamWindow*>(inner_.get());
        if (!outer) return {inner_.get(), start_};
        const auto [stream, origin] = outer->file();
        return {stream, origin + start_};
    }

protected:
    Stream& inner() const { return *inner_; }
    int64_t start() const { return start_; }
    void reframe(int64_t start, int64_t size) {
        start_ = start;
        size_ = size;
    }

private:
    Ref<Stream> inner_;
    int64_t start_;
    int64_t size_;
};

/// How many bytes a stream that can seek holds, where it has none at `beyond`: a stream that gave out there may have
/// been moved past its end, which a reader's seek doesn't try. None where a read fails. The stream stands at its start
/// after.
inline std::optional<int64_t> held_size(Stream& stream, int64_t beyond) {
    // The last byte known to be there, and the first known not to be
    int64_t held = -1, missing = beyond;
    while (missing - held > 1) {
        const int64_t middle = held + (missing - held) / 2;
        uint8_t byte = 0;
        int32_t count = 0;
        if (!stream.seek(middle) || !stream.read(&byte, 1, &count)) return std::nullopt;
        (count == 1 ? held : missing) = middle;
    }
    if (!stream.seek(0)) return std::nullopt;
    return missing;
}

}  // namespace kovix::codecs
