// Describes an AVI stream for the codecs, by its format tag or its four-character code.
#pragma once

#include <optional>
#include <string>

#include "media/avi/avi_header.h"
#include "media/core/track_info.h"

namespace kvx::avi {

/// A stream of a format that has no type here stays `TrackType::kUnknown`.
Status describe_stream(const Header& header, const Stream& stream, TrackInfo& info);

/// The size of the pictures as the headers of their codec state it, in the configuration behind the bitmap header or in
/// front of the first picture, where they do: the pictures are decoded at that size whatever the bitmap header says,
/// and a player shows them so. Pictures of neither size are refused, stream `number` named.
void describe_coded_size(const Stream& stream, size_t number, ByteSpan first_picture, TrackInfo& info);

/// Adds what the stream format of MPEG-1 and MPEG-2 video doesn't tell, the shape of the display and the scan, from the
/// sequence header and the picture coding extension in front of the first picture.
void describe_mpeg_video(ByteSpan first_picture, VideoStreamRecord& video);

/// The rate and channels of MPEG audio as its frames state them (ISO/IEC 11172-3 2.4.2.3), where the head of its first
/// chunk holds a frame that the next one confirms, or that fills the chunk: a stream format that states another rate,
/// as damage leaves it, would have every decoded frame converted from that rate. Where no frame tells and the format
/// states a rate that MPEG audio doesn't have, says why stream `number` can't be read; else nothing.
std::string describe_mpeg_audio(ByteSpan first_chunk, size_t number, AudioStreamRecord& audio);

/// Likewise of AC-3, by the first syncframe in the head of its first chunk whose check words hold (ATSC A/52 5.4.1):
/// nothing where none does or the format states a rate that AC-3 has, else why stream `number` can't be read.
std::string describe_ac3(ByteSpan first_chunk, size_t number, AudioStreamRecord& audio);

/// Adds the scan of H.264 video, which the stream format doesn't tell, from the parameter sets of its configuration
/// (a configuration record, or units behind start codes) and those and the first slice of its first picture.
void describe_h264_fields(ByteSpan configuration, ByteSpan first_picture, VideoStreamRecord& video);

/// Whether the first slice of an H.264 picture, of units behind the lengths that its configuration record gives or
/// behind start codes where there is no record, is a B slice.
bool h264_starts_with_b_slice(ByteSpan configuration, ByteSpan picture);

/// How many pictures a decoder of H.264 holds back to show them in order (max_num_reorder_frames, E.2.1), as a sequence
/// parameter set of the configuration or in front of the first picture states it; nothing where none does.
std::optional<int> h264_stated_reorder_depth(ByteSpan configuration, ByteSpan first_picture);

}  // namespace kvx::avi
