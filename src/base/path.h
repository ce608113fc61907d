// Paths as texts. Nothing here looks at the file system, except for the current directory.
#pragma once

#include <string>

namespace kovix::io {

bool is_path_rooted(const std::wstring& path);
/// "/" or nothing. An empty path throws `ArgumentException`.
std::wstring get_path_root(const std::wstring& path);
/// What comes before the last separator; empty for "/". An empty path throws `ArgumentException`.
std::wstring get_directory_name(const std::wstring& path);
/// What comes after the last separator.
std::wstring get_file_name(const std::wstring& path);

/// The file name from its last dot on; empty if it has none or ends with it.
std::wstring get_path_extension(const std::wstring& path);
std::wstring get_path_without_extension(const std::wstring& path);
std::wstring get_file_name_without_extension(const std::wstring& path);
/// The new extension may come with or without its dot.
std::wstring change_extension(const std::wstring& path, const std::wstring& extension);

/// `second` seen from the directory `first`.
std::wstring combine_paths(const std::wstring& first, const std::wstring& second);
/// Resolves "." and ".." and drops repeated and trailing separators.
std::wstring canonicalize_path(const std::wstring& path);
/// The canonical path from the root, with its trailing separator. One that starts with "//" names a server and stays as
/// it is. A blank path, or a server without a share, throws `ArgumentException`.
std::wstring get_full_path(const std::wstring& path);
/// Roots a path that is relative to a drive, such as "c:clip".
std::wstring adjust_drive_letter(const std::wstring& path);

/// Empty if the system can't tell.
std::wstring get_current_directory();

}  // namespace kovix::io
