// The elements of a raw data block that carry no channel: data stream and fill (ISO/IEC 14496-3, 4.4.2.1 and 4.4.2.7).
#pragma once

#include <optional>

#include "media/audio/aac/sbr/payload.h"

namespace kvx::aac {

/// The data is dropped.
void aac_parse_data_stream_element(BitReader& bits);

/// Walks the extension payloads. Dynamic range control is checked but not applied. SBR data is only located. False
/// for a malformed payload.
bool aac_parse_fill_element(BitReader& bits, std::optional<sbr::Payload>& sbr_payload);

}  // namespace kvx::aac
