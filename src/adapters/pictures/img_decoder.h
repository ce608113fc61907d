// The readers of the picture formats. Each decodes a whole file that is held in memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "adapters/pictures/bitmap.h"
#include "primitives/bitstream/byte_order.h"

namespace kovix::codecs::image {

enum class DecodeResult { kDecoded, kMissingLibrary, kOtherFormat, kInvalid };

class IImgDecoder {
public:
    virtual ~IImgDecoder() = default;

    virtual DecodeResult decode(kvx::ByteSpan file) = 0;
    /// The picture of the last `decode`, if that succeeded.
    const BitmapData& bitmap() const { return bitmap_; }
    /// The file name of the system library that the reader loads; null if it needs none.
    virtual const char* libraryName() const = 0;
    /// What of a picture that the last `decode` found invalid is a kind that isn't read here, where that and not damage
    /// is the cause, as "32-bit pixels with bit masks"; empty otherwise.
    const std::string& unreadKind() const { return unread_kind_; }
    /// Where the last `decode` found the picture damaged, what is amiss, as the reader or its library tells it; may be
    /// empty.
    const std::string& fault() const { return fault_; }

protected:
    /// Takes the fault of a library's reading of a file of `file_size` bytes: one that ends before its picture does is
    /// cut, whatever the library says of the end of image that stands in for what the cut took.
    template <typename Reading>
    void takeFault(const Reading& reading, size_t file_size) {
        fault_ = reading.isCut()
                     ? "the file ends at byte " + std::to_string(file_size) + ", before the picture does: it is cut"
                     : reading.message();
    }

    BitmapData bitmap_;
    std::string unread_kind_;
    std::string fault_;
};

/// To BGR32: 1 to 32 bits a pixel, run lengths and 16-bit fields.
std::unique_ptr<IImgDecoder> create_bmp_decoder();
/// To BGR24, or with transparency to BGRA32.
std::unique_ptr<IImgDecoder> create_png_decoder();
/// To BGR32.
std::unique_ptr<IImgDecoder> create_jpeg_decoder();
/// The last page, to BGR32.
std::unique_ptr<IImgDecoder> create_tiff_decoder();

}  // namespace kovix::codecs::image
