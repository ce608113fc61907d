/*
 * Turns numeric codes and stream descriptions into text. Constant tables pair codes with names,
 * and one lookup serves the public functions that name a code, so a code without a row comes out
 * as an empty text and not as an error. `describeStreamInfo` joins those names with the numbers of
 * a description in a single line, adding a video or an audio part where the description has one.
 * Nothing is kept between calls.
 */
#include "api/stream_text.h"

#include <algorithm>
#include <locale>
#include <span>
#include <sstream>

#include "api/stream_info.h"

namespace kovix::codecs {
namespace {

// `text` points to a string literal, so callers may keep the pointer for the whole run and must
// not free it.
struct CodeText {
    int code;
    const char* text;
};

constexpr CodeText kMediaTypes[] = {
    {MediaType::Unknown, "Unknown"},
    {MediaType::Audio, "Audio"},
    {MediaType::Video, "Video"},
};

// A text can't be derived from the name of its constant: `DvdPcm` gives "VIDEO_DVD_PCM" and `H264`
// gives "AVC/H.264". Containers and still picture formats have their rows here beside the codecs.
constexpr CodeText kStreamTypes[] = {
    {StreamType::Unknown, "Unknown"},
    {StreamType::Lpcm, "LPCM"},
    {StreamType::AlawPcm, "ALAW_PCM"},
    {StreamType::MulawPcm, "MULAW_PCM"},
    {StreamType::DvdPcm, "VIDEO_DVD_PCM"},
    {StreamType::Ac3, "AC3"},
    {StreamType::Dts, "DTS"},
    {StreamType::MpegAudio, "MPEG_Audio"},
    {StreamType::Vorbis, "Vorbis"},
    {StreamType::Aac, "AAC"},
    {StreamType::AmrNb, "AMRNB"},
    {StreamType::AmrWb, "AMRWB"},
    {StreamType::G726Adpcm, "G726_ADPCM"},
    {StreamType::Wma, "WMA"},
    {StreamType::WmaPro, "WMA Professional"},
    {StreamType::WmaLossless, "WMA Lossless"},
    {StreamType::UncompressedVideo, "UncompressedVideo"},
    {StreamType::Mpeg1Video, "MPEG1_Video"},
    {StreamType::Mpeg2Video, "MPEG2_Video"},
    {StreamType::Mpeg4Video, "MPEG4_Video"},
    {StreamType::H261, "H.261"},
    {StreamType::H263, "H.263"},
    {StreamType::H264, "AVC/H.264"},
    {StreamType::Wmv, "WMV"},
    {StreamType::Mjpeg, "MJPEG"},
    {StreamType::Vc1, "VC1"},
    {StreamType::Avs, "AVS"},
    {StreamType::Vp8, "VP8"},
    {StreamType::Theora, "Theora"},
    {StreamType::H265, "HEVC/H.265"},
    {StreamType::Avi, "AVI"},
    {StreamType::Mp4, "MP4"},
    {StreamType::Asf, "ASF"},
    {StreamType::MpegPs, "MPEG_PS"},
    {StreamType::MpegTs, "MPEG_TS"},
    {StreamType::MpegPes, "MPEG_PES"},
    {StreamType::Wave, "WAVE"},
    {StreamType::Flv, "FLV"},
    {StreamType::Ogg, "OGG"},
    {StreamType::WebM, "WebM"},
    {StreamType::Bmp, "BMP"},
    {StreamType::Png, "PNG"},
    {StreamType::Jpeg, "JPEG"},
    {StreamType::Tiff, "TIFF"},
    {StreamType::Gif, "GIF"},
    {StreamType::Teletext, "Teletext"},
    {StreamType::MpegPsiPackets, "MPEG_PSI_PACKETS"},
    {StreamType::MpegTsPackets, "MPEG_TS_PACKETS"},
};

constexpr CodeText kSubTypes[] = {
    {StreamSubType::Unknown, "Unknown"},
    {StreamSubType::AacAdts, "AAC_ADTS"},
    {StreamSubType::AacAdif, "AAC_ADIF"},
    {StreamSubType::AacMp4, "AAC_MP4"},
    {StreamSubType::Avc1, "AVC1"},
    {StreamSubType::MpegTsBdav, "MPEG_TS_BDAV"},
    {StreamSubType::MpegAudioLayer1, "MPEG_Audio_Layer1"},
    {StreamSubType::MpegAudioLayer2, "MPEG_Audio_Layer2"},
    {StreamSubType::MpegAudioLayer3, "MPEG_Audio_Layer3"},
    {StreamSubType::AvcAnnexB, "AVC_Annex_B"},
};

constexpr CodeText kColorFormats[] = {
    {ColorFormat::Unknown, "Unknown"}, {ColorFormat::YV12, "YV12"},       {ColorFormat::NV12, "NV12"},
    {ColorFormat::YUY2, "YUY2"},       {ColorFormat::UYVY, "UYVY"},       {ColorFormat::YUV411, "YUV411"},
    {ColorFormat::YUV420, "YUV420"},   {ColorFormat::YUV422, "YUV422"},   {ColorFormat::YUV444, "YUV444"},
    {ColorFormat::Y411, "Y411"},       {ColorFormat::Y41P, "Y41P"},       {ColorFormat::BGR32, "BGR32"},
    {ColorFormat::BGR24, "BGR24"},     {ColorFormat::BGR565, "BGR565"},   {ColorFormat::BGR555, "BGR555"},
    {ColorFormat::BGR444, "BGR444"},   {ColorFormat::GRAY, "GRAY"},       {ColorFormat::YUV420A, "YUV420A"},
    {ColorFormat::YUV422A, "YUV422A"}, {ColorFormat::YUV444A, "YUV444A"}, {ColorFormat::YVU9, "YVU9"},
    {ColorFormat::BGRA32, "BGRA32"},
};

constexpr CodeText kBitrateModes[] = {
    {BitrateMode::Unknown, "Unknown"},
    {BitrateMode::Cbr, "CBR"},
    {BitrateMode::Vbr, "VBR"},
    {BitrateMode::Abr, "ABR"},
};

// Has no row for an unknown type, unlike the other tables, so a code outside these three leaves
// nothing after "scan type: ".
constexpr CodeText kScanTypes[] = {
    {ScanType::Progressive, "Progressive"},
    {ScanType::TopFieldFirst, "TopFieldFirst"},
    {ScanType::BottomFieldFirst, "BottomFieldFirst"},
};

// Compares `code` with the rows from the first on, so a table needs no order and may have gaps. Of
// two rows with the same code, the later one would never be found.
const char* text_of(std::span<const CodeText> table, int code) {
    const auto row = std::ranges::find(table, code, &CodeText::code);
    // The end iterator must not be dereferenced. The empty text, in place of null, lets callers
    // put the result straight into an output stream.
    return row != table.end() ? row->text : "";
}

// Takes the base type, so that video and audio lines tell the bitrate in the same words, such as
// ", bitrate bps: 128000, bitrate mode: CBR".
void describe_bitrate(std::ostream& line, const StreamInfo& info) {
    line << ", bitrate bps: " << info.bitrate() << ", bitrate mode: " << bitrate_mode_text(info.bitrateMode());
}

// Each piece brings its own leading ", ", so this must follow text that is already on the line,
// and optional pieces need no separator logic.
void describe_video(std::ostream& line, const VideoStreamInfo& video) {
    line << ", frame size: " << video.frameWidth() << "x" << video.frameHeight();
    line << ", display ratio: " << video.displayRatioWidth() << ":" << video.displayRatioHeight();
    line << ", frame rate: " << video.frameRate() << ", color format: " << color_format_text(video.colorFormat());
    describe_bitrate(line, video);
    line << ", scan type: " << scan_type_text(video.scanType());
    if (video.bottomUp()) line << ", botom up";
}

void describe_audio(std::ostream& line, const AudioStreamInfo& audio) {
    line << ", sample rate: " << audio.sampleRate() << ", channels: " << audio.channels();
    line << ", bits per sample: " << audio.bitsPerSample() << ", bytes per frame: " << audio.bytesPerFrame();
    describe_bitrate(line, audio);
    // Written in decimal, as nothing has changed the base of this stream; `speakers_text` gives
    // the same value in hexadecimal, so 63 here is 0x3F there.
    line << ", channel layout: " << audio.channelLayout();
    // Left out for other types, so that a line doesn't show flags for sound that isn't LPCM.
    if (audio.streamType() == StreamType::Lpcm) line << ", pcm flags: " << audio.pcmFlags();
}

}  // namespace

const char* media_type_text(int media_type) {
    return text_of(kMediaTypes, media_type);
}

const char* stream_type_text(int stream_type) {
    return text_of(kStreamTypes, stream_type);
}

const char* stream_subtype_text(int subtype) {
    return text_of(kSubTypes, subtype);
}

const char* color_format_text(int color_format) {
    return text_of(kColorFormats, color_format);
}

const char* bitrate_mode_text(int mode) {
    return text_of(kBitrateModes, mode);
}

const char* scan_type_text(int scan_type) {
    return text_of(kScanTypes, scan_type);
}

// The prefix is plain text because `std::showbase` together with `std::uppercase` would write
// "0X". Digits aren't padded, so 4 gives "speakers 0x4", and a negative layout appears as its
// unsigned bit pattern.
std::string speakers_text(int channel_layout) {
    std::ostringstream text;
    text << "speakers 0x" << std::hex << std::uppercase << channel_layout;
    return text.str();
}

// Only exactly 1 takes the singular, so 0 gives "0 channels at ...".
std::string sound_text(int channels, int rate) {
    return std::to_string(channels) + (channels == 1 ? " channel at " : " channels at ") + std::to_string(rate) + " Hz";
}

std::string describeStreamInfo(const StreamInfo& info) {
    std::ostringstream line;
    // A new string stream takes the global locale, which a program may have set to one that groups
    // digits; 48000 could then read "48,000". This has to come before the first number is written.
    line.imbue(std::locale::classic());
    line << "stream { " << media_type_text(info.mediaType()) << ", type: " << stream_type_text(info.streamType())
         << ", subtype: " << stream_subtype_text(info.streamSubType());
    // A null answer leaves the part out. Where both are null, the line ends after the subtype.
    if (const auto* video = as_video(&info)) describe_video(line, *video);
    if (const auto* audio = as_audio(&info)) describe_audio(line, *audio);
    line << " };";
    return line.str();
}

}  // namespace kovix::codecs
