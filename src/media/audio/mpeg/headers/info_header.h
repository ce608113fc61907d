// The "Xing" or "Info" header that an encoder writes in place of sound into the first frame of a Layer III stream, and
// the encoder's tag behind it: how many frames and bytes follow, where to seek, and how many samples the encoder put
// before the sound and after it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/audio/mpeg/headers/frame_header.h"

namespace kvx::mpa {

struct InfoHeader {
    size_t name_at = 0;  ///< of "Xing" or "Info", within the frame
    /// Of the fields, within the frame; 0 for one that the flags leave out.
    size_t frames_at = 0;
    size_t bytes_at = 0;
    size_t table_at = 0;  ///< 100 entries: the byte at each percent of the duration, in 256ths of the stream
    size_t tag_at = 0;    ///< the encoder's tag, where its encoder is one whose tag tells delay and padding

    /// Samples before the encoder's input, and after it in the last frame, as the tag tells them.
    int delay = 0;
    int padding = 0;
};

/// Nothing where the frame holds sound.
std::optional<InfoHeader> parse_info_header(const FrameHeader& header, ByteSpan frame);

/// The "VBRI" header that other encoders write in place of sound into the first frame of a Layer III stream, 32 bytes
/// behind the header word whatever the mode: how many bytes (its frame included) and frames follow.
struct VbriHeader {
    uint32_t bytes = 0;
    uint32_t frames = 0;
};

/// Nothing where the frame holds sound.
std::optional<VbriHeader> parse_vbri_header(const FrameHeader& header, ByteSpan frame);

/// Whether the frame holds an "Xing", "Info" or "VBRI" header in place of sound.
inline bool is_header_frame(const FrameHeader& header, ByteSpan frame) {
    return parse_info_header(header, frame) || parse_vbri_header(header, frame);
}

/// As `frame_at`, but a frame that holds such a header, where `bytes` hold all of it, holds no samples.
std::optional<SoundFrame> sound_frame_at(ByteSpan bytes);

/// The bit rate of the sound that follows the header's frame, as its counts of frames and bytes tell it: the header's
/// own rate is that of a frame without sound, which an encoder may code at any rate that holds it. Nothing where the
/// header leaves a count out or its counts give no rate that frames of the stream can have.
std::optional<int> described_bit_rate(const FrameHeader& header, ByteSpan frame, const InfoHeader& info);
std::optional<int> described_bit_rate(const FrameHeader& header, ByteSpan frame, const VbriHeader& vbri);

/// Samples that a layer III decoder gives before the first of the encoder's input (ISO/IEC 11172-3 annex C: the
/// synthesis filter bank and the overlap of the hybrid filter bank), which the encoder's tag counts apart from its
/// delay.
inline constexpr int kDecoderDelay = 529;
/// The longest delay that the tag's field of 12 bits tells.
inline constexpr int kLongestTaggedDelay = 0xFFF;

/// Samples at the start and the end of a layer III decoder's output that an encoder's tag tells are no sound.
struct TaggedLead {
    int lead_in = 0;
    int lead_out = 0;
};

/// The encoder's delay, to which the decoder's adds, and the silence that fills up the last frame, of which the
/// decoder's delay is sound. Nothing where the header has no encoder's tag.
inline std::optional<TaggedLead> tagged_lead(const InfoHeader& info) {
    if (!info.tag_at) return std::nullopt;
    return TaggedLead{info.delay + kDecoderDelay, std::max(info.padding - kDecoderDelay, 0)};
}

/// A frame of the Layer III stream whose first frame has `first` for its header, holding a "Xing" header with room
/// for the count of frames and bytes and the table for seeking, and no sound: of the same version, sampling
/// frequency and mode, at the bit rate of `first` where that holds it, else the lowest that does. With a `delay`, up
/// to `kLongestTaggedDelay`, an encoder's tag behind it tells that many samples at the start to be left out. Nothing
/// for the other layers and the free format.
std::optional<std::vector<uint8_t>> make_info_frame(const FrameHeader& first, std::optional<int> delay = std::nullopt);

/// What follows the header's frame in a stream that it describes.
struct DescribedFrames {
    uint32_t count = 0;
    uint64_t bytes = 0;                 ///< the header's frame not included
    std::span<const uint64_t> offsets;  ///< of each frame, from the end of the header's frame
    uint16_t crc = 0;                   ///< `InfoCrc` of their bytes
    std::optional<int> padding;         ///< A new padding, where the stream no longer ends as the tag says.
    /// Where set, a new name of the header: "Xing" for frames whose bit rate varies, "Info" for one rate throughout.
    std::optional<bool> rate_varies;
};

/// Makes the header of `frame` tell `frames`, and its encoder's tag too, with the tag's checksum.
void describe_frames(const InfoHeader& info, std::span<uint8_t> frame, const DescribedFrames& frames);

/// The checksum of the encoder's tag: x^16 + x^15 + x^2 + 1, least significant bit first, from zero.
class InfoCrc {
public:
    void update(ByteSpan bytes);
    uint16_t value() const { return register_; }

private:
    uint16_t register_ = 0;
};

}  // namespace kvx::mpa
