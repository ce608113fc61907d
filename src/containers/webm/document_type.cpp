/*
 * Finds the document type in the EBML header that opens `head`, stepping over the header's
 * children by their sizes. The result is empty where `head` opens with another element, a child is
 * cut short or none is a DocType.
 */
#include <webm/id.h>

#include <algorithm>

#include "containers/webm/webm_components.h"
#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_text.h"
#include "primitives/bitstream/ebml_element.h"

namespace kovix::codecs {

std::string ebml_document_type(std::span<const uint8_t> head) {
    const std::optional<kvx::EbmlElementHeader> header = kvx::read_ebml_element_header(head);
    if (!header || header->id != static_cast<uint64_t>(webm::Id::kEbml)) return {};
    // `head` may hold only the front of the header; a DocType that lies whole in it is still
    // found.
    const size_t data = std::min<uint64_t>(header->size, head.size() - header->header_length);
    kvx::ByteCursor children(head.subspan(header->header_length, data));
    while (!children.empty()) {
        const std::optional<kvx::EbmlElementHeader> child = kvx::read_ebml_element_header(children.rest());
        if (!child || child->size > children.remaining() - child->header_length) return {};
        children.skip(child->header_length);
        const kvx::ByteSpan value = children.take(child->size);
        if (child->id == static_cast<uint64_t>(webm::Id::kDocType)) {
            // A string element may be padded with zeros (RFC 8794, 7.4).
            const auto text = std::ranges::find(value, 0);
            return kvx::printable_text(kvx::as_text(value.first(static_cast<size_t>(text - value.begin()))));
        }
    }
    return {};
}

}  // namespace kovix::codecs
