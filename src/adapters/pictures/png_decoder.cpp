/*
 * Decodes a PNG file in memory to BGR24 or BGRA32 through libpng, which is loaded at run time. The
 * signature and the header chunk are checked by hand first, and only then does the library read
 * the whole picture in one call, pulling bytes through a callback. The decoded rows stay the
 * library's and are copied into the bitmap. Library errors return by longjmp to the setjmp in
 * readAll.
 */
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>

#include "adapters/pictures/file_signatures.h"
#include "adapters/pictures/img_decoder.h"
#include "adapters/pictures/system_library.h"
#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_text.h"

namespace kovix::codecs::image {
namespace {

// Keeps the library name below in step with the headers, on whose interface the imported function
// types depend.
static_assert(PNG_LIBPNG_VER_SONUM == 16, "Name the library that these headers belong to");
constexpr char kLibraryName[] = "libpng16.so.16";

/// Whatever the file holds becomes 8-bit BGR or BGRA.
constexpr int kTransforms = PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_PACKING | PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_BGR |
                            PNG_TRANSFORM_GRAY_TO_RGB;

struct Libpng : SystemLibrary {
    using SystemLibrary::SystemLibrary;

    KOVIX_IMPORT(png_create_info_struct);
    KOVIX_IMPORT(png_create_read_struct);
    KOVIX_IMPORT(png_destroy_read_struct);
    KOVIX_IMPORT(png_error);
    KOVIX_IMPORT(png_get_color_type);
    KOVIX_IMPORT(png_get_error_ptr);
    KOVIX_IMPORT(png_get_image_height);
    KOVIX_IMPORT(png_get_image_width);
    KOVIX_IMPORT(png_get_io_ptr);
    KOVIX_IMPORT(png_get_rows);
    KOVIX_IMPORT(png_read_png);
    KOVIX_IMPORT(png_set_error_fn);
    KOVIX_IMPORT(png_set_read_fn);
};

// Loaded at the first use and then shared by all PNG decoding in the process. A failed load is
// kept as well and isn't tried again.
const Libpng& lib() {
    static const Libpng library(kLibraryName);
    return library;
}

/// The library allocates the whole picture as soon as it has read the header chunk.
/// Why the chunks don't open with the header (IHDR) of a picture that `bytes` can hold; empty where they do.
std::string implausible_header(kvx::ByteSpan bytes) {
    kvx::ByteCursor file(bytes);
    // Passes the 8 bytes of the signature and the 4 of the chunk's length, which puts the cursor
    // at the chunk type at offset 12. Width and height follow at offsets 16 and 20.
    file.skip(kPngSignature.size() + 4);
    if (!kvx::starts_with(file.take(4), "IHDR")) return "its first chunk is no header (IHDR)";
    const uint32_t width = file.be32(), height = file.be32();
    if (file.overrun())
        return "the file ends within its header (IHDR), at byte " + std::to_string(bytes.size()) + ": it is cut";
    if (BitmapData::is_plausible(width, height, bytes.size())) return {};
    return "its header (IHDR) gives it " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels, which is no size that its " + std::to_string(bytes.size()) + " bytes can hold";
}

/// The library's state for one file.
class Reading {
public:
    // The members are initialized in the order of their declaration, so png_ has to be declared
    // before info_, which is created from it. Either may end up null, which decode checks.
    explicit Reading(kvx::ByteSpan file)
        : file_(file),
          png_(lib().png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)),
          info_(png_ ? lib().png_create_info_struct(png_) : nullptr) {}
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    // The library accepts null structures here, so this also serves after a failed creation. It
    // frees the decoded rows too, hence decode copies them out.
    ~Reading() { lib().png_destroy_read_struct(&png_, &info_, nullptr); }

    /// What the library said of the error that ended `decode`; empty if none did.
    const char* message() const { return message_; }
    /// Whether the library asked for bytes beyond the end of the file.
    bool isCut() const { return is_cut_; }

