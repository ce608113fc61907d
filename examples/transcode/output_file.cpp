#include "transcode/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace example {

namespace fs = std::filesystem;

namespace {

// A signal handler may read it at any time, so it is a fixed array, written before the handlers can see it.
char temporary_name[4096];
volatile sig_atomic_t has_temporary_name = 0;

[[noreturn]] void fail(const fs::path& path, int error) {
    throw std::runtime_error(path.string() + ": " + std::strerror(error));
}

/// Writes the data and its size to the disk, so that a crash after the rename finds a whole file under the name.
void flush_to_disk(const fs::path& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0 || ::fsync(file) != 0) fail(path, errno);
    ::close(file);
}

/// A name in the output's folder, which keeps the output's extension since it may choose the container.
fs::path temporary_beside(const fs::path& target) {
    const std::string stem = "." + target.stem().string() + ".transcode-" + std::to_string(::getpid());
    for (int attempt = 0;; ++attempt) {
        const std::string suffix = attempt == 0 ? "" : "-" + std::to_string(attempt);
        fs::path candidate = target.parent_path() / (stem + suffix + target.extension().string());
        std::error_code ignored;
        if (!fs::exists(fs::symlink_status(candidate, ignored))) return candidate;
    }
}

}  // namespace

OutputFile::OutputFile(const fs::path& output, const fs::path& input, bool replace) : replace_(replace) {
    std::error_code error;
    target_ = fs::absolute(output, error);
    if (error) fail(output, error.value());
    // The library would name the temporary file, which the host never gave.
    const fs::path folder = output.has_parent_path() ? output.parent_path() : target_.parent_path();
    if (!fs::is_directory(folder, error)) fail(folder, error ? error.value() : ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) fail(folder, errno);
    const fs::file_status status = fs::status(target_, error);
    if (fs::exists(status)) {
        // Not even --force replaces a folder, and "File exists" would say nothing of why.
        if (fs::is_directory(status)) fail(output, EISDIR);
        if (fs::equivalent(input, target_, error)) {
            throw std::runtime_error(output.string() + ": the output would replace the input");
        }
        if (!replace) fail(output, EEXIST);
        if (!fs::is_regular_file(status)) {
            throw std::runtime_error(output.string() + ": only a regular file can be replaced");
        }
        // A link stays a link; the file that it names is replaced.
        target_ = fs::canonical(target_);
    } else if (fs::is_symlink(fs::symlink_status(target_, error))) {
        // A link that names no file yet stays a link too: the file is made where it points.
        for (int hops = 0; fs::is_symlink(fs::symlink_status(target_, error)); ++hops) {
            if (hops == 40) fail(output, ELOOP);
            const fs::path named = fs::read_symlink(target_, error);
            if (error) fail(output, error.value());
            target_ = (target_.parent_path() / named).lexically_normal();
        }
        if (!fs::is_directory(target_.parent_path(), error))
            fail(target_.parent_path(), error ? error.value() : ENOTDIR);
    }
    written_ = temporary_beside(target_);
    const std::string name = written_.string();
    if (name.size() >= sizeof temporary_name) throw std::runtime_error(output.string() + ": the name is too long");
    std::memcpy(temporary_name, name.c_str(), name.size() + 1);
    has_temporary_name = 1;
}

OutputFile::~OutputFile() {
    if (committed_) return;
    remove_temporary_file();
    has_temporary_name = 0;
}

void OutputFile::commit() {
    flush_to_disk(written_);
    struct stat old {};
    if (::stat(target_.c_str(), &old) == 0) {
        if (!replace_) fail(target_, EEXIST);
        ::chmod(written_.c_str(), old.st_mode & 07777);
    }
    // Without --force, a file that appeared in the meantime is not replaced either.
    const int flags = replace_ ? 0 : RENAME_NOREPLACE;
    // A second signal removes the output even once it has its name, until the program ends: the name that the
    // handlers remove changes with the file's, and no handler runs between the two.
    const std::string name = target_.string();
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    sigprocmask(SIG_BLOCK, &stops, &before);
    const int renamed = ::renameat2(AT_FDCWD, written_.c_str(), AT_FDCWD, target_.c_str(), flags);
    const int error = errno;
    if (renamed == 0) {
        committed_ = true;
        if (name.size() < sizeof temporary_name) {
            std::memcpy(temporary_name, name.c_str(), name.size() + 1);
        } else {
            has_temporary_name = 0;
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (renamed != 0) fail(target_, error);
    // The rename itself reaches the disk with the folder; the file is complete either way.
    if (const int folder = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

void remove_temporary_file() {
    if (has_temporary_name) ::unlink(temporary_name);
}

}  // namespace example
