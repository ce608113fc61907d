// Creating, listing and deleting directories.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/file_system.h"

namespace kovix::io {

/// A directory, which need not exist, as it was at construction or at the last `refresh`.
class DirectoryInfo {
public:
    explicit DirectoryInfo(const std::wstring& path);

    const std::wstring& fullName() const { return full_name_; }
    const std::wstring& name() const { return name_; }
    std::wstring extension() const;
    /// Null for the root.
    std::shared_ptr<DirectoryInfo> parent() const;

    /// Keeps the last status if the directory can't be examined.
    void refresh();
    bool exists() const { return (attributes() & FileAttributes::Directory) != 0; }
    int attributes() const { return status_.attributes; }
    DateTime creationTime() const { return DateTime(status_.creationTime); }
    DateTime lastAccessTime() const { return DateTime(status_.lastAccessTime); }
    DateTime lastWriteTime() const { return DateTime(status_.lastWriteTime); }
    DateTime creationTimeUtc() const { return creationTime().toUniversalTime(); }
    DateTime lastAccessTimeUtc() const { return lastAccessTime().toUniversalTime(); }
    DateTime lastWriteTimeUtc() const { return lastWriteTime().toUniversalTime(); }

    void create() const;
    void remove(bool recursive = false) const;

private:
    std::wstring full_name_;
    std::wstring name_;
    std::wstring parent_;
    FileStatus status_;
};

/// Creates no parents. The result's `exists` tells whether it worked.
std::shared_ptr<DirectoryInfo> create_directory(const std::wstring& path);
/// Follows no symbolic link inside; one that leads to a directory stops it with `UnauthorizedAccessException`.
void delete_directory(const std::wstring& path, bool recursive = false);

/// The paths of a directory's entries, unsorted. Whatever is not itself a directory counts as a file.
std::vector<std::wstring> list_directory(const std::wstring& path, bool directories, bool files);

inline std::vector<std::wstring> get_directories(const std::wstring& path) {
    return list_directory(path, true, false);
}

inline std::vector<std::wstring> get_files(const std::wstring& path) {
    return list_directory(path, false, true);
}

inline std::vector<std::wstring> get_file_system_entries(const std::wstring& path) {
    return list_directory(path, true, true);
}

}  // namespace kovix::io
