// Sequences and pictures in the terms of the media-class layer.
#pragma once

#include "media/core/stream_records.h"
#include "media/core/video_data.h"
#include "media/h264dec/pictures/output_picture.h"

namespace kvx::h264 {

/// Sets all that a sequence parameter set says, except the frame rate.
void describe_sequence(const Sps& sps, InterlaceType field_order, VideoStreamRecord& record);

/// Makes `view` show the cropped samples of `picture`, which it doesn't own.
Status describe_picture(const OutputPicture& picture, VideoData& view);

}  // namespace kvx::h264
