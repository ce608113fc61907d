// The group, picture and picture coding headers of MPEG-1 and MPEG-2 video (ISO/IEC 13818-2 6.2.2.6, 6.2.3).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "primitives/bitstream/bit_reader.h"

namespace kvx::mpeg2 {

struct GroupHeader {
    uint32_t time_code = 0;
    bool closed_gop = false;
    bool broken_link = false;
};

/// `bits` stands behind the start code.
std::optional<GroupHeader> parse_group_header(BitReader& bits);

enum class PictureCodingType : uint8_t { kI = 1, kP, kB, kD };

/// How many references a picture is predicted from.
constexpr int direction_count(PictureCodingType type) {
    return type == PictureCodingType::kB ? 2 : type == PictureCodingType::kP ? 1 : 0;
}

/// The vbv_delay of every picture of a stream of variable rate (ISO/IEC 13818-2 C.3).
constexpr int kVariableRateVbvDelay = 0xFFFF;
/// vbv_delay counts periods of this clock, in hertz.
constexpr double kVbvClock = 90000;

/// Arrays are indexed by direction: forward, backward.
struct PictureHeader {
    int temporal_reference = 0;
    PictureCodingType picture_coding_type = PictureCodingType::kI;
    int vbv_delay = 0;
    std::array<bool, 2> full_pel_vector = {};
    std::array<int, 2> f_code = {};  ///< 0 for a direction that the type lacks; not checked.
};

/// `bits` stands behind the start code. Refuses a forbidden or reserved coding type.
std::optional<PictureHeader> parse_picture_header(BitReader& bits);

/// Parses the first picture header in `bytes`.
std::optional<PictureHeader> find_picture_header(ByteSpan bytes);

enum class PictureStructure : uint8_t { kReserved, kTopField, kBottomField, kFrame };

/// The defaults are what MPEG-1 implies.
struct PictureCodingExtension {
    std::array<std::array<int, 2>, 2> f_code = {};  ///< [forward, backward][horizontal, vertical]
    int intra_dc_precision = 0;
    PictureStructure picture_structure = PictureStructure::kFrame;
    bool top_field_first = false;
    bool frame_pred_frame_dct = true;
    bool concealment_motion_vectors = false;
    bool q_scale_type = false;
    bool intra_vlc_format = false;
    bool alternate_scan = false;
    bool repeat_first_field = false;
    bool chroma_420_type = true;
    bool progressive_frame = true;
};

/// For how many field periods a frame is shown (6.3.10).
constexpr int fields_shown(const PictureCodingExtension& coding, bool progressive_sequence) {
    if (!coding.repeat_first_field) return 2;
    return !progressive_sequence ? 3 : coding.top_field_first ? 6 : 4;
}

/// Whether the picture of `header` and `coding` is the second field of the frame whose first field is that of
/// `first_header` and `first`: the two fields of a frame have opposite parities and the same temporal_reference
/// (6.3.9), and the second field of an I field is an I or P field, that of a P or B field one of its own type
/// (6.1.1.4). A group or sequence header between them, which the caller sees, begins another frame.
bool is_second_field(const PictureHeader& first_header, const PictureCodingExtension& first,
                     const PictureHeader& header, const PictureCodingExtension& coding);

/// `bits` stands behind the extension's identifier. The composite display fields are not read.
std::optional<PictureCodingExtension> parse_picture_coding_extension(BitReader& bits);

/// Parses the first picture coding extension in `bytes`.
std::optional<PictureCodingExtension> find_picture_coding_extension(ByteSpan bytes);

}  // namespace kvx::mpeg2
