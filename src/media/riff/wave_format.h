// WAVEFORMATEX, the description of an audio stream that RIFF files carry (the "fmt " chunk of WAVE, the "strf" chunk of
// an AVI audio stream), with WAVE_FORMAT_EXTENSIBLE, which names the coding by a GUID and the speakers by a mask. All
// numbers are little-endian.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/core/track_info.h"
#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_writer.h"

namespace kvx::wave {

/// The registered wFormatTag values that some file of ours may carry.
enum class FormatTag : uint16_t {
    kNone = 0,
    kPcm = 1,
    kFloat = 3,
    kAlaw = 6,
    kMulaw = 7,
    kG726 = 0x45,
    kMpeg = 0x50,  ///< Layer I or II
    kMpegLayer3 = 0x55,
    kRawAac = 0xFF,  ///< Raw frames, with the AudioSpecificConfig after the fields
    kAc3 = 0x2000,
    kExtensible = 0xFFFE,
};

/// The fields with which every description begins.
struct Format {
    static constexpr size_t kSize = 16;

    FormatTag tag = FormatTag::kNone;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t bytes_per_second = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;

    /// Whether a block is one sample of every channel.
    bool hasConstantFrames() const {
        return tag == FormatTag::kPcm || tag == FormatTag::kFloat || tag == FormatTag::kAlaw ||
               tag == FormatTag::kMulaw;
    }

    /// Whether the data is MPEG audio frames, which describe themselves to a reader that walks them.
    bool holdsMpegFrames() const { return tag == FormatTag::kMpeg || tag == FormatTag::kMpegLayer3; }

    uint64_t framesIn(uint64_t data_bytes) const {
        return hasConstantFrames() ? data_bytes / block_align : data_bytes * sample_rate / bytes_per_second;
    }

    void write(ByteWriter& bytes) const {
        bytes.le16(static_cast<uint16_t>(tag));
        bytes.le16(channels);
        bytes.le32(sample_rate);
        bytes.le32(bytes_per_second);
        bytes.le16(block_align);
        bytes.le16(bits_per_sample);
    }
};

/// What follows the fields of `Format` in the extensible form, after its 16-bit size (cbSize): the bits that carry the
/// signal, the speakers as a dwChannelMask and the coding as a SubFormat GUID.
struct Extension {
    static constexpr uint16_t kSize = 22;
    /// The size of a description that holds it.
    static constexpr size_t kFormatChunkSize = Format::kSize + sizeof(uint16_t) + kSize;
    /// Bytes 2 to 15 of the GUID of every registered format tag, whose first two bytes are the tag itself:
    /// {000000TT-0000-0010-8000-00AA00389B71}, the first three fields little-endian.
    static constexpr std::array<uint8_t, 14> kGuidSuffix = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

    uint16_t valid_bits = 0;
    uint32_t channel_mask = 0;
    FormatTag coding = FormatTag::kNone;

    void write(ByteWriter& bytes) const {
        bytes.le16(kSize);
        bytes.le16(valid_bits);
        bytes.le32(channel_mask);
        bytes.le16(static_cast<uint16_t>(coding));
        bytes.append(kGuidSuffix);
    }
};

/// A whole description.
struct WaveFormat {
    /// WAVEFORMAT of old, without wBitsPerSample.
    static constexpr size_t kLeastSize = 14;

    Format format;  ///< With the tag of the coding, also in the extensible form.
    /// Only where the extensible form is whole and its GUID is one of a format tag; else the tag stays `kExtensible`.
    std::optional<Extension> extension;
    /// As many of the cbSize bytes after the fields as the description holds, unless they are the extension.
    std::vector<uint8_t> extra_bytes;
};

/// None when `bytes`, the description and nothing after it, is shorter than `WaveFormat::kLeastSize`.
std::optional<WaveFormat> read_wave_format(ByteSpan bytes);

/// Gives `track` the type and the record of the coding; speakers that the description doesn't name are the usual ones
/// for the count. Sound of a coding that the demultiplexers don't know is sound all the same (`kOtherAudio`), which a
/// job that wants it can name, and whose refusal gives the tag.
void describe_wave_audio(const WaveFormat& wave, TrackInfo& track);

/// What in the fields of a WAVE file's "fmt " chunk keeps its sound from being played, as a sentence, or nothing.
/// `chunk` begins the sentence, naming the chunk.
std::optional<std::string> fault_of(const Format& format, std::string_view chunk = "The \"fmt \" chunk");

/// Why nothing here reads sound of this coding, as a sentence.
std::string refusal_of_unread_tag(FormatTag tag);

}  // namespace kvx::wave
