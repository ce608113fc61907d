// Moves samples between the caller's frames and the encoder's pictures, which are whole macroblocks in size and hold
// the fields of a frame apart.
#pragma once

#include <array>
#include <optional>

#include "media/core/video_data.h"
#include "media/h264enc/picture/picture.h"
#include "media/h264enc/sequence/sequence.h"

namespace kvx::h264::enc {

/// The planar format that has the sequence's chroma format.
ColorFormat native_color_format(const Sequence& sequence);

/// Whether load_rows() can take `frame` as it is.
bool is_loadable(const Sequence& sequence, const VideoData& frame);

/// The pitches, in samples, of a source picture whose planes lie as those of frames laid out as `layout`, where these
/// frames are 8-bit 4:2:0 frames of the sequence's whole macroblocks; none for others.
std::optional<std::array<ptrdiff_t, 2>> lendable_pitches(const Sequence& sequence, const VideoData& layout);

/// Whether the planes of `frame` are those of `pictures`, a lent source frame.
bool lies_in(const VideoData& frame, const SourceFrame& pictures);

/// Fills the macroblock rows from `first` up to `end` of the frame's pictures. Edge samples are repeated to fill the
/// last macroblocks.
template <typename Sample>
void load_rows(const Sequence& sequence, const VideoData& frame, SourceFrame& pictures, int first, int end);

/// Makes `frame` a copy of the reconstruction, in the native format.
template <typename Sample>
Status store_frame(const Sequence& sequence, const CodedFrame& pictures, VideoData& frame);

}  // namespace kvx::h264::enc
