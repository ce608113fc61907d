/*
 * Decodes BMP files into 32-bit BGR pixels. The header is read and checked in full, palette
 * included, before memory for the picture is taken; its pixel offset then leads to either plain
 * rows or run lengths. Plain rows are converted directly, while run lengths are first expanded to
 * one index per byte and then looked up in the palette. A refused file leaves its reason in one of
 * two strings: a kind of pixel that isn't read here, or a fault in the file.
 */
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "adapters/pictures/bmp_run_lengths.h"
#include "adapters/pictures/file_signatures.h"
#include "adapters/pictures/img_decoder.h"
#include "primitives/bitstream/byte_text.h"
#include "primitives/color/conversions.h"
#include "primitives/color/pixel_packing.h"
#include "primitives/memory/checked_size.h"

namespace kovix::codecs::image {
namespace {

// With 40 bytes the three masks of four bytes lie behind the header; from 52 bytes on they lie
// within it. Either way they start at the same place.
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kMasksSize = 12;

enum Compression : uint32_t { kUncompressed = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

using Pixel = std::array<uint8_t, 4>;

// Sizes are kept in 64 bits so that the header's raw values can be negated and multiplied before
// they are checked. `height` holds no sign, which goes to `top_down`. Palette entries that the
// file doesn't give stay zero in all four bytes, alpha too.
struct Header {
    uint32_t pixel_offset = 0;
    uint32_t size = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool top_down = false;
    int bits = 0;
    uint32_t compression = kUncompressed;
    uint32_t colors_used = 0;
    bool is_565 = false;
    std::array<Pixel, 256> palette{};

