/*
 * Walks the RIFF chunk tree of an AVI file held in memory, finding chunks by a slash-separated
 * path and overwriting little-endian fields inside them. One sibling-level walker serves both
 * lookups, with a visitor that returns true to stop. The setters resolve their path anew on each
 * call, so they keep no offsets between edits.
 */
#include "jobs/support/avi_chunks.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "primitives/bitstream/byte_order.h"

namespace jobs::avi {
namespace {

constexpr size_t kHeaderSize = 8, kFormSize = 4;

std::string_view name_at(std::span<const uint8_t> file, size_t at) {
    return {reinterpret_cast<const char*>(&file[at]), 4};
}

/// The chunks from `begin` up to `end`, each with its name: a list's form type, another chunk's identifier. A chunk
/// that claims more than that holds ends there.
template <typename Visit>
void walk(std::span<const uint8_t> file, size_t begin, size_t end, Visit visit) {
    for (size_t at = begin; at + kHeaderSize <= end;) {
        const uint32_t size = kvx::load_le<uint32_t>(&file[at + 4]);
        const bool is_list =
            (name_at(file, at) == "RIFF" || name_at(file, at) == "LIST") && at + kHeaderSize + kFormSize <= end;
        const Chunk chunk{.at = at, .data = at + kHeaderSize, .size = size};
        if (visit(is_list ? name_at(file, chunk.data) : name_at(file, at), chunk, is_list)) return;
        // Chunks are padded to even length but the size field leaves the pad byte out: a size of 5
        // advances 8 + 5 + 1 = 14 bytes.
        at += kHeaderSize + size + (size & 1);
    }
}

}  // namespace

Chunk find(std::span<const uint8_t> file, std::string_view path) {
    // The children of the first form.
    size_t begin = kHeaderSize + kFormSize, end = file.size();
    Chunk found;
    for (std::string_view rest = path; !rest.empty();) {
        const size_t slash = rest.find('/');
        const std::string_view step = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // A step is a four-character name, optionally followed by a zero-based index from its
        // sixth character on: "strl[1]" parses "1]" as 1, the second match.
        size_t index = step.size() > 4 ? std::stoul(std::string(step.substr(5))) : 0;
        bool matched = false;
        walk(file, begin, end, [&](std::string_view name, const Chunk& chunk, bool is_list) {
            // The index counts down only on name matches, because the short-circuit skips other
            // siblings.
            if (name != step.substr(0, 4) || index-- != 0) return false;
            found = chunk;
            // The walk took its bounds by value, so changing them here only narrows the next step
            // to this chunk's contents, past the form type for a list.
            begin = chunk.data + (is_list ? kFormSize : 0);
            end = std::min<size_t>(end, chunk.data + chunk.size);
            return matched = true;
        });
        if (!matched) throw std::runtime_error("The file holds no chunk at " + std::string(path));
    }
    return found;
}

std::vector<Chunk> find_all(std::span<const uint8_t> file, std::string_view path, std::string_view id) {
    const Chunk list = find(file, path);
    std::vector<Chunk> chunks;
    // The path must lead to a list, since four bytes of form type are skipped; only direct
    // children are seen.
    walk(file, list.data + kFormSize, std::min<size_t>(file.size(), list.data + list.size),
         [&](std::string_view name, const Chunk& chunk, bool) {
             if (name == id) chunks.push_back(chunk);
             return false;
         });
    return chunks;
}

void set_le32(support::Bytes& file, std::string_view path, size_t offset, uint32_t value) {
    // Indexing the last of the four bytes makes the bounds check cover the whole write.
    kvx::store_le<uint32_t>(&file.at(find(file, path).data + offset + 3) - 3, value);
}

void set_le16(support::Bytes& file, std::string_view path, size_t offset, uint16_t value) {
    kvx::store_le<uint16_t>(&file.at(find(file, path).data + offset + 1) - 1, value);
}

}  // namespace jobs::avi
