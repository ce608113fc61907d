// The four-byte frame header of MPEG audio (ISO/IEC 11172-3 2.4.1.3, ISO/IEC 13818-3 and the MPEG-2.5 rates).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "media/audio/sound_frame.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx::mpa {

inline constexpr size_t kHeaderSize = 4;

/// The longest frame of any MPEG audio stream, header and padding included: layer II of MPEG-2.5 at 8 kHz and
/// 160 kbit/s, 144 x 160000 / 8000 + 1 bytes. The free format exists for bit rates beyond the listed ones, and some
/// encoders write layer III at up to 640 kbit/s in it. ISO/IEC 11172-3 2.4.2.3 lets a decoder refuse free-format
/// frames beyond the highest listed bit rate of their layer; this one takes them up to this size, for every layer.
inline constexpr size_t kLargestFrameSize = 2881;

enum class Version : uint8_t { kMpeg1, kMpeg2, kMpeg25 };
enum class Mode : uint8_t { kStereo, kJointStereo, kDualChannel, kSingleChannel };

struct FrameHeader {
    uint32_t word = 0;  ///< The header as it stands in the stream.
    Version version = Version::kMpeg1;
    int layer = 1;  ///< 1 to 3
    bool has_crc = false;
    int bitrate_index = 0;       ///< 0 (free format) to 14
    int sampling_frequency = 0;  ///< The index, 0 to 2
    bool padding_bit = false;
    bool private_bit = false;
    Mode mode = Mode::kStereo;
    int mode_extension = 0;
    bool copyright = false;
    bool original = false;
    int emphasis = 0;

    /// Whether the frame uses the syntax of the lower sampling frequencies (MPEG-2 and MPEG-2.5).
    bool is_lsf() const { return version != Version::kMpeg1; }
    bool is_free_format() const { return bitrate_index == 0; }
    /// Emphasis 2 is reserved (ISO/IEC 11172-3 2.4.2.3). It changes nothing of the decoding, and a writer may set it in
    /// every frame; chance headers in other data have it one time in four.
    bool has_reserved_emphasis() const { return emphasis == 2; }
    /// Whether `other` is of the reserved emphasis as this one is, or isn't: the frames of a stream whose writer set it
    /// have it all, and chance headers seldom, so a stream begins with it only where the frames behind have it too.
    bool shares_reserved_emphasis(const FrameHeader& other) const {
        return has_reserved_emphasis() == other.has_reserved_emphasis();
    }
    int channels() const { return mode == Mode::kSingleChannel ? 1 : 2; }
    int sample_rate() const;
    /// In bit/s; 0 for the free format.
    int bit_rate() const;
    int samples_per_frame() const;
    /// In bytes, header and padding included; 0 for the free format.
    size_t frame_size() const;
    /// A frame is a whole number of slots (ISO/IEC 11172-3 2.4.2.3): four bytes in layer I, one in the others.
    size_t slot_size() const { return layer == 1 ? 4 : 1; }
    /// The slot that the padding bit adds.
    size_t padding_size() const { return padding_bit ? slot_size() : 0; }
    /// Whether both frames can belong to one stream: version, layer and sampling frequency agree.
    bool continues(const FrameHeader& other) const;
};

/// The optional check word behind the header (ISO/IEC 11172-3 2.4.3.1).
inline constexpr size_t kCrcSize = 2;

/// Where the audio data begins, in bytes.
inline size_t audio_data_offset(const FrameHeader& header) {
    return kHeaderSize + (header.has_crc ? kCrcSize : 0);
}

/// The size of layer III's side information, which follows, in bytes (ISO/IEC 11172-3 2.4.1.7).
inline size_t side_info_size(const FrameHeader& header) {
    if (header.is_lsf()) return header.channels() == 1 ? 9 : 17;
    return header.channels() == 1 ? 17 : 32;
}

/// Where layer III's main data area begins, behind the side information.
inline size_t main_data_offset(const FrameHeader& header) {
    return audio_data_offset(header) + side_info_size(header);
}

/// The highest bitrate_index that codes a rate; 15 is forbidden.
inline constexpr int kHighestBitrateIndex = 14;

/// A layer III frame of the stream of `like` at `bitrate_index`, without check word or padding, whose bytes behind the
/// header are zeros: side information of zeros takes no main data, so every granule decodes to silence. Nothing where
/// the index codes no rate or its main data area holds fewer than `main_data` bytes.
std::optional<std::vector<uint8_t>> silent_frame(const FrameHeader& like, int bitrate_index, size_t main_data);

/// So many bytes of a header show whether it continues the stream of another.
inline constexpr size_t kComparedBytes = 3;

/// The fields of a header word that a following header of the same stream repeats.
enum class StreamFields : uint32_t {
    kFormat = 0xFFFE0C00,            ///< sync word, version, layer, sampling_frequency
    kFreeFormat = kFormat | 0xF000,  ///< and bitrate_index, which is 0 in every frame of the free format
};

/// Whether the header that `next` begins agrees with `header` in `fields`; false for fewer than `kComparedBytes`.
bool agrees(const FrameHeader& header, ByteSpan next, StreamFields fields);

/// The size of the free-format frame whose header begins `bytes`: a frame of the free format tells it only by the
/// distance to the next header of its stream, which agrees in all but the protection, padding and private bits, and
/// stands a whole number of slots on. 0 where no such header stands within the largest frame, and nothing where
/// `bytes` end before that shows.
std::optional<size_t> free_format_frame_size(const FrameHeader& header, ByteSpan bytes);

/// The same in a stream whose last free-format frame had `known_size` bytes without its padding slot (0 for none). The
/// free format's bit rate is fixed (ISO/IEC 11172-3 2.4.2.3), so the frame has that size too, unless a header of the
/// stream shows that it has changed and the frame behind it has the new size again, up to two frames on: a chance
/// match of the header's bits inside the frame can't cut it short, nor chance headers at varying distances in other
/// data make frames of them, and the last frame, which no header follows, still has a size.
std::optional<size_t> free_format_frame_size(const FrameHeader& header, ByteSpan bytes, size_t known_size);

/// Whether frames of some version of MPEG audio have this sample rate.
bool is_sample_rate(int sample_rate);

/// Refuses a missing sync word and the reserved codes of version, layer, bit rate and sampling frequency.
std::optional<FrameHeader> parse_frame_header(uint32_t word);

/// The same for the first four of `bytes`; fewer are no header.
std::optional<FrameHeader> parse_frame_header(ByteSpan bytes);

/// The frame that `bytes` begin with, as its header tells, if they begin with one; of size 0 in the free format.
std::optional<SoundFrame> frame_at(ByteSpan bytes);

}  // namespace kvx::mpa