    bool has_run_lengths() const { return compression == kRle8 || compression == kRle4; }
};

// The short header has unsigned 16-bit sizes and no field for compression or colours, so those
// keep their defaults: uncompressed, bottom row first, and a full palette for the depth.
void read_core_header(kvx::ByteCursor& file, Header& header) {
    header.width = file.le16();
    header.height = file.le16();
    file.skip(2);  // Planes.
    header.bits = file.le16();
}

void read_info_header(kvx::ByteCursor& file, Header& header) {
    header.width = static_cast<int32_t>(file.le32());
    // Widened before `abs`, since the lowest 32-bit value, -2147483648, has no positive
    // counterpart in 32 bits. A negative width is left as it is, for `is_plausible` to refuse.
    const int64_t height = static_cast<int32_t>(file.le32());
    header.height = std::abs(height);
    header.top_down = height < 0;
    file.skip(2);  // Planes.
    header.bits = file.le16();
    header.compression = file.le32();
    file.skip(12);  // The image's size and its resolutions.
    header.colors_used = file.le32();
    file.skip(4);  // Important colours.

    // The masks of red, green and blue follow the shortest header, and are part of the longer ones.
    if (header.size == kInfoHeaderSize || header.size >= kInfoHeaderSize + kMasksSize) {
        // Read through a copy, so that a file too short for masks doesn't mark `file` as overrun;
        // many pictures have none. The three reads run in order, red first, and stop at the first
        // mismatch.
        kvx::ByteCursor masks = file;
        header.is_565 = masks.le32() == 0xF800 && masks.le32() == 0x07E0 && masks.le32() == 0x001F;
    }
}

// Later steps rely on this check: `look_up_row` needs at most 8 bits per index, and
// `readRunLengths` divides 8 by the depth.
bool has_known_pixels(const Header& header) {
    constexpr int kDepths[] = {1, 4, 8, 16, 24, 32};
    switch (header.compression) {
        case kRle8: return header.bits == 8;
        case kRle4: return header.bits == 4;
        case kBitFields: return header.bits == 16;
        default: return std::ranges::count(kDepths, header.bits) > 0;
    }
}

/// For a reader, what `has_known_pixels` refuses.
std::string pixel_kind(const Header& header) {
    const std::string pixels = std::to_string(header.bits) + "-bit pixels";
    switch (header.compression) {
        case kRle8: return pixels + " in RLE8 runs";
        case kRle4: return pixels + " in RLE4 runs";
        case kBitFields: return pixels + " with bit masks";
        default: return pixels;
    }
}

// Takes its own cursor from the start of the file, because the palette follows the header by its
// stated size, however much of it was read.
bool read_palette(kvx::ByteCursor file, Header& header) {
    // A count of 0 means all that the depth allows, such as 16 for 4 bits. Above 8 bits it means
    // no palette.
    const size_t count = header.colors_used == 0 && header.bits <= 8 ? size_t{1} << header.bits : header.colors_used;
    const size_t entry_size = header.size == kBmpCoreHeaderSize ? 3 : 4;
    file.skip(kBmpFileHeaderSize + header.size);
    if (!file.holds(count, entry_size)) return false;
    // A file may state more than 256 colours. They must all be present, but only the first 256 can
    // be reached by an index.
    for (size_t i = 0; i < std::min(count, header.palette.size()); ++i) {
        const kvx::ByteSpan entry = file.take(entry_size);
        header.palette[i] = {entry[0], entry[1], entry[2], kvx::kOpaqueAlpha};
    }
    return true;
}

/// Nothing for a header that isn't valid; `unread` then says what isn't read here, where that is the cause, else
/// `fault` what is amiss.
std::optional<Header> read_header(kvx::ByteSpan bytes, std::string& unread, std::string& fault) {
    Header header;
    kvx::ByteCursor file(bytes);
    file.skip(10);  // The magic, the file's size and two reserved words.
    header.pixel_offset = file.le32();
    header.size = file.le32();
    // The overrun is tested first, so a file that ends before this field is reported as cut and
    // not as having a header too small.
    if (!file.overrun() && header.size < kBmpCoreHeaderSize) {
        fault = "its header gives itself " + std::to_string(header.size) + " bytes, fewer than the " +
                std::to_string(kBmpCoreHeaderSize) + " of the smallest";
        return std::nullopt;
    }
    if (!file.overrun()) (header.size == kBmpCoreHeaderSize ? read_core_header : read_info_header)(file, header);
    // One test after all the reads suffices, because nothing read so far has been used for more
    // than choosing the kind of header.
    if (file.overrun()) {
        fault = "the file ends within its header, at byte " + std::to_string(bytes.size()) + ": it is cut";
        return std::nullopt;
    }
    // Comes before the checks of size and palette, so an unsupported depth is named as such and
    // `fault` stays empty.
    if (!has_known_pixels(header)) {
        unread = pixel_kind(header);
        return std::nullopt;
    }
    const std::string file_size = std::to_string(bytes.size());
    if (header.pixel_offset > bytes.size()) {
        fault = "its pixels begin at byte " + std::to_string(header.pixel_offset) + ", beyond its " + file_size +
                " bytes: it is cut";
    } else if (!BitmapData::is_plausible(header.width, header.height, bytes.size())) {
        fault = "its header gives it " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                " pixels, which is no size that its " + file_size + " bytes can hold";
    } else if (!read_palette(kvx::ByteCursor(bytes), header)) {
        // The palette is read in the last condition, so it is filled only when the offset and the
        // size have passed.
        fault = "the file ends within its palette, at byte " + file_size + ": it is cut";
    }
    // An empty `fault` is the sign of success, so the caller must pass it in empty.
    return fault.empty() ? std::optional(header) : std::nullopt;
}

/// The first index of a byte is in its highest bits.
void look_up_row(const uint8_t* indices, int bits, const Header& header, uint8_t* bgr32) {
    for (int64_t x = 0; x < header.width; ++x) {
        // With 4 bits, x = 3 reads byte 12 / 8 = 1 and shifts by 8 - 4 - 4 = 0, which gives the
        // low half. With 8 bits the shift is always 0. The mask keeps the index below 256, so it
        // can't leave the palette.
        const int index = indices[x * bits / 8] >> (8 - bits - x * bits % 8) & ((1 << bits) - 1);
        std::memcpy(bgr32 + sizeof(Pixel) * x, &header.palette[index], sizeof(Pixel));
    }
}

void convert_row(const uint8_t* row, const Header& header, uint8_t* bgr32) {
    const auto width = static_cast<int>(header.width);
    switch (header.bits) {
        case 16:
            // 16-bit pixels count as 565 only if the header's masks matched exactly, and otherwise
            // as 555.
            return (header.is_565 ? kvx::unpack_row_bgr565 : kvx::unpack_row_bgr555)(row, bgr32, width,
                                                                                     kvx::kOpaqueAlpha);
        case 24: return kvx::unpack_row_bgr24(row, bgr32, width, kvx::kOpaqueAlpha);
        case 32: return kvx::unpack_row_bgr32(row, bgr32, width, kvx::kOpaqueAlpha);
        default: return look_up_row(row, header.bits, header, bgr32);
    }
}

class BmpDecoder final : public IImgDecoder {
public:
    DecodeResult decode(kvx::ByteSpan file) override {
        if (!kvx::starts_with(file, kBmpMagic)) return DecodeResult::kOtherFormat;
        // Cleared for each file, so that a reason from an earlier one doesn't remain, and because
        // `read_header` judges by an empty `fault_`.
        unread_kind_.clear();
        fault_.clear();
        const std::optional<Header> header = read_header(file, unread_kind_, fault_);
        if (!header) return DecodeResult::kInvalid;
        // The offset may equal the file's size but not exceed it, as `read_header` has checked, so
        // the subspan is valid, though perhaps empty.
        const kvx::ByteCursor data(file.subspan(header->pixel_offset));
        return header->has_run_lengths() ? readRunLengths(*header, data) : readRows(*header, data);
    }

