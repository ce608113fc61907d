#include "media/avi/stream_description.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "media/audio/ac3/headers/sync_frame_header.h"
#include "media/audio/mpeg/headers/description.h"
#include "media/audio/mpeg/headers/frame_header.h"
#include "media/h264/avc_configuration.h"
#include "media/h264/description.h"
#include "media/h264/nal_unit.h"
#include "media/h264/parameter_set_table.h"
#include "media/h264/slice_header.h"
#include "media/h264/sps.h"
#include "media/h26x/headers/description.h"
#include "media/jpeg/headers/image_headers.h"
#include "media/mpeg2/headers/description.h"
#include "media/mpeg4/headers/description.h"
#include "media/vp8/frame_header.h"
#include "primitives/bitstream/byte_text.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::avi {
namespace {

using namespace std::string_view_literals;

struct VideoFormat {
    TrackType track_type;
    std::string_view codes;  ///< Four characters each, and a blank between them.
    /// Where the track type doesn't tell it.
    VideoStreamType stream_type = VideoStreamType::kUndefined;
    /// Why pictures of a coding that nothing here reads, though its name suggests one that is read, are refused.
    std::string_view refusal = {};
};

constexpr VideoFormat kVideoFormats[] = {
    {TrackType::kMpeg4Video,
     "\4\0\0\0 SN40 DX50 dx50 BLZ0 DIV1 PLV1 DMK2 M4S2 3IV2 M4T3 G264 MNM4 DYM4 FMP4 GMP4 QMP4 RMP4 SMP4 "
     "UMP4 ZMP4 GLV4 HDX4 DIV5 div5 EM4A M4CC XVID DCOD WV1F SEDG DIGI VIDM DXGM MVXM SIPP MP4S FFDS DM4V "
     "PM4V SM4V MP4V EPHV GEOV WAWV FVFW ULDX XVIX GEOX VSPX DIVX DreX xvid mp4v divx"sv},
    {TrackType::kH264, "avc1 SMV2 H264 Q264 V264 X264 h264 x264 ILV4 ilv4 INMC DAVC GAVC VSSH vssh UMSV tshd"},
    {TrackType::kH263, "H263 h263 I263 i263 M263 m263 VIVO vivo"},
    {TrackType::kH261, "H261 h261"},
    {TrackType::kMpeg1Video, "mpg1 MPG1 PIM1"},
    {TrackType::kMpeg2Video, "mpg2 MPG2 PIM2"},
    {TrackType::kMjpeg, "MJPG mjpg MJPX mjpx dmb1"},
    {TrackType::kWmv, "WMV3"},
    {TrackType::kDvStandard, "DVSD dvsd DVSL dvsl DSVD dsvd VIDV vidv SLDV sldv"},
    {TrackType::kDv50, "DV50 dv50"},
    {TrackType::kDvHd, "DVH1 dvh1 DVHD dvhd DVHP dvhp"},
    // VP8 is decoded beyond the demultiplexers, which have no track type of their own for it.
    {TrackType::kOtherVideo, "VP80", VideoStreamType::kVp8},
    // An MPEG-4 coding that came before ISO/IEC 14496-2 and differs from it in its headers and code tables.
    {TrackType::kOtherVideo, "DIV3 div3 DIV4 div4 MP43 mp43 MPG3 mpg3", VideoStreamType::kUndefined,
     "which is not MPEG-4 Part 2"},
    // BI_RGB, the compression of plain bitmaps, also names no handler.
    {TrackType::kUncompressedVideo, "DIB  \0\0\0\0"sv},
};

/// Planar Y, U and V of 4:2:0, under both of its names.
bool is_planar_yuv420(uint32_t code) {
    return code == fourcc("IYUV") || code == fourcc("I420");
}

const VideoFormat* video_format_of(uint32_t code) {
    for (const VideoFormat& format : kVideoFormats)
        for (size_t i = 0; i < format.codes.size(); i += 5)
            if (load_be<uint32_t>(&format.codes[i]) == code) return &format;
    return nullptr;
}

TrackType video_type_of(uint32_t code) {
    const VideoFormat* format = video_format_of(code);
    return format ? format->track_type : TrackType::kUnknown;
}

int bit_rate_of(uint32_t bytes_per_second) {
    return static_cast<int>(std::min<uint32_t>(bytes_per_second, INT32_MAX / 8) * 8);
}

ColorFormat uncompressed_format_of(const BitmapInfo& bitmap) {
    if (is_planar_yuv420(bitmap.compression)) return ColorFormat::kYuv420;
    if (bitmap.compression != 0 && bitmap.compression != fourcc("DIB ")) return ColorFormat::kNone;
    switch (bitmap.bit_count) {
        case 16: return ColorFormat::kBgr555;
        case 24: return ColorFormat::kBgr24;
        case 32: return ColorFormat::kBgr32;
        default: return ColorFormat::kNone;
    }
}

/// The configuration behind the bitmap header is what an MP4 sample entry would hold, in the same form: an H.264
/// configuration record (ISO/IEC 14496-15 5.3.3) goes with pictures whose units stand behind their lengths, start
/// codes with pictures in start codes too.
void describe_configuration(ByteSpan configuration, TrackInfo& info) {
    if (info.type != TrackType::kMpeg4Video && info.type != TrackType::kH264) return;
    constexpr uint8_t kConfigurationVersion = 1;
    info.header.assign(configuration.begin(), configuration.end());
    if (info.type != TrackType::kH264) return;
    const bool is_record = !configuration.empty() && configuration[0] == kConfigurationVersion &&
                           h264::parse_avc_configuration(configuration);
    info.video()->stream_subtype = is_record ? VideoStreamSubtype::kAvc1 : VideoStreamSubtype::kAnnexB;
}

/// A pixel's shape is the displayed frame's over the frame's size in pixels.
void set_pixel_aspect(const Stream& stream, VideoStreamRecord& video) {
    if (stream.aspect_width == 0 || video.width <= 0 || video.height <= 0) return;
    const int64_t width = int64_t{stream.aspect_width} * video.height,
                  height = int64_t{stream.aspect_height} * video.width;
    const int64_t divisor = std::gcd(width, height);
    if (width / divisor > INT_MAX || height / divisor > INT_MAX) return;
    video.aspect_width = static_cast<int>(width / divisor);
    video.aspect_height = static_cast<int>(height / divisor);
}

void describe_video(const Stream& stream, TrackInfo& info) {
    const BitmapInfo& bitmap = stream.bitmap;
    // The handler only names a preferred program, and some writers spell it differently from the format. A coding
    // that nothing here reads is told by the compression, which the pictures keep whatever program plays them.
    const VideoFormat* format = video_format_of(bitmap.compression);
    uint32_t named = bitmap.compression;
    const VideoFormat* preferred = stream.handler ? video_format_of(stream.handler) : nullptr;
    if (preferred && !(format && (!format->refusal.empty() || !preferred->refusal.empty()))) {
        format = preferred;
        if (!format->refusal.empty()) named = stream.handler;
    }
    TrackType type = format ? format->track_type : TrackType::kUnknown;
    if (type == TrackType::kUnknown && is_planar_yuv420(bitmap.compression)) type = TrackType::kUncompressedVideo;
    // Pictures that nothing here decodes still make a video stream, which a job that wants them can name.
    if (type == TrackType::kUnknown ||
        (type == TrackType::kUncompressedVideo && uncompressed_format_of(bitmap) == ColorFormat::kNone))
        type = TrackType::kOtherVideo;
    const bool uncompressed = type == TrackType::kUncompressedVideo;

    info.SetType(type);
    VideoStreamRecord& video = *info.video();
    if (bitmap.has_size()) {
        video.width = bitmap.width;
        video.height = std::abs(bitmap.height);
    }
    video.frame_rate = stream.units_per_second();
    set_pixel_aspect(stream, video);
    describe_configuration(bitmap.extra, info);
    // The pictures of a coded stream are described as its decoder gives them, as in the other containers; the
    // record's own default would have a raw output of them put V before U.
    video.color_format = uncompressed ? uncompressed_format_of(bitmap) : ColorFormat::kYuv420;
    if (uncompressed) video.stream_type = VideoStreamType::kUncompressed;
    if (format && format->track_type == type && format->stream_type != VideoStreamType::kUndefined)
        video.stream_type = format->stream_type;
    // DV is told from other pictures, for its key frames, and nothing here decodes it.
    const bool is_dv = type == TrackType::kDvStandard || type == TrackType::kDv50 || type == TrackType::kDvHd;
    if ((type == TrackType::kOtherVideo && video.stream_type == VideoStreamType::kUndefined) || is_dv)
        info.refusal = "Its compression is '" + fourcc_text(named) + "'" +
                       (format && !format->refusal.empty() ? ", " + std::string(format->refusal) : "") + ".";
}

/// The picture follows from the STYPE and 50/60 fields of the source pack (IEC 61834-4).
void describe_dv_picture(const Header& header, const Stream& stream, VideoStreamRecord& video) {
    const auto set = [&](int width, int height, double frame_rate) {
        video.width = width;
        video.height = height;
        video.frame_rate = frame_rate;
    };
    const bool fifty_fields = stream.dv_video_source >> 21 & 1;
    const double system_rate = fifty_fields ? 25.0 : 29.97;
    enum SignalType { kStandard = 0, kLongPlay = 1, kStandard422 = 4, k1080Lines = 20, k720Lines = 24 };
    switch (stream.dv_video_source >> 16 & 0x1F) {
        case kStandard:
        case kLongPlay:
        case kStandard422: return set(720, fifty_fields ? 576 : 480, system_rate);
        case k1080Lines: return set(1920, 1080, system_rate);
        case k720Lines: return set(1280, 720, 59.94);
        default:
            return set(stream.frame_width > 0 ? stream.frame_width : header.width,
                       stream.frame_height > 0 ? stream.frame_height : header.height, stream.units_per_second());
    }
}

/// The first sequence parameter set of an H.264 configuration record, or among the units behind start codes.
std::optional<h264::Sps> first_sps(ByteSpan bytes) {
    if (const auto record = h264::parse_avc_configuration(bytes))
        return record->sequence_parameter_sets.empty() ? std::nullopt
                                                       : h264::parse_sps(record->sequence_parameter_sets[0]);
    for (ByteSpan unit; !(unit = next_start_code_unit(bytes)).empty();)
        if (h264::nal_unit_type(unit[0]) == h264::NalUnitType::kSps) return h264::parse_sps(unit);
    return std::nullopt;
}

/// The frame of Motion JPEG pictures: that of the first image (T.81 B.2.2), or of two fields where the picture holds
/// two, as a second image of the same size shows. A picture of one image is a field only where its AVI1 segment says
/// so and the bitmap header declares a frame of twice its height: some capture cards mark whole frames as fields.
std::optional<std::pair<int, int>> mjpeg_frame_size(ByteSpan picture, int declared_height) {
    jpeg::ImageHeaders reader;
    if (reader.read(picture) != jpeg::JpegStatus::kOk) return std::nullopt;
    const jpeg::FrameHeader first = reader.frame();
    const bool marked_field = reader.annotations().avi1_polarity != jpeg::Annotations::kNotInterlaced;
    const auto is_field = [&] {
        if (marked_field && declared_height == 2 * first.height) return true;
        return reader.read(reader.unread()) == jpeg::JpegStatus::kOk && reader.frame().width == first.width &&
               reader.frame().height == first.height;
    };
    return std::pair{first.width, is_field() ? 2 * first.height : first.height};
}

/// The size of the pictures as the codec's own headers state it: those behind the bitmap header, else those in front
/// of the first picture, or the first picture's own. Nothing where they tell none. H.261 and H.263 pictures take
/// the size that the bitmap header declares, and their own only where it declares none.
std::optional<std::pair<int, int>> coded_size(const TrackInfo& info, ByteSpan first_picture, bool declared) {
    const ByteSpan configuration = info.header;
    VideoStreamRecord coded;
    bool told = false;
    switch (info.type) {
        case TrackType::kMpeg1Video:
        case TrackType::kMpeg2Video: told = parse_mpeg2_sequence_header(first_picture, coded) == Status::kOk; break;
        case TrackType::kMpeg4Video:
            told = parse_mpeg4_vol_header(configuration, coded) == Status::kOk ||
                   parse_mpeg4_vol_header(first_picture, coded) == Status::kOk;
            break;
        case TrackType::kH264: {
            std::optional<h264::Sps> sps = first_sps(configuration);
            if (!sps) sps = first_sps(first_picture);
            if (sps) h264::describe_sequence(*sps, coded);
            told = sps.has_value();
            break;
        }
        case TrackType::kH261:
            told = !declared && parse_h261_picture_header(first_picture, coded) == Status::kOk;
            break;
        case TrackType::kH263:
            told = !declared && parse_h263_picture_header(first_picture, coded) == Status::kOk;
            break;
        case TrackType::kMjpeg:
            if (const std::optional<std::pair<int, int>> size = mjpeg_frame_size(first_picture, info.video()->height)) {
                std::tie(coded.width, coded.height) = *size;
                told = true;
            }
            break;
        default:
            if (info.video()->stream_type != VideoStreamType::kVp8) break;
            if (const std::optional<vp8::KeyFrameHeader> header = vp8::parse_key_frame_header(first_picture)) {
                std::tie(coded.width, coded.height) = std::pair{header->width, header->height};
                told = true;
            }
            break;
    }
    if (!told || coded.width <= 0 || coded.height <= 0) return std::nullopt;
    return std::pair{coded.width, coded.height};
}

/// The NAL units of `data`: behind the lengths that a configuration record gives, else behind start codes.
std::vector<ByteSpan> h264_units(const std::optional<h264::AvcConfiguration>& record, ByteSpan data) {
    std::vector<ByteSpan> units;
    if (record) {
        while (const auto unit = h264::take_length_prefixed_unit(data, record->length_size)) units.push_back(*unit);
    } else {
        for (ByteSpan unit; !(unit = next_start_code_unit(data)).empty();) units.push_back(unit);
    }
    return units;
}

}  // namespace

