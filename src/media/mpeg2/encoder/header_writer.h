// Writes the headers above the slice layer (ISO/IEC 13818-2 6.2.2, 6.2.3).
#pragma once

#include <cstdint>
#include <optional>

#include "media/core/colour_description.h"
#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/sequence_display_extension.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/bitstream/start_code_writer.h"

namespace kvx::mpeg2 {

/// With its extension, if it has one.
void write_sequence_header(BitWriter& bits, const Sequence& sequence);
/// A load flag, and the matrix if there is one.
void write_quantiser_matrix(BitWriter& bits, const std::optional<CodedQuantiserMatrix>& matrix);

/// As far as the first start code prefix in `data`; nothing if that leaves nothing.
void write_user_data(BitWriter& bits, ByteSpan data);

/// The time_code of a frame, counted without dropping any.
uint32_t time_code_of(int64_t frame_index, double frame_rate);
void write_group_header(BitWriter& bits, const GroupHeader& group);

void write_picture_header(BitWriter& bits, const PictureHeader& header);
void write_picture_coding_extension(BitWriter& bits, const PictureCodingExtension& coding);

}  // namespace kvx::mpeg2
