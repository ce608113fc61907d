// What the headers of an H.264 stream say, in the terms of the media classes.
#pragma once

#include "media/core/stream_records.h"
#include "media/h264/sps.h"

namespace kvx::h264 {

constexpr ColorFormat color_format_of(ChromaFormat format, bool has_alpha = false) {
    using enum ColorFormat;
    constexpr ColorFormat kFormats[][2] = {
        {kGray, kGrayAlpha}, {kYuv420, kYuv420a}, {kYuv422, kYuv422a}, {kYuv444, kYuv444a}};
    return kFormats[static_cast<int>(format)][has_alpha];
}

/// Leaves the interlace type alone, which takes a slice to tell. The frame rate is 0 where the timing states none.
inline void describe_sequence(const Sps& sps, VideoStreamRecord& record) {
    record.profile = sps.profile_idc;
    record.level = sps.level_idc;
    record.width = sps.width();
    record.height = sps.height();
    record.color_format = color_format_of(sps.chroma_format);
    record.aspect_width = sps.vui.sample_aspect_ratio.width;
    record.aspect_height = sps.vui.sample_aspect_ratio.height;
    record.frame_rate = sps.picture_rate();
    record.full_range = sps.vui.video_full_range_flag;
    if (sps.vui.colour_description_present_flag)
        record.colour =
            ColourDescription{.colour_primaries = static_cast<uint16_t>(sps.vui.colour_primaries),
                              .transfer_characteristics = static_cast<uint16_t>(sps.vui.transfer_characteristics),
                              .matrix_coefficients = static_cast<uint16_t>(sps.vui.matrix_coefficients),
                              .full_range = sps.vui.video_full_range_flag};
}

}  // namespace kvx::h264
