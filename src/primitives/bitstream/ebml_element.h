// The identifier and size that open each element of an EBML document, such as a WebM or Matroska file (RFC 8794).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "primitives/bitstream/byte_order.h"

namespace kvx {

struct EbmlElementHeader {
    uint64_t id = 0;           ///< With its marker bit, as the tables of elements write identifiers.
    uint64_t size = 0;         ///< Bytes of data, without the marker bit.
    size_t id_length = 0;      ///< Bytes of the identifier: where the size begins.
    size_t header_length = 0;  ///< Bytes of the identifier and the size: where the data begins.

    /// RFC 8794, 6.2: a size whose value bits are all set is unknown, and the element ends where its parent does.
    bool unknown_size() const { return size == (uint64_t{1} << 7 * (header_length - id_length)) - 1; }
};

/// The header that opens `bytes` (RFC 8794, 4 and 5): an identifier of up to 4 bytes and a size of up to 8, each a
/// variable-length integer whose leading zero bits tell its length. Nothing where they don't fit in `bytes`.
std::optional<EbmlElementHeader> read_ebml_element_header(ByteSpan bytes);

}  // namespace kvx
