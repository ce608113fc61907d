// The words that the example hosts use for the library's codes.
#pragma once

#include <corvana/corvana.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace example {

using namespace kovix;

// One row of the tables below. A row that leaves subtype at Unknown stands for its code in
// general, and word_for_type falls back to it when no row has the exact subtype. The words are
// views of string literals, so they stay valid for the whole run.
struct Name {
    std::string_view word;
    int code;
    int subtype = StreamSubType::Unknown;
};

// push_pull checks its CODEC against this table and lists it in its usage, so a row added here is
// at once a codec that it accepts.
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

// The MPEG audio layers share one code, as do the two forms of G.726, so only the subtype tells
// these rows apart. MPEG audio whose layer isn't known matches none of them and is found as "mpa"
// in kOtherTypes.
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

// The order matters to input_type_that_opens, which tries these types from first to last, ahead of
// the elementary streams.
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

// The rows of this table and the next two have no subtype, so a lookup with word_for's default
// subtype compares nothing but the code.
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

// The order in which find_type and word_for_type search: where two tables held the same word, the
// earlier one would win.
inline constexpr std::span<const Name> kStreamTypes[] = {kVideoCodecs, kAudioCodecs, kContainers, kOtherTypes};

/// Null for an unknown word.
inline const Name* find_word(std::span<const Name> names, std::string_view word) {
    // The pointer returned leads into the table itself, not into the span, and so lasts as long as
    // the table does.
    for (const Name& name : names) {
        if (name.word == word) return &name;
    }
    return nullptr;
}

// Searches the tables of stream types one after another: "mp3" isn't among the video codecs and is
// found among the audio codecs. Null if no table has the word. As kOtherTypes is searched too, a
// word found here isn't necessarily a type that an output can have.
inline const Name* find_type(std::string_view word) {
    for (const auto names : kStreamTypes) {
        if (const Name* name = find_word(names, word)) return name;
    }
    return nullptr;
}

/// Empty for an unknown code.
inline std::string_view word_for(std::span<const Name> names, int code, int subtype = StreamSubType::Unknown) {
    // Both numbers must match: MpegAudio with MpegAudioLayer3 gives "mp3", while MpegAudio with
    // Unknown gives nothing from kAudioCodecs.
    for (const Name& name : names) {
        if (name.code == code && name.subtype == subtype) return name.word;
    }
    return {};
}

// Goes through all tables twice, first for the exact subtype, then for the row without one. A
// transport stream of subtype MpegTsBdav is "m2ts" in the first pass; one with a subtype that no
// row has becomes "ts" in the second. The result is never empty, so callers can print it
// unchecked.
inline std::string_view word_for_type(int type, int subtype) {
    for (const int wanted_subtype : {subtype, StreamSubType::Unknown}) {
        for (const auto names : kStreamTypes) {
            if (const std::string_view word = word_for(names, type, wanted_subtype); !word.empty()) return word;
        }
    }
    return "unknown";
}

/// Control characters, as line feeds, become spaces.
inline void blank_controls(std::string& line) {
    // Where char is signed, the bytes of a UTF-8 character beyond ASCII are negative: 0xC3 would
    // be -61, count as less than a space and be blanked. The cast makes it 195, which stays.
    for (char& character : line) {
        if (static_cast<unsigned char>(character) < ' ') character = ' ';
    }
}

// Keeps text from a file or the library from breaking output that has one item a line. The bytes
// of multi-byte characters are all above the control range, so such characters stay whole.
inline std::string on_one_line(const char16_t* text) {
    std::string line = toUtf8(text);
    blank_controls(line);
    return line;
}

/// A hint without the component's own name, which may stand on the first line or behind "(" or ": ".
inline std::string without_component(std::string text, const std::string& component) {
    // With an empty name the loop below would replace "(\n" by itself at the same place and never
    // end.
    if (component.empty()) return text;
    if (text == component) return "";
    if (text.starts_with(component + "\n")) text.erase(0, component.size() + 1);
    for (const std::string lead : {"(", ": "}) {
        // The line feed is part of the pattern, so that a longer text which merely begins with the
        // name is left alone. For a component "Reader", "(Reader\n" becomes "(\n" and ": Reader\n"
        // becomes ":\n". The break stays for lines_of to split at, and as each replacement
        // shortens the text, the search ends.
        const std::string named = lead + component + "\n";
        for (size_t at = text.find(named); at != std::string::npos; at = text.find(named, at))
            text.replace(at, named.size(), lead == "(" ? "(\n" : ":\n");
    }
    return text;
}

