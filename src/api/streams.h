// Public streams over a file and over a block of memory. They turn the base library's exceptions into error
// information.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "api/error_info.h"
#include "base/file_stream.h"
#include "corvana/stream.h"

namespace kovix::codecs {

/// Forwards to a stream of the base library while it is open. An operation that fails leaves its reason in `errorInfo`.
class StreamImp : public ReferenceImp<Stream> {
public:
    bool open() override;
    void close() override;
    bool isOpen() const override { return inner_ != nullptr; }
    bool canRead() const override;
    bool canWrite() const override;
    bool canSeek() const override;
    bool read(void* buffer, int32_t count, int32_t* bytes_read) override;
    bool write(const void* buffer, int32_t count) override;
    /// Writes the runs one after the other, from where they lie.
    bool writeRuns(std::span<const std::span<const uint8_t>> runs);
    /// Passes the hint on to the stream that it stands for, while open.
    void willRead(int64_t offset, int64_t count) {
        if (inner_) inner_->willRead(offset, count);
    }
    int64_t size() const override;
    int64_t position() const override;
    bool seek(int64_t position) override;

    const ErrorInfoImpl* errorInfo() const { return &error_; }

protected:
    /// Throws as the base library does.
    virtual std::unique_ptr<io::Stream> openInner() = 0;
    /// The hint of an operating-system error.
    virtual const char16_t* location() const { return nullptr; }

    bool fail(int code, std::string_view hint) const;

private:
    template <typename Operation>
    bool attempt(Operation operation) const;
    template <typename Result, typename Operation>
    Result forward(Result on_failure, Operation operation) const;

    std::unique_ptr<io::Stream> inner_;
    mutable ErrorInfoImpl error_;
};

/// Stands in for the file of a socket, and serves for temporary files.
class FileStream final : public StreamImp {
public:
    /// Names the file for the next `open`; false while open.
    bool setFile(const char16_t* name, io::FileMode mode, io::FileAccess access);
    bool open() override;
    /// Of a file opened for reading only, the end reached before the size that it had when opened fails the read: what
    /// another program cut off while the file was read is lost, and must not pass for the file's end.
    bool read(void* buffer, int32_t count, int32_t* bytes_read) override;

private:
    std::unique_ptr<io::Stream> openInner() override;
    const char16_t* location() const override { return name_.get(); }

    InterfaceText name_;
    io::FileMode mode_ = io::FileMode::Open;
    io::FileAccess access_ = io::FileAccess::Read;
    int64_t opened_size_ = -1;  ///< Of a file opened for reading only
};

/// Reads and writes a block that stays its owner's, and never grows.
class MemoryStream final : public StreamImp {
public:
    /// Names the block for the next `open`; false while open.
    bool setBuffer(void* data, int32_t size);

private:
    std::unique_ptr<io::Stream> openInner() override;

    void* data_ = nullptr;
    int32_t size_ = 0;
};

/// Both still have to be opened.
Ref<FileStream> create_file_stream(const char16_t* name, io::FileMode mode, io::FileAccess access);
Ref<MemoryStream> create_memory_stream(void* data, int32_t size);

/// Hides the seeking of another stream. `size`, `position` and `seek` fail or, if asked to, throw `std::logic_error`,
/// as does a null stream.
Ref<Stream> create_non_seekable_stream(Stream* underlying, bool throw_on_unsupported);

}  // namespace kovix::codecs
