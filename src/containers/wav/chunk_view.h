// Shows the payload of one chunk of a RIFF file as a stream of its own, so that the reader of the coding that it holds
// takes none of the chunks around it for its own bytes.
#pragma once

#include <algorithm>

#include "api/reference_imp.h"
#include "corvana/stream.h"

namespace kovix::codecs::wav {

/// A read-only view of `size` bytes from `start` of a stream that can seek. Positions count from `start`.
class ChunkView final : public ReferenceImp<Stream> {
public:
    ChunkView(Stream& file, int64_t start, int64_t size) : file_(&file), start_(start), size_(size) {}

    bool open() override { return file_->open(); }
    void close() override { file_->close(); }
    bool isOpen() const override { return file_->isOpen(); }
    bool canRead() const override { return true; }
    bool canWrite() const override { return false; }
    bool canSeek() const override { return true; }
    bool read(void* buffer, int32_t count, int32_t* bytes_read) override {
        count = static_cast<int32_t>(std::clamp<int64_t>(size() - position(), 0, count));
        if (count > 0) return file_->read(buffer, count, bytes_read);
        if (bytes_read) *bytes_read = 0;
        return true;
    }
    bool write(const void*, int32_t) override { return false; }
    /// A chunk that claims more than the file holds ends with the file.
    int64_t size() const override {
        const int64_t file_size = file_->size();
        return file_size < 0 ? size_ : std::clamp<int64_t>(file_size - start_, 0, size_);
    }
    int64_t position() const override { return file_->position() - start_; }
    bool seek(int64_t position) override { return position >= 0 && file_->seek(start_ + position); }

private:
    Ref<Stream> file_;
    int64_t start_;
    int64_t size_;
};

}  // namespace kovix::codecs::wav