// There is always at least one line: an empty text gives one empty line, and a text that ends in a
// line feed has an empty line last.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        // On the last line end is npos, and the count is then larger than what is left, which
        // substr cuts to the end of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

/// A hint's lines as sentences on one line. A hint may hold a cause, the place of the failure, and a container's count
/// of streams with their descriptions, each on a line of its own, and a component's own name, which the brackets behind
/// give. The name is left out, as is a count of no streams; "streams:2" and both descriptions behind it read "Its 2
/// streams: { Video, ... }; { Audio, ... };", or "Of its 2 streams:" before fewer, and a description without a count
/// "The stream: { Audio, ... };".
inline std::string hint_on_one_line(const char16_t* hint, const std::string& component) {
    // The name has to go before the split, since without_component recognises it by the line feed
    // behind it.
    const std::vector<std::string> lines = lines_of(without_component(toUtf8(hint), component));
    const auto is_description = [](const std::string& line) { return line.starts_with("stream {"); };
    std::string joined;
    bool in_descriptions = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        // True only if the line just before was a count or a description. The flag is cleared here
        // for every line, and set again below by those two kinds alone.
        const bool follows_descriptions = std::exchange(in_descriptions, false);
        const auto next = lines.begin() + static_cast<std::ptrdiff_t>(i) + 1;
        if (line.starts_with("streams:")) {
            // The count begins behind the 8 characters of "streams:". "streams:2)" gives digits 9,
            // count "2" and closing ")". Where nothing follows the count, digits is npos, and
            // std::min keeps the second substr from throwing.
            const size_t digits = line.find_first_not_of("0123456789", 8);
            const std::string count = line.substr(8, digits - 8), closing = line.substr(std::min(digits, line.size()));
            // The number of descriptions that follow without another line between them.
            const auto described = std::find_if_not(next, lines.end(), is_description) - next;
            // Only what closes the line is kept, and joined without a separator: "(" followed by
            // "streams:0)" becomes "()", which the loop at the end removes.
            if (count.empty() || count == "0") {
                joined += closing;
                continue;
            }
            // With a count of "2", two descriptions give "Its 2 streams:" and one gives "Of its 2
            // streams:".
            line = (std::to_string(described) != count ? "Of its " + count + " streams:"
                    : count == "1"                     ? std::string("Its stream:")
                                                       : "Its " + count + " streams:") +
                   closing;
            in_descriptions = true;
        } else if (is_description(line)) {
            // Only the first description of a run gets an introduction, and none does behind a
            // count, which has already given one. substr(7) cuts "stream " and keeps the brace.
            const bool has_more = next != lines.end() && is_description(*next);
            line = (follows_descriptions ? "" : has_more ? "The streams: " : "The stream: ") + line.substr(7);
            in_descriptions = true;
        }
        blank_controls(line);
        if (!joined.empty() && !line.empty()) {
            const char last = joined.back();
            // Nothing goes behind an opening bracket, a space behind punctuation, and ". " behind
            // anything else, so that "Can't open" and "Its stream:" become "Can't open. Its
            // stream:".
            joined += last == '(' ? "" : std::string_view(".:;!?").find(last) == std::string_view::npos ? ". " : " ";
        }
        joined += line;
    }
    // The form with the space comes first: removing "()" alone would leave the space in front of
    // it behind.
    for (const std::string empty : {" ()", "()"}) {
        for (size_t at = joined.find(empty); at != std::string::npos; at = joined.find(empty, at))
            joined.erase(at, empty.size());
    }
    return joined;
}

/// The message, the hint and the component of a failure.
inline std::string describe(const error::ErrorInfo& error) {
    // The result reads "message (hint) [component]". The hint is tested after it has been tidied,
    // as one that held no more than the component's name is empty by then and gets no brackets.
    std::string line = on_one_line(error.message());
    const std::string component = on_one_line(error.component());
    if (const std::string hint = hint_on_one_line(error.hint(), component); !hint.empty()) line += " (" + hint + ")";
    if (!component.empty()) line += " [" + component + "]";
    return line;
}

}  // namespace example
