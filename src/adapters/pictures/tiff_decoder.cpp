/*
 * Decodes the last page of a TIFF file in memory to BGR32 through libtiff, which is loaded at run
 * time. The library reads the file through the callbacks of a memory file, and its error handler
 * stores the first message for use as the fault. The page is rendered by the library's RGBA
 * interface straight into the bitmap, whose red and blue are then swapped in place. Everything the
 * open file refers to has to outlive it, so the order of the locals in decode matters.
 */
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "adapters/pictures/img_decoder.h"
#include "adapters/pictures/system_library.h"
#include "primitives/bitstream/byte_text.h"

namespace kovix::codecs::image {
namespace {

using namespace std::string_view_literals;

constexpr char kLibraryName[] = "libtiff.so.6";
/// The name of the file for the library, which begins its messages with it.
constexpr std::string_view kFileName = "<stream>", kMessagePrefix = "<stream>: ";

// The options functions are imported too, so a library that lacks them counts as missing.
struct Libtiff : SystemLibrary {
    using SystemLibrary::SystemLibrary;

    KOVIX_IMPORT(TIFFClientOpenExt);
    KOVIX_IMPORT(TIFFClose);
    KOVIX_IMPORT(TIFFNumberOfDirectories);
    KOVIX_IMPORT(TIFFOpenOptionsAlloc);
    KOVIX_IMPORT(TIFFOpenOptionsFree);
    KOVIX_IMPORT(TIFFOpenOptionsSetErrorHandlerExtR);
    KOVIX_IMPORT(TIFFOpenOptionsSetMaxSingleMemAlloc);
    KOVIX_IMPORT(TIFFOpenOptionsSetWarningHandlerExtR);
    KOVIX_IMPORT(TIFFRGBAImageBegin);
    KOVIX_IMPORT(TIFFRGBAImageEnd);
    KOVIX_IMPORT(TIFFRGBAImageGet);
    KOVIX_IMPORT(TIFFSetDirectory);
};

/// A file in memory, with the procedures through which the library reads it.
struct MemoryFile {
    kvx::ByteSpan bytes;
    size_t position = 0;

    static MemoryFile& of(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

    static tmsize_t read(thandle_t handle, void* destination, tmsize_t wanted) {
        MemoryFile& file = of(handle);
        // The position never exceeds the size, as seek clamps it, so the subtraction can't wrap.
        // With 100 bytes, position 90 and 20 wanted, 10 are copied; at the end the result is 0.
        const size_t count = std::min<size_t>(wanted, file.bytes.size() - file.position);
        std::copy_n(file.bytes.data() + file.position, count, static_cast<uint8_t*>(destination));
        file.position += count;
        return static_cast<tmsize_t>(count);
    }

    static toff_t seek(thandle_t handle, toff_t offset, int origin) {
        MemoryFile& file = of(handle);
        if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return static_cast<toff_t>(-1);
        const size_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? file.position : file.bytes.size();
        // The offset is unsigned, so a step back arrives wrapped: from position 100, an offset of
        // -20 makes the sum wrap round to 80. The clamp keeps the position within the file, on
        // which read depends.
        file.position = std::clamp<int64_t>(static_cast<int64_t>(base + offset), 0, std::ssize(file.bytes));
        return file.position;
    }

    static toff_t size(thandle_t handle) { return of(handle).bytes.size(); }
    // The file is opened for reading, so no bytes are taken.
    static tmsize_t write(thandle_t, void*, tmsize_t) { return 0; }
    // Nothing to release, as the bytes belong to the caller of decode.
    static int close(thandle_t) { return 0; }
};

/// The first error that the library reports while it reads a file.
struct FirstError {
    char text[256] = {};
};

/// The options are this file's alone, so a host that uses the library too keeps its own message handlers. Errors go
/// to `error`, warnings nowhere.
TIFF* open_silently(const Libtiff& lib, MemoryFile& file, FirstError& error) {
    // Strips and tiles are allocated whole, at up to four 16-bit samples a pixel.
    const tmsize_t largest_strip = BitmapData::most_pixels(file.bytes.size()) * 8;
    // A handler that returns 1 tells the library that the message is dealt with, so the
    // process-wide handlers aren't called.
    const TIFFErrorHandlerExtR ignore = [](TIFF*, void*, const char*, const char*, va_list) { return 1; };
    const TIFFErrorHandlerExtR keep_first = [](TIFF*, void* first, const char*, const char* format, va_list values) {
        char* const text = static_cast<FirstError*>(first)->text;
        // Later errors are often consequences of the first, so a text that is already there is
        // kept. A long message is cut to fit.
        if (*text == 0) std::vsnprintf(text, sizeof FirstError::text, format, values);
        return 1;
    };

    TIFFOpenOptions* options = lib.TIFFOpenOptionsAlloc();
    if (!options) throw std::bad_alloc();
    lib.TIFFOpenOptionsSetErrorHandlerExtR(options, keep_first, &error);
    lib.TIFFOpenOptionsSetWarningHandlerExtR(options, ignore, nullptr);
    lib.TIFFOpenOptionsSetMaxSingleMemAlloc(options, largest_strip);
    // The library keeps the pointers to the file and, through the options, to the error, so both
    // must live until TIFFClose. No mapping procedures are given, so the data come through read
    // and seek.
    TIFF* tiff =
        lib.TIFFClientOpenExt(kFileName.data(), "r", &file, MemoryFile::read, MemoryFile::write, MemoryFile::seek,
                              MemoryFile::close, MemoryFile::size, nullptr, nullptr, options);
    // The library has copied what it needs from the options by now, whether or not the opening
    // succeeded.
    lib.TIFFOpenOptionsFree(options);
    return tiff;
}

class TiffDecoder final : public IImgDecoder {
public:
    DecodeResult decode(kvx::ByteSpan bytes) override {
        // The sv suffix keeps the zero byte within the length, so all four bytes are compared: the
        // byte order, then the number 42 in that order.
        if (!kvx::starts_with(bytes, "II*\0"sv) && !kvx::starts_with(bytes, "MM\0*"sv))
            return DecodeResult::kOtherFormat;
        const Libtiff lib(kLibraryName);
        if (!lib.is_complete()) return DecodeResult::kMissingLibrary;
        // The test for an empty fault below would otherwise see the text of an earlier decode.
        fault_.clear();

        MemoryFile file{bytes};
        FirstError error;
        // Declared after the library, the file and the error, and so closed before they go. A null
        // result isn't passed to TIFFClose.
        const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(open_silently(lib, file, error), lib.TIFFClose);
        const tdir_t pages = tiff ? lib.TIFFNumberOfDirectories(tiff.get()) : 0;
        // Pages are numbered from 0, so of three pages number 2 is read. A failed opening gives 0
        // pages and stops here.
        const bool decoded =
            pages > 0 && lib.TIFFSetDirectory(tiff.get(), pages - 1) && readPage(lib, tiff.get(), bytes.size());
        // The library names the file first, which is ours.
        const std::string_view first = error.text;
        // A fault set by readPage is more specific and stays. Otherwise the first library error is
        // taken without its prefix, and if there was none the fault remains empty.
        if (!decoded && fault_.empty())
            fault_ = first.substr(first.starts_with(kMessagePrefix) ? kMessagePrefix.size() : 0);
        return decoded ? DecodeResult::kDecoded : DecodeResult::kInvalid;
    }

