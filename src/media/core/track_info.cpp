/*
 * Translates between the track types of splitters and the stream types of codecs, and prepares a
 * track's record to match its type. Two tables of pairs serve both directions, searched from
 * either side; what they lack comes out as 0 or `kUnknown`. The file also normalizes language
 * codes and stores durations.
 */
#include "media/core/track_info.h"

#include <utility>

namespace kvx {
namespace {

// Each value stands once on its side, so that a search from either side has one answer.
constexpr std::pair<TrackType, VideoStreamType> kVideoTypes[] = {
    {TrackType::kMpeg1Video, VideoStreamType::kMpeg1},
    {TrackType::kMpeg2Video, VideoStreamType::kMpeg2},
    {TrackType::kMpeg4Video, VideoStreamType::kMpeg4},
    {TrackType::kH261, VideoStreamType::kH261},
    {TrackType::kH263, VideoStreamType::kH263},
    {TrackType::kH264, VideoStreamType::kH264},
    {TrackType::kDvStandard, VideoStreamType::kDvStandard},
    {TrackType::kDv50, VideoStreamType::kDv50},
    {TrackType::kDvHd, VideoStreamType::kDvHd},
    {TrackType::kDvSlow, VideoStreamType::kDvSlow},
    {TrackType::kWmv, VideoStreamType::kWmv},
    {TrackType::kMjpeg, VideoStreamType::kMjpeg},
};

// A track type tells neither version nor layer of MPEG audio, so it maps to the general `kMpeg`.
constexpr std::pair<TrackType, AudioStreamType> kAudioTypes[] = {
    {TrackType::kPcm, AudioStreamType::kPcm},        {TrackType::kLpcm, AudioStreamType::kLpcm},
    {TrackType::kAc3, AudioStreamType::kAc3},        {TrackType::kAac, AudioStreamType::kAac},
    {TrackType::kMpegAudio, AudioStreamType::kMpeg}, {TrackType::kOtherAudio, AudioStreamType::kOther},
    {TrackType::kDts, AudioStreamType::kDts},        {TrackType::kVorbis, AudioStreamType::kVorbis},
};

}  // namespace

// Replaces the whole record, so whatever was filled in before, such as a duration, is lost: call
// this first. The track's other fields stay as they are.
void TrackInfo::SetType(TrackType track_type) {
    type = track_type;
    // This is 0 for a type without a pair. `kVc1`, for example, still gets a video record, by its
    // bit in the mask, but with stream type `kUndefined`.
    const int stream_type = track_type_to_stream_type(type);
    if (is_video(type)) {
        // The pictures of Motion JPEG are of full range by definition (JFIF).
        record = VideoStreamRecord{.stream_type = static_cast<VideoStreamType>(stream_type),
                                   .full_range = type == TrackType::kMjpeg};
    } else if (is_audio(type)) {
        record = AudioStreamRecord{.stream_type = static_cast<AudioStreamType>(stream_type)};
    } else if (type == TrackType::kData) {
        record = DataStreamRecord{};
    } else {
        record = std::monostate{};
    }
}

int track_type_to_stream_type(TrackType type) {
    for (const auto& [track, stream] : kVideoTypes)
        if (track == type) return static_cast<int>(stream);
    for (const auto& [track, stream] : kAudioTypes)
        if (track == type) return static_cast<int>(stream);
    return 0;
}

TrackType video_stream_type_to_track_type(VideoStreamType type) {
    for (const auto& [track, stream] : kVideoTypes)
        if (stream == type) return track;
    return TrackType::kUnknown;
}

TrackType audio_stream_type_to_track_type(AudioStreamType type) {
    // The codes with a known version, 0x100 to 0x240, are not in the table and all become
    // `kMpegAudio`. `kMpeg`, 0x300, lies above the range and is found in the table.
    if (type >= AudioStreamType::kMpeg1 && type <= AudioStreamType::kMpeg2Layer3) return TrackType::kMpegAudio;
    for (const auto& [track, stream] : kAudioTypes)
        if (stream == type) return track;
    return TrackType::kUnknown;
}

std::string language_code(std::string_view text) {
    constexpr size_t kLetters = 3;
    if (text.size() != kLetters) return {};
    std::string code;
    for (const char letter : text) {
        // Compares with ASCII letters directly, so the locale plays no part: "ENG" gives "eng",
        // while "e1g" is refused at its digit.
        const char lower = letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
        if (lower < 'a' || lower > 'z') return {};
        code += lower;
    }
    // Compared after lowering, so "UND" counts as undetermined too.
    return code == "und" ? std::string() : code;
}

// The record holds one kind at a time, so at most one of the two is set. A track with a data
// record or none is left unchanged.
void track_info_set_duration(TrackInfo& track, double seconds) {
    if (VideoStreamRecord* video = track.video()) video->duration = seconds;
    if (AudioStreamRecord* audio = track.audio()) audio->duration = seconds;
}

}  // namespace kvx
