/*
 * Looks up what lies at a path and creates or deletes files, asking the system anew each time. The
 * existence tests treat every failure as absence, while `get_file_status` throws the reason.
 * Temporary files are made by trying names until one can be created exclusively.
 */
#include "base/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/date_time.h"
#include "base/encoding.h"
#include "base/exception.h"
#include "base/path.h"
#include "base/random.h"

namespace kovix::io {
namespace {

/// 0 if there is nothing.
mode_t mode_at(const std::wstring& path) {
    // A path that can't be examined also gives 0, which is neither a file nor a directory to the
    // tests below.
    struct stat status {};
    return stat(wstring_to_utf8(path).c_str(), &status) == 0 ? status.st_mode : 0;
}

// `ReadOnly` reflects the owner's write bit, not whether this process may write. A directory ".a"
// with mode 0755 gives 16 + 2 = 18; a file "a" with mode 0644 gives 128.
int attributes_of(const std::wstring& path, mode_t mode) {
    int attributes = 0;
    if (S_ISDIR(mode)) attributes |= FileAttributes::Directory;
    if (!(mode & S_IWUSR)) attributes |= FileAttributes::ReadOnly;
    if (get_file_name(path).starts_with(L'.')) attributes |= FileAttributes::Hidden;
    return attributes ? attributes : FileAttributes::Normal;
}

}  // namespace

FileStatus get_file_status(const std::wstring& path) {
    const std::string native = wstring_to_utf8(path);
    struct stat link {};
    if (lstat(native.c_str(), &link) != 0) throw_io_error(path);
    struct stat target {};
    if (stat(native.c_str(), &target) != 0) {
        // `lstat` has found the link, so `ENOENT` here means that its target is missing, and the
        // link's own status stands in.
        if (errno != ENOENT) throw_io_error(path);
        target = link;
    }
    // `stat` gives no creation time, so the earlier of the last write and the last status change
    // is used.
    return {
        .fullName = path,
        .attributes = attributes_of(path, target.st_mode) | (S_ISLNK(link.st_mode) ? FileAttributes::SymbolicLink : 0),
        .size = S_ISDIR(target.st_mode) ? 0 : target.st_size,
        .creationTime = local_ticks_from_unix_time(std::min(target.st_mtime, target.st_ctime)),
        .lastAccessTime = local_ticks_from_unix_time(target.st_atime),
        .lastWriteTime = local_ticks_from_unix_time(target.st_mtime),
    };
}

bool file_exists(const std::wstring& path) {
    return S_ISREG(mode_at(path));
}

bool directory_exists(const std::wstring& path) {
    return S_ISDIR(mode_at(path));
}

void file_delete(const std::wstring& path) {
    if (wstring_trim(path).empty()) throw ArgumentException(L"path");
    // Also refuses a link to a directory, since the test follows links.
    if (directory_exists(path)) throw UnauthorizedAccessException(format_wstring(L"%s is a directory", path.c_str()));
    const std::wstring directory = get_directory_name(path);
    // Must be tested beforehand: `unlink` reports a missing directory as `ENOENT` too, which is
    // ignored below.
    if (!directory.empty() && !directory_exists(directory)) {
        throw DirectoryNotFoundException(format_wstring(L"Could not find a part of the path \"%s\".", path.c_str()));
    }
    const std::string native = wstring_to_utf8(path);
    if (unlink(native.c_str()) != 0 && errno != ENOENT) throw_io_error(path);
}

std::shared_ptr<FileStream> file_create(const std::wstring& path) {
    return std::make_shared<FileStream>(path, FileMode::Create, FileAccess::ReadWrite);
}

std::wstring get_temp_path() {
    // Gives null in a program run with raised privileges, which then falls back to "/tmp".
    const char* chosen = secure_getenv("TMPDIR");
    std::wstring directory = locale_to_wstring(chosen ? chosen : "", TextEncodingMode::Utf8);
    while (directory.size() > 1 && directory.ends_with(L'/')) directory.pop_back();
    return directory_exists(directory) ? directory : L"/tmp";
}

std::wstring create_temp_file(const std::wstring& directory, const std::wstring& prefix, int unique) {
    if (unique != 0) return combine_paths(directory, prefix + std::to_wstring(unique));

    constexpr uint32_t kAttempts = 10'000;
    // A random start makes it unlikely that several processes try the same names.
    const auto first = static_cast<uint32_t>(Random().next());
    for (uint32_t number = first; number < first + kAttempts; ++number) {
        std::wstring path = combine_paths(directory, prefix + format_wstring(L"%X", number));
        try {
            // `CreateNew` fails if the name exists, so two processes can't both be given it.
            FileStream(path, FileMode::CreateNew).close();
            return path;
        } catch (const IOException& exception) {
            // Another name helps only if this one is taken.
            if (exception.errorCode() != EEXIST) break;
        }
    }
    // Reached when all 10,000 names were taken, or at once after an `IOException` with another
    // code.
    throw Exception(L"Could not create temp file.");
}

std::wstring get_temp_file_name() {
    return create_temp_file(get_temp_path(), L".tmp", 0);
}

}  // namespace kovix::io
