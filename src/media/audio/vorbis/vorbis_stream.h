// What the Vorbis codecs and the containers that carry Vorbis share: a stream's headers, its packets' lengths and its
// speakers, over libvorbis's description of the stream.
#pragma once

#include <vorbis/codec.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/core/stream_records.h"

namespace kvx {

/// Identification, comment and setup.
inline constexpr int kVorbisHeaderCount = 3;
/// Why a stream or a track fails that has no headers before its sound.
inline constexpr std::string_view kVorbisHeadersMissing = "The Vorbis headers are missing.";

/// Whether a packet is one of the headers: their packet types are odd, that of audio packets 0 (Vorbis I, 4.2.1).
inline bool is_vorbis_header(std::span<const uint8_t> packet) {
    return !packet.empty() && (packet[0] & 1) != 0;
}

/// Whether a packet is an identification header, with which a Vorbis stream begins (Vorbis I, 4.2.2): its type 1 and
/// the word "vorbis". A packet of another odd type, or with another word, begins nothing.
inline bool is_vorbis_identification(std::span<const uint8_t> packet) {
    constexpr uint8_t kStart[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    return packet.size() >= sizeof kStart && std::equal(std::begin(kStart), std::end(kStart), packet.begin());
}

/// A comment header of no comments (Vorbis I, 5.2), which takes the place of one that damage made unreadable.
inline constexpr uint8_t kVorbisNoComments[] = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};

/// A view of `bytes` for libvorbis and libogg, which don't write to it.
ogg_packet packet_of(std::span<const uint8_t> bytes);

/// The speakers of one to eight channels (Vorbis I 4.3.9); more have none.
std::span<const int> vorbis_channel_layouts();
/// Those of `channels`, or 0 for a count that has none.
int vorbis_channel_layout(int channels);

/// For each channel in Vorbis order, its place in interleaved PCM.
std::vector<int> vorbis_channel_positions(int channels);

/// Owns libvorbis's description of one stream.
class VorbisStream {
public:
    VorbisStream();
    ~VorbisStream();
    VorbisStream(const VorbisStream&) = delete;
    VorbisStream& operator=(const VorbisStream&) = delete;

    bool has_headers() const { return header_count_ == kVorbisHeaderCount; }
    /// False unless the packet is the header that is due. A comment header that can't be read is taken as
    /// `kVorbisNoComments`: it holds only tags, and the sound plays without them.
    bool add_header(std::span<const uint8_t> packet);
    /// The header as taken: `packet`, or `kVorbisNoComments` in place of a comment header that can't be read.
    std::span<const uint8_t> as_taken(std::span<const uint8_t> packet) const {
        return comments_lost_ && !packet.empty() && packet[0] == kVorbisNoComments[0] ? kVorbisNoComments : packet;
    }
    /// Why `add_header` refused the packet, or why three headers that it took make no decoder.
    std::string fault_of(std::span<const uint8_t> packet) const;

    // These need the headers.

    /// The sample frames that an audio packet completes: its block overlaps the one before, so the first gives none.
    int advance(std::span<const uint8_t> packet);
    /// Whether the packet tells its block size, as every audio packet does that damage hasn't made unreadable.
    bool reads(std::span<const uint8_t> packet) { return block_size(packet) > 0; }
    /// The samples of the block that an audio packet codes (Vorbis I, 4.3.1); 0 where it doesn't tell.
    long block_size(std::span<const uint8_t> packet);
    /// Undoes the last `advance`, for a packet that comes again.
    void take_back() { previous_block_size_ = block_size_before_; }
    void rewind() { previous_block_size_ = 0; }
    AudioStreamRecord describe() const;

    vorbis_info info;
    vorbis_comment comment;

private:
    int header_count_ = 0;
    bool comments_lost_ = false;
    long previous_block_size_ = 0;
    long block_size_before_ = 0;  ///< That before the last `advance`.
};

/// The working state of a decoder or an encoder, set up by `vorbis_synthesis_init` or `vorbis_analysis_init`.
struct VorbisEngine {
    VorbisEngine() = default;
    VorbisEngine(const VorbisEngine&) = delete;
    VorbisEngine& operator=(const VorbisEngine&) = delete;
    ~VorbisEngine();

    bool start(int (&init)(vorbis_dsp_state*, vorbis_info*));

    VorbisStream stream;
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    bool started = false;
};

}  // namespace kvx
