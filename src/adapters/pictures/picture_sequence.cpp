#include "adapters/pictures/picture_sequence.h"

#include <optional>

#include "adapters/pictures/file_signatures.h"
#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_text.h"

namespace kovix::codecs::image {
namespace {

constexpr uint32_t kPngEnd = kvx::fourcc("IEND");
// ISO/IEC 15948 5.3: a chunk's length field is below 2^31.
constexpr uint32_t kLargestPngChunk = 0x7FFFFFFF;

bool begins_bmp(kvx::ByteSpan bytes) {
    kvx::ByteCursor cursor(bytes);
    if (!kvx::starts_with(cursor.take(kBmpFileHeaderSize), kBmpMagic)) return false;
    const uint32_t info_size = cursor.le32();
    return !cursor.overrun() && info_size >= kBmpCoreHeaderSize && info_size <= kBmpLargestInfoHeader;
}

/// The file size of the BITMAPFILEHEADER.
std::optional<size_t> bmp_size(kvx::ByteSpan file) {
    if (!begins_bmp(file)) return std::nullopt;
    kvx::ByteCursor cursor(file);
    cursor.skip(kBmpMagic.size());
    return cursor.le32();
}

/// ISO/IEC 15948 5.2, 5.3: the signature, then chunks of length, type, data and CRC up to IEND.
std::optional<size_t> png_size(kvx::ByteSpan file) {
    if (!kvx::starts_with(file, kPngSignature)) return std::nullopt;
    kvx::ByteCursor cursor(file);
    cursor.skip(kPngSignature.size());
    while (!cursor.empty()) {
        const uint32_t length = cursor.be32();
        const uint32_t type = cursor.be32();
        if (length > kLargestPngChunk) return std::nullopt;
        cursor.skip(size_t{length} + 4);
        if (cursor.overrun()) return std::nullopt;
        if (type == kPngEnd) return cursor.position();
    }
    return std::nullopt;
}

}  // namespace

size_t first_picture_size(kvx::ByteSpan file) {
    struct Format {
        std::optional<size_t> (*size)(kvx::ByteSpan);
        bool (*begins)(kvx::ByteSpan);
    };
    constexpr Format kFormats[] = {
        {bmp_size, begins_bmp},
        {png_size, [](kvx::ByteSpan bytes) { return kvx::starts_with(bytes, kPngSignature); }},
    };
    for (const Format& format : kFormats) {
        const std::optional<size_t> size = format.size(file);
        if (!size) continue;
        // A size that points elsewhere than at the next picture is trusted no more than a missing one.
        if (*size > 0 && *size < file.size() && format.begins(file.subspan(*size))) return *size;
        return file.size();
    }
    return file.size();
}

}  // namespace kovix::codecs::image
