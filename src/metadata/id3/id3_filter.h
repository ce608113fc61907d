// Shows an MPEG audio file without its tags, so that no reader takes their bytes for frames.
#pragma once

#include <span>
#include <vector>

#include "api/reference_imp.h"
#include "corvana/stream.h"

namespace kovix::codecs {

/// A read-only view of a stream that can seek. Positions count from the first byte behind the ID3v2 tag.
class ID3Filter final : public ReferenceImp<Stream> {
public:
    explicit ID3Filter(Stream& inner) : inner_(&inner) {}

    /// Reads the tags of the file that begins where the inner stream stands. Gives a `CodecError`.
    int attach();

    /// The bytes of the ID3v2 and of the ID3v1 tag; empty where there is none.
    std::span<const uint8_t> leadingTag() const { return leading_tag_; }
    std::span<const uint8_t> trailingTag() const { return trailing_tag_; }

    bool open() override { return inner_->open(); }
    void close() override { inner_->close(); }
    bool isOpen() const override { return inner_->isOpen(); }
    bool canRead() const override { return true; }
    bool canWrite() const override { return false; }
    bool canSeek() const override { return true; }
    bool read(void* buffer, int32_t count, int32_t* bytes_read) override;
    bool write(const void*, int32_t) override { return false; }
    int64_t size() const override { return end_ < 0 ? -1 : end_ - start_; }
    int64_t position() const override { return inner_->position() - start_; }
    bool seek(int64_t position) override { return inner_->seek(start_ + position); }

private:
    int readTags();
    int readAt(int64_t position, size_t count, std::vector<uint8_t>& bytes);

    Ref<Stream> inner_;
    int64_t start_ = 0;
    int64_t end_ = -1;  ///< negative if the size is not known
    std::vector<uint8_t> leading_tag_;
    std::vector<uint8_t> trailing_tag_;
};

}  // namespace kovix::codecs