    DecodeResult decode(BitmapData& bitmap) {
        if (!png_) return DecodeResult::kOtherFormat;
        if (!info_ || !readAll()) return DecodeResult::kInvalid;
        // The transforms turn palettes and greys into RGB, with alpha where there is transparency,
        // so the type read here is that of the converted rows and decides between 3 and 4 bytes a
        // pixel.
        const int color_type = lib().png_get_color_type(png_, info_);
        if (color_type != PNG_COLOR_TYPE_RGB && color_type != PNG_COLOR_TYPE_RGB_ALPHA) return DecodeResult::kInvalid;

        bitmap.allocate(static_cast<int>(lib().png_get_image_width(png_, info_)),
                        static_cast<int>(lib().png_get_image_height(png_, info_)),
                        color_type == PNG_COLOR_TYPE_RGB ? ColorFormat::BGR24 : ColorFormat::BGRA32);
        const kvx::Plane<uint8_t> rows = bitmap.rows();
        const png_bytepp decoded = lib().png_get_rows(png_, info_);
        // The width of the plane counts bytes and not pixels: a row of 10 BGR24 pixels copies 30.
        for (int y = 0; y < rows.height; ++y) std::copy_n(decoded[y], rows.width, rows.row(y));
        return DecodeResult::kDecoded;
    }

private:
    /// An error jumps back here, past no destructor.
    bool readAll() {
        // Comes before the handlers are installed, so that jumpBack can't run with on_error_
        // unset.
        if (setjmp(on_error_)) return false;
        lib().png_set_error_fn(png_, this, jumpBack, [](png_structp, png_const_charp) {});
        lib().png_set_read_fn(png_, this, supplyBytes);
        lib().png_read_png(png_, info_, kTransforms, nullptr);
        return true;
    }

    // Must not return to the library, which relies on that. The message is copied before the jump,
    // since it may lie in a stack frame that the jump abandons.
    static void jumpBack(png_structp png, png_const_charp message) {
        auto* const reading = static_cast<Reading*>(lib().png_get_error_ptr(png));
        std::snprintf(reading->message_, sizeof reading->message_, "%s", message ? message : "");
        std::longjmp(reading->on_error_, 1);
    }

    static void supplyBytes(png_structp png, png_bytep destination, size_t count) {
        auto* const reading = static_cast<Reading*>(lib().png_get_io_ptr(png));
        kvx::ByteCursor& file = reading->file_;
        // The library expects exactly the bytes it asked for, so a request for 8 with 5 left is an
        // error and not a short read.
        if (count > file.remaining()) {
            reading->is_cut_ = true;
            // Doesn't return: it ends in jumpBack, so the copy below isn't reached.
            lib().png_error(png, "Read failed");
        }
        std::ranges::copy(file.take(count), destination);
    }

    kvx::ByteCursor file_;
    png_structp png_;
    png_infop info_;
    std::jmp_buf on_error_;
    char message_[256] = {};
    bool is_cut_ = false;
};

class PngDecoder final : public IImgDecoder {
public:
    DecodeResult decode(kvx::ByteSpan file) override {
        if (!kvx::starts_with(file, kPngSignature)) return DecodeResult::kOtherFormat;
        if (!lib().is_complete()) return DecodeResult::kMissingLibrary;
        // A fault found here ends the decoding before the library allocates anything for the file.
        if (fault_ = implausible_header(file); !fault_.empty()) return DecodeResult::kInvalid;
        Reading reading(file);
        const DecodeResult result = reading.decode(bitmap_);
        // Replaces the empty fault left by the header check; a cut takes precedence over the
        // library's message.
        takeFault(reading, file.size());
        return result;
    }

    const char* libraryName() const override { return kLibraryName; }
};

}  // namespace

std::unique_ptr<IImgDecoder> create_png_decoder() {
    return std::make_unique<PngDecoder>();
}

}  // namespace kovix::codecs::image
