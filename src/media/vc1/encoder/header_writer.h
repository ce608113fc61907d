// Writes the headers of streams of progressive frames and of field pairs, with one transform size and one quantiser
// in each picture.
#pragma once

#include "media/vc1/encoder/bitplane_writer.h"
#include "media/vc1/syntax/picture_header.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::vc1 {

/// The lowest level (Annex D) that allows the sequence's bit rate and size.
int choose_vc1_level(const Sequence& sequence);

/// The sequence header and an entry point, or the header of an RCV file. A `frame_count` of 0 is unknown.
void append_stream_header(const Sequence& sequence, int frame_count, std::vector<uint8_t>& output);

/// Of the second field of a pair only the field's own part. Bitplanes that `bitplanes` doesn't hold are raw.
void write_picture_header(const Sequence& sequence, const PictureHeader& header, BitWriter& bits,
                          const PictureBitplanes* bitplanes = nullptr);

/// Ends the picture in `bits`, and appends it behind a start code or an RCV frame header.
/// An advanced-profile P picture that repeats its reference: the header, and nothing else (SMPTE 421M 7.1.1).
void append_skipped_picture(const Sequence& sequence, std::vector<uint8_t>& output);

/// Ends the second field in `bits`, and appends it behind its start code.
void append_field(BitWriter& bits, std::vector<uint8_t>& output);

void append_frame(const Sequence& sequence, bool is_key, double seconds, BitWriter& bits, std::vector<uint8_t>& output);

}  // namespace kvx::vc1
