// The header list of an AVI file: the main header and, for each stream, its header, format and OpenDML index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/core/data_io.h"
#include "media/riff/wave_format.h"

namespace kvx::avi {

/// BITMAPINFOHEADER
struct BitmapInfo {
    int32_t width = 0;
    int32_t height = 0;  ///< Uncompressed RGB is stored bottom up unless this is negative.
    int bit_count = 0;
    uint32_t compression = 0;
    /// What a writer puts behind the header: the decoder configuration of a coded format, such as MPEG-4 Part 2's
    /// sequence headers or H.264's parameter sets, when the pictures don't carry it themselves.
    std::vector<uint8_t> extra;

    /// Whether the header states a size: biWidth is never negative, and a negative biHeight only turns the rows.
    bool has_size() const { return width >= 0 && height != INT32_MIN; }
};

enum class StreamKind { kOther, kAudio, kVideo, kInterleavedDv };

struct Stream {
    StreamKind kind = StreamKind::kOther;
    uint32_t type = 0;  ///< fccType, as the header states it
    uint32_t handler = 0;
    uint32_t scale = 0;  ///< One unit of time is scale / rate seconds.
    uint32_t rate = 0;
    uint32_t start = 0;        ///< In units.
    uint32_t length = 0;       ///< In units, as dwLength states it.
    uint32_t sample_size = 0;  ///< 0 when each chunk is one unit.
    /// Of sound, the bytes that one unit holds as the header's rate counts them, which is not always what its
    /// dwSampleSize says: writers of sound at a constant rate give that rate in samples or in bytes a second, and
    /// some of those in bytes leave dwSampleSize 0 or at the block. 0 where each chunk is one unit, a frame.
    uint32_t unit_bytes = 0;
    int frame_width = 0;
    int frame_height = 0;
    /// The displayed frame's shape, from the OpenDML video properties; 0 where the file doesn't state it.
    int aspect_width = 0;
    int aspect_height = 0;

    // One of these, by kind.
    wave::WaveFormat wave;
    BitmapInfo bitmap;
    uint32_t dv_video_source = 0;

    std::vector<uint8_t> open_dml_index;
    /// Of a format whose every picture stands alone, so that chunks found without an index are all key pictures.
    bool is_intra_only = false;
    /// Of a chunk that the end of the file cuts, what can be read: whole blocks of this many bytes, as of PCM; 1 for a
    /// coded unit, whose decoder conceals the rest; 0 for a picture of raw samples, which is none without all of them.
    /// Of a chunk of blocks larger than a byte that damage cuts short within the file, its whole blocks are read too.
    uint32_t part_block = 1;

    /// Of sound whose header times it far from what its frames play, the seconds of a unit by the frames; 0 where the
    /// header's rate holds.
    double frames_unit = 0;

    double unit() const {
        if (frames_unit > 0) return frames_unit;
        return rate ? static_cast<double>(scale) / rate : 0;
    }
    double units_per_second() const {
        if (frames_unit > 0) return 1 / frames_unit;
        return scale ? static_cast<double>(rate) / scale : 0;
    }
};

/// Why the stream header and the format of sound whose every block is one sample of each channel can't both be
/// right: the header's rate, in the unit that `unit_bytes` gives it, times its chunks, the format's counts their
/// samples, and they differ by more than a pull-down of the clock. Empty where they agree, or the stream is of another
/// kind.
std::string rate_disagreement(const Stream& stream, size_t number);

struct Header {
    uint32_t max_bytes_per_second = 0;
    int width = 0;
    int height = 0;
    std::vector<Stream> streams;
    std::string fault;    ///< Where `read_header` fails on damage it can name, what is damaged, or where it is cut
    bool is_cut = false;  ///< Whether the fault is that the file ends before the header does
    /// Whether the size of the file's first form claims more bytes than the file holds, as where it was cut.
    bool form_runs_past_the_end = false;
    /// The streams that the main header (avih) counts, and where the header list holds lists for fewer of them, why
    /// that is damage if chunks of the others stand in the file: a list or a size in the header list hid them.
    uint32_t listed_streams = 0;
    std::string hidden_lists;
    /// Damage that lost a stream which the header tells of, as a sentence; empty where none did.
    std::string lost_stream;
};

Status read_header(DataReader& reader, Header& header);

}  // namespace kvx::avi
