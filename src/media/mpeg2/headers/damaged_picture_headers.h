// What the bytes of an MPEG-2 picture still tell of its headers where damage made one of them unreadable as it stands.
#pragma once

#include <optional>

#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/unit_reader.h"

namespace kvx::mpeg2 {

struct PictureHeaders {
    PictureHeader header;
    PictureCodingExtension coding;
};

/// The coding type that the f_codes of `coding` leave no doubt of: each is 15 in a direction that the picture doesn't
/// predict from (ISO/IEC 13818-2 6.3.10), as the forward ones of an I picture are but where they code its concealment
/// motion vectors.
std::optional<PictureCodingType> type_of_f_codes(const PictureCodingExtension& coding);

/// `units` stands on the header of an MPEG-2 picture whose header or coding extension can't be read as they stand.
/// Where one field or start code is damaged, the picture's own bytes tell:
/// - its coding extension, which alone may stand behind the header (6.2.2), under another identifier, or hidden in the
///   header's unit by a damaged byte of its start code;
/// - a forbidden or reserved coding type, or one whose fields the header is too short to hold, by the f_codes of that
///   extension, which otherwise agree with the type;
/// - a reserved picture_structure, as a frame where the sequence or the frame is progressive.
/// Leaves `units` behind the extension, for the units that follow it.
std::optional<PictureHeaders> recover_picture_headers(UnitReader& units, bool progressive_sequence);

/// The header of the picture that `units` stands on and the coding extension behind it, or the defaults of MPEG-1 where
/// none follows, as they stand or else as recover_picture_headers() tells them: for what the stream's headers tell of
/// its pictures, where the decoder says what a damaged one is worth. A D picture, which MPEG-2 forbids, is damage
/// there.
std::optional<PictureHeaders> read_picture_headers(UnitReader units, bool progressive_sequence);

}  // namespace kvx::mpeg2
