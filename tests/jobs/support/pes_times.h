// Rewrites the time stamps of PES packets in transport and program streams that a test has had made, as damage or a
// faulty writer leaves them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "support/files.h"

namespace jobs {

/// In ticks of 90 kHz: the time that a PES packet is to have, from the time that it has and its number among the
/// packets that are retimed, counted from 0.
using Retime = std::function<int64_t(int64_t time, int number)>;

/// The transport or program stream with the presentation time of each PES packet of MPEG audio (stream_id 0xC0 to
/// 0xDF) that has one replaced by `retime` of it; a decoding time moves with it.
support::Bytes with_sound_times(std::span<const uint8_t> stream, const Retime& retime);
/// The same for the PES packets of MPEG video (stream_id 0xE0 to 0xEF).
support::Bytes with_picture_times(std::span<const uint8_t> stream, const Retime& retime);

/// The stream with the time stamps of the first `count` PES packets of each stream of audio or video (stream_id 0xBD,
/// or 0xC0 to 0xEF) that tell them turned into stuffing bytes, as a writer leaves them that stamps from a later packet
/// on.
support::Bytes without_first_stamps(std::span<const uint8_t> stream, int count);

/// The stream with the time stamps of every PES packet of sound in MPEG-2 syntax (stream_id 0xBD, which carries AC-3
/// in transport streams, or 0xC0 to 0xDF) taken out, as some broadcast and capture gear writes its sound: the fields
/// after them move up, and stuffing bytes take their place at the end of the header.
support::Bytes without_sound_stamps(std::span<const uint8_t> stream);

/// The presentation time stamps of the PES packets of a transport or program stream in MPEG-2 syntax, in ticks of
/// 90 kHz and in the order of the stream, by stream_id.
std::map<int, std::vector<int64_t>> presentation_stamps(std::span<const uint8_t> stream);

struct PictureStamps {
    int64_t presented = 0;
    int64_t decoded = 0;  ///< The presentation time where the packet tells no decoding time
};
/// The time stamps of the PES packets of MPEG video that tell them, in ticks of 90 kHz and in the order of the stream.
std::vector<PictureStamps> picture_stamps(std::span<const uint8_t> stream);

}  // namespace jobs