    const char* libraryName() const override { return nullptr; }

private:
    /// In the order of the file's rows.
    kvx::Plane<uint8_t> allocateRows(const Header& header) {
        // The casts lose nothing: `is_plausible` has limited the product of both sides, and so
        // each side, to 2^28.
        bitmap_.allocate(static_cast<int>(header.width), static_cast<int>(header.height), ColorFormat::BGR32);
        // Files usually begin with the bottom row, while the bitmap has its top row first. The
        // flipped view lets callers write row 0, 1, 2 in file order in both cases.
        return header.top_down ? bitmap_.rows() : bitmap_.rows().flipped();
    }

    /// The last row may be cut short, and is then completed with zeros.
    DecodeResult readRows(const Header& header, kvx::ByteCursor data) {
        // Rows are padded to whole groups of 32 bits: 3 pixels of 24 bits are 72 bits, rounded up
        // to 96, hence 12 bytes.
        const size_t row_size = kvx::round_up<size_t>(header.bits * header.width, 32) / 8;
        // Tested before the bitmap is allocated, so a short file doesn't cost the memory of a
        // large picture. Ten rows of 12 bytes need at least 108 bytes here.
        if (!data.holds(header.height - 1, row_size)) {
            fault_ = "it holds " + std::to_string(data.remaining()) + " of the " +
                     std::to_string(row_size * static_cast<size_t>(header.height)) +
                     " bytes of pixels that its header gives it: it is cut";
            return DecodeResult::kInvalid;
        }

        const kvx::Plane<uint8_t> rows = allocateRows(header);
        for (int y = 0; y < rows.height - 1; ++y) convert_row(data.take(row_size).data(), header, rows.row(y));
        // The converters read a whole row, so the last one goes through a zeroed buffer of full
        // size, even when the file has none of it left.
        std::vector<uint8_t> last_row(row_size);
        std::ranges::copy(data.take(std::min(row_size, data.remaining())), last_row.begin());
        convert_row(last_row.data(), header, rows.row(rows.height - 1));
        return DecodeResult::kDecoded;
    }

    DecodeResult readRunLengths(const Header& header, kvx::ByteCursor data) {
        const kvx::Plane<uint8_t> rows = allocateRows(header);
        // Runs of 4-bit pixels fill whole bytes, so a row 5 pixels wide is coded as 6. Expanding
        // to the true width would push the padding pixel into the next row. With 8 bits the width
        // stays the same.
        const int coded_width = kvx::round_up(bitmap_.width(), 8 / header.bits);
        // Starts at zero, so pixels that the runs skip or never reach take the palette's first
        // colour. Data that ends early therefore still gives a picture.
        std::vector<uint8_t> memory(static_cast<size_t>(coded_width) * rows.height);
        const kvx::Plane<uint8_t> indices{memory.data(), coded_width, coded_width, rows.height};
        expand_run_lengths(data, header.bits, indices);
        // The depth is 8 here whatever the file's own, as each index now has its own byte. Only
        // `header.width` columns are read, which leaves out the padding.
        for (int y = 0; y < rows.height; ++y) look_up_row(indices.row(y), 8, header, rows.row(y));
        return DecodeResult::kDecoded;
    }
};

}  // namespace

std::unique_ptr<IImgDecoder> create_bmp_decoder() {
    return std::make_unique<BmpDecoder>();
}

}  // namespace kovix::codecs::image
