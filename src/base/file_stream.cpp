/*
 * Reads and writes a file straight through its descriptor, with no buffer in between. The
 * constructor checks the arguments and the path before it opens anything, then finds out whether
 * the file can seek. If it can, the position lives in the object and is passed with each transfer,
 * so the descriptor's own offset is not used; pipes and character devices are read and written in
 * sequence instead. Opening, transfers and truncation go through one helper that retries after a
 * signal and turns other failures into `IOException`. Closing sets the descriptor to -1, which
 * later operations check for.
 */
#include "base/file_stream.h"

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/exception.h"
#include "base/file_system.h"
#include "base/path.h"

namespace kovix::io {
namespace {

/// Repeats a system call that a signal has interrupted, and throws if it fails.
template <typename Call>
auto call_system(const std::wstring& path, Call call) {
    // The call is made afresh each round, so it must capture by reference what it needs. An
    // interrupted call has transferred nothing, so repeating it doubles no data. A result of 0
    // counts as success, as for a read at the end of the file.
    for (;;) {
        const auto result = call();
        if (result >= 0) return result;
        if (errno != EINTR) throw_io_error(path);
    }
}

// Asks about the descriptor, not the path, so the answer is for the opened file even if the path
// has since come to name another.
struct stat status_of(int descriptor, const std::wstring& path) {
    struct stat status {};
    call_system(path, [&] { return fstat(descriptor, &status); });
    return status;
}

// Both tables are indexed by the enum value less 1, so their order must follow the enums, and
// `check_open_arguments` must have run first. `Create` (2) with `ReadWrite` (3) gives `O_CREAT |
// O_TRUNC | O_RDWR | O_CLOEXEC`.
int open_flags(FileMode mode, FileAccess access) {
    // `Append` goes without `O_APPEND`, under which Linux's `pwrite` ignores the position it is
    // given. The stream keeps to the end by `append_start_` instead.
    constexpr int kModeFlags[] = {O_CREAT | O_EXCL, O_CREAT | O_TRUNC, 0, O_CREAT, O_TRUNC, O_CREAT};
    constexpr int kAccessFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    return kModeFlags[static_cast<int>(mode) - 1] | kAccessFlags[static_cast<int>(access) - 1] | O_CLOEXEC;
}

void check_open_arguments(const std::wstring& path, FileMode mode, FileAccess access) {
    constexpr wchar_t kBadEnum[] = L"Enum value was out of legal range.";
    if (path.empty()) throw ArgumentException(L"Name is empty.");
    if (mode < FileMode::CreateNew || mode > FileMode::Append) throw ArgumentOutOfRangeException(L"mode", kBadEnum);
    if (access < FileAccess::Read || access > FileAccess::ReadWrite)
        throw ArgumentOutOfRangeException(L"access", kBadEnum);
    // Needed because the system does open a directory for reading; the failure would otherwise
    // come only at the first read.
    if (directory_exists(path)) {
        throw UnauthorizedAccessException(
            format_wstring(L"Access to the path '%s' is denied.", get_full_path(path).c_str()));
    }
    if (mode == FileMode::Append && access != FileAccess::Write) {
        throw ArgumentException(L"Append access can be requested only in write-only mode.");
    }
    // Refuses modes that would create or empty a file that can't then be written. `Create` with
    // `Read` is reported as "FileMode: 2 with FileAccess: 1".
    if (access == FileAccess::Read && mode != FileMode::Open && mode != FileMode::OpenOrCreate) {
        throw ArgumentException(format_wstring(L"Combining FileMode: %d with FileAccess: %d is invalid.",
                                               static_cast<int>(mode), static_cast<int>(access)));
    }
}

/// Where a path can't be looked at for a reason other than that nothing is there (a folder on the way that may not be
/// searched, a loop of links, a name too long), that reason is thrown as the system gives it.
void throw_unless_absent(const std::wstring& path) {
    struct stat status {};
    if (stat(wstring_to_utf8(path).c_str(), &status) != 0 && errno != ENOENT && errno != ENOTDIR) throw_io_error(path);
}

// Leaves an existing file under `CreateNew` to `open`, where `O_EXCL` makes the test and the
// creation one step and gives `EEXIST`.
void check_existence(const std::wstring& path, FileMode mode) {
    // The directory as given: made canonical, ".." behind a symbolic link would name another one.
    const std::wstring directory = get_directory_name(path);
    if (!directory.empty() && !directory_exists(directory)) {
        throw_unless_absent(directory);
        // Something that is no folder stands where the folder should.
        if (struct stat status{}; stat(wstring_to_utf8(directory).c_str(), &status) == 0) {
            // The `stat` above succeeded and so left no reason in `errno`, which `throw_io_error`
            // reads.
            errno = ENOTDIR;
            throw_io_error(path);
        }
        throw DirectoryNotFoundException(
            format_wstring(L"Could not find a part of the path '%s'.", get_full_path(directory).c_str()));
    }
    const bool creates = mode == FileMode::CreateNew || mode == FileMode::Create || mode == FileMode::OpenOrCreate;
    if (!creates && !file_exists(path)) {
        throw_unless_absent(path);
        throw FileNotFoundException(format_wstring(L"Could not find file '%s'.", path.c_str()), path);
    }
}

// Only negative values can be caught here. The size of the buffer isn't known, so the caller must
// see to it that `offset + count` fits.
void check_range(int32_t offset, int32_t count) {
    if (offset < 0) throw ArgumentOutOfRangeException(L"offset", L"< 0");
    if (count < 0) throw ArgumentOutOfRangeException(L"count", L"< 0");
}

}  // namespace

FileStream::FileStream(const std::wstring& path, FileMode mode)
    : FileStream(path, mode, mode == FileMode::Append ? FileAccess::Write : FileAccess::ReadWrite) {}

// Delegates, so that the destructor closes the file if the body throws.
FileStream::FileStream(const std::wstring& path, FileMode mode, FileAccess access) : FileStream(path, access) {
    // Both checks come before `open`, which may create or empty the file: a refused request must
    // leave the disk as it was.
    check_open_arguments(path, mode, access);
    check_existence(path, mode);

    const std::string native = wstring_to_utf8(path);
    descriptor_ = call_system(name_, [&] { return ::open(native.c_str(), open_flags(mode, access), DEFFILEMODE); });
    const mode_t kind = status_of(descriptor_, name_).st_mode;
    // `pread` and `pwrite` fail on a pipe. This must be set before the `seek` below, which refuses
    // a stream that can't seek.
    can_seek_ = !S_ISFIFO(kind) && !S_ISCHR(kind);
    // `append_start_` is still 0 during this call, so the guard in `seek` lets it pass. For a file
    // of 100 bytes both it and the position become 100, and a later seek to 99 throws.
    if (mode == FileMode::Append && can_seek_) append_start_ = seek(0, SeekOrigin::End);
}

FileStream::~FileStream() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

int64_t FileStream::length() const {
    requireSeekable(L".");
    return status_of(descriptor_, name_).st_size;
}

int64_t FileStream::position() const {
    requireSeekable();
    return position_;
}

void FileStream::setPosition(int64_t position) {
    requireSeekable();
    if (position < 0) throw ArgumentOutOfRangeException(L"Attempt to set the position to a negative value");
    seek(position, SeekOrigin::Begin);
}

// A second call finds -1 and does nothing.
void FileStream::close() {
    // Linux frees the descriptor whatever it answers. Closing it again could hit another thread's file.
    if (descriptor_ >= 0 && ::close(std::exchange(descriptor_, -1)) != 0) throw_io_error(name_);
}

// Nothing is held back in the stream, so there is nothing to write out. This doesn't force the
// system's own cache to disk.
void FileStream::flush() {
    requireOpen();
}

// Makes one transfer, which may bring less than `count`: with 10 bytes left, asking for 64 returns
// 10, and the next call returns 0.
int32_t FileStream::read(void* buffer, int32_t offset, int32_t count) {
    requireOpen();
    if (!buffer) throw ArgumentNullException(L"buffer");
    if (!canRead()) throw NotSupportedException(L"Stream does not support reading");
    check_range(offset, count);

    char* destination = static_cast<char*>(buffer) + offset;
    const ssize_t arrived = call_system(name_, [&] {
        return can_seek_ ? ::pread(descriptor_, destination, count, position_)
                         : ::read(descriptor_, destination, count);
    });
    position_ += arrived;
    return static_cast<int32_t>(arrived);
}

// Merely a hint, so failures and unusable arguments are passed over in silence. A count of 0 is
// left out because `posix_fadvise` takes it to mean the rest of the file.
void FileStream::willRead(int64_t offset, int64_t count) {
    if (descriptor_ >= 0 && can_seek_ && offset >= 0 && count > 0)
        ::posix_fadvise(descriptor_, offset, count, POSIX_FADV_WILLNEED);
}

int64_t FileStream::seek(int64_t offset, SeekOrigin origin) {
    requireSeekable(L".");
    const int64_t target = seekTarget(offset, origin);
    if (target < 0) throw IOException(L"Attempted to Seek before the beginning of the stream.");
    // Without `Append` the start is 0, so this never applies. A target past the end is allowed; a
    // write there leaves a gap that reads as zeros.
    if (target < append_start_) throw IOException(L"Cannot seek back over pre-existing data in append mode");
    // Reads and writes name their position, so a reader that jumps between the samples of interleaved tracks makes
    // one system call for each, not two.
    position_ = target;
    return position_;
}

void FileStream::setLength(int64_t length) {
    requireSeekable(L".");
    requireWritable();
    if (length < 0) throw ArgumentOutOfRangeException(L"Length is less than 0");
    call_system(name_, [&] { return ftruncate(descriptor_, length); });
    // Cutting to 40 bytes moves a position of 100 back to 40; growing to 200 leaves it at 100.
    if (length < position_) setPosition(length);
}

void FileStream::write(const void* buffer, int32_t offset, int32_t count) {
    requireOpen();
    if (!buffer) throw ArgumentNullException(L"src");
    requireWritable();
    check_range(offset, count);

    const char* next = static_cast<const char*>(buffer) + offset;
    // Goes on after a short write: if 60 of 100 bytes were taken, the next round sends the other
    // 40. The position counts what was written even if a later round throws.
    for (const char* end = next + count; next < end;) {
        const ssize_t written = call_system(name_, [&] {
            return can_seek_ ? ::pwrite(descriptor_, next, end - next, position_)
                             : ::write(descriptor_, next, end - next);
        });
        next += written;
        position_ += written;
    }
}

void FileStream::writeRuns(std::span<const std::span<const uint8_t>> runs) {
    requireOpen();
    requireWritable();
    std::array<iovec, IOV_MAX> vectors;
    while (!runs.empty()) {
        // The system refuses more than `IOV_MAX` vectors in a call, so longer lists go in batches.
        // With a limit of 1024, 2500 runs make batches of 1024, 1024 and 452.
        const size_t count = std::min(runs.size(), vectors.size());
        for (size_t index = 0; index < count; ++index)
            vectors[index] = {const_cast<uint8_t*>(runs[index].data()), runs[index].size()};
        // A short write leaves the rest of a run, and the runs after it, for the next call.
        for (std::span<iovec> left(vectors.data(), count); !left.empty();) {
            auto written = static_cast<size_t>(call_system(name_, [&] {
                const auto vector_count = static_cast<int>(left.size());
                return can_seek_ ? ::pwritev(descriptor_, left.data(), vector_count, position_)
                                 : ::writev(descriptor_, left.data(), vector_count);
            }));
            position_ += static_cast<int64_t>(written);
            // Drops the runs that are fully written. With runs of 10, 20 and 30 bytes and 25
            // written, the first goes and 15 remain, so the second is cut to its last 5. Because
            // of `>=`, empty runs are dropped too, even when nothing was written; otherwise the
            // loop would not end.
            for (; !left.empty() && written >= left.front().iov_len; left = left.subspan(1))
                written -= left.front().iov_len;
            if (!left.empty()) {
                left.front().iov_base = static_cast<uint8_t*>(left.front().iov_base) + written;
                left.front().iov_len -= written;
            }
        }
        runs = runs.subspan(count);
    }
}

void FileStream::requireOpen(const wchar_t* full_stop) const {
    if (descriptor_ < 0) throw ObjectDisposedException(std::wstring(L"Stream has been closed") + full_stop);
}

void FileStream::requireSeekable(const wchar_t* full_stop) const {
    // Comes first so that a closed stream is reported as closed; `can_seek_` keeps its value after
    // closing.
    requireOpen(full_stop);
    if (!can_seek_) throw NotSupportedException(std::wstring(L"The stream does not support seeking") + full_stop);
}

// Looks at the access alone, so callers check separately that the stream is open.
void FileStream::requireWritable() const {
    if (!canWrite()) throw NotSupportedException(L"Stream does not support writing");
}

}  // namespace kovix::io
