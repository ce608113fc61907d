/*
 * Takes the picture format from a single H.261 or H.263 picture header and has it describe itself
 * in the stream record. No earlier headers are remembered, so an extended type without its
 * optional part is refused. The record is touched only after the checks have passed.
 */
#include "media/h26x/headers/description.h"

#include "media/h26x/headers/picture_format.h"

namespace kvx {
namespace {

using namespace h263;

// PLUSPTYPE (5.1.4). Only a header with the optional part tells the format.
bool parse_extended_type(BitReader& bits, PictureFormat& format) {
    constexpr uint32_t kLastPictureType = 5;
    if (bits.read(3) != 1) return false;  // UFEP
    const uint32_t source_format = bits.read(3);
    const bool has_custom_clock = bits.read_flag();
    bits.skip(10);
    // The fixed bits 1000 are tested with the format, so data that is out of step is likely to be
    // refused here.
    if (source_format == kForbidden || source_format == kExtendedType || bits.read(4) != 0b1000) return false;
    if (bits.read(3) > kLastPictureType) return false;
    bits.skip(3);
    if (bits.read(3) != 0b001) return false;
    if (bits.read_flag()) bits.skip(2);  // CPM, PSBI
    format = standard_format(source_format);
    if (source_format == kCustom && !(parse_custom_format(bits, format) && format.is_conforming)) return false;
    return !has_custom_clock || parse_custom_clock(bits, format);
}

}  // namespace

Status parse_h261_picture_header(ByteSpan bytes, VideoStreamRecord& record) {
    BitReader bits(bytes);
    bits.skip(20 + 5 + 3);  // PSC, TR and the first bits of PTYPE
    const bool is_cif = bits.read_flag();
    if (bits.overrun()) return Status::kNeedMoreInput;
    standard_format(is_cif ? kCif : kQcif).describe(record);
    return Status::kOk;
}

Status parse_h263_picture_header(ByteSpan bytes, VideoStreamRecord& record) {
    BitReader bits(bytes);
    bits.skip(22 + 8);  // PSC, TR
    const bool is_h263 = bits.read(2) == 0b10;
    bits.skip(3);
    const uint32_t source_format = bits.read(3);
    // Tested before the fields are judged, so that input cut short here asks for more instead of
    // counting as invalid.
    if (bits.overrun()) return Status::kNeedMoreInput;
    if (!is_h263 || source_format == kForbidden || source_format == kCustom) return Status::kInvalidStream;

    // An extended type that is cut short gives kFailed, like one that is refused.
    PictureFormat format;
    if (source_format != kExtendedType)
        format = standard_format(source_format);
    else if (!parse_extended_type(bits, format) || bits.overrun())
        return Status::kFailed;
    format.describe(record);
    return Status::kOk;
}

}  // namespace kvx
