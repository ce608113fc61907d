// The sample entry, which names a track's format and carries its decoder configuration (ISO/IEC 14496-12, 8.5.2).
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "media/core/colour_description.h"
#include "media/core/stream_records.h"
#include "media/mp4/object_type.h"
#include "primitives/bitstream/byte_cursor.h"

namespace kvx::mp4 {

struct SampleEntry {
    uint32_t format = 0;
    ObjectType object_type = ObjectType::kNone;
    uint32_t average_bit_rate = 0;
    ByteSpan configuration;  ///< The decoder-specific information, or the payload of "avcC", "damr" or "dac3".

    int width = 0;
    int height = 0;
    std::optional<ColourDescription> colour;  ///< Of a "colr" box that gives numbers, not a profile.
    /// hSpacing and vSpacing of a "pasp" box (12.1.4): the shape of a pixel, where the box states one.
    std::optional<std::pair<uint32_t, uint32_t>> pixel_aspect;
    /// Of a "fiel" box, QuickTime's field and frame information: whether a picture is one frame or two fields, and
    /// which field is shown first.
    std::optional<InterlaceType> field_order;

    int channels = 0;
    int sample_size = 0;  ///< Bits.
    int sample_rate = 0;
    /// Of PCM: QuickTime's is big-endian but for "sowt", and where an "enda" box or the flags of "lpcm" say otherwise.
    bool big_endian = true;
    /// Of "fl32", "fl64" and "lpcm": IEEE 754 samples, of 32 or 64 bits where they are read.
    bool is_float = false;
    /// Of "raw ": 8-bit samples offset by 128, where "twos" and "sowt" store them signed.
    bool is_offset_binary = false;
    /// Of compressed sound in a QuickTime sound description of version 1 or 2, whose tables list every frame with a
    /// size of 1: a packet of `bytes_per_packet` bytes, of all channels, plays `frames_per_packet` frames. 0 where the
    /// description doesn't say.
    uint32_t frames_per_packet = 0, bytes_per_packet = 0;

    /// G.711 A-law or µ-law, as QuickTime names them.
    bool is_companded() const { return format == fourcc("alaw") || format == fourcc("ulaw"); }
    /// Bytes of a sound frame of PCM, a sample of each channel; 0 where a sample takes less than a byte.
    uint64_t pcm_frame_bytes() const { return uint64_t{1} * channels * (sample_size / 8); }
    bool is_pcm() const {
        return format == fourcc("raw ") || format == fourcc("twos") || format == fourcc("sowt") ||
               format == fourcc("in24") || format == fourcc("in32") || format == fourcc("fl32") ||
               format == fourcc("fl64") ||
               (format == fourcc("lpcm") && (!is_float || sample_size == 32 || sample_size == 64));
    }
};

/// The entries of an "stsd" box, among which the chunks of a track choose (8.7.4): all of them up to
/// `kMaxSampleEntries`, and at least one. An entry of an unknown format has only `format` set, and its size in a
/// video track or the fields of the sound description in a sound track.
inline constexpr size_t kMaxSampleEntries = 255;
std::optional<std::vector<SampleEntry>> parse_sample_descriptions(ByteCursor stsd, bool is_video_track = false);

}  // namespace kvx::mp4