std::string describe_mpeg_audio(ByteSpan first_chunk, size_t number, AudioStreamRecord& audio) {
    for (size_t at = 0; at + mpa::kHeaderSize <= first_chunk.size(); ++at) {
        const std::optional<mpa::FrameHeader> header = mpa::parse_frame_header(first_chunk.subspan(at));
        const size_t size = header ? header->frame_size() : 0;
        // A chunk may hold one frame, which then ends with it.
        if (size == 0 || at + size > first_chunk.size() ||
            (at + size < first_chunk.size() &&
             !mpa::agrees(*header, first_chunk.subspan(at + size), mpa::StreamFields::kFormat)))
            continue;
        audio.sample_rate = header->sample_rate();
        audio.channels = header->channels();
        audio.stream_type = mpa::stream_type_of(*header);
        return {};
    }
    if (mpa::is_sample_rate(audio.sample_rate)) return {};
    return "The stream format (strf) of stream " + std::to_string(number) + " gives its MPEG audio " +
           std::to_string(audio.sample_rate) +
           " samples a second, which no MPEG audio has, and its first chunk holds no frame that tells the rate: it is "
           "damaged.";
}

std::string describe_ac3(ByteSpan first_chunk, size_t number, AudioStreamRecord& audio) {
    for (size_t at = 0; at + ac3::kSyncInfoSize <= first_chunk.size(); ++at) {
        const std::optional<ac3::SyncInfo> sync = ac3::parse_sync_info(first_chunk.subspan(at));
        if (!sync || at + sync->frame_size() > first_chunk.size()) continue;
        const ByteSpan frame = first_chunk.subspan(at, sync->frame_size());
        BitReader bits(frame.subspan(ac3::kSyncInfoSize));
        const std::optional<ac3::BitStreamInfo> info = ac3::parse_bit_stream_info(bits);
        if (!info || ac3::count_protected_blocks(frame) == 0) continue;
        audio.sample_rate = sync->sample_rate();
        audio.channels = info->channels();
        return {};
    }
    if (std::ranges::find(ac3::kSampleRates, audio.sample_rate) != ac3::kSampleRates.end()) return {};
    return "The stream format (strf) of stream " + std::to_string(number) + " gives its AC-3 " +
           std::to_string(audio.sample_rate) +
           " samples a second, which no AC-3 has, and its first chunk holds no syncframe that tells the rate: it is "
           "damaged.";
}

