#include "media/h26x/headers/description.h"

#include "media/mpeg4/headers/video_object_layer.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx {
namespace {

/// H.263 5.1.3 and 5.1.4.2
enum SourceFormat : uint32_t { kForbidden, kSubQcif, kQcif, kCif, k4Cif, k16Cif, kCustom, kExtendedType };

void set_standard_format(uint32_t source_format, VideoStreamRecord& record) {
    constexpr int kSizes[][2] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}, {0, 0}};
    record.width = kSizes[source_format][0];
    record.height = kSizes[source_format][1];
    record.aspect_width = 12;
    record.aspect_height = 11;
    record.frame_rate = 30000.0 / 1001;
}

// CPFMT and EPAR (5.1.5, 5.1.6)
bool parse_custom_format(BitReader& bits, VideoStreamRecord& record) {
    constexpr int kLastAspectCode = 5, kMaxHeight = 1152;
    const int aspect_code = bits.read(4);
    record.width = (bits.read(9) + 1) * 4;
    if (!bits.read_flag()) return false;
    record.height = bits.read(9) * 4;
    auto aspect = mpeg4::pixel_aspect_ratio_of_code(aspect_code);
    if (aspect_code == mpeg4::kExtendedPar) {
        aspect.width = bits.read(8);
        aspect.height = bits.read(8);
    } else if (aspect_code == 0 || aspect_code > kLastAspectCode) {
        return false;
    }
    record.aspect_width = aspect.width;
    record.aspect_height = aspect.height;
    return aspect.width > 0 && aspect.height > 0 && record.height > 0 && record.height <= kMaxHeight;
}

// CPCFC (5.1.7)
bool parse_custom_clock(BitReader& bits, VideoStreamRecord& record) {
    const int conversion = 1000 + bits.read(1);
    const int divisor = bits.read(7);
    if (divisor > 0) record.frame_rate = 1'800'000.0 / (divisor * conversion);
    return divisor > 0;
}

// PLUSPTYPE (5.1.4). Only a header with the optional part tells the format.
bool parse_extended_type(BitReader& bits, VideoStreamRecord& record) {
    constexpr uint32_t kLastPictureType = 5;
    if (bits.read(3) != 1) return false;  // UFEP
    const uint32_t source_format = bits.read(3);
    const bool has_custom_clock = bits.read_flag();
    bits.skip(10);
    if (source_format == kForbidden || source_format == kExtendedType || bits.read(4) != 0b1000) return false;
    if (bits.read(3) > kLastPictureType) return false;
    bits.skip(3);
    if (bits.read(3) != 0b001) return false;
    if (bits.read_flag()) bits.skip(2);  // CPM, PSBI
    set_standard_format(source_format, record);
    if (source_format == kCustom && !parse_custom_format(bits, record)) return false;
    return !has_custom_clock || parse_custom_clock(bits, record);
}

}  // namespace

Status parse_h261_picture_header(ByteSpan bytes, VideoStreamRecord& record) {
    BitReader bits(bytes);
    bits.skip(20 + 5 + 3);  // PSC, TR and the first bits of PTYPE
    const bool is_cif = bits.read_flag();
    if (bits.overrun()) return Status::kNeedMoreInput;
    set_standard_format(is_cif ? kCif : kQcif, record);
    return Status::kOk;
}

Status parse_h263_picture_header(ByteSpan bytes, VideoStreamRecord& record) {
    BitReader bits(bytes);
    bits.skip(22 + 8);  // PSC, TR
    const bool is_h263 = bits.read(2) == 0b10;
    bits.skip(3);
    const uint32_t source_format = bits.read(3);
    if (bits.overrun()) return Status::kNeedMoreInput;
    if (!is_h263 || source_format == kForbidden || source_format == kCustom) return Status::kInvalidStream;

    VideoStreamRecord parsed = record;
    if (source_format != kExtendedType)
        set_standard_format(source_format, parsed);
    else if (!parse_extended_type(bits, parsed) || bits.overrun())
        return Status::kFailed;
    record = parsed;
    return Status::kOk;
}

}  // namespace kvx
