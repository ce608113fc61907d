// The marker segments of a JPEG image (T.81 Annex B). Each parser takes what follows the segment's length.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "media/jpeg/headers/huffman_table.h"
#include "media/jpeg/headers/jpeg_status.h"
#include "primitives/bitstream/byte_cursor.h"

namespace kvx::jpeg {

/// Table B.1: the byte after FF.
namespace marker {
inline constexpr uint8_t kPrefix = 0xFF;
inline constexpr uint8_t kFirstFrame = 0xC0, kLastFrame = 0xCF;
inline constexpr uint8_t kHuffmanTables = 0xC4, kExtension = 0xC8, kArithmeticConditioning = 0xCC;
inline constexpr uint8_t kFirstRestart = 0xD0, kLastRestart = 0xD7;
inline constexpr uint8_t kStartOfImage = 0xD8, kEndOfImage = 0xD9, kStartOfScan = 0xDA;
inline constexpr uint8_t kQuantTables = 0xDB, kRestartInterval = 0xDD;
inline constexpr uint8_t kApp0 = 0xE0, kApp1 = 0xE1, kApp14 = 0xEE, kComment = 0xFE;

constexpr bool is_restart(uint8_t code) {
    return code >= kFirstRestart && code <= kLastRestart;
}

constexpr bool is_application(uint8_t code) {
    return (code & 0xF0) == kApp0;
}

constexpr bool is_frame(uint8_t code) {
    return code >= kFirstFrame && code <= kLastFrame && code != kHuffmanTables && code != kExtension &&
           code != kArithmeticConditioning;
}

/// The bytes of `data` from its first prefix on; none where it has no prefix.
ByteSpan from_next_prefix(ByteSpan data);
}  // namespace marker

inline constexpr size_t kMaxComponents = 4, kTableCount = 4;
/// Of the horizontal and vertical sampling factors of a component (B.2.2).
inline constexpr int kMaxSamplingFactor = 4;

/// In the order of the markers SOF0 to SOF3. The hierarchical and arithmetic processes are not decoded.
enum class Process { kBaseline, kExtended, kProgressive, kLossless };
enum class Sampling { k444, k422, k440, k420, kOther };
enum class Color { kUnknown, kGray, kRgb, kBgr, kYCbCr, kCmyk, kYcck, kBgra, kRgba };

struct FrameComponent {
    int id = 0;
    int h = 1, v = 1;  ///< Data units in a minimum coded unit.
    size_t quant_table = 0;
};

struct FrameHeader {
    Process process = Process::kBaseline;
    int precision = 8;
    int width = 0, height = 0;
    int max_h = 1, max_v = 1;
    std::vector<FrameComponent> components;

    /// The side of a data unit: a block, or a single sample.
    int unit_size() const { return process == Process::kLossless ? 1 : 8; }
    int mcu_columns() const;
    int mcu_rows() const;
    Sampling sampling() const;
};

struct ScanComponent {
    size_t index = 0;  ///< Among the frame's components.
    size_t dc_table = 0, ac_table = 0;
};

struct ScanHeader {
    std::vector<ScanComponent> components;
    int spectral_start = 0;  ///< Ss; in a lossless scan, the predictor.
    int spectral_end = 63;
    int approximation_high = 0;
    int approximation_low = 0;  ///< Al, the point transform.
};

/// In row-major order.
using QuantTable = std::array<uint16_t, 64>;

/// They stay in force for later images.
struct Tables {
    std::array<std::optional<QuantTable>, kTableCount> quant;
    std::array<HuffmanTable, kTableCount> dc, ac;
};

/// What application segments and comments say about one image.
struct Annotations {
    struct Jfif {
        int version = 0, density_units = 0, x_density = 0, y_density = 0;
    };
    enum FieldPolarity { kNotInterlaced, kOnEvenRows, kOnOddRows };

    std::optional<Jfif> jfif;
    std::optional<int> jfxx_extension_code;
    int avi1_polarity = kNotInterlaced;
    std::optional<int> adobe_transform;
    std::vector<uint8_t> exif;
    std::string comment;
};

JpegStatus parse_frame_header(uint8_t code, ByteCursor segment, FrameHeader& frame);
/// The marker of a segment that stands behind the marker of a frame header, or of a segment that holds nothing read
/// here and isn't an application segment or a comment, but whose length fits no frame header's syntax (B.2.2: Lf = 8 +
/// 3 x Nf) and fits that of the quantisation or Huffman tables exactly (B.2.4.1, B.2.4.2): damage took one bit of the
/// tables' marker, as it makes 0xC4 0xC5, 0xC0 or 0xCC, and 0xDB 0xCB or 0xDF. Else `code`.
uint8_t marker_by_syntax(uint8_t code, ByteCursor segment);
/// The length of the segment whose length field begins `data`. A frame header's and a sequential scan header's follow
/// from their count of components (B.2.2: Lf = 8 + 3 x Nf; B.2.3: Ls = 6 + 2 x Ns), and the tables' segments' from
/// the tables' own fields (B.2.4.1, B.2.4.2), which stand where damage changed the length field: a frame header or
/// tables that they end where a marker follows and the length doesn't, a scan header whose count, within the frame's,
/// ends it with the only spectral selection of a sequential scan, 0 to 63.
size_t length_by_syntax(uint8_t code, ByteSpan data, const FrameHeader& frame);
JpegStatus parse_scan_header(ByteCursor segment, const FrameHeader& frame, ScanHeader& scan);
JpegStatus parse_quant_tables(ByteCursor segment, Tables& tables);
JpegStatus parse_huffman_tables(ByteCursor segment, Tables& tables);
/// Passes over a segment that it doesn't know.
void parse_annotation(uint8_t code, ByteCursor segment, Annotations& annotations);

/// T.81 doesn't say what the components mean: that is up to the annotations, or else to custom.
Color color_of(const FrameHeader& frame, const Annotations& annotations);

}  // namespace kvx::jpeg