void describe_coded_size(const Stream& stream, size_t number, ByteSpan first_picture, TrackInfo& info) {
    VideoStreamRecord* video = info.video();
    const std::optional<std::pair<int, int>> size =
        video ? coded_size(info, first_picture, stream.bitmap.has_size()) : std::nullopt;
    if (!size && !stream.bitmap.has_size() && info.refusal.empty())
        info.refusal = "The stream format (strf) of stream " + std::to_string(number) + " gives its pictures " +
                       std::to_string(stream.bitmap.width) + "x" + std::to_string(stream.bitmap.height) +
                       " samples, and they state no size of their own: it is damaged.";
    if (!size) return;
    std::tie(video->width, video->height) = *size;
    set_pixel_aspect(stream, *video);
}

Status describe_stream(const Header& header, const Stream& stream, TrackInfo& info) {
    if (stream.kind == StreamKind::kAudio) wave::describe_wave_audio(stream.wave, info);
    if (stream.kind == StreamKind::kVideo) describe_video(stream, info);
    if (stream.kind == StreamKind::kInterleavedDv) {
        const TrackType type = video_type_of(stream.handler);
        if (type != TrackType::kDvStandard && type != TrackType::kDv50 && type != TrackType::kDvHd)
            return Status::kFailed;
        info.SetType(type);
        describe_dv_picture(header, stream, *info.video());
    }
    if (VideoStreamRecord* video = info.video()) video->bit_rate = bit_rate_of(header.max_bytes_per_second);
    return Status::kOk;
}

