// What is at a path, and creating and deleting files. The system receives paths as UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/file_stream.h"

namespace kovix::io {

namespace FileAttributes {
inline constexpr int ReadOnly = 1;
inline constexpr int Hidden = 2;
inline constexpr int Directory = 16;
inline constexpr int Normal = 128;  ///< None of the three above.
inline constexpr int SymbolicLink = 1024;
}  // namespace FileAttributes

struct FileStatus {
    std::wstring fullName;
    int attributes = 0;
    int64_t size = 0;
    // Local time, in the ticks of `DateTime`.
    int64_t creationTime = 0;
    int64_t lastAccessTime = 0;
    int64_t lastWriteTime = 0;
};

/// Follows a symbolic link unless it dangles. Throws `IOException`.
FileStatus get_file_status(const std::wstring& path);

/// Whether there is a regular file, or a link to one.
bool file_exists(const std::wstring& path);
bool directory_exists(const std::wstring& path);

/// A missing file is no failure, but a missing directory is.
void file_delete(const std::wstring& path);
/// An empty file for reading and writing, in place of any that was there.
std::shared_ptr<FileStream> file_create(const std::wstring& path);

/// The directory that TMPDIR names, or else "/tmp".
std::wstring get_temp_path();
/// Creates an empty file with a new name and returns its path. A `unique` other than 0 only makes a name from it.
std::wstring create_temp_file(const std::wstring& directory, const std::wstring& prefix, int unique);
/// Creates an empty file in `get_temp_path`.
std::wstring get_temp_file_name();

}  // namespace kovix::io
