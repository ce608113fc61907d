// The sequence header and sequence extension of MPEG-1 and MPEG-2 video (ISO/IEC 13818-2 6.2.2).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "media/core/colour_description.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::mpeg2 {

inline constexpr int kBitRateUnit = 400;
inline constexpr int kVbvSizeUnit = 16384;

/// The halves of profile_and_level_indication (Tables 8-2 and 8-3).
namespace profile {
inline constexpr int kHigh = 1, kSpatiallyScalable = 2, kSnrScalable = 3, kMain = 4, kSimple = 5;
}
namespace level {
inline constexpr int kHigh = 4, kHigh1440 = 6, kMain = 8, kLow = 10;
}

/// Height over width of an MPEG-1 pixel, by aspect_ratio_information; 0 for the forbidden and reserved codes.
inline constexpr double kPelAspectRatios[16] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                                0.9375, 0.9815, 1.0255, 1.0695, 1.125,  1.1575, 1.2015, 0};

/// Weights in the order of transmission, which is the zigzag scan.
using CodedQuantiserMatrix = std::array<uint8_t, 64>;

/// Reads a load flag and, when it is set, the matrix behind it; a flag behind which no matrix stands reads as clear.
std::optional<CodedQuantiserMatrix> parse_quantiser_matrix(BitReader& bits);

/// Frames per second by frame_rate_code (Table 6-4); 0 for the forbidden and reserved codes.
double frame_rate_of_code(int frame_rate_code);

/// The frame_rate_code of `frame_rate`, within a ten-thousandth of it, as a rate measured from time stamps may lie; 0
/// where none names it.
int frame_rate_code_of(double frame_rate);

struct SequenceHeader {
    int horizontal_size_value = 0;
    int vertical_size_value = 0;
    int aspect_ratio_information = 0;
    int frame_rate_code = 0;
    int bit_rate_value = 0;  ///< In units of 400 bit/s
    int vbv_buffer_size_value = 0;
    bool constrained_parameters_flag = false;
    std::optional<CodedQuantiserMatrix> intra_quantiser_matrix;
    std::optional<CodedQuantiserMatrix> non_intra_quantiser_matrix;
};

enum class ChromaFormat : uint8_t { kReserved, k420, k422, k444 };

struct SequenceExtension {
    int profile_and_level_indication = 0;
    bool progressive_sequence = true;
    ChromaFormat chroma_format = ChromaFormat::k420;
    int horizontal_size_extension = 0;
    int vertical_size_extension = 0;
    int bit_rate_extension = 0;
    int vbv_buffer_size_extension = 0;
    bool low_delay = false;
    int frame_rate_extension_n = 0;
    int frame_rate_extension_d = 0;

    int profile() const { return profile_and_level_indication >> 4 & 7; }
    int level() const { return profile_and_level_indication & 15; }
};

/// `bits` stands behind the start code. Fails only when the data ends: judging the values is left to the caller.
std::optional<SequenceHeader> parse_sequence_header(BitReader& bits);

/// `bits` stands behind the extension's identifier.
std::optional<SequenceExtension> parse_sequence_extension(BitReader& bits);

/// A sequence header with the extension that, if it follows, makes the stream MPEG-2.
struct Sequence {
    SequenceHeader header;
    std::optional<SequenceExtension> extension;
    /// Whether damage changed the start code of the extension, whose fields may then be damaged too.
    bool extension_is_hidden = false;
    /// Of a sequence display extension that has a colour description (6.2.2.4).
    std::optional<ColourDescription> colour;

    int width() const {
        return header.horizontal_size_value | (extension ? extension->horizontal_size_extension << 12 : 0);
    }
    int height() const {
        return header.vertical_size_value | (extension ? extension->vertical_size_extension << 12 : 0);
    }
    /// With the extension's factor applied; 0 for a forbidden code.
    double frame_rate() const;
    /// In bit/s; 0 where all the bits are set, which ISO/IEC 11172-2 2.4.3.2 reserves for a variable rate and
    /// writers of either standard put where they know no rate.
    int64_t bit_rate() const {
        constexpr int kVariable = 0x3FFFF;
        const int64_t high_bits = extension ? extension->bit_rate_extension : 0;
        if (header.bit_rate_value == kVariable && high_bits == 0) return 0;
        return (high_bits << 18 | header.bit_rate_value) * kBitRateUnit;
    }
    /// Width and height of the picture as it is shown, not in lowest terms.
    std::pair<int, int> display_aspect_ratio() const;
};

/// Parses the first sequence header in `bytes`, with its extension.
std::optional<Sequence> find_sequence(ByteSpan bytes);

/// Whether `sequence`, met in place of `held` within the stream, is damage to a repeat of the header: a repeat may not
/// change the coding (6.1.1.6), and one whose chroma format its own profile doesn't carry (8.2), as a flipped bit of
/// chroma_format leaves it, can't be the start of another coding. The stream goes on by `held`.
bool replaces_as_damage(const Sequence& held, const Sequence& sequence);

}  // namespace kvx::mpeg2
