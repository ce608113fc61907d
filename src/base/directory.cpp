/*
 * Creates, deletes and lists directories, and describes one as an object. Paths are wide strings
 * that are turned into UTF-8 for the system calls. `DirectoryInfo` splits its path once, on
 * construction, and leaves creating and deleting to the free functions, which check the path
 * before touching the file system.
 */
#include "base/directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/encoding.h"
#include "base/exception.h"
#include "base/path.h"

namespace kovix::io {
namespace {

constexpr wchar_t kOnlyColon[] = L"Only ':' In path";

void check_not_blank(const std::wstring& path) {
    if (path.empty()) throw ArgumentException(L"Path is empty");
    if (wstring_trim(path).empty()) throw ArgumentException(L"Only blank characters in path");
}

void remove_directory(const std::wstring& path) {
    const std::string native = wstring_to_utf8(path);
    if (rmdir(native.c_str()) == 0) return;
    // A missing directory gets an exception type of its own; other causes, such as a directory
    // that isn't empty, go to `throw_io_error`.
    if (errno != ENOENT) throw_io_error(path);
    throw DirectoryNotFoundException(format_wstring(L"Directory '%s' does not exists.", path.c_str()));
}

void delete_directory_tree(const std::wstring& path) {
    // The contents go first, because `rmdir` takes only an empty directory.
    for (const std::wstring& directory : get_directories(path)) delete_directory_tree(directory);
    for (const std::wstring& file : get_files(path)) file_delete(file);
    remove_directory(path);
}

}  // namespace

DirectoryInfo::DirectoryInfo(const std::wstring& path) {
    if (path.empty()) throw ArgumentException(L"Empty path.", L"fileName");
    full_name_ = get_full_path(path);
    std::wstring bare = full_name_;
    // For `/a/b/` the slash has to go first, or no name would follow the last one. The root `/`
    // becomes empty here: it keeps `/` as its name and has no parent, so `parent()` gives null.
    if (bare.ends_with(L'/')) bare.pop_back();
    name_ = bare.empty() ? full_name_ : get_file_name(bare);
    if (!bare.empty()) parent_ = get_directory_name(bare);
    refresh();
}

std::wstring DirectoryInfo::extension() const {
    return get_path_extension(name_);
}

std::shared_ptr<DirectoryInfo> DirectoryInfo::parent() const {
    return parent_.empty() ? nullptr : std::make_shared<DirectoryInfo>(parent_);
}

void DirectoryInfo::refresh() {
    try {
        // If this throws, `status_` keeps the value it had.
        status_ = get_file_status(full_name_);
    } catch (const IOException&) {
        // A directory that is not there has no status to report.
    }
}

void DirectoryInfo::create() const {
    create_directory(full_name_);
}

void DirectoryInfo::remove(bool recursive) const {
    delete_directory(full_name_, recursive);
}

std::shared_ptr<DirectoryInfo> create_directory(const std::wstring& path) {
    check_not_blank(path);
    if (file_exists(path))
        throw IOException(L"Cannot create " + path + L" because a file with the same name already exists.");
    if (path == L":") throw ArgumentException(kOnlyColon);
    // The process's umask is taken off this mode: under a umask of 022, 0775 becomes 0755.
    mkdir(wstring_to_utf8(path).c_str(), S_IRWXU | S_IRWXG | S_IROTH | S_IXOTH);
    return std::make_shared<DirectoryInfo>(path);
}

void delete_directory(const std::wstring& path, bool recursive) {
    check_not_blank(path);
    // The exception type differs from the one that `create_directory` throws for the same path.
    if (path == L":") throw NotSupportedException(kOnlyColon);
    if (recursive) {
        delete_directory_tree(path);
    } else {
        remove_directory(path);
    }
}

// Lists one level only, in no particular order, and gives each name joined to `path`.
std::vector<std::wstring> list_directory(const std::wstring& path, bool directories, bool files) {
    if (wstring_trim(path).empty()) throw ArgumentException(L"The path does not have a valid format.");
    if (!directory_exists(path)) throw DirectoryNotFoundException();

    std::vector<std::wstring> paths;
    std::error_code error;
    // With an error code, a failure to open or advance yields the end iterator, so the loop stops
    // instead of throwing.
    for (std::filesystem::directory_iterator entry(wstring_to_utf8(path), error), end; entry != end;
         entry.increment(error)) {
        // `is_directory` follows links, so links are ruled out first: a link to a directory is
        // listed among the files.
        const bool is_directory = !entry->is_symlink(error) && entry->is_directory(error);
        // A name that is not UTF-8 converts to nothing, and would stand for the directory itself.
        const std::wstring name = locale_to_wstring(entry->path().filename().native(), TextEncodingMode::Utf8);
        if (!name.empty() && (is_directory ? directories : files)) paths.push_back(combine_paths(path, name));
    }
    return paths;
}

}  // namespace kovix::io
