/*
 * Walks the units in front of a picture, notes what a group header says about the link to the
 * group before, and then judges the picture by its type. The state carries over from call to call,
 * so a skipped picture would upset the pairing of fields and the count of references.
 */
#include "media/mpeg2/headers/leading_pictures.h"

#include "media/mpeg2/headers/damaged_picture_headers.h"
#include "media/mpeg2/headers/unit_reader.h"

namespace kvx::mpeg2 {

bool LeadingPictures::decodable(ByteSpan frame) {
    UnitReader units(frame);
    for (; !units.at_end() && !units.is(start_code::kPicture); units.next()) {
        if (!units.is(start_code::kGroup)) continue;
        BitReader bits = units.bits();
        if (const auto group = parse_group_header(bits)) {
            forward_missing_ = group->broken_link || (!has_reference_ && !group->closed_gop);
            references_in_group_ = 0;
            awaits_second_field_ = false;
        }
    }
    if (units.at_end()) return true;
    const auto picture = read_picture_headers(units, false);
    // What a damaged picture is worth is for the decoder to say.
    if (!picture) return true;
    const PictureHeader& header = picture->header;
    const PictureCodingExtension& coding = picture->coding;
    // The two fields of a frame are one reference.
    const bool is_field = coding.picture_structure != PictureStructure::kFrame;
    const bool is_second_field = is_field && awaits_second_field_;
    awaits_second_field_ = is_field && !is_second_field;
    if (header.picture_coding_type != PictureCodingType::kB) {
        has_reference_ = true;
        if (!is_second_field) ++references_in_group_;
        return true;
    }
    return has_reference_ && !(forward_missing_ && references_in_group_ < 2);
}

}  // namespace kvx::mpeg2
