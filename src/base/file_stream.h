// An unbuffered stream over a file.
#pragma once

#include <string>

#include "base/stream.h"

namespace kovix::io {

enum class FileMode {
    CreateNew = 1,  ///< The file must not exist.
    Create,         ///< An existing file is emptied.
    Open,
    OpenOrCreate,
    Truncate,  ///< The file must exist, and is emptied.
    Append,    ///< The file must exist; writing starts at its end, and can't go back before that.
};

enum class FileAccess { Read = 1, Write, ReadWrite };

/// A failed system call throws `IOException` with its error number. Files are never locked.
class FileStream final : public Stream {
public:
    /// For writing only if the mode is `Append`, else for reading and writing.
    FileStream(const std::wstring& path, FileMode mode);
    FileStream(const std::wstring& path, FileMode mode, FileAccess access);
    /// Closes without reporting a failure.
    ~FileStream() override;

    bool canRead() const override { return access_ != FileAccess::Write; }
    bool canSeek() const override { return can_seek_; }
    bool canWrite() const override { return access_ != FileAccess::Read; }
    int64_t length() const override;
    int64_t position() const override;
    void setPosition(int64_t position) override;
    /// The stream is closed afterwards even if this throws.
    void close() override;
    void flush() override;
    int32_t read(void* buffer, int32_t offset, int32_t count) override;
    int64_t seek(int64_t offset, SeekOrigin origin) override;
    void setLength(int64_t length) override;
    void write(const void* buffer, int32_t offset, int32_t count) override;
    /// Hands the system the runs as they lie, many in one call.
    void writeRuns(std::span<const std::span<const uint8_t>> runs) override;
    void willRead(int64_t offset, int64_t count) override;

private:
    FileStream(std::wstring path, FileAccess access) : name_(std::move(path)), access_(access) {}

    void requireOpen(const wchar_t* full_stop = L"") const;
    void requireSeekable(const wchar_t* full_stop = L"") const;
    void requireWritable() const;

    std::wstring name_;
    FileAccess access_;
    int descriptor_ = -1;
    bool can_seek_ = false;
    int64_t position_ = 0;
    int64_t append_start_ = 0;
};

}  // namespace kovix::io
