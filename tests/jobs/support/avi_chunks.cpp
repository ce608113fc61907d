#include "jobs/support/avi_chunks.h"

#include <stdexcept>
#include <string>

#include "primitives/bitstream/byte_order.h"

namespace jobs::avi {
namespace {

constexpr size_t kHeaderSize = 8, kFormSize = 4;

bool is_list(std::span<const uint8_t> id) {
    const std::string_view name(reinterpret_cast<const char*>(id.data()), 4);
    return name == "RIFF" || name == "LIST";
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
        const std::string_view name = step.substr(0, 4);
        size_t index = step.size() > 4 ? std::stoul(std::string(step.substr(5))) : 0;
        bool matched = false;
        for (size_t at = begin; at + kHeaderSize <= end;) {
            const std::span<const uint8_t> header = file.subspan(at, kHeaderSize);
            const uint32_t size = kvx::load_le<uint32_t>(&header[4]);
            const bool list = is_list(header.first(4)) && at + kHeaderSize + kFormSize <= end;
            const std::span<const uint8_t> named = list ? file.subspan(at + kHeaderSize, 4) : header.first(4);
            if (std::string_view(reinterpret_cast<const char*>(named.data()), 4) == name && index-- == 0) {
                found = {.at = at, .data = at + kHeaderSize, .size = size};
                begin = found.data + (list ? kFormSize : 0);
                end = std::min<size_t>(end, found.data + size);
                matched = true;
                break;
            }
            at += kHeaderSize + size + (size & 1);
        }
        if (!matched) throw std::runtime_error("The file holds no chunk at " + std::string(path));
    }
    return found;
}

void set_le32(support::Bytes& file, std::string_view path, size_t offset, uint32_t value) {
    kvx::store_le<uint32_t>(&file.at(find(file, path).data + offset + 3) - 3, value);
}

void set_le16(support::Bytes& file, std::string_view path, size_t offset, uint16_t value) {
    kvx::store_le<uint16_t>(&file.at(find(file, path).data + offset + 1) - 1, value);
}

}  // namespace jobs::avi
