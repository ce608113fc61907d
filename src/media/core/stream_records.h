// The codes and plain records by which the media-class layer describes containers and streams.
#pragma once

#include <cstdint>
#include <optional>

#include "media/core/color_format.h"
#include "media/core/colour_description.h"

namespace kvx {

/// What a byte stream is as a whole. The MPEG codes combine `kMpeg`, a version (0x100, 0x200) and a form.
enum class SystemStreamType : int {
    kUndefined = 0,
    kAvi = 0x1,
    kMp4 = 0x10,
    kAsf = 0x100,
    kMpeg = 0x1000,
    kMpegVideo = 0x1010,
    kMpeg1Video = 0x1110,
    kMpeg2Video = 0x1210,
    kMpeg4Video = 0x1410,
    kMpegAudio = 0x1020,
    kMpeg1Audio = 0x1120,
    kMpeg2Audio = 0x1220,
    kPes = 0x1040,
    kMpeg1Pes = 0x1140,
    kMpeg2Pes = 0x1240,
    kProgram = 0x1080,
    kMpeg1Program = 0x1180,
    kMpeg2Program = 0x1280,
    kTransport = 0x10C0,
    kMpeg2Transport = 0x12C0,
    kMpeg2TransportTimed = 0x12C1,      ///< 192-byte packets that begin with their arrival time.
    kMpeg2TransportZeroTimed = 0x12C2,  ///< The same, with arrival times of zero.
    kH261 = 0x110000,
    kH263 = 0x120000,
    kH264 = 0x140000,
    kHevc = 0x180000,
    kAdif = 0x200000,
    kAdts = 0x400000,
    kVc1 = 0x1000000,
    kWave = 0x2000000,
    kAvs = 0x4000000,
    kFlv = 0x8000000,
};

/// The fourth byte of an RCV file of VC-1 (SMPTE 421M Annex L), behind the 24-bit frame count of its first word.
inline constexpr uint8_t kRcvMarker = 0xC5;

enum class VideoStreamType : int {
    kUndefined = 0,
    kUncompressed = 1,
    kMpeg1 = 0x11,
    kMpeg2 = 0x12,
    kMpeg4 = 0x14,
    kH261 = 0x120,
    kH263 = 0x140,
    kH264 = 0x180,
    kDvStandard = 0x1200,
    kDv50 = 0x1400,
    kDvHd = 0x1800,
    kDvSlow = 0x2000,
    kWmv = 0x10000,
    kMjpeg = 0x20000,
    kUncompressedPlanar = 0x40000,
    kVc1 = 0x50000,
    kAvs = 0x60000,
    kHevc = 0x70000,
    kVp8 = 0x80000,
};

enum class VideoStreamSubtype : int {
    kUndefined = 0,
    kAvc1 = 8,  ///< Length-prefixed NAL units.
    kAnnexB = 10,
    kWmv3 = 0x110000,
    kVc1 = 0x120000,
    kVc1Rcv = 0x120001,
    kVc1StartCodes = 0x120002,
};

/// The MPEG audio codes are the sum of a version and a layer.
enum class AudioStreamType : int {
    kUndefined = 0,
    kPcm = 1,
    kLpcm = 2,
    kAc3 = 4,
    kAlaw = 6,
    kMulaw = 7,
    kOther = 8,  ///< Has a track type but no codec.
    kDts = 0x16,
    kLayer1 = 0x10,
    kLayer2 = 0x20,
    kLayer3 = 0x40,
    kMpeg1 = 0x100,
    kMpeg1Layer1 = 0x110,
    kMpeg1Layer2 = 0x120,
    kMpeg1Layer3 = 0x140,
    kMpeg2 = 0x200,
    kMpeg2Layer1 = 0x210,
    kMpeg2Layer2 = 0x220,
    kMpeg2Layer3 = 0x240,
    kMpeg = 0x300,  ///< Version and layer not known yet.
    kVorbis = 0x400,
    kOpus = 0x480,  ///< Which nothing here decodes
    kAmrNarrowBand = 0x777,
    kAmrWideBand = 0x778,
    kAac = 0x800,
    kAacMp4 = 0x811,   ///< Raw frames with a separate AudioSpecificConfig.
    kLatmAac = 0x812,  ///< In the LOAS/LATM multiplex, which nothing here decodes
};

/// Whether MPEG audio at this rate is of ISO/IEC 13818-3: ISO/IEC 11172-3 codes only 32, 44.1 and 48 kHz, the later
/// standard adds their halves, and the MPEG-2.5 extension their quarters.
constexpr bool is_mpeg2_audio_rate(int sample_rate) {
    return sample_rate > 0 && sample_rate < 32000;
}

enum class InterlaceType : int { kProgressive = 0, kTopFieldFirst = 2, kBottomFieldFirst = 3 };

/// The speakers of a channel mask, as in WAVE files. Interleaved samples come in ascending bit order.
enum ChannelMask : uint32_t {
    kFrontLeft = 0x1,
    kFrontRight = 0x2,
    kFrontCenter = 0x4,
    kLowFrequency = 0x8,
    kBackLeft = 0x10,
    kBackRight = 0x20,
    kFrontLeftOfCenter = 0x40,
    kFrontRightOfCenter = 0x80,
    kBackCenter = 0x100,
    kSideLeft = 0x200,
    kSideRight = 0x400,
};

struct VideoStreamRecord {
    /// Pictures a second assumed for a stream that states none.
    static constexpr double kDefaultFrameRate = 30;

    int width = 0;
    int height = 0;
    ColorFormat color_format = ColorFormat::kYv12;
    int bit_rate = 0;
    int aspect_width = 0;  ///< Of a pixel; only the MPEG-1/2 encoder is given the display's.
    int aspect_height = 0;
    double frame_rate = 0;
    double duration = 0;
    InterlaceType interlace_type = InterlaceType::kProgressive;
    VideoStreamType stream_type = VideoStreamType::kUndefined;
    VideoStreamSubtype stream_subtype = VideoStreamSubtype::kUndefined;
    int stream_id = 0;
    int profile = 0;
    int level = 0;
    /// The samples span the whole of their bits, as JFIF has them, in place of ITU-R BT.601's video range (luma 16
    /// to 235, colour differences 16 to 240).
    bool full_range = false;
    /// Primaries, transfer and matrix, where the stream or its source states them.
    std::optional<ColourDescription> colour;
    /// `bit_rate` only bounds the stream's or estimates it (see `bitrate_is_estimate` of the public description).
    bool bit_rate_is_estimate = false;

    bool operator==(const VideoStreamRecord&) const = default;
};

struct AudioStreamRecord {
    int channels = 0;
    int sample_rate = 0;
    int bit_rate = 0;
    int bits_per_sample = 0;
    double duration = 0;
    AudioStreamType stream_type = AudioStreamType::kUndefined;
    int stream_subtype = 0;
    uint32_t channel_mask = 0;
    int stream_id = 0;
    bool crc_present = false;
    uint32_t mpeg_audio_header = 0;
    bool floating = false;  ///< PCM of IEEE 754 words, 32 bits each
};

/// A teletext service of a transport stream.
struct DataStreamRecord {
    uint32_t language = 0;
    uint16_t page = 0;
    uint8_t type = 0;
};

}  // namespace kvx
