/*
 * Reads the group, picture and picture coding headers field by field in the order of their bits,
 * and pairs the two fields of a frame. A parser fills its struct from a reader that the caller has
 * placed, and tests for overrun once behind the fixed fields, so data cut short within them yields
 * nothing instead of a half-filled header. The find functions start from raw bytes: they look for
 * the start code, place a reader behind it and hand that to the parser.
 */
#include "media/mpeg2/headers/picture_header.h"

#include "media/mpeg2/headers/start_codes.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::mpeg2 {

std::optional<GroupHeader> parse_group_header(BitReader& bits) {
    GroupHeader header;
    header.time_code = bits.read(25);
    header.closed_gop = bits.read_flag();
    header.broken_link = bits.read_flag();
    if (bits.overrun()) return std::nullopt;
    return header;
}

std::optional<PictureHeader> parse_picture_header(BitReader& bits) {
    using enum PictureCodingType;
    PictureHeader header;
    header.temporal_reference = bits.read(10);
    const auto type = static_cast<PictureCodingType>(bits.read(3));
    // Three bits hold 0 to 7, of which 1 to 4 pass; 0 and 5 to 7 end the parse here.
    if (type < kI || type > kD) return std::nullopt;
    header.picture_coding_type = type;
    header.vbv_delay = bits.read(16);
    for (int direction = 0; direction < direction_count(type); ++direction) {
        header.full_pel_vector[direction] = bits.read_flag();
        header.f_code[direction] = bits.read(3);
    }
    // Tested in front of the extra information, so a header whose data ends within that is still
    // returned.
    if (bits.overrun()) return std::nullopt;
    // Decoders discard extra_information_picture (ISO/IEC 13818-2 6.3.9): an extra_bit_picture that damage set in front
    // of the header's end leaves its fields whole.
    while (bits.read_flag() && !bits.overrun()) bits.skip(8);
    return header;
}

std::optional<PictureCodingExtension> parse_picture_coding_extension(BitReader& bits) {
    PictureCodingExtension extension;
    for (auto& direction : extension.f_code)
        for (int& f_code : direction) f_code = bits.read(4);
    extension.intra_dc_precision = bits.read(2);
    extension.picture_structure = static_cast<PictureStructure>(bits.read(2));
    extension.top_field_first = bits.read_flag();
    extension.frame_pred_frame_dct = bits.read_flag();
    extension.concealment_motion_vectors = bits.read_flag();
    extension.q_scale_type = bits.read_flag();
    extension.intra_vlc_format = bits.read_flag();
    extension.alternate_scan = bits.read_flag();
    extension.repeat_first_field = bits.read_flag();
    extension.chroma_420_type = bits.read_flag();
    extension.progressive_frame = bits.read_flag();
    if (bits.overrun()) return std::nullopt;
    return extension;
}

bool is_second_field(const PictureHeader& first_header, const PictureCodingExtension& first,
                     const PictureHeader& header, const PictureCodingExtension& coding) {
    using enum PictureCodingType;
    const PictureCodingType first_type = first_header.picture_coding_type, type = header.picture_coding_type;
    const bool may_follow = first_type == kI ? type == kI || type == kP : type == first_type;
    return first.picture_structure != PictureStructure::kFrame &&
           coding.picture_structure != PictureStructure::kFrame &&
           coding.picture_structure != first.picture_structure &&
           header.temporal_reference == first_header.temporal_reference && may_follow;
}

std::optional<PictureHeader> find_picture_header(ByteSpan bytes) {
    const ByteSpan header = behind_start_code(bytes, start_code::kPicture);
    if (header.empty()) return std::nullopt;
    BitReader bits(header);
    return parse_picture_header(bits);
}

std::optional<PictureCodingExtension> find_picture_coding_extension(ByteSpan bytes) {
    // Each pass narrows `bytes` to what lies behind the start code just found, so extensions with
    // other identifiers are stepped over.
    while (!(bytes = behind_start_code(bytes, start_code::kExtension)).empty()) {
        BitReader bits(bytes);
        if (static_cast<ExtensionId>(bits.read(4)) == ExtensionId::kPictureCoding)
            return parse_picture_coding_extension(bits);
    }
    return std::nullopt;
}

}  // namespace kvx::mpeg2
