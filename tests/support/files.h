// Scratch files and the corpus.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace support {

using Bytes = std::vector<uint8_t>;

/// Throws when the file can't be read or written.
Bytes read_file(const std::string& path);
void write_file(const std::string& path, std::span<const uint8_t> bytes);

/// A fresh folder that is removed with this object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    /// Writes a file and returns its path.
    std::string write(const std::string& name, std::span<const uint8_t> bytes) const;

private:
    std::string path_;
};

/// The path of a file in the folder that CORVANA_CORPUS names. Without that variable a test skips, and says so.
std::optional<std::string> corpus_file(const std::string& name);

template <typename Sample>
std::vector<Sample> samples_of(std::span<const uint8_t> bytes) {
    std::vector<Sample> samples(bytes.size() / sizeof(Sample));
    std::copy_n(bytes.data(), samples.size() * sizeof(Sample), reinterpret_cast<uint8_t*>(samples.data()));
    return samples;
}

/// The pieces one behind the other.
inline Bytes joined(const std::vector<Bytes>& pieces) {
    Bytes whole;
    for (const Bytes& piece : pieces) whole.insert(whole.end(), piece.begin(), piece.end());
    return whole;
}

template <typename Sample>
Bytes bytes_of(const std::vector<Sample>& samples) {
    const auto* first = reinterpret_cast<const uint8_t*>(samples.data());
    return Bytes(first, first + samples.size() * sizeof(Sample));
}

}  // namespace support
