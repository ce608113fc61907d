// Builds the movie box, the index of an MP4 file (ISO/IEC 14496-12 and -14).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "containers/mp4/writer/sample_converter.h"
#include "containers/mp4/writer/track_timing.h"
#include "media/core/colour_description.h"
#include "media/core/display_matrix.h"

namespace kovix::codecs::mp4 {

using TrackFormat = std::variant<kvx::AudioStreamRecord, kvx::VideoStreamRecord>;

/// Each sample is a chunk of its own. A record for every sample stays until the end, so it takes 16 bytes.
struct SampleRecord {
    uint64_t offset;  ///< From the first byte of sample data.
    uint32_t size;
    /// Of the track's descriptions, from 0: far fewer than 2^31, as each is a sample entry of the movie box.
    uint32_t description : 31 = 0;
    uint32_t sync : 1 = 0;
};
static_assert(sizeof(SampleRecord) == 16);

struct TrackIndex {
    TrackFormat format;
    std::vector<SampleDescription> descriptions;  ///< At least one.
    std::vector<SampleRecord> samples;
    TrackTiming timing;
    /// An ISO 639-2 code; empty for a track whose language isn't known.
    std::string language;
    /// Of a video track.
    kvx::DisplayMatrix display_matrix;
    std::optional<kvx::ColourDescription> colour;
};

/// The time now as the boxes count it: seconds since the start of 1904, in UTC.
uint64_t time_now();

/// `data_offset` is where the sample data begins in the file. With `in_front`, the box itself comes before that and
/// moves the data by its own size. With `quick_time`, the sample entries' boxes take the forms of QuickTime movies
/// where those have their own. `created` is the time of creation that the boxes give.
std::vector<uint8_t> build_movie_box(std::span<const TrackIndex> tracks, uint64_t data_offset, bool in_front,
                                     bool quick_time = false, uint64_t created = time_now());

}  // namespace kovix::codecs::mp4
