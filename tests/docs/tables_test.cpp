// The tables of docs/ that tell values against the tables and defaults of the code, so that neither drifts alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/h264enc/h264_encoder_settings.h"
#include "api/component_params.h"
#include "api/error_info.h"
#include "api/parameter_mapping.h"
#include "api/parameter_table.h"
#include "api/parameters.h"
#include "base/text.h"
#include "corvana/corvana.h"
#include "presets/preset.h"

namespace {

using namespace kovix;
using namespace kovix::corvana;

// Reads a page from the directory that CORVANA_DOCS names at build time. A page that can't be
// opened gives no lines and no error here, so it shows up later as a wrong row count or a missing
// row.
std::vector<std::string> lines_of(const std::string& name) {
    std::ifstream file(std::string(CORVANA_DOCS) + "/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

/// Names each line that differs, rather than printing both pages whole.
void expect_same_lines(const std::vector<std::string>& page, const std::vector<std::string>& expected) {
    // This only records a failure, so the loop below still runs and names the rows that differ.
    EXPECT_EQ(page.size(), expected.size());
    // Stops at the end of the shorter list. Rows are compared by position, so one row inserted in
    // the middle also makes the rows after it differ. The number printed counts the collected rows
    // from 1, not the lines of the file.
    for (size_t line = 0; line < std::min(page.size(), expected.size()); ++line)
        EXPECT_EQ(page[line], expected[line]) << "row " << line + 1;
}

/// The cells of a table row, without the bars and the spaces around them.
std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    // Dropping the leading bar keeps an empty cell from coming first. The row must not be empty,
    // as substr(1) would throw; the caller passes only lines that begin with a bar. "| `A` | 1 |"
    // gives "`A`" and "1", and nothing follows the closing bar, so it adds no cell.
    std::istringstream stream(row.substr(1));
    for (std::string cell; std::getline(stream, cell, '|');) {
        const auto first = cell.find_first_not_of(' ');
        // A blank cell is kept as an empty string, so that the cells after it keep their column
        // numbers.
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    }
    return cells;
}

// Five significant digits without trailing zeros: 25.0 gives "25", and 30000/1001 gives "29.97".
// From 100000 upwards the format would change to an exponent, as in "1e+05".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.5g", value);
    return text;
}

// The page's short name for a coding. The subtype counts only for MPEG audio. A type without a
// name here becomes "?", so a preset with a new coding shows as a differing row until it gets a
// case.
std::string codec_name(int type, int subtype) {
    switch (type) {
        case StreamType::Mpeg1Video: return "mpeg1";
        case StreamType::Mpeg2Video: return "mpeg2";
        case StreamType::Mpeg4Video: return "mpeg4";
        case StreamType::H264: return "h264";
        case StreamType::Vp8: return "vp8";
        case StreamType::Lpcm: return "pcm";
        case StreamType::Aac: return "aac";
        case StreamType::Vorbis: return "vorbis";
        // Whatever isn't layer 3 is written as mp2, including a subtype that was left unset.
        case StreamType::MpegAudio: return subtype == StreamSubType::MpegAudioLayer3 ? "mp3" : "mp2";
        default: return "?";
    }
}

std::string container_name(const OutputPreset& preset) {
    switch (preset.container) {
        case StreamType::MpegPs: return "ps";
        // Both are transport streams, and only the subtype tells them apart.
        case StreamType::MpegTs: return preset.containerSubtype == StreamSubType::MpegTsBdav ? "m2ts" : "ts";
        case StreamType::Mp4: return "mp4";
        case StreamType::WebM: return "webm";
        case StreamType::Ogg: return "ogg";
        case StreamType::Wave: return "wav";
        case StreamType::Aac: return "aac";
        // A bare MPEG audio file has no container name of its own, so it takes that of its coding,
        // mp3 or mp2.
        case StreamType::MpegAudio: return codec_name(preset.audio.type, preset.audio.subtype);
        default: return "?";
    }
}

// Joins the parts that the preset fixes, in the order of the page, and leaves out each that is
// zero. H.264 at 1280x720, 25 fps and 2000000 bit/s with no aspect gives "h264, 1280x720, 25 fps,
// 2000 kbit/s".
std::string video_cell(const VideoPreset& video) {
    std::string cell = codec_name(video.type, video.subtype);
    if (video.size.width > 0) {
        cell += ", " + std::to_string(video.size.width) + "x" + std::to_string(video.size.height);
        // Written only beside a size, and only for this scan type; with other scan types the cell
        // says nothing of scanning.
        if (video.scanType == ScanType::TopFieldFirst) cell += " interlaced";
    }
    if (video.aspect.width > 0)
        cell += ", " + std::to_string(video.aspect.width) + ":" + std::to_string(video.aspect.height);
    if (video.frameRate > 0) cell += ", " + number(video.frameRate) + " fps";
    // Whole division drops the remainder, so 1500500 bit/s reads as 1500 kbit/s.
    if (video.bitrate > 0) cell += ", " + std::to_string(video.bitrate / 1000) + " kbit/s";
    return cell;
}

// Built as the video cell is: a rate, channel count or bitrate of zero is left out, with its
// comma.
std::string audio_cell(const AudioPreset& audio) {
    std::string cell = codec_name(audio.type, audio.subtype);
    if (audio.sampleRate > 0) cell += ", " + std::to_string(audio.sampleRate) + " Hz";
    if (audio.channels > 0) cell += audio.channels == 1 ? ", mono" : ", stereo";
    if (audio.bitrate > 0) cell += ", " + std::to_string(audio.bitrate / 1000) + " kbit/s";
    return cell;
}

/// A parameter as the page writes it: without its encoder's prefix.
std::string parameter_text(const PresetParameter& parameter) {
    std::string name = parameter.name;
    for (const char* prefix :
         {"ENCODER_H264_", "ENCODER_MPEG2VIDEO_", "ENCODER_MPEGAUDIO_", "ENCODER_VP8_", "ENCODER_VORBIS_"}) {
        // A name with none of these prefixes stays whole, as one that begins with ENCODER_AAC_
        // does.
        if (name.starts_with(prefix)) name.erase(0, std::string(prefix).size());
    }
    // The value holds either an int or a double. The int is tried first, and std::get would throw
    // if the value held neither.
    const auto* whole = std::get_if<int>(&parameter.value);
    return name + "=" + (whole ? std::to_string(*whole) : number(std::get<double>(parameter.value)));
}

// Told by the container alone; the codings aren't looked at.
bool is_wma(const OutputPreset& preset) {
    return preset.container == StreamType::Asf;
}

/// The page's table and its numbered sets, as they follow from the preset table.
std::vector<std::string> presets_page_tables() {
    std::vector<std::string> rows;
    // Each distinct set of parameters once, in the order of first use. Its position plus one is
    // its number on the page.
    std::vector<std::string> sets;
    for (const NamedPreset& preset : preset_table()) {
        const OutputPreset& output = preset.output;
        // Skipped before its parameters are read, so a preset that the page leaves out takes no
        // set number either.
        if (is_wma(output)) continue;
        std::string parameters;
        // Video parameters come before those of audio, which fixes their order within a set. A
        // preset without video gives a null list here, which the inner loop takes as an empty one.
        for (const auto* list : {output.video ? &output.video->parameters : nullptr, &output.audio.parameters}) {
            for (const PresetParameter& parameter : list ? *list : std::vector<PresetParameter>{})
                parameters += (parameters.empty() ? "" : " ") + parameter_text(parameter);
        }
        std::string set;
        if (!parameters.empty()) {
            // Sets are compared as joined text, so the same parameters in another order make
            // another set. If three presets give "A=1", "B=2" and "A=1", they are shown as set 1,
            // set 2 and set 1.
            auto found = std::find(sets.begin(), sets.end(), parameters);
            // The iterator that insert returns is valid even when the vector has moved its
            // elements, so the subtraction below works for old and new sets alike.
            if (found == sets.end()) found = sets.insert(sets.end(), parameters);
            set = "set " + std::to_string(found - sets.begin() + 1);
        }
        // The spaces are part of the comparison: an empty video or set cell leaves two spaces
        // between its bars, and the page must have them too.
        rows.push_back("| `" + std::string(preset.name) + "` | " + container_name(output) + " | " +
                       (output.video ? video_cell(*output.video) : "") + " | " + audio_cell(output.audio) + " | " +
                       set + " |");
    }
    // The numbered sets follow all the preset rows, so the page must list them below its table.
    for (size_t index = 0; index < sets.size(); ++index)
        rows.push_back(std::to_string(index + 1) + ". `" + sets[index] + "`");
    return rows;
}

TEST(Documentation, PresetsPageShowsEveryPresetAsTheTableHasIt) {
    // Takes table rows whose first cell begins with a name in backticks, and numbered items that
    // begin with a backtick. Headings, prose and the table's header and rule drop out. The match
    // is against the whole line, hence the trailing wildcards.
    const std::regex row(R"(^\| `[^`]+` \|.*|^[0-9]+\. `.*)");
    std::vector<std::string> page;
    for (const std::string& line : lines_of("presets.md"))
        if (std::regex_match(line, row)) page.push_back(line);
    expect_same_lines(page, presets_page_tables());
}

/// The default column of parameters.md, by the first cell of its row.
std::map<std::string, std::string> documented_defaults() {
    std::map<std::string, std::string> defaults;
    for (const std::string& line : lines_of("parameters.md")) {
        // Passes over prose, and the header and rule of each table.
        if (!line.starts_with("| `")) continue;
        const std::vector<std::string> cells = cells_of(line);
        // The key is the whole first cell with its backticks, such as "`ME_RANGE_SEARCH_X`, `_Y`".
        // If two rows have the same first cell, the later one counts.
        if (cells.size() >= 2) defaults[cells[0]] = cells[1];
    }
    return defaults;
}

std::string flag(bool value) {
    return value ? "1" : "0";
}

// Compares defaults from two sources: parameter structures as they are constructed, and what the
// mapping functions make of a list without parameters.
TEST(Documentation, ParametersPageGivesTheCodesDefaults) {
    // Nothing is ever added to this list, so whatever the make functions below return is their
    // default.
    const Ref<ParameterList> empty = create_parameter_list();
    const kvx::H264EncoderParams h264;
    const codecs::Mpeg2EncoderParams mpeg2;
    const codecs::VP8EncoderParams vp8;
    const codecs::Mp4MuxerParams mp4;
    const codecs::MpegAudioEncoderParams mpeg_audio;
    const codecs::VideoDecoderParams decoder;
    const codecs::H264DecoderParams h264_decoder;
    const auto resize = make_resize_params(empty.get());
    const auto deinterlace = make_deinterlace_params(empty.get());
    const auto overlay = make_overlay_params(empty.get());
    const auto vorbis = make_vorbis_encoder_params(empty.get());
    const auto aac = make_aac_encoder_params(empty.get());
    // These pairs share one row on the page, and the table below reads only one member of each.
    // Should their defaults part, the test stops here, since one cell could no longer speak for
    // both.
    ASSERT_EQ(aac->stereoMode, mpeg_audio.stereoMode);
    ASSERT_EQ(overlay->foregroundAlpha, overlay->backgroundAlpha);
    ASSERT_EQ(h264.rate_control_quant_i, h264.rate_control_quant_p);
    ASSERT_EQ(h264.rate_control_quant_i, h264.rate_control_quant_b);
    ASSERT_EQ(h264.me_range_search_x, h264.me_range_search_y);
    ASSERT_EQ(h264.deblocking_filter_alpha, h264.deblocking_filter_beta);

    // Keys must match the first cell of a row to the letter, backticks and commas included. The
    // deblocking offsets are halved, so a field of 4 would have to stand as 2 on the page. The two
    // VP8 distances share a cell as "maximum, minimum".
    const std::map<std::string, std::string> expected = {
        {"`DECODER_VIDEO_CONCEAL_DEFECTS`", flag(decoder.concealDefects)},
        {"`DECODER_H264_MAX_DEC_FRAME_BUFFERING`", std::to_string(h264_decoder.maxDecFrameBuffering)},
        {"`MUXER_MP4_FAST_START`", flag(mp4.fastStart)},
        {"`MUXER_MP4_FAST_START_USE_TEMP_FILE`", flag(mp4.useTempFile)},
        {"`PROFILE_IDC`", std::to_string(h264.profile_idc)},
        {"`LEVEL_IDC`", std::to_string(h264.level_idc)},
        {"`ENTROPY_CODING_MODE`", std::to_string(h264.entropy_coding_mode)},
        {"`TRANSFORM8X8`", std::to_string(h264.transform_8x8_mode)},
        {"`PIC_CODING_TYPE`", std::to_string(h264.pic_coding_type)},
        {"`NUM_REF_FRAMES`", std::to_string(h264.num_ref_frames)},
        {"`NUM_B_FRAMES`", std::to_string(h264.num_b_frames)},
        {"`TREAT_B_FRAMES_AS_REFERENCE`", std::to_string(h264.treat_b_frames_as_reference)},
        {"`DIRECT_PRED_MODE`", std::to_string(h264.direct_pred_mode)},
        {"`KEY_FRAME_INTERVAL`", std::to_string(h264.key_frame_interval)},
        {"`KEY_FRAME_IDR_INTERVAL`", std::to_string(h264.key_frame_idr_interval)},
        {"`NUM_SLICES`", std::to_string(h264.num_slices)},
        {"`RATE_CONTROL_METHOD`", std::to_string(h264.rate_control_method)},
        {"`RATE_CONTROL_QUANT_I`, `_P`, `_B`", std::to_string(h264.rate_control_quant_i)},
        {"`QUALITY_SPEED`", std::to_string(h264.quality_speed)},
        {"`ME_METHOD`", std::to_string(h264.me_method)},
        {"`ME_RANGE_SEARCH_X`, `_Y`", std::to_string(h264.me_range_search_x)},
        {"`ME_SPLIT_MODE`", std::to_string(h264.me_split_mode)},
        {"`DEBLOCKING_FILTER_IDC`", std::to_string(h264.deblocking_filter_idc)},
        {"`DEBLOCKING_FILTER_ALPHA`, `_BETA`", std::to_string(h264.deblocking_filter_alpha / 2)},
        {"`ACCESS_UNIT_DELIMITERS`", std::to_string(h264.access_unit_delimiters)},
        {"`FIXED_FRAMERATE`", std::to_string(h264.fixed_framerate)},
        {"`ENCODER_MPEG2VIDEO_GOPSIZE`", std::to_string(mpeg2.gopSize)},
        {"`ENCODER_MPEG2VIDEO_IPDISTANCE`", std::to_string(mpeg2.ipDistance)},
        {"`ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE`", std::to_string(mpeg2.vbvBufferSize)},
        {"`ENCODER_VP8_KEY_FRAME_MAX_DISTANCE`, `_MIN_DISTANCE`",
         std::to_string(vp8.keyFrameMaxDistance) + ", " + std::to_string(vp8.keyFrameMinDistance)},
        {"`ENCODER_AAC_STEREOMODE`, `ENCODER_MPEGAUDIO_STEREOMODE`", std::to_string(aac->stereoMode)},
        {"`ENCODER_MPEGAUDIO_FORCE_V1`", flag(mpeg_audio.forceV1)},
        {"`ENCODER_VORBIS_QUALITY`", number(vorbis->quality)},
        {"`CROP_LEFT`, `_RIGHT`, `_TOP`, `_BOTTOM`", std::to_string(resize->cropLeft)},
        {"`PAD_LEFT`, `_RIGHT`, `_TOP`, `_BOTTOM`, `PAD_COLOR`", std::to_string(resize->padColor)},
        {"`RESIZE_INTERPOLATION_METHOD`", std::to_string(resize->interpolationMethod)},
        {"`DEINTERLACING_METHOD`", std::to_string(deinterlace->method)},
        {"`DEINTERLACING_THRESHOLD`", std::to_string(deinterlace->threshold)},
        {"`OVERLAY_LOCATION_X`, `_Y`", std::to_string(overlay->locationX)},
        {"`OVERLAY_FOREGROUND_ALPHA`, `OVERLAY_BACKGROUND_ALPHA`", number(overlay->foregroundAlpha)},
        {"`OVERLAY_MODE`", std::to_string(overlay->mode)},
    };
    const std::map<std::string, std::string> documented = documented_defaults();
    for (const auto& [row, value] : expected) {
        const auto found = documented.find(row);
        // Must stop the test, as the next line dereferences the iterator. A wrong value there is
        // only recorded, and the loop goes on to the other rows.
        ASSERT_NE(found, documented.end()) << row;
        EXPECT_EQ(found->second, value) << row;
    }
}

/// Every name that `corvana/parameter_names.h` defines, as the page writes it: in full, without the H.264 encoder's
/// prefix, as a suffix beside the row's first name (`_BETA`), or, for the names without effect, as a family.
TEST(Documentation, ParametersPageNamesEveryParameter) {
    std::ifstream header(std::string(CORVANA_DOCS) + "/../include/corvana/parameter_names.h");
    // If the header can't be read, the text is empty and the loop finds no names; the count at the
    // end then fails the test.
    const std::string text{std::istreambuf_iterator<char>(header), {}};
    std::string page;
    for (const std::string& line : lines_of("parameters.md")) page += line + "\n";

    // The pattern itself contains a closing parenthesis followed by a quote, which would end a
    // plain raw string, hence the "re" delimiter. It matches the tail of an array definition, such
    // as [] = "NAME"; and captures the name.
    const std::regex definition(R"re(\[\] = "([A-Z0-9_]+)";)re");
    int names = 0;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), definition); match != std::sregex_iterator();
         ++match, ++names) {
        const std::string name = (*match)[1];
        EXPECT_TRUE(std::ranges::any_of(known_parameters(), [&](const auto& row) { return name == row.name; })) << name;
        constexpr std::string_view kH264 = "ENCODER_H264_";
        // The backticks on both sides keep a name from being found inside a longer one that begins
        // or ends with it.
        bool named = page.find("`" + name + "`") != std::string::npos ||
                     (name.starts_with(kH264) && page.find("`" + name.substr(kH264.size()) + "`") != std::string::npos);
        // Tries the rest of the name from each underscore on, longest first, and keeps that
        // underscore. For a name ending in FILTER_BETA the last two tries are "_FILTER_BETA" and
        // "_BETA".
        for (size_t cut = name.find('_'); !named && cut != std::string::npos; cut = name.find('_', cut + 1))
            named = page.find("`" + name.substr(cut) + "`") != std::string::npos;
        named = named || (name.starts_with("ENCODER_H265_") && page.find("`ENCODER_H265_`") != std::string::npos);
        EXPECT_TRUE(named) << name;
    }
    EXPECT_EQ(names, 71);  // That the regular expression finds them all.
    // Each name of the header was looked up in this table above. With equal counts, and no name
    // defined twice, the table has no name that the header lacks. A new parameter changes both
    // numbers.
    EXPECT_EQ(known_parameters().size(), 71u);
}

