/*
 * Splices a rewritten visual object header into a copy of the unit: the bytes in front of it, the
 * header with the constructor's colours, then the rest unchanged. The copy lives in a member
 * buffer that the next rewrite overwrites, while a unit left as it is comes back as the caller's
 * own span.
 */
#include "containers/elementary/mpeg4_object_colours.h"

#include "media/mpeg4/headers/start_codes.h"
#include "media/mpeg4/headers/video_object_layer.h"
#include "primitives/bitstream/start_code.h"

namespace kovix::codecs {

Mpeg4ObjectColours::Mpeg4ObjectColours(const kvx::ColourDescription& colour)
    : colour_(kvx::carried_by_headers(colour, false)) {}

std::span<const uint8_t> Mpeg4ObjectColours::restated(std::span<const uint8_t> bytes) {
    const std::span<const uint8_t> headers = kvx::mpeg4::headers_in_front(bytes);
    for (size_t at = kvx::find_start_code(headers); at + kvx::kStartCodeSize < headers.size();
         at = kvx::find_start_code(headers, at + kvx::kStartCodeSize)) {
        if (headers[at + 3] != kvx::mpeg4::start_code::kVisualObject) continue;
        const size_t end = kvx::find_start_code(headers, at + kvx::kStartCodeSize);
        const std::optional<std::vector<uint8_t>> object =
            kvx::mpeg4::with_colours(headers.subspan(at, end - at), colour_);
        if (!object) return bytes;
        // Offsets found in `headers` hold for `bytes` too, as the headers are its front.
        restated_.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(at));
        restated_.insert(restated_.end(), object->begin(), object->end());
        restated_.insert(restated_.end(), bytes.begin() + static_cast<ptrdiff_t>(end), bytes.end());
        return restated_;
    }
    return bytes;
}

}  // namespace kovix::codecs