void describe_mpeg_video(ByteSpan first_picture, VideoStreamRecord& video) {
    VideoStreamRecord stream;
    if (parse_mpeg2_sequence_header(first_picture, stream) != Status::kOk) return;
    if (stream.interlace_type != InterlaceType::kProgressive)
        parse_mpeg2_picture_coding_extension(first_picture, stream);
    video.aspect_width = stream.aspect_width;
    video.aspect_height = stream.aspect_height;
    video.interlace_type = stream.interlace_type;
    video.color_format = stream.color_format;
}

void describe_h264_fields(ByteSpan configuration, ByteSpan first_picture, VideoStreamRecord& video) {
    if (const auto record = h264::parse_avc_configuration(configuration)) {
        video.interlace_type = h264::interlace_of(*record, first_picture).value_or(video.interlace_type);
        return;
    }
    h264::ParameterSetTable sets;
    for (const ByteSpan unit : h264_units(std::nullopt, configuration)) sets.take(unit);
    video.interlace_type =
        h264::interlace_of(sets, h264_units(std::nullopt, first_picture)).value_or(video.interlace_type);
}

bool h264_starts_with_b_slice(ByteSpan configuration, ByteSpan picture) {
    for (const ByteSpan unit : h264_units(h264::parse_avc_configuration(configuration), picture)) {
        const h264::NalUnitType type = unit.empty() ? h264::NalUnitType::kUnspecified : h264::nal_unit_type(unit[0]);
        if (type != h264::NalUnitType::kSlice && type != h264::NalUnitType::kIdrSlice) continue;
        const auto slice = h264::parse_slice_start(unit.first(std::min(unit.size(), h264::kSliceStartBytes)));
        return slice && slice->slice_type == h264::SliceType::kB;
    }
    return false;
}

std::optional<int> h264_stated_reorder_depth(ByteSpan configuration, ByteSpan first_picture) {
    const auto record = h264::parse_avc_configuration(configuration);
    std::vector<ByteSpan> units = record ? record->sequence_parameter_sets : h264_units(record, configuration);
    std::ranges::copy(h264_units(record, first_picture), std::back_inserter(units));
    for (const ByteSpan unit : units) {
        if (unit.empty() || h264::nal_unit_type(unit[0]) != h264::NalUnitType::kSps) continue;
        const auto sps = h264::parse_sps(unit);
        if (sps && sps->vui_parameters_present_flag && sps->vui.bitstream_restriction_flag)
            return static_cast<int>(std::min<uint32_t>(sps->vui.max_num_reorder_frames, 16));
    }
    return std::nullopt;
}

}  // namespace kvx::avi
