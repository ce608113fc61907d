/*
 * Parses the contents of marker segments into frame, scan, table and annotation structures, and
 * repairs some damaged lengths and markers from the syntax of the segment itself. For one segment,
 * length_by_syntax settles where it ends, marker_by_syntax what it is, and then the parser for
 * that marker reads it. The frame header has to come first, since scan headers are checked against
 * its components and process. Parsers take their cursor by value, so the caller's position doesn't
 * move. Tables are stored one by one, so those read before a refusal stay in force.
 */
#include "media/jpeg/headers/segments.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>
#include <string_view>
#include <tuple>
#include <utility>

#include "primitives/image/zigzag.h"
#include "primitives/memory/checked_size.h"

namespace kvx::jpeg {

// The result begins with the prefix itself, and the byte after it isn't looked at, so a stuffed FF
// 00 stops the search too. An empty span may hold a null pointer, which memchr must not be given.
ByteSpan marker::from_next_prefix(ByteSpan data) {
    const auto* prefix =
        data.empty() ? nullptr : static_cast<const uint8_t*>(std::memchr(data.data(), kPrefix, data.size()));
    return prefix ? data.subspan(prefix - data.data()) : ByteSpan{};
}

namespace {

using enum JpegStatus;
using namespace std::string_view_literals;

constexpr int kMaxPointTransform = 13, kLastPredictor = 7;

std::pair<uint8_t, uint8_t> read_nibbles(ByteCursor& segment) {
    const uint8_t byte = segment.u8();
    return {byte >> 4, byte & 15};
}

// Tells malformed from unsupported: a progressive frame of 12 bits is not implemented, while a
// sequential one of 10 bits is a bad frame segment.
JpegStatus check_precision(const FrameHeader& frame) {
    if (frame.process == Process::kLossless)
        return frame.precision >= 2 && frame.precision <= 16 ? kOk : kBadFrameSegment;
    if (frame.process == Process::kProgressive) return frame.precision == 8 ? kOk : kNotImplemented;
    return frame.precision == 8 || frame.precision == 12 ? kOk : kBadFrameSegment;
}

// Table B.3. Sequential scans have no use for these fields, and writers fill them carelessly.
bool has_valid_selection(const ScanHeader& scan, const FrameHeader& frame) {
    // In a lossless scan the start field is the predictor, 1 to 7. The point transform must leave
    // at least one bit of the sample: with 8 bits it may be 0 to 7.
    if (frame.process == Process::kLossless)
        return scan.spectral_start >= 1 && scan.spectral_start <= kLastPredictor &&
               scan.approximation_low < frame.precision;
    if (frame.process != Process::kProgressive) return true;
    // A progressive scan that starts at 0 passes whatever end it states. A band from 1 up must end
    // at 63 or before, not before its start, and belong to a single component.
    const bool valid_band = scan.spectral_end >= scan.spectral_start && scan.spectral_end <= 63;
    return scan.approximation_low <= kMaxPointTransform &&
           (scan.spectral_start == 0 || (valid_band && scan.components.size() == 1));
}

/// Steps over `identifier` if the segment begins with it and has at least `size` bytes.
bool take_identifier(ByteCursor& segment, std::string_view identifier, size_t size) {
    // `size` must be no less than the identifier's length, or first() could reach past the
    // segment; callers add the fields that they read next. On a mismatch the cursor hasn't moved,
    // so the next identifier can be tried.
    if (segment.remaining() < size || !std::ranges::equal(segment.rest().first(identifier.size()), identifier))
        return false;
    segment.skip(identifier.size());
    return true;
}

/// Of a table of a segment of quantisation tables (B.2.4.1), as its first byte sizes it; none where it names no table.
std::optional<size_t> quant_table_length(ByteSpan table) {
    // `table` must not be empty. A table takes its first byte and 64 entries of one or two bytes:
    // 65 or 129 in all.
    const size_t precision = table[0] >> 4, id = table[0] & 15;
    if (precision > 1 || id >= kTableCount) return std::nullopt;
    return 1 + 64 * (precision + 1);
}

/// Of a table of a segment of Huffman tables (B.2.4.2), as its first bytes size it; none where it names no table.
std::optional<size_t> huffman_table_length(ByteSpan table) {
    // A table whose counts add up to 12 takes 1 + 16 + 12 = 29 bytes. The result may exceed what
    // `table` holds, so callers compare it with their data.
    const size_t table_class = table[0] >> 4, id = table[0] & 15;
    if (table_class > 1 || id >= kTableCount || table.size() < 1 + HuffmanTable::kMaxCodeLength) return std::nullopt;
    const ByteSpan counts = table.subspan(1, HuffmanTable::kMaxCodeLength);
    return 1 + HuffmanTable::kMaxCodeLength + std::accumulate(counts.begin(), counts.end(), size_t{0});
}

using TableLength = std::optional<size_t> (*)(ByteSpan);

/// Whether the segment is a run of tables each as long as its first bytes say, and ends with the last.
bool is_run_of_tables(ByteCursor segment, TableLength table_length) {
    // A length is at least 17 for either kind of table, so the loop advances and ends. A segment
    // without bytes passes as a run of no tables.
    while (!segment.empty()) {
        const std::optional<size_t> length = table_length(segment.rest());
        if (!length || *length > segment.remaining()) return false;
        segment.skip(*length);
    }
    return true;
}

// Both bytes must lie within the data, so a position taken from a length field can be passed
// unchecked: beyond the end the answer is false.
bool begins_marker(ByteSpan data, size_t at) {
    return at + 1 < data.size() && data[at] == marker::kPrefix && data[at + 1] != 0 && data[at + 1] != marker::kPrefix;
}

/// Of a segment of tables whose length field begins `data`: where its tables, as they size themselves, end at a marker.
/// A walk that meets no marker within as many tables as there are to define, four of each of two classes, is astray.
std::optional<size_t> length_of_tables(ByteSpan data, TableLength table_length) {
    // Starts behind the length field. A single Huffman table of 29 bytes leads to 31, which is
    // also what an intact length field would state. A table that reaches past the data ends the
    // loop, and the marker test then gives nothing.
    size_t at = 2;
    for (size_t tables = 0; at < data.size() && !begins_marker(data, at); ++tables) {
        if (tables == 2 * kTableCount) return std::nullopt;
        const std::optional<size_t> length = table_length(data.subspan(at));
        if (!length) return std::nullopt;
        at += *length;
    }
    return begins_marker(data, at) ? std::optional(at) : std::nullopt;
}

}  // namespace

// An MCU that the image fills in part counts as a whole one: 1920 pixels at a factor of 2 make 120
// columns, and 1080 rows make 68 rather than 67.5.
int FrameHeader::mcu_columns() const {
    return ceil_div(width, unit_size() * max_h);
}

int FrameHeader::mcu_rows() const {
    return ceil_div(height, unit_size() * max_v);
}

/// What counts is how much finer luma is sampled than chroma (A.1.1): luma of 2x1 blocks with chroma of 1x1 is 4:2:2,
/// and so is luma of 2x2 with chroma of 1x2.
Sampling FrameHeader::sampling() const {
    // With one component there is no chroma to compare, so its factors don't matter.
    if (components.size() == 1) return Sampling::k444;
    const auto factors = [this](size_t index) { return std::pair(components[index].h, components[index].v); };
    const bool same_chroma = components.size() >= 3 && factors(2) == factors(1);
    // Luma must have the largest factors, and a fourth component must be sampled like luma.
    if (!same_chroma || factors(0) != std::pair(max_h, max_v) || (components.size() == 4 && factors(3) != factors(0)))
        return Sampling::kOther;
    const auto [chroma_h, chroma_v] = factors(1);
    // parse_frame_header refuses factors that don't divide the largest, so these quotients are
    // exact. Factors of 4 over 1 give 4 across, which is kOther.
    const int across = max_h / chroma_h, down = max_v / chroma_v;
    if (across > 2 || down > 2) return Sampling::kOther;
    if (across == 1) return down == 1 ? Sampling::k444 : Sampling::k440;
    return down == 1 ? Sampling::k422 : Sampling::k420;
}

// B.2.2
JpegStatus parse_frame_header(uint8_t code, ByteCursor segment, FrameHeader& frame) {
    // The processes are numbered as their markers are: C2 less C0 is 2, kProgressive, while C5
    // gives 5 and is refused below. The frame is emptied first, and a refusal further down may
    // leave it partly filled.
    frame = {.process = static_cast<Process>(code - marker::kFirstFrame)};
    if (frame.process > Process::kLossless) return kNotImplemented;
    frame.precision = segment.u8();
    frame.height = segment.be16();
    frame.width = segment.be16();
    const size_t count = segment.u8();
    if (const JpegStatus status = check_precision(frame); status != kOk) return status;
    if (frame.width == 0 || frame.height == 0 || count == 0 || count > kMaxComponents) return kBadFrameSegment;
    // The exact size lets the loop take three bytes a component until the segment is empty,
    // without testing for an overrun.
    if (segment.remaining() != 3 * count) return kBadFrameSegment;

    while (!segment.empty()) {
        FrameComponent& component = frame.components.emplace_back(FrameComponent{.id = segment.u8()});
        const auto [h, v] = read_nibbles(segment);
        component.quant_table = segment.u8();
        // A lone component keeps factors of 1, whatever the header states: its MCU is one data
        // unit, so a grey image marked 2x2 still counts MCUs of 8x8 pixels.
        if (count > 1) std::tie(component.h, component.v) = std::pair(h, v);
        if (component.h == 0 || component.v == 0 || component.quant_table >= kTableCount) return kBadFrameSegment;
        frame.max_h = std::max(frame.max_h, component.h);
        frame.max_v = std::max(frame.max_v, component.v);
    }
    // A component of factor 2 beside one of 3 is refused, as its samples would not cover a whole
    // number of the finest ones.
    const auto divides = [&](const FrameComponent& c) { return frame.max_h % c.h == 0 && frame.max_v % c.v == 0; };
    if (std::max(frame.max_h, frame.max_v) > kMaxSamplingFactor || !std::ranges::all_of(frame.components, divides))
        return kBadFrameSegment;
    return frame.process == Process::kLossless && frame.max_h * frame.max_v > 1 ? kNotImplemented : kOk;
}

uint8_t marker_by_syntax(uint8_t code, ByteCursor segment) {
    constexpr uint8_t kRead[] = {marker::kStartOfScan, marker::kQuantTables, marker::kHuffmanTables,
                                 marker::kRestartInterval, marker::kComment};
    // Markers with a parser of their own are taken at their word, frame headers excepted. Those
    // and unknown markers go through the syntax tests.
    if (!marker::is_frame(code) && (marker::is_application(code) || std::ranges::find(kRead, code) != std::end(kRead)))
        return code;
    constexpr size_t kFixedFields = 6, kComponentFields = 3;  // P, Y, X, Nf; then Ci, Hi and Vi, Tqi
    const ByteSpan fields = segment.rest();
    // Three components make 6 + 3 x 3 = 15 bytes. One 8-bit quantisation table has 65, which is no
    // multiple of 3 and so can't pass for a frame header.
    if (fields.size() >= kFixedFields && fields.size() == kFixedFields + kComponentFields * fields[kFixedFields - 1])
        return code;
    // Quantisation tables are tried first, so a segment that fits both kinds counts as those.
    if (is_run_of_tables(segment, quant_table_length)) return marker::kQuantTables;
    return is_run_of_tables(segment, huffman_table_length) ? marker::kHuffmanTables : code;
}

size_t length_by_syntax(uint8_t code, ByteSpan data, const FrameHeader& frame) {
    constexpr size_t kLengthSize = 2, kCountAt = 5, kSelectionSize = 3;  // Lf, then P, Y and X before Nf; Ss, Se, AhAl
    ByteCursor cursor(data);
    const size_t stated = cursor.be16();
    const ByteSpan fields = cursor.rest();
    // Both `stated` and `data` begin at the length field, so this looks at the byte right behind
    // the segment. A marker there confirms the stated length.
    if (begins_marker(data, stated)) return stated;
    if (code == marker::kQuantTables || code == marker::kHuffmanTables)
        return length_of_tables(data, code == marker::kQuantTables ? quant_table_length : huffman_table_length)
            .value_or(stated);
    if (marker::is_frame(code) && fields.size() > kCountAt) {
        // For three components this is 2 + 5 + 1 + 9 = 17. It replaces the stated length if a
        // marker stands there.
        const size_t implied = kLengthSize + kCountAt + 1 + 3 * size_t{fields[kCountAt]};
        return begins_marker(data, implied) ? implied : stated;
    }
    // Other processes vary the spectral selection, so it couldn't confirm a length for them.
    const bool sequential = frame.process == Process::kBaseline || frame.process == Process::kExtended;
    if (code != marker::kStartOfScan || !sequential || fields.empty()) return stated;
    const size_t count = fields[0], implied = kLengthSize + 1 + 2 * count + kSelectionSize;
    // The last condition keeps the subspan below within the data.
    if (implied == stated || count == 0 || count > frame.components.size() || fields.size() + kLengthSize < implied)
        return stated;
    // Coded data follows a scan header, not a marker, so the selection has to confirm the count
    // instead. With three components the length is 12 and the selection begins at fields[7],
    // behind the count and three pairs.
    const ByteSpan selection = fields.subspan(implied - kLengthSize - kSelectionSize, kSelectionSize);
    return selection[0] == 0 && selection[1] == 63 && selection[2] == 0 ? implied : stated;
}

// B.2.3
JpegStatus parse_scan_header(ByteCursor segment, const FrameHeader& frame, ScanHeader& scan) {
    const size_t count = segment.u8();
    // Behind the count come two bytes a component and three of selection: 9 for three components.
    if (count == 0 || count > frame.components.size() || segment.remaining() != 2 * count + 3) return kBadScanSegment;
    // Outside the progressive process a scan holds one component or the whole frame; two of three
    // are refused.
    if (frame.process != Process::kProgressive && count != 1 && count < frame.components.size()) return kNotImplemented;

    // Reset after the checks above, so a refusal by them leaves the previous scan header as it
    // was.
    scan = {};
    bool is_named = true;
    while (scan.components.size() < count) {
        // An unknown selector gives the number of components as its index, which the test below
        // takes as not named.
        const size_t index =
            std::ranges::find(frame.components, segment.u8(), &FrameComponent::id) - frame.components.begin();
        const auto [dc_table, ac_table] = read_nibbles(segment);
        if (dc_table >= kTableCount || ac_table >= kTableCount) return kBadScanSegment;
        is_named &=
            index < frame.components.size() && !std::ranges::count(scan.components, index, &ScanComponent::index);
        scan.components.push_back({index, dc_table, ac_table});
    }
    // The components of a scan follow the order of the frame header: in a scan of them all whose selectors damage
    // made name one twice or none, each is that of its place.
    if (!is_named && count != frame.components.size()) return kBadScanSegment;
    // Selectors 1, 2, 2 in a scan of three become places 0, 1, 2. The table numbers stay as read.
    if (!is_named)
        for (size_t place = 0; place < count; ++place) scan.components[place].index = place;
    scan.spectral_start = segment.u8();
    scan.spectral_end = segment.u8();
    std::tie(scan.approximation_high, scan.approximation_low) = read_nibbles(segment);
    return has_valid_selection(scan, frame) ? kOk : kBadScanSegment;
}

// B.2.4.1
JpegStatus parse_quant_tables(ByteCursor segment, Tables& tables) {
    while (!segment.empty()) {
        const auto [is_wide, id] = read_nibbles(segment);
        if (is_wide > 1 || id >= kTableCount) return kBadQuantTableSegment;
        QuantTable table;
        // Entries come in zigzag order and are stored by row: the third one read goes to index 8,
        // the start of the second row.
        for (const uint8_t position : kZigzag8x8) table[position] = is_wide ? segment.be16() : segment.u8();
        // Tested before the table is stored, so one that is cut short doesn't replace the one in
        // force.
        if (segment.overrun()) return kBadQuantTableSegment;
        tables.quant[id] = table;
    }
    return kOk;
}

// B.2.4.2
JpegStatus parse_huffman_tables(ByteCursor segment, Tables& tables) {
    constexpr size_t kMaxSymbols = 256;
    while (!segment.empty()) {
        const auto [is_ac, id] = read_nibbles(segment);
        // Reads the counts through a copy of the cursor, because define() wants counts and symbols
        // in one piece. Counts that add up to 12 make a definition of 28 bytes.
        const ByteSpan counts = ByteCursor(segment).take(HuffmanTable::kMaxCodeLength);
        const size_t symbol_count = std::accumulate(counts.begin(), counts.end(), size_t{0});
        const ByteSpan definition = segment.take(HuffmanTable::kMaxCodeLength + symbol_count);
        if (segment.overrun() || id >= kTableCount || symbol_count > kMaxSymbols) return kBadHuffmanTableSegment;
        if (!(is_ac ? tables.ac : tables.dc)[id].define(definition)) return kBadHuffmanTableSegment;
    }
    return kOk;
}

// The sizes cover the identifier and the fields read after it: for Adobe 5 + 6 + 1 = 12. A later
// segment of the same kind replaces what an earlier one said.
void parse_annotation(uint8_t code, ByteCursor segment, Annotations& annotations) {
    if (code == marker::kApp0 && take_identifier(segment, "JFIF\0"sv, 14)) {
        annotations.jfif = {segment.be16(), segment.u8(), segment.be16(), segment.be16()};
    } else if (code == marker::kApp0 && take_identifier(segment, "JFXX\0"sv, 6)) {
        annotations.jfxx_extension_code = segment.u8();
    } else if (code == marker::kApp0 && take_identifier(segment, "AVI1", 5)) {
        annotations.avi1_polarity = segment.u8();
    } else if (code == marker::kApp1 && take_identifier(segment, "Exif\0"sv, 6)) {
        // The identifier taken is five bytes long; the sixth, which the size of 6 guarantees, is
        // padding before the Exif data.
        annotations.exif.assign(segment.rest().begin() + 1, segment.rest().end());
    } else if (code == marker::kApp14 && take_identifier(segment, "Adobe", 12)) {
        segment.skip(6);  // version, flags
        annotations.adobe_transform = segment.u8();
    } else if (code == marker::kComment) {
        annotations.comment.assign(segment.rest().begin(), segment.rest().end());
    }
}

// The Adobe transform decides before JFIF does. With three components 0 means RGB and 1 YCbCr;
// with four, 0 means CMYK and 2 YCCK; other values give kUnknown.
Color color_of(const FrameHeader& frame, const Annotations& annotations) {
    enum AdobeTransform { kNone, kYCbCr, kYcck };
    const size_t count = frame.components.size();
    if (count == 1) return Color::kGray;
    if (const std::optional<int> transform = annotations.adobe_transform) {
        if (count == 3) return transform == kNone ? Color::kRgb : transform == kYCbCr ? Color::kYCbCr : Color::kUnknown;
        if (count == 4) return transform == kNone ? Color::kCmyk : transform == kYcck ? Color::kYcck : Color::kUnknown;
    }
    // Without an Adobe segment, three components of a lossy 8-bit image count as YCbCr even if
    // there is no JFIF header. Lossless or 12-bit ones need that header, and four components stay
    // unknown.
    const bool customary = frame.process != Process::kLossless && frame.precision == 8;
    return count == 3 && (annotations.jfif || customary) ? Color::kYCbCr : Color::kUnknown;
}

}  // namespace kvx::jpeg