    const char* libraryName() const override { return kLibraryName; }

private:
    bool readPage(const Libtiff& lib, TIFF* tiff, size_t file_size) {
        TIFFRGBAImage page{};
        // The library writes up to 1024 characters here without being told the size.
        char message[1024];
        if (!lib.TIFFRGBAImageBegin(&page, tiff, /*stop on error*/ 0, message)) {
            fault_ = message;
            return false;
        }
        // Created only after a successful begin, and runs on each way out from here, before decode
        // closes the file.
        const std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> ending(&page, lib.TIFFRGBAImageEnd);
        if (!BitmapData::is_plausible(page.width, page.height, file_size)) {
            fault_ = "its page gives it " + std::to_string(page.width) + "x" + std::to_string(page.height) +
                     " pixels, which is no size that its " + std::to_string(file_size) + " bytes can hold";
            return false;
        }

        bitmap_.allocate(static_cast<int>(page.width), static_cast<int>(page.height), ColorFormat::BGR32);
        const kvx::Plane<uint8_t> rows = bitmap_.rows();
        // Has to be set between begin and get, as begin asks for a bottom-left origin, which would
        // put the rows upside down.
        page.req_orientation = ORIENTATION_TOPLEFT;
        // The library fills one packed array of 32-bit pixels, which needs the bitmap's rows to
        // follow each other without padding. As begin was told not to stop on errors, unreadable
        // parts of the data needn't make this fail.
        if (!lib.TIFFRGBAImageGet(&page, reinterpret_cast<uint32_t*>(rows.data), page.width, page.height)) return false;
        for (int y = 0; y < rows.height; ++y) {
            uint8_t* const row = rows.row(y);
            // The library puts red in the lowest byte of each pixel, which on a little-endian
            // machine gives R, G, B, A in memory. Swapping bytes 0 and 2 makes that B, G, R, A; x
            // counts bytes, hence the step of 4.
            for (int x = 0; x < rows.width; x += 4) std::swap(row[x], row[x + 2]);
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<IImgDecoder> create_tiff_decoder() {
    return std::make_unique<TiffDecoder>();
}

}  // namespace kovix::codecs::image
