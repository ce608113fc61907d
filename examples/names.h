// The words that the example hosts use for the library's codes.
#pragma once

#include <corvana/corvana.h>

#include <span>
#include <string>
#include <string_view>

namespace example {

using namespace kovix;

struct Name {
    std::string_view word;
    int code;
    int subtype = StreamSubType::Unknown;
};

inline constexpr Name kVideoCodecs[] = {
    {"raw", StreamType::UncompressedVideo},
    {"h264", StreamType::H264},
    {"mpeg1", StreamType::Mpeg1Video},
    {"mpeg2", StreamType::Mpeg2Video},
    {"mpeg4", StreamType::Mpeg4Video},
    {"h263", StreamType::H263},
    {"h261", StreamType::H261},
    {"vc1", StreamType::Vc1},
    {"vp8", StreamType::Vp8},
};

inline constexpr Name kAudioCodecs[] = {
    {"pcm", StreamType::Lpcm},
    {"aac", StreamType::Aac},
    {"mp1", StreamType::MpegAudio, StreamSubType::MpegAudioLayer1},
    {"mp2", StreamType::MpegAudio, StreamSubType::MpegAudioLayer2},
    {"mp3", StreamType::MpegAudio, StreamSubType::MpegAudioLayer3},
    {"vorbis", StreamType::Vorbis},
    {"alaw", StreamType::AlawPcm},
    {"mulaw", StreamType::MulawPcm},
    {"g726", StreamType::G726Adpcm, StreamSubType::G726MsbFirst},
    {"g726le", StreamType::G726Adpcm, StreamSubType::G726LsbFirst},
};

inline constexpr Name kContainers[] = {
    {"mp4", StreamType::Mp4},   {"ps", StreamType::MpegPs},
    {"ts", StreamType::MpegTs}, {"m2ts", StreamType::MpegTs, StreamSubType::MpegTsBdav},
    {"avi", StreamType::Avi},   {"wav", StreamType::Wave},
    {"ogg", StreamType::Ogg},   {"webm", StreamType::WebM},
};

/// Types that a probe may find but no output can be asked to have.
inline constexpr Name kOtherTypes[] = {
    {"ac3", StreamType::Ac3},           {"dts", StreamType::Dts},     {"mpa", StreamType::MpegAudio},
    {"dvdpcm", StreamType::DvdPcm},     {"amrnb", StreamType::AmrNb}, {"amrwb", StreamType::AmrWb},
    {"mjpeg", StreamType::Mjpeg},       {"hevc", StreamType::H265},   {"wmv", StreamType::Wmv},
    {"theora", StreamType::Theora},     {"pes", StreamType::MpegPes}, {"bmp", StreamType::Bmp},
    {"png", StreamType::Png},           {"jpeg", StreamType::Jpeg},   {"tiff", StreamType::Tiff},
    {"teletext", StreamType::Teletext},
};

inline constexpr Name kColorFormats[] = {
    {"yv12", ColorFormat::YV12},       {"nv12", ColorFormat::NV12},       {"yuy2", ColorFormat::YUY2},
    {"uyvy", ColorFormat::UYVY},       {"yuv411", ColorFormat::YUV411},   {"yuv420", ColorFormat::YUV420},
    {"yuv422", ColorFormat::YUV422},   {"yuv444", ColorFormat::YUV444},   {"y411", ColorFormat::Y411},
    {"y41p", ColorFormat::Y41P},       {"bgr32", ColorFormat::BGR32},     {"bgr24", ColorFormat::BGR24},
    {"bgr565", ColorFormat::BGR565},   {"bgr555", ColorFormat::BGR555},   {"bgr444", ColorFormat::BGR444},
    {"gray", ColorFormat::GRAY},       {"yuv420a", ColorFormat::YUV420A}, {"yuv422a", ColorFormat::YUV422A},
    {"yuv444a", ColorFormat::YUV444A}, {"yvu9", ColorFormat::YVU9},       {"bgra32", ColorFormat::BGRA32},
};

inline constexpr Name kScanTypes[] = {
    {"progressive", ScanType::Progressive}, {"tff", ScanType::TopFieldFirst}, {"bff", ScanType::BottomFieldFirst}};

inline constexpr Name kBitrateModes[] = {
    {"cbr", BitrateMode::Cbr}, {"vbr", BitrateMode::Vbr}, {"abr", BitrateMode::Abr}};

inline constexpr std::span<const Name> kStreamTypes[] = {kVideoCodecs, kAudioCodecs, kContainers, kOtherTypes};

/// Null for an unknown word.
inline const Name* find_word(std::span<const Name> names, std::string_view word) {
    for (const Name& name : names) {
        if (name.word == word) return &name;
    }
    return nullptr;
}

inline const Name* find_type(std::string_view word) {
    for (const auto names : kStreamTypes) {
        if (const Name* name = find_word(names, word)) return name;
    }
    return nullptr;
}

/// Empty for an unknown code.
inline std::string_view word_for(std::span<const Name> names, int code, int subtype = StreamSubType::Unknown) {
    for (const Name& name : names) {
        if (name.code == code && name.subtype == subtype) return name.word;
    }
    return {};
}

inline std::string_view word_for_type(int type, int subtype) {
    for (const int wanted_subtype : {subtype, StreamSubType::Unknown}) {
        for (const auto names : kStreamTypes) {
            if (const std::string_view word = word_for(names, type, wanted_subtype); !word.empty()) return word;
        }
    }
    return "unknown";
}

inline std::string on_one_line(const char16_t* text) {
    std::string line = toUtf8(text);
    for (char& character : line) {
        if (static_cast<unsigned char>(character) < ' ') character = ' ';
    }
    return line;
}

/// The message, the hint and the component of a failure.
inline std::string describe(const error::ErrorInfo& error) {
    std::string line = on_one_line(error.message());
    if (*error.hint()) line += " (" + on_one_line(error.hint()) + ")";
    if (*error.component()) line += " [" + on_one_line(error.component()) + "]";
    return line;
}

}  // namespace example
