/*
 * Reads and writes whole files, keeps a scratch folder for the lifetime of an object, and finds
 * corpus files through the environment; file errors become exceptions, except during clean-up.
 */
#include "support/files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace support {

Bytes read_file(const std::string& path) {
    Bytes bytes(std::filesystem::file_size(path));
    std::ifstream file(path, std::ios::binary);
    // Reading fewer bytes than the size taken above counts as a failure too.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), std::ssize(bytes)))
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

void write_file(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary);
    // Flushed here because the stream's destructor would hide a late write error.
    if (!file.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes)).flush())
        throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir() : path_(std::filesystem::temp_directory_path() / "corvana-test-XXXXXX") {
    // mkdtemp replaces the X's in place, so `path_` then holds the real name.
    if (!mkdtemp(path_.data())) throw std::runtime_error("cannot create " + path_);
}

TempDir::~TempDir() {
    // With an error code `remove_all` doesn't throw file system errors out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, std::span<const uint8_t> bytes) const {
    write_file(*this / name, bytes);
    return *this / name;
}

std::optional<std::string> corpus_file(const std::string& name) {
    const char* folder = std::getenv("CORVANA_CORPUS");
    if (!folder) return std::nullopt;
    return std::string(folder) + "/" + name;
}

}  // namespace support
