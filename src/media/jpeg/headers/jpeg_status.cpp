/*
 * Turns a status into text with its negated value as the index, so the texts must keep the order
 * of the enum's values.
 */
#include "media/jpeg/headers/jpeg_status.h"

#include <iterator>

namespace kvx::jpeg {

const char* StatusText(JpegStatus status) {
    constexpr const char* kTexts[] = {
        "no error",
        "requested feature is not implemented",
        "internal error",
        "wrong parameters",
        "buffer too small",
        "file io operation failed",
        "memory allocation failed",
        "bad segment data",
        "bad frame segment",
        "bad quant table segment",
        "bad huffman table segment",
        "bad scan segment",
        "wrong restart marker",
    };
    // kDataEnded is -4 and gives index 4, "buffer too small". A positive status would wrap to a
    // huge index and get the fallback text.
    const unsigned index = -static_cast<unsigned>(status);
    return index < std::size(kTexts) ? kTexts[index] : "unknown code";
}

}  // namespace kvx::jpeg
