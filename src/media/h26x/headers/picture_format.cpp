/*
 * Converts between the size, aspect and clock fields of an H.263 header, a `PictureFormat` and a
 * stream record. The two parsers read on from the reader's position. They return false for a
 * height, aspect term or clock period of zero, and lesser deviations only clear `is_conforming`.
 */
#include "media/h26x/headers/picture_format.h"

namespace kvx::h263 {

void PictureFormat::describe(VideoStreamRecord& record) const {
    record.width = width;
    record.height = height;
    record.aspect_width = pixel_aspect.width;
    record.aspect_height = pixel_aspect.height;
    record.frame_rate = static_cast<double>(kClockFrequency) / clock_period;
}

void PictureFormat::complete(VideoStreamRecord& record) const {
    const double given_rate = record.frame_rate;
    if (width > 0) describe(record);
    if (given_rate > 0) record.frame_rate = given_rate;
}

PictureFormat standard_format(uint32_t source_format) {
    // Indexed by `SourceFormat`, so the argument must not exceed `kCustom`.
    constexpr int kSizes[][2] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}, {0, 0}};
    return {kSizes[source_format][0], kSizes[source_format][1]};
}

SourceFormat source_format_of(int width, int height) {
    for (const SourceFormat code : {kSubQcif, kQcif, kCif, k4Cif, k16Cif})
        if (standard_format(code).width == width && standard_format(code).height == height) return code;
    return kCustom;
}

bool parse_custom_format(BitReader& bits, PictureFormat& format) {
    constexpr int kLastAspectCode = 5;
    const int aspect_code = bits.read(4);
    // Nine bits plus one give 4 to 2048. The height has no such offset, so a coded 0 stays 0 and
    // is refused at the end.
    format.width = (bits.read(9) + 1) * 4;
    const bool has_marker = bits.read_flag();
    format.height = bits.read(9) * 4;
    format.is_conforming = has_marker && format.height <= kMaxCustomHeight;
    if (aspect_code == kExtendedPar) {
        format.pixel_aspect.width = bits.read(8);
        format.pixel_aspect.height = bits.read(8);
    } else if (aspect_code > 0 && aspect_code <= kLastAspectCode) {
        format.pixel_aspect = pixel_aspect_ratio_of_code(aspect_code);
    } else {
        format.is_conforming = false;
    }
    return format.pixel_aspect.width > 0 && format.pixel_aspect.height > 0 && format.height > 0;
}

bool parse_custom_clock(BitReader& bits, PictureFormat& format) {
    // 1000 or 1001 times a 7-bit divisor: 1001 * 60 gives the standard 60060. A divisor of 0 is
    // refused, as `describe` divides by the period.
    const int conversion = 1000 + bits.read(1);
    format.clock_period = conversion * bits.read(7);
    return format.clock_period > 0;
}

}  // namespace kvx::h263
