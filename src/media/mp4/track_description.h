// Describes an MP4 track for the codecs, from its sample entry, its decoder configuration and its first sample.
#pragma once

#include "media/core/status.h"
#include "media/core/track_info.h"
#include "media/mp4/movie.h"

namespace kvx::mp4 {

/// The codec of an object type; one that has no type here is `TrackType::kUnknown`.
TrackType track_type_of(ObjectType type);

/// Whether the description of such a track depends on its first sample.
bool needs_first_sample(const SampleEntry& entry);

/// Whether the description needs the samples behind the first too: AAC whose first access unit, which damage spoilt,
/// can't tell whether SBR and parametric stereo stand in the sound.
bool needs_later_samples(const SampleEntry& entry, ByteSpan first_sample);

/// A track of a format that has no type here stays `TrackType::kUnknown`. `later_samples` follow the first, where
/// `needs_later_samples` asks for them.
Status describe_track(const TrackBox& track, ByteSpan first_sample, TrackInfo& info,
                      std::span<const ByteSpan> later_samples = {});

}  // namespace kvx::mp4
