// Describes an MP4 track for the codecs, from its sample entry, its decoder configuration and its first sample.
#pragma once

#include "media/audio/aac/decoder/played_format.h"
#include "media/core/status.h"
#include "media/core/track_info.h"
#include "media/mp4/movie.h"

namespace kvx::mp4 {

/// The codec of an object type; one that has no type here is `TrackType::kUnknown`.
TrackType track_type_of(ObjectType type);

/// Whether the description of such a track depends on its first sample.
bool needs_first_sample(const SampleEntry& entry);

/// A track of a format that has no type here stays `TrackType::kUnknown`. `later_samples` gives the samples behind the
/// first, one at a time, where the description needs them too: AAC whose first access unit, which damage spoilt, can't
/// tell whether SBR and parametric stereo stand in the sound.
Status describe_track(const TrackBox& track, ByteSpan first_sample, TrackInfo& info,
                      const aac::NextAccessUnit& later_samples = {});

}  // namespace kvx::mp4
