/*
 * Checks a host's parameter list against two constant tables and words the first fault found as a
 * sentence. kParameters gives the known names with their kinds and ranges, and
 * find_parameter_fault looks a name up there exactly. kUses goes by how a name begins and tells
 * who reads it, which find_misplaced_parameter and find_parameter_of_other_decoder compare with
 * the place of the list and the coding decoded. The three checks don't depend on each other,
 * change nothing and pass over null entries. A new parameter needs a row in kParameters, and one
 * in kUses unless a prefix there already fits.
 */
#include "api/parameter_table.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "api/stream_text.h"
#include "base/encoding.h"
#include "corvana/media_types.h"
#include "corvana/parameter_names.h"

namespace kovix::corvana {
namespace {

using namespace Param;
using namespace codecs;
using enum ParameterKind;

// A double holds every 32-bit integer exactly, so this bound and -kInt - 1, the lowest int, lose
// nothing in the table.
constexpr double kInt = std::numeric_limits<int32_t>::max();

/// The profiles that the encoder writes; High 4:4:4 Predictive (244) is none of them.
constexpr int kProfiles[] = {0, 66, 77, 88, 100, 110, 122, 144};
// 6 and 7 are left out: they lie within the row's range of 0 to 11, and only this list refuses
// them.
constexpr int kMotionSearches[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11};
constexpr int kInterpolations[] = {InterpolationMethod::Nearest, InterpolationMethod::Linear,
                                   InterpolationMethod::Cubic, InterpolationMethod::SuperSampling,
                                   InterpolationMethod::Lanczos};

/// On for any value but 0.
constexpr ParameterRange flag(const char* name) {
    // The whole range of int passes, so -5 switches a flag on and 2147483648 is refused. As an
    // integer kind it also takes the string "1", but not "true".
    return {name, kInteger, -kInt - 1, kInt};
}

// The ranges of docs/parameters.md.
constexpr ParameterRange kParameters[] = {
    flag(ReencodeStream),
    {DecoderConfig, kMediaBuffer},
    flag(DecoderVideoConcealDefects),
    {DecoderH264MaxDecFrameBuffering, kInteger, -1, 16},
    {DemuxerMpegPacketId, kInteger, 0, 8191},
    {DemuxerMpegProgramNumber, kInteger, 0, 65535},
    flag(MuxerMp4FastStart),
    {MuxerMp4FastStartTempFileDirectory, kText},
    flag(MuxerMp4FastStartUseTempFile),
    {EncoderAacStereoMode, kInteger, StereoMode::LeftRight, StereoMode::Joint},
    flag(EncoderMpegAudioForceV1),
    {EncoderMpegAudioStereoMode, kInteger, StereoMode::LeftRight, StereoMode::Joint},
    {EncoderVorbisQuality, kFloat, -0.1, 1},
    {EncoderWmaQuality, kAnything},
    flag(EncoderH264AccessUnitDelimiters),
    {EncoderH264DeblockingFilterAlpha, kInteger, -6, 6},
    {EncoderH264DeblockingFilterBeta, kInteger, -6, 6},
    {EncoderH264DeblockingFilterIdc, kInteger, 0, 2},
    {EncoderH264DirectPredMode, kInteger, 0, 2},
    {EncoderH264EntropyCodingMode, kInteger, 0, 1},
    flag(EncoderH264FixedFramerate),
    {EncoderH264KeyFrameIdrInterval, kInteger, 0, kInt},
    {EncoderH264KeyFrameInterval, kInteger, 0, kInt},
    {EncoderH264LevelIdc, kInteger, 0, 62},
    {EncoderH264MeMethod, kInteger, 0, 11, kMotionSearches},
    {EncoderH264MeRangeSearchX, kInteger, 0, 254},
    {EncoderH264MeRangeSearchY, kInteger, 0, 254},
    {EncoderH264MeSplitMode, kInteger, 0, 3},
    {EncoderH264NumBFrames, kInteger, 0, 32},
    {EncoderH264NumRefFrames, kInteger, 0, 16},
    {EncoderH264NumSlices, kInteger, 0, 32767},
    {EncoderH264PicCodingType, kInteger, 0, 1},
    {EncoderH264ProfileIdc, kInteger, 0, 144, kProfiles},
    {EncoderH264QualitySpeed, kInteger, 0, 6},
    {EncoderH264RateControlMethod, kInteger, 0, 5},
    {EncoderH264RateControlQuantB, kInteger, 0, 51},
    {EncoderH264RateControlQuantI, kInteger, 0, 51},
    {EncoderH264RateControlQuantP, kInteger, 0, 51},
    flag(EncoderH264Transform8x8),
    {EncoderH264TreatBFramesAsReference, kInteger, 0, 2},
    {EncoderH265GopLength, kAnything},
    {EncoderH265LevelIdc, kAnything},
    {EncoderH265ProfileIdc, kAnything},
    {EncoderH265Tier, kAnything},
    {HardwareEncoderDevice, kAnything},
    {EncoderMpeg2VideoGopSize, kInteger, 0, kInt},
    {EncoderMpeg2VideoIpDistance, kInteger, 0, kInt},
    {EncoderMpeg2VideoVbvBufferSize, kInteger, 0, kInt},
    {EncoderVp8KeyFrameMaxDistance, kInteger, 0, kInt},
    {EncoderVp8KeyFrameMinDistance, kInteger, 0, kInt},
    {CropBottom, kInteger, 0, kInt},
    {CropLeft, kInteger, 0, kInt},
    {CropRight, kInteger, 0, kInt},
    {CropTop, kInteger, 0, kInt},
    {PadBottom, kInteger, 0, kInt},
    {PadColor, kInteger, -kInt - 1, kInt},
    {PadLeft, kInteger, 0, kInt},
    {PadRight, kInteger, 0, kInt},
    {PadTop, kInteger, 0, kInt},
    {ResizeInterpolationMethod, kInteger, 1, 16, kInterpolations},
    {Param::DeinterlacingMethod, kInteger, kovix::DeinterlacingMethod::LineDoubling,
     kovix::DeinterlacingMethod::MotionAdaptive},
    {DeinterlacingThreshold, kInteger, 0, kInt},
    {VideoFrameRateFilter, kInteger, 0, 2},
    flag(VideoFrameRateFilterRealTime),
    {OverlayBackgroundAlpha, kFloat, 0, 1},
    {OverlayForegroundAlpha, kFloat, 0, 1},
    {OverlayForegroundBuffer, kMediaBuffer},
    {OverlayForegroundBufferFormat, kVideoDescription},
    {OverlayLocationX, kInteger, -kInt - 1, kInt},
    {OverlayLocationY, kInteger, -kInt - 1, kInt},
    {Param::OverlayMode, kInteger, kovix::OverlayMode::Over, kovix::OverlayMode::Plus},
};

/// Where the engine hands a parameter to the component that reads it.
enum class Reader {
    kNothing,       ///< accepted wherever it stands, and read by nothing
    kOutputSocket,  ///< the multiplexer, or the filter of transport packets
    kOutputPin,     ///< a decoder of the stream, or the job's choice between copying and coding anew
    kVideoPin,      ///< the decoder (of the codings named, if any) or the filters of an output's pictures
    kEncoder,       ///< the encoder of the codings named
};

// What the names that begin with `prefix` are for. Unused places in `codings` stay 0, and a first
// place of 0 means that the row is bound to no coding.
struct ParameterUse {
    std::string_view prefix;
    Reader reader;
    std::array<int, 2> codings = {};
};

// The first row whose prefix begins the name counts.
constexpr ParameterUse kUses[] = {
    {"MUXER_", Reader::kOutputSocket},
    {"DEMUXER_", Reader::kOutputSocket},
    {"DECODER_VIDEO_", Reader::kVideoPin},
    {"DECODER_H264_", Reader::kVideoPin, {StreamType::H264}},
    {"DECODER_", Reader::kOutputPin},
    {ReencodeStream, Reader::kOutputPin},
    {"ENCODER_H264_", Reader::kEncoder, {StreamType::H264}},
    {"ENCODER_MPEG2VIDEO_", Reader::kEncoder, {StreamType::Mpeg2Video, StreamType::Mpeg1Video}},
    {"ENCODER_VP8_", Reader::kEncoder, {StreamType::Vp8}},
    {"ENCODER_AAC_", Reader::kEncoder, {StreamType::Aac}},
    {"ENCODER_MPEGAUDIO_", Reader::kEncoder, {StreamType::MpegAudio}},
    {"ENCODER_VORBIS_", Reader::kEncoder, {StreamType::Vorbis}},
    {"ENCODER_", Reader::kNothing},  // H.265 and WMA, which nothing here encodes
    {HardwareEncoderDevice, Reader::kNothing},
    {"CROP_", Reader::kVideoPin},
    {"PAD_", Reader::kVideoPin},
    {"RESIZE_", Reader::kVideoPin},
    {"DEINTERLACING_", Reader::kVideoPin},
    {"VIDEO_FRAME_RATE_", Reader::kVideoPin},
    {"OVERLAY_", Reader::kVideoPin},
    {"", Reader::kOutputPin},
};

// The search can't run off the end, because the last row's empty prefix begins every name; that
// row has to stay, and stay last. A longer prefix has to stand before a shorter one that it starts
// with: were "DECODER_" above "DECODER_H264_", the H.264 row would never be reached.
const ParameterUse& use_of(std::string_view name) {
    return *std::ranges::find_if(kUses, [&](const ParameterUse& use) { return name.starts_with(use.prefix); });
}

/// The media of the streams that a reader of a pin's parameter serves, or Unknown for either.
int media_of(const ParameterUse& use) {
    if (use.reader == Reader::kVideoPin) return MediaType::Video;
    if (use.reader != Reader::kEncoder) return MediaType::Unknown;
    // Relies on the sound codings being numbered below UncompressedVideo. Only the first coding is
    // looked at, so all codings of one row must be of the same medium.
    return use.codings[0] < StreamType::UncompressedVideo ? MediaType::Audio : MediaType::Video;
}

// Narrows down in steps: first the home, then the medium of the pin, then its coding. Each step
// relies on the ones before it having returned, so their order matters.
std::optional<std::string> find_place_fault(std::string_view name, ParameterHome home, const StreamInfo* pin) {
    const ParameterUse& use = use_of(name);
    const std::string no_effect = std::string(name) + " has no effect ";
    // Before any look at the home, so that a parameter that nothing reads is accepted on inputs
    // and sockets too.
    if (use.reader == Reader::kNothing) return std::nullopt;
    const bool on_socket = use.reader == Reader::kOutputSocket;
    if (home == ParameterHome::kInputSocket || home == ParameterHome::kInputPin) {
        return no_effect + "on an input: it counts on " + (on_socket ? "an output's socket" : "an output's pin");
    }
    if (home == ParameterHome::kOutputSocket) {
        if (on_socket) return std::nullopt;
        return no_effect + "on a socket: it counts on the pin of the output stream that it sets";
    }
    // Only kOutputPin is left as the home from here on.
    if (on_socket) return no_effect + "on a pin: it counts on the output's socket";
    // Without a description of the pin, the medium and the coding can't be compared, and the
    // parameter passes.
    if (!pin) return std::nullopt;

    // A decoder's coding is not compared here, since the pin tells the coding of the output and
    // not of the stream decoded; find_parameter_of_other_decoder does that. An H.264 encoder's
    // setting on a VP8 pin agrees in medium and fails on coding, while an AAC encoder's setting
    // there fails on both.
    const int media = media_of(use);
    const int coding = pin->streamType();
    const bool media_differs = media != MediaType::Unknown && pin->mediaType() != media;
    // A pin that leaves its coding open copies the input's, or codes it anew where it has to.
    const bool coding_differs =
        use.reader == Reader::kEncoder && coding != StreamType::Unknown && std::ranges::count(use.codings, coding) == 0;
    if (!media_differs && !coding_differs) return std::nullopt;
    // The coding says more than the medium and is preferred. When the coding is open, only a
    // differing medium can have led here.
    const std::string pin_text = coding != StreamType::Unknown          ? stream_type_text(coding)
                                 : pin->mediaType() == MediaType::Audio ? "sound"
                                                                        : "pictures";
    // The reader is kEncoder or kVideoPin here, as any other has an Unknown medium and no coding
    // to differ. Where a row names two codings, the first one stands for the encoder.
    const std::string setting = use.reader == Reader::kEncoder
                                    ? std::string("of the ") + stream_type_text(use.codings[0]) + " encoder"
                                    : "for pictures";
    return no_effect + "on a pin of " + pin_text + ": it is a setting " + setting;
}

/// The whole text as a number, spaces around it aside.
std::optional<double> number_in(const std::string& text, ParameterKind kind) {
    const char* first = text.c_str();
    char* end = nullptr;
    // The conversions set errno on failure and don't clear it on success, so an ERANGE left by an
    // earlier call would otherwise refuse a good number.
    errno = 0;
    const double value =
        kind == kInteger ? static_cast<double>(std::strtoll(first, &end, 10)) : std::strtod(first, &end);
    while (end && *end == ' ') ++end;
    // Anything left behind the number refuses the text: "12.5" read as an integer stops at ".5"
    // and gives nothing, where a plain strtoll would quietly give 12. ERANGE catches numbers too
    // large for the type, such as "1e999".
    if (end == first || *end != '\0' || errno == ERANGE) return std::nullopt;
    return value;
}

/// The value as a number, or nothing for a parameter of another type.
std::optional<double> number_of(const Parameter& parameter, ParameterKind kind) {
    // Takes the same types as the readers in parameters.cpp: an integer comes from an Int or a
    // string, a float from a Float or a string. The casts rely on type() telling the class truly.
    switch (parameter.type()) {
        case ParamType::Int:
            if (kind != kInteger) return std::nullopt;
            // Rounding starts only above 2^53, far outside the widest range of the table, so it
            // can't turn a refused value into an accepted one.
            return static_cast<double>(static_cast<const IntParameter&>(parameter).value());
        case ParamType::Float:
            if (kind != kFloat) return std::nullopt;
            return static_cast<const FloatParameter&>(parameter).value();
        case ParamType::String:
            return number_in(wstring_to_ascii(static_cast<const StringParameter&>(parameter).value()), kind);
        default: return std::nullopt;
    }
}

// Writes a number without the zeros that std::to_string adds: -0.1 comes as "-0.100000" and leaves
// as "-0.1", 100 goes from "100.000000" over "100." to "100". The point stops the trimming, so the
// zeros of 100 itself stay.
std::string shown(double value) {
    if (std::isinf(value)) return value > 0 ? "any" : "-any";
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

std::optional<std::string> find_value_fault(const Parameter& parameter, const ParameterRange& range) {
    const std::string name = parameter.name();
    const int type = parameter.type();
    // The kinds without a range are settled by the parameter's type alone and return; only the two
    // number kinds go on below the switch.
    switch (range.kind) {
        case kAnything: return std::nullopt;
        case kText:
            if (type == ParamType::String) return std::nullopt;
            return name + " takes a string";
        case kMediaBuffer:
            if (type == ParamType::MediaBuffer) return std::nullopt;
            return name + " takes a media buffer";
        case kVideoDescription:
            if (type == ParamType::VideoStreamInfo) return std::nullopt;
            return name + " takes a video description";
        case kInteger:
        case kFloat: break;
    }
    const std::optional<double> value = number_of(parameter, range.kind);
    // read_parameter_as_double passes over an integer parameter, so even a 1 in the right range
    // would not be read. The message names the type, as "takes a number" would puzzle a host that
    // gave one.
    if (!value && range.kind == kFloat && type == ParamType::Int)
        return name + " takes a number as a float or a string, not as an integer parameter";
    if (!value) return name + " takes " + (range.kind == kInteger ? "an integer" : "a number");
    // Compared as numbers: a value beyond the range of int, as a 64-bit parameter may hold, is no listed one.
    const bool is_listed =
        range.values.empty() || std::ranges::any_of(range.values, [&](int listed) { return listed == *value; });
    // Both comparisons fail for NaN, which strtod reads from "nan", so it is refused as well. For
    // EncoderH264MeMethod a 6 is within 0 to 11 but not listed, and the message ends in "is 6, but
    // it must be one of 0 1 2 3 4 5 8 9 10 11".
    if (*value >= range.lowest && *value <= range.highest && is_listed) return std::nullopt;

    std::string allowed;
    if (range.values.empty()) {
        allowed = "from " + shown(range.lowest) + " to " + shown(range.highest);
    } else {
        allowed = "one of";
        for (const int listed : range.values) allowed += " " + std::to_string(listed);
    }
    return name + " is " + shown(*value) + ", but it must be " + allowed;
}

/// Letters to insert, remove or change to turn one name into the other.
size_t edit_distance(std::string_view from, std::string_view to) {
    // One row of the usual table is enough. After `line` rounds, row[column] is the distance from
    // the first `line` letters of `from` to the first `column` letters of `to`; the start row is
    // the cost of inserting letters into an empty text. From "AB" to "B" the row goes from 0 1 to
    // 1 1 to 2 1, so the distance is 1.
    std::vector<size_t> row(to.size() + 1);
    for (size_t column = 0; column < row.size(); ++column) row[column] = column;
    for (size_t line = 1; line <= from.size(); ++line) {
        // The cell above and to the left, saved before row[0] is overwritten with the cost of
        // removing `line` letters.
        size_t diagonal = row[0];
        row[0] = line;
        for (size_t column = 1; column <= to.size(); ++column) {
            // Still the value of the previous line. It has to be read before the cell is
            // overwritten, because the next column needs it as its diagonal.
            const size_t above = row[column];
            row[column] = std::min({above + 1, row[column - 1] + 1, diagonal + (from[line - 1] != to[column - 1])});
            diagonal = above;
        }
    }
    return row.back();
}

/// The overlay filter runs where a pin holds a picture and its description; its other settings need the picture.
std::optional<std::string> find_overlay_fault(const ParameterList& list) {
    // Only presence by name counts here; the type of the value is find_value_fault's concern.
    const bool has_picture = list.findByName(OverlayForegroundBuffer) != nullptr;
    if (has_picture && list.findByName(OverlayForegroundBufferFormat)) return std::nullopt;
    if (has_picture) {
        return std::string(OverlayForegroundBuffer) + " has no effect without " + OverlayForegroundBufferFormat +
               ", the video description of its picture";
    }
    // There is no picture, so the first OVERLAY_ entry is a fault, a description on its own
    // included. A list without such entries passes.
    for (int index = 0; index < list.count(); ++index) {
        const Parameter* parameter = list.at(index);
        if (!parameter || !std::string_view(parameter->name()).starts_with("OVERLAY_")) continue;
        return std::string(parameter->name()) + " has no effect without a picture to lay over the video, which " +
               OverlayForegroundBuffer + " holds";
    }
    return std::nullopt;
}

}  // namespace

// A view of the constant table, valid as long as the program runs.
std::span<const ParameterRange> known_parameters() {
    return kParameters;
}

// Measures the name against every row of kParameters. A name of 12 letters may differ by 4, and
// one of 6 letters or fewer by 2. The result is empty when nothing is that close, and callers have
// to expect that.
std::string nearest_parameter_names(std::string_view name) {
    // Closer than a third of the name, so that a name made up has no suggestions.
    const size_t most = std::max<size_t>(2, name.size() / 3);
    std::vector<std::pair<size_t, std::string_view>> near;
    for (const ParameterRange& known : kParameters) {
        const size_t distance = edit_distance(name, known.name);
        if (distance <= most) near.emplace_back(distance, known.name);
    }
    // Pairs sort by distance and then by name, so equally close names come in alphabetical order.
    std::ranges::sort(near);
    std::string names;
    for (size_t index = 0; index < std::min<size_t>(near.size(), 3); ++index) {
        names += (index == 0 ? "" : ", ") + std::string(near[index].second);
    }
    return names;
}

// The answer is the fault of the first entry in list order that has one. The overlay check comes
// last because it looks at entries together, and by then any OVERLAY_ name on an input or a socket
// has been reported with its right place.
std::optional<std::string> find_misplaced_parameter(const ParameterList& list, ParameterHome home,
                                                    const StreamInfo* pin) {
    for (int index = 0; index < list.count(); ++index) {
        const Parameter* parameter = list.at(index);
        if (!parameter) continue;
        if (auto fault = find_place_fault(parameter->name(), home, pin)) return fault;
    }
    return find_overlay_fault(list);
}

std::optional<std::string> find_parameter_of_other_decoder(const ParameterList& list, int decoded_coding) {
    for (int index = 0; index < list.count(); ++index) {
        const Parameter* parameter = list.at(index);
        if (!parameter) continue;
        const ParameterUse& use = use_of(parameter->name());
        // Skips what is no decoder's setting for a certain coding: DECODER_VIDEO_ and the picture
        // filters have 0 as their first coding. With a decoded coding of VP8, a DECODER_H264_ name
        // gets past all three tests and is reported.
        if (use.reader != Reader::kVideoPin || use.codings[0] == 0 || std::ranges::count(use.codings, decoded_coding))
            continue;
        return std::string(parameter->name()) + " has no effect on a stream of " + stream_type_text(decoded_coding) +
               ": it is a setting of the " + stream_type_text(use.codings[0]) + " decoder";
    }
    return std::nullopt;
}

std::optional<std::string> find_parameter_fault(const ParameterList& list) {
    for (int index = 0; index < list.count(); ++index) {
        const Parameter* parameter = list.at(index);
        if (!parameter) continue;
        const std::string_view name = parameter->name();
        // Caught before the lookup, whose message would have no name to show.
        if (name.empty()) return "A parameter has no name";
        // The whole name has to match, letter case included; the prefixes of kUses play no part.
        const auto known =
            std::ranges::find_if(kParameters, [&](const ParameterRange& row) { return name == row.name; });
        if (known == std::end(kParameters)) {
            const std::string near = nearest_parameter_names(name);
            return "There is no parameter " + std::string(name) + (near.empty() ? "" : "; the nearest are " + near);
        }
        // The kind and range come from the row just found. Entries are checked one by one, so a
        // name that stands twice has both its values checked.
        if (auto fault = find_value_fault(*parameter, *known)) return fault;
    }
    return std::nullopt;
}

}  // namespace kovix::corvana
