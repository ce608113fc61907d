// Finds the first frame of an audio stream and describes the track from it.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "media/audio/aac/decoder/played_format.h"
#include "media/core/track_info.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx {

struct AudioHeaderSearch {
    bool found = false;
    size_t offset = 0;  ///< Of the header, or else of the first byte that may yet turn out to begin one
};

/// MPEG audio and ADTS headers count only when the next one follows, or when `is_complete` says that nothing does.
/// A kind of track that has no headers is found at once. The rate and channels that ADTS frames play at are searched
/// for with `played_format`, which a caller keeps from one call to the next while more of the stream arrives.
AudioHeaderSearch parse_audio_header(ByteSpan bytes, bool is_complete, TrackInfo& track,
                                     aac::AdtsPlayedFormat& played_format);

/// Of sound that nothing here decodes and only its frames describe, E-AC-3 (`AudioStreamType::kOther`): the rate,
/// channels and bit rate that the first frame in `bytes` states, where the track tells none yet.
void describe_undecoded_sound(ByteSpan bytes, TrackInfo& track);

/// The coding of sound under a stream id or stream type of MPEG audio, which may carry AAC in ADTS frames as well
/// (ISO/IEC 13818-1 Table 2-22). ADTS has layer 0, which MPEG audio reserves, so the first header in `payload` that the
/// next one confirms, or whose frame ends where `payload` does, tells: `kAac` or `kMpegAudio`; `kUnknown` where none
/// does.
TrackType coding_of_mpeg_audio_stream(ByteSpan payload);
/// The coding of a file that begins as one of MPEG audio may, which AC-3 does as well: `kAc3` where a syncframe
/// (ATSC A/52 5.3) opens `bytes`, behind zeros, and another follows it or `bytes` end with it; else as
/// `coding_of_mpeg_audio_stream`.
TrackType coding_of_sound_file(ByteSpan bytes);

/// What a frame header tells of its frame.
struct AudioFrameExtent {
    size_t size = 0;  ///< In bytes, from the header on
    int samples = 0;
    int sample_rate = 0;

    double seconds() const { return static_cast<double>(samples) / sample_rate; }
};

/// Whether the track's frame headers tell the size and length of their frames.
bool frames_tell_extent(const TrackInfo& track);

/// Of the frame whose header begins `bytes`, for the tracks whose frames tell their size and length: MPEG audio,
/// AC-3, ADTS, and the access units of Opus in a transport stream. Nothing where no valid header stands there.
std::optional<AudioFrameExtent> audio_frame_extent(ByteSpan bytes, const TrackInfo& track);

/// What a frame whose header states a size that damage shortened is mended to: the frame up to where the track's next
/// frames go on, `frame` with its size restated, as far as ADTS's aac_frame_length, a field of its own, tells it
/// (`aac::adts_frame_restated`). Neither where no more bytes than `bytes` need arrive to tell, or `is_complete`.
struct MendedFrame {
    bool waits = false;
    std::optional<std::vector<uint8_t>> frame;
};

/// For the frame at the start of `bytes`, whose header states `stated` bytes: mended where no header of the track
/// stands at the stated end but one that the frame after it confirms follows later, or the stream ends there.
MendedFrame mend_shortened_frame(ByteSpan bytes, size_t stated, bool is_complete, const TrackInfo& track);

/// Seconds by which the first frame of a packet of sound, `packet` its payload from that frame's header on, is
/// presented before the frame that its writer sent the packet for, which its arrival times (`TimeStamps::by_clock`):
/// where the packet holds whole frames, as a writer gathers them that sends a packet once its last frame is coded, that
/// frame; where the last frame runs on past the packet, as where a writer fills packets with bytes as they are due, the
/// first. For the tracks whose frames tell their size and length; nothing where a header can't be read.
std::optional<double> lead_of_sent_frame(ByteSpan packet, const TrackInfo& track);

/// How long the whole frames in `bytes` play, from the first header of the track's sample rate (of any, where none has
/// it) that the next one confirms. Nothing for a kind of track whose frames don't tell their size and length.
std::optional<double> duration_of_frames(ByteSpan bytes, const TrackInfo& track);

}  // namespace kvx
