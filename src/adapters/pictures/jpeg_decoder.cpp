/*
 * Decodes a JPEG file in memory to BGR32 through libjpeg, which is loaded at run time. The decoder
 * checks the first two bytes, loads the library and hands the file to a state object, which reads
 * the header, checks the size, and then converts one scanline at a time. Errors in the library
 * leave it by longjmp to the setjmp in that object's decode, so whatever needs cleaning up is held
 * in members. A file that ends early is completed with an end marker and may still give a picture.
 */
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>

// Needs <cstdio> first.
#include <jpeglib.h>

#include "adapters/pictures/img_decoder.h"
#include "adapters/pictures/system_library.h"
#include "primitives/bitstream/byte_text.h"

namespace kovix::codecs::image {
namespace {

// The library's structures differ in layout between these versions, so the file that is loaded has
// to match the headers compiled against.
static_assert(JPEG_LIB_VERSION == 62 || JPEG_LIB_VERSION == 80, "Name the library that these headers belong to");
constexpr const char* kLibraryName = JPEG_LIB_VERSION == 62 ? "libjpeg.so.62" : "libjpeg.so.8";

struct Libjpeg : SystemLibrary {
    using SystemLibrary::SystemLibrary;

    KOVIX_IMPORT(jpeg_CreateDecompress);
    KOVIX_IMPORT(jpeg_destroy_decompress);
    KOVIX_IMPORT(jpeg_finish_decompress);
    KOVIX_IMPORT(jpeg_read_header);
    KOVIX_IMPORT(jpeg_read_scanlines);
    KOVIX_IMPORT(jpeg_resync_to_restart);
    KOVIX_IMPORT(jpeg_start_decompress);
    KOVIX_IMPORT(jpeg_std_error);
};

/// A file that is cut short gets the marker that ends an image.
boolean supply_end_of_image(j_decompress_ptr jpeg) {
    // Static because the library goes on reading through the pointer after this function has
    // returned.
    static constexpr JOCTET kMarker[] = {0xFF, JPEG_EOI};
    jpeg->src->next_input_byte = kMarker;
    jpeg->src->bytes_in_buffer = sizeof kMarker;
    return TRUE;
}

// The whole file is already in the buffer, so a skip stops at its end: 500 bytes with 200 left
// skips 200, and the next read then calls fill_input_buffer, which notes the cut. A negative count
// skips nothing.
void skip_bytes(j_decompress_ptr jpeg, long count) {
    const size_t skipped = std::min<size_t>(std::max(count, 0L), jpeg->src->bytes_in_buffer);
    jpeg->src->next_input_byte += skipped;
    jpeg->src->bytes_in_buffer -= skipped;
}

/// The library gives the inks of CMYK inverted: each is a colour at full brightness, and K the brightness.
void convert_row(const JSAMPLE* samples, int components, int width, uint8_t* bgr32) {
    for (int x = 0; x < width; ++x, samples += components, bgr32 += 4) {
        // Without a K sample the factor is 255, which leaves the colours unchanged. With samples
        // 200, 100, 50 and K 128 the pixel becomes B 25, G 50, R 100.
        const int brightness = components == 4 ? samples[3] : 255;
        for (int color = 0; color < 3; ++color)
            bgr32[color] = static_cast<uint8_t>(samples[2 - color] * brightness / 255);
        bgr32[3] = 255;
    }
}

/// The library's state for one file.
class Reading {
public:
    Reading(const Libjpeg& lib, kvx::ByteSpan file) : lib_(lib), file_size_(file.size()) {
        // Both client_data and err are set before jpeg_CreateDecompress, which clears the rest of
        // the structure but keeps these two. The callbacks find their way back to this object
        // through client_data.
        jpeg_.client_data = this;
        jpeg_.err = lib.jpeg_std_error(&errors_);
        // The library requires that this handler not return; its default one ends the process. The
        // text is formatted first, while the error's details are still at hand.
        errors_.error_exit = [](j_common_ptr jpeg) {
            auto* const reading = static_cast<Reading*>(jpeg->client_data);
            jpeg->err->format_message(jpeg, reading->message_);
            std::longjmp(reading->on_error_, 1);
        };
        // Warnings would otherwise be printed to stderr.
        errors_.output_message = [](j_common_ptr) {};
        source_ = {.next_input_byte = file.data(),
                   .bytes_in_buffer = file.size(),
                   .init_source = [](j_decompress_ptr) {},
                   .fill_input_buffer =
                       [](j_decompress_ptr jpeg) {
                           // The source starts out with the entire file, so any request for more
                           // means that the file has ended too early.
                           static_cast<Reading*>(jpeg->client_data)->is_cut_ = true;
                           return supply_end_of_image(jpeg);
                       },
                   .skip_input_data = skip_bytes,
                   .resync_to_restart = lib.jpeg_resync_to_restart,
                   .term_source = [](j_decompress_ptr) {}};
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    // Also valid if decode never created the decompressor: jpeg_ starts zeroed, and the library
    // skips a structure without a memory manager.
    ~Reading() { lib_.jpeg_destroy_decompress(&jpeg_); }

    /// What the library said of the error that ended `decode`; empty if none did.
    const char* message() const { return message_; }
    /// Whether the library asked for bytes beyond the end of the file.
    bool isCut() const { return is_cut_; }

    /// An error jumps back here, so nothing below has a local that needs a destructor.
    DecodeResult decode(BitmapData& bitmap) {
        // Has to precede the first library call that can fail, as error_exit jumps to on_error_.
        if (setjmp(on_error_)) return DecodeResult::kInvalid;
        lib_.jpeg_CreateDecompress(&jpeg_, JPEG_LIB_VERSION, sizeof jpeg_);
        // Set only now, because jpeg_CreateDecompress clears the field.
        jpeg_.src = &source_;
        lib_.jpeg_read_header(&jpeg_, TRUE);
        if (!chooseColorSpace()) return DecodeResult::kOtherFormat;
        // Checked before readRows, so an absurd size in the header leads to no allocation of the
        // picture.
        if (!BitmapData::is_plausible(jpeg_.image_width, jpeg_.image_height, file_size_)) {
            std::snprintf(message_, sizeof message_,
                          "its header gives it %ux%u pixels, which is no size that its %zu bytes can hold",
                          jpeg_.image_width, jpeg_.image_height, file_size_);
            return DecodeResult::kInvalid;
        }
        readRows(bitmap);
        return DecodeResult::kDecoded;
    }

private:
    // Picks an output that the library can convert to, so that convert_row meets three or four
    // components and no others. Another colour space counts as a different format, and the search
    // for a reader goes on.
    bool chooseColorSpace() {
        switch (jpeg_.jpeg_color_space) {
            case JCS_GRAYSCALE:
            case JCS_RGB:
            case JCS_YCbCr: jpeg_.out_color_space = JCS_RGB; return true;
            case JCS_CMYK:
            case JCS_YCCK: jpeg_.out_color_space = JCS_CMYK; return true;
            default: return false;
        }
    }

    void readRows(BitmapData& bitmap) {
        // The output size and component count used below are valid only after this call.
        lib_.jpeg_start_decompress(&jpeg_);
        bitmap.allocate(static_cast<int>(jpeg_.output_width), static_cast<int>(jpeg_.output_height),
                        ColorFormat::BGR32);
        // A member and not a local, since a longjmp out of the loop would pass over a local
        // vector's destructor.
        samples_.resize(size_t{jpeg_.output_width} * jpeg_.output_components);
        for (int y = 0; y < bitmap.height(); ++y) {
            JSAMPROW row = samples_.data();
            lib_.jpeg_read_scanlines(&jpeg_, &row, 1);
            convert_row(row, jpeg_.output_components, bitmap.width(), bitmap.rows().row(y));
        }
        lib_.jpeg_finish_decompress(&jpeg_);
    }

    // Held by reference, so the library table must outlive this object; JpegDecoder::decode
    // declares it first for that reason.
    const Libjpeg& lib_;
    size_t file_size_;
    jpeg_decompress_struct jpeg_{};
    jpeg_error_mgr errors_{};
    jpeg_source_mgr source_{};
    std::vector<JSAMPLE> samples_;
    std::jmp_buf on_error_;
    char message_[JMSG_LENGTH_MAX] = {};
    bool is_cut_ = false;
};

class JpegDecoder final : public IImgDecoder {
public:
    DecodeResult decode(kvx::ByteSpan file) override {
        if (!kvx::starts_with(file, "\xFF\xD8")) return DecodeResult::kOtherFormat;
        const Libjpeg lib(kLibraryName);
        if (!lib.is_complete()) return DecodeResult::kMissingLibrary;
        Reading reading(lib, file);
        const DecodeResult result = reading.decode(bitmap_);
        // Runs after a success too: a cut file can return kDecoded and still have its fault noted.
        takeFault(reading, file.size());
        return result;
    }

    const char* libraryName() const override { return kLibraryName; }
};

}  // namespace

std::unique_ptr<IImgDecoder> create_jpeg_decoder() {
    return std::make_unique<JpegDecoder>();
}

}  // namespace kovix::codecs::image
