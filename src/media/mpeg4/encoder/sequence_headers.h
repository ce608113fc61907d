// The headers above the VOPs (ISO/IEC 14496-2 6.2.2 to 6.2.4), as the encoder writes them.
#pragma once

#include "media/mpeg4/encoder/encoder_params.h"
#include "media/mpeg4/tools/vop.h"
#include "media/video/video_buffer.h"

namespace kvx::mpeg4 {

/// The layer that settings ask for, once their tools and their distances agree with each other.
VideoObjectLayer layer_of(const Mpeg4EncoderSettings& settings);

/// The host's profile_and_level_indication, or where it gives none, the lowest level of the layer's profile whose
/// limits a stream of `settings` keeps.
int profile_and_level_of(const Mpeg4EncoderSettings& settings, const VideoObjectLayer& layer);

/// The packet `length` that the encoder is asked for, made to fit a level of the tables.
int longest_video_packet(int profile_and_level_indication, int length);

/// Where a bit rate is asked, the layer states the VBV of the level at that rate, starting full.
void state_video_buffer(const Mpeg4EncoderSettings& settings, int profile_and_level_indication,
                        VideoObjectLayer& layer);
/// The buffer that a layer states, which the rate control keeps.
std::optional<VideoBuffer> video_buffer_of(const Mpeg4EncoderSettings& settings, const VideoObjectLayer& layer);

/// Visual object sequence, visual object, layer and user data.
void write_sequence_headers(const VideoObjectLayer& layer, int profile_and_level_indication, bool video_range,
                            const std::optional<ColourDescription>& colour, BitWriter& bits);
void write_group_of_vop(int64_t second, bool closed, BitWriter& bits);

}  // namespace kvx::mpeg4
