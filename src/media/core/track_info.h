// How a splitter describes one track.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "media/core/class_identity.h"
#include "media/core/colour_description.h"
#include "media/core/display_matrix.h"
#include "media/core/stream_records.h"

namespace kvx {

enum class TrackType : uint32_t {
    kUnknown = 0,
    kMpeg1Video = 0x1,
    kMpeg2Video = 0x2,
    kMpeg4Video = 0x4,
    kH261 = 0x8,
    kH263 = 0x10,
    kH264 = 0x20,
    kDvStandard = 0x40,
    kDv50 = 0x80,
    kDvHd = 0x100,
    kDvSlow = 0x200,
    kVc1 = 0x400,
    kWmv = 0x800,
    kMjpeg = 0x1000,
    kUncompressedVideo = 0x2000,
    kAvs = 0x4000,
    kOtherVideo = 0x8000,  ///< Pictures of a coding that nothing here decodes.
    kAnyVideo = 0xFFFF,
    kPcm = 0x10000,
    kLpcm = 0x20000,
    kAc3 = 0x40000,
    kAac = 0x80000,
    kMpegAudio = 0x100000,
    kOtherAudio = 0x200000,
    kDts = 0x400000,
    kVorbis = 0x800000,
    kSpeech = 0x1000000,  ///< G.711 or AMR.
    kAnyAudio = 0x0FFF0000,
    kData = 0x40000000,
};

constexpr bool is_video(TrackType type) {
    return (static_cast<uint32_t>(type) & static_cast<uint32_t>(TrackType::kAnyVideo)) != 0;
}

constexpr bool is_audio(TrackType type) {
    return (static_cast<uint32_t>(type) & static_cast<uint32_t>(TrackType::kAnyAudio)) != 0;
}

/// MPEG-1 or MPEG-2 video, which one syntax and one decoder serve (ISO/IEC 13818-2 1.1).
constexpr bool is_mpeg_video(TrackType type) {
    return type == TrackType::kMpeg1Video || type == TrackType::kMpeg2Video;
}

struct TrackInfo : Identifiable {
    KVX_CLASS_IDENTITY(TrackInfo, Identifiable);

    /// Sets the type and gives the track an empty record of the matching kind and stream type.
    void SetType(TrackType track_type);

    /// Null when the record is of another kind.
    VideoStreamRecord* video() { return std::get_if<VideoStreamRecord>(&record); }
    AudioStreamRecord* audio() { return std::get_if<AudioStreamRecord>(&record); }
    const VideoStreamRecord* video() const { return std::get_if<VideoStreamRecord>(&record); }
    const AudioStreamRecord* audio() const { return std::get_if<AudioStreamRecord>(&record); }

    TrackType type = TrackType::kUnknown;
    int stream_id = 0;  ///< The PES stream id, PID, track ID or stream number.
    bool enabled = true;
    std::vector<uint8_t> header;  ///< The decoder configuration, if the stream has one.
    /// Seconds at the start that are decoded but not presented; the samples' times are those of the decoded output.
    double lead_in = 0;
    /// Whether the lead-in is only an encoder's note beside the track, as a gapless statement in the file's user data
    /// is, and not what the container presents.
    bool lead_in_is_noted = false;
    /// Seconds that the container holds the track back before it presents anything, as an empty edit does. They are in
    /// the samples' times; the presentation that a seek counts in starts before them.
    double delay = 0;
    /// Where the lead-in ends, in the samples' times, where the container says: a decoder's first output may come
    /// later than the track's earliest time, as where an edit starts inside a group whose first pictures are gone.
    std::optional<double> presented_start;
    /// Where the presentation ends, in the samples' times, where the container says; what follows is decoded only.
    std::optional<double> presented_end;
    /// Where the track's first sample lies, in the samples' times, where the container indexes it.
    std::optional<double> first_time;
    /// Whether some sample is presented from `presented_end` on, and carried for the sake of earlier ones that refer to
    /// it: a copy shows it where the output can't mark it.
    bool decoded_past_end = false;
    /// Whether the container times the track's pictures apart from one another, and they keep to no one period. A
    /// format that states a rate alone would show them at the wrong times. False where the container can't tell.
    bool variable_frame_rate = false;
    /// Whether the video's own syntax states no picture rate: the rate is then the one that its pictures' time stamps
    /// keep, where its reader has measured them, and a default before.
    bool frame_rate_unstated = false;
    /// Whether damage may have changed the picture size that the video's first header states, and its reader looks
    /// for a header further on to settle it.
    bool picture_size_doubted = false;
    /// Whether the video's own syntax states a rate but not that its pictures keep to it, as H.264's timing does with
    /// fixed_frame_rate_flag 0 (ISO/IEC 14496-10 E.2.1): a camera's dropped pictures leave holes that only the time
    /// stamps of the container show.
    bool frame_rate_may_vary = false;
    /// How many pictures the track presents, where the container counts them; 0 where it doesn't.
    uint64_t presented_pictures = 0;
    /// Why no job can have the track: a form of its coding that nothing here reads, or, for a coding that nothing here
    /// names, what the container calls it. Empty where nothing stands in the way.
    std::string refusal;
    /// The track's language as an ISO 639-2 code, where the container tells it; empty where it doesn't.
    std::string language;
    /// How the track's pictures are shown, where the container tells it.
    DisplayMatrix display_matrix;
    /// How the samples of its pictures are to be taken, where the container tells it.
    std::optional<ColourDescription> colour;
    /// Why the track ends before its stream does, where the stream goes on in a coding that the track can't take;
    /// empty where it doesn't. A copy, which keeps one coding, fails with it.
    std::string cut_short;
    /// The track in which the stream goes on from there, where there is one; -1 where there is none.
    int continued_by = -1;
    std::variant<std::monostate, VideoStreamRecord, AudioStreamRecord, DataStreamRecord> record;
};

/// The ISO 639-2 code that `text` holds, three letters that are taken in lower case; empty where it holds none, or
/// "und", the code of an undetermined language.
std::string language_code(std::string_view text);

/// The value of a `VideoStreamType` or an `AudioStreamType`; 0 for a track type that implies none.
int track_type_to_stream_type(TrackType type);
TrackType video_stream_type_to_track_type(VideoStreamType type);
TrackType audio_stream_type_to_track_type(AudioStreamType type);
void track_info_set_duration(TrackInfo& track, double seconds);

}  // namespace kvx