struct ErrorRow {
    const char* constant;
    int facility;
    int code;
};

// Turns the constant into its text as written, such as "CodecError::NoOutput", and also into its
// value, so the name shown on the page can't differ from the code that is tested.
#define KVX_ERROR_ROW(facility, constant) \
    { #constant, ErrorFacility::facility, constant }

TEST(Documentation, GuideListsEveryErrorWithItsMessage) {
    // The rows stand in the order of the guide, as they are compared by position. A new error
    // needs its row here at the same place as on the page.
    const ErrorRow rows[] = {
        KVX_ERROR_ROW(Library, LibraryError::NotInitialized),
        KVX_ERROR_ROW(Transcoder, TranscoderError::NoChain),
        KVX_ERROR_ROW(Transcoder, TranscoderError::UndefinedSocketType),
        KVX_ERROR_ROW(Transcoder, TranscoderError::UnsupportedInterlacedConversion),
        KVX_ERROR_ROW(Transcoder, TranscoderError::NoCodec),
        KVX_ERROR_ROW(Transcoder, TranscoderError::UnsupportedVideoConversion),
        KVX_ERROR_ROW(Transcoder, TranscoderError::InputFull),
        KVX_ERROR_ROW(Transcoder, TranscoderError::InputNeeded),
        KVX_ERROR_ROW(Codec, CodecError::InitFailed),
        KVX_ERROR_ROW(Codec, CodecError::NoDecoderConfig),
        KVX_ERROR_ROW(Codec, CodecError::NoOutput),
        KVX_ERROR_ROW(Codec, CodecError::NotEnoughBuffer),
        KVX_ERROR_ROW(Codec, CodecError::Unsupported),
        KVX_ERROR_ROW(Codec, CodecError::Failed),
        KVX_ERROR_ROW(Codec, CodecError::NotInitialized),
        KVX_ERROR_ROW(Codec, CodecError::NullPointer),
        KVX_ERROR_ROW(Codec, CodecError::EndOfStream),
        KVX_ERROR_ROW(Codec, CodecError::OutOfMemory),
        KVX_ERROR_ROW(Codec, CodecError::InvalidStream),
        KVX_ERROR_ROW(Codec, CodecError::NotImplemented),
        KVX_ERROR_ROW(Codec, CodecError::InvalidParams),
        KVX_ERROR_ROW(Codec, CodecError::InvalidOperation),
        KVX_ERROR_ROW(Codec, CodecError::MissingDependency),
        KVX_ERROR_ROW(Codec, CodecError::StreamOpen),
        KVX_ERROR_ROW(Codec, CodecError::StreamRead),
        KVX_ERROR_ROW(Codec, CodecError::StreamWrite),
        KVX_ERROR_ROW(Codec, CodecError::StreamSeek),
        KVX_ERROR_ROW(Codec, CodecError::BuffersFull),
        KVX_ERROR_ROW(Codec, CodecError::QuickSyncNotFound),
        KVX_ERROR_ROW(Codec, CodecError::VceNotFound),
        KVX_ERROR_ROW(Codec, CodecError::NvencNotFound),
    };
    std::vector<std::string> expected;
    for (const ErrorRow& row : rows) {
        // A new object for each row, so no message carries over from the row before.
        ErrorInfoImpl error;
        // The facility decides which setter is called, and so which set of messages the code is
        // looked up in. A row of a fourth facility would need its own line here.
        if (row.facility == ErrorFacility::Library) error.setLibraryError(row.code);
        if (row.facility == ErrorFacility::Transcoder) error.setTranscoderError(row.code);
        if (row.facility == ErrorFacility::Codec) error.setCodecError(row.code);
        expected.push_back("| " + std::to_string(row.facility) + " | " + std::to_string(row.code) + " | `" +
                           row.constant + "` | \"" + toUtf8(error.message()) + "\" |");
    }
    // Two cells of digits and then a backtick pick out the error rows from the other tables of the
    // guide.
    const std::regex table_row(R"(^\| [0-9]+ \| [0-9]+ \| `.*)");
    std::vector<std::string> page;
    for (const std::string& line : lines_of("guide.md"))
        if (std::regex_match(line, table_row)) page.push_back(line);
    expect_same_lines(page, expected);
}

}  // namespace
