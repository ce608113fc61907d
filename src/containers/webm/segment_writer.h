// Lays out a WebM file: header, segment information, tracks, clusters of blocks, and cues.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/stream_writer.h"
#include "containers/webm/ebml_writer.h"
#include "corvana/stream_info.h"
#include "media/core/colour_description.h"

namespace kovix::codecs::webm_file {

/// Times are milliseconds.
struct Frame {
    std::vector<uint8_t> bytes;
    int64_t time = 0;
    int64_t end = 0;  ///< Where its presentation ends; no later than `time` where that is unknown.
    bool key = true;
    /// Nanoseconds of the decoded sound that don't belong to the stream: at its end, or where below 0, at its start.
    int64_t discard_padding = 0;
    /// How long a picture lasts, where its group says so: the last one, where its track's rate doesn't tell it.
    int64_t duration = 0;
    int64_t reference = 0;  ///< Of a picture in a group that isn't key: the time of the one before it, less its own.
    /// Of frames laced into one block with the last, which `bytes` end with: their sizes, in order.
    std::vector<size_t> laced_sizes;
};

struct TrackHeader {
    const StreamInfo* description = nullptr;  ///< VP8 or Vorbis.
    std::vector<std::vector<uint8_t>> vorbis_headers;
    int64_t codec_delay = 0;  ///< Nanoseconds by which the stored times of the track run ahead of its sound.
    std::string language;     ///< An ISO 639-2 code; empty where it isn't known.
    /// Of pictures whose source said how their samples are to be taken.
    std::optional<kvx::ColourDescription> colour;
};

/// Sizes that are not known in advance say so until they are, so a file that is never finished still plays.
class SegmentWriter {
public:
    /// Writes all that comes before the clusters. Tracks are numbered from 1.
    SegmentWriter(StreamWriter& output, std::span<const TrackHeader> tracks);

    struct Cluster {
        int64_t position = 0;
        int64_t time = 0;
        int block_count = 0;
        bool has_cue = false;
    };
    const std::optional<Cluster>& cluster() const { return cluster_; }
    /// Whether the open cluster can take no further frame, whatever its time.
    bool cluster_is_full(const Frame& frame) const;

    void start_cluster(int64_t time);
    /// With `cue`, players can seek to this frame.
    void write_block(int track_number, const Frame& frame, bool cue);
    /// Makes the track's header state no frame rate, as for pictures that don't keep to the one it states: players
    /// would put them on its grid.
    void withdraw_frame_rate(int track_number);
    void finish();

private:
    int64_t segment_offset() const { return output_.position() - segment_start_; }
    void patch(int64_t position, const EbmlWriter& bytes);
    void patch_size(int64_t content_start, size_t width);
    void write_open_element(Id id, size_t size_width);
    void write_segment_info();
    void close_cluster();

    StreamWriter& output_;
    int64_t segment_start_ = 0;  ///< Of its content; other positions in the file count from here.
    int64_t info_offset_ = 0;
    int64_t tracks_offset_ = 0;
    int64_t duration_position_ = 0;
    /// Of each track's FrameRate element.
    std::vector<std::optional<int64_t>> frame_rate_positions_;
    std::optional<Cluster> cluster_;
    EbmlWriter cue_points_;
    int64_t last_time_ = 0;
};

}  // namespace kovix::codecs::webm_file
