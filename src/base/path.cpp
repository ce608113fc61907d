/*
 * Works on paths as plain strings with "/" as the separator. The extension functions share
 * `extension_start`, so they agree on where a name's extension begins. `get_full_path` puts the
 * current directory before a relative path and has `canonicalize_path` split it, resolve its dots
 * and join it again.
 */
#include "base/path.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <vector>

#include "base/encoding.h"
#include "base/exception.h"
#include "base/text.h"

namespace kovix::io {
namespace {

constexpr wchar_t kSeparator = L'/';
constexpr wchar_t separator_text[] = L"/";
constexpr size_t kNotFound = std::wstring::npos;

/// The position of the file name's last dot, or the path's length.
size_t extension_start(const std::wstring& path) {
    // Searching for both characters at once keeps a directory's dot out: in "a.b/c" the slash is
    // found first from the end, so there is no extension. In ".profile" the whole name is one.
    const size_t last = path.find_last_of(L"./");
    return last != kNotFound && path[last] == L'.' ? last : path.size();
}

}  // namespace

bool is_path_rooted(const std::wstring& path) {
    return path.starts_with(kSeparator);
}

std::wstring get_path_root(const std::wstring& path) {
    if (path.empty()) throw ArgumentException(L"The specified path is invalid.");
    return is_path_rooted(path) ? separator_text : L"";
}

std::wstring get_directory_name(const std::wstring& path) {
    if (path.empty()) throw ArgumentException();
    const size_t last = path.rfind(kSeparator);
    if (last == kNotFound || path == separator_text) return {};
    // Keeps at least one character, so that "/a" gives "/" and not an empty text; "/a/b" gives
    // "/a".
    std::wstring directory = path.substr(0, std::max<size_t>(last, 1));
    if (directory.size() >= 2 && directory.ends_with(kSeparator)) directory += kSeparator;
    return directory;
}

std::wstring get_file_name(const std::wstring& path) {
    const size_t last = path.rfind(kSeparator);
    return last == kNotFound ? path : path.substr(last + 1);
}

std::wstring get_path_extension(const std::wstring& path) {
    // Only here is a final dot treated apart: "a." has an empty extension, yet
    // `get_path_without_extension` still takes the dot off.
    return path.ends_with(L'.') ? std::wstring() : path.substr(extension_start(path));
}

std::wstring get_path_without_extension(const std::wstring& path) {
    return path.substr(0, extension_start(path));
}

std::wstring get_file_name_without_extension(const std::wstring& path) {
    return get_path_without_extension(get_file_name(path));
}

std::wstring change_extension(const std::wstring& path, const std::wstring& extension) {
    if (path.empty()) return {};
    // An empty extension leaves the dot: "a.txt" becomes "a.".
    return get_path_without_extension(path) + (extension.starts_with(L'.') ? L"" : L".") + extension;
}

std::wstring combine_paths(const std::wstring& first, const std::wstring& second) {
    // A rooted `second` replaces `first` altogether.
    if (first.empty() || is_path_rooted(second)) return second;
    if (second.empty() || first.ends_with(kSeparator)) return first + second;
    return first + kSeparator + second;
}

std::wstring canonicalize_path(const std::wstring& path) {
    // Needed because `get_path_root` throws on an empty path.
    if (path.empty()) return {};
    std::vector<std::wstring> segments;
    // The split yields no empty segments, which is what removes repeated and trailing separators.
    wstring_split(path, segments, separator_text);

    std::vector<std::wstring> kept;
    for (std::wstring& segment : segments) {
        if (segment == L"..") {
            // A ".." with nothing left to remove is dropped, in relative paths too: "/a/./../../b"
            // becomes "/b", and "../b" becomes "b".
            if (!kept.empty()) kept.pop_back();
        } else if (segment != L".") {
            kept.push_back(std::move(segment));
        }
    }
    return get_path_root(path) + wstring_join(separator_text, kept, 0, kept.size());
}

std::wstring get_full_path(const std::wstring& path) {
    // Trimming serves the test alone; blanks around a path with content are kept.
    if (wstring_trim(path).empty())
        throw ArgumentException(L"The specified path is not of a legal form (empty).", L"path");
    if (path.starts_with(L"//")) {
        if (path.find(kSeparator, 2) == kNotFound)
            throw ArgumentException(LR"(UNC pass should be of the form \\server\share.)");
        return path;
    }
    std::wstring full = canonicalize_path(is_path_rooted(path) ? path : get_current_directory() + kSeparator + path);
    // Canonicalizing dropped the trailing separator. The second test keeps "/" from becoming "//".
    if (path.ends_with(kSeparator) && !full.ends_with(kSeparator)) full += kSeparator;
    return full;
}

std::wstring adjust_drive_letter(const std::wstring& path) {
    // Anything but a letter followed by a colon is returned unchanged.
    if (path.size() < 2 || path[1] != L':' || !std::iswalpha(static_cast<wint_t>(path[0]))) return path;
    const std::wstring rest = path.substr(2);
    if (is_path_rooted(rest)) return path;
    const std::wstring current = get_current_directory();
    if (current.starts_with(path[0])) return combine_paths(current, rest);
    // If the current directory does not start with the letter, "c:" becomes "c:\" and "c:clip"
    // becomes "c:/clip".
    return rest.empty() ? path + L'\\' : path.substr(0, 2) + kSeparator + rest;
}

std::wstring get_current_directory() {
    // Passing an error code makes `current_path` return an empty path on failure instead of
    // throwing.
    std::error_code gives_empty_path;
    return locale_to_wstring(std::filesystem::current_path(gives_empty_path).native(), TextEncodingMode::Utf8);
}

}  // namespace kovix::io
