#include "media/mpeg2/headers/sequence_header.h"

#include <algorithm>
#include <cmath>

#include "media/mpeg2/headers/start_codes.h"
#include "media/mpeg2/headers/unit_reader.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::mpeg2 {
namespace {

constexpr int kEscapeBit = 0x80;  // of profile_and_level_indication (8.1)

/// The High profile and the escaped ones (4:2:2, multi-view) may carry 4:2:2 pictures, the others 4:2:0 alone, and none
/// 4:4:4 (8.2).
bool carries_its_chroma_format(const SequenceExtension& extension) {
    switch (extension.chroma_format) {
        case ChromaFormat::k420: return true;
        case ChromaFormat::k422:
            return (extension.profile_and_level_indication & kEscapeBit) || extension.profile() == profile::kHigh;
        default: return false;
    }
}

// 6.2.2.4, among the extensions and user data that follow the sequence extension (6.2.2.2).
std::optional<ColourDescription> find_display_colour(ByteSpan bytes) {
    constexpr size_t kIdentifierAt = kStartCodeSize;
    for (size_t at = find_start_code(bytes); at + kIdentifierAt < bytes.size();
         at = find_start_code(bytes, at + kIdentifierAt)) {
        const uint8_t code = bytes[at + kStartCodePrefixSize];
        if (code != start_code::kExtension && code != start_code::kUserData) return std::nullopt;
        BitReader bits(bytes.subspan(at + kIdentifierAt));
        if (code != start_code::kExtension || static_cast<ExtensionId>(bits.read(4)) != ExtensionId::kSequenceDisplay)
            continue;
        bits.skip(3);                                // video_format
        if (!bits.read_flag()) return std::nullopt;  // colour_description
        // No flag tells of full range: the samples are of video range (6.3.6).
        ColourDescription colour{.full_range = false};
        colour.colour_primaries = static_cast<uint16_t>(bits.read(8));
        colour.transfer_characteristics = static_cast<uint16_t>(bits.read(8));
        colour.matrix_coefficients = static_cast<uint16_t>(bits.read(8));
        return bits.overrun() ? std::nullopt : std::optional(colour);
    }
    return std::nullopt;
}

/// Whether the first picture header in `bytes` is followed by a picture coding extension, which MPEG-2 pictures alone
/// have (6.2.3.1).
bool first_picture_has_coding_extension(ByteSpan bytes) {
    UnitReader units(bytes);
    while (!units.at_end() && !units.is(start_code::kPicture)) units.next();
    units.next();
    return units.is_extension(ExtensionId::kPictureCoding);
}

}  // namespace

std::optional<CodedQuantiserMatrix> parse_quantiser_matrix(BitReader& bits) {
    if (!bits.read_flag()) return std::nullopt;
    BitReader weights = bits;
    CodedQuantiserMatrix matrix;
    for (uint8_t& weight : matrix) weight = static_cast<uint8_t>(weights.read(8));
    // No weight of a matrix is zero. A flag that damage set brings in what follows as a matrix, as the start code of
    // the next unit: it is read as clear, where the matrix took the sequence extension, which made the stream one of
    // MPEG-1 whose pictures of MPEG-2 were all lost.
    if (std::ranges::find(matrix, uint8_t{0}) != matrix.end()) return std::nullopt;
    bits = weights;
    return matrix;
}

double frame_rate_of_code(int frame_rate_code) {
    constexpr double kRates[] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    return frame_rate_code >= 0 && frame_rate_code < std::ssize(kRates) ? kRates[frame_rate_code] : 0;
}

int frame_rate_code_of(double frame_rate) {
    constexpr double kTolerance = 1e-4;
    for (int code = 1; frame_rate_of_code(code) > 0; ++code)
        if (std::abs(frame_rate - frame_rate_of_code(code)) <= kTolerance * frame_rate) return code;
    return 0;
}

std::optional<SequenceHeader> parse_sequence_header(BitReader& bits) {
    SequenceHeader header;
    header.horizontal_size_value = bits.read(12);
    header.vertical_size_value = bits.read(12);
    header.aspect_ratio_information = bits.read(4);
    header.frame_rate_code = bits.read(4);
    header.bit_rate_value = bits.read(18);
    bits.skip(1);  // marker_bit
    header.vbv_buffer_size_value = bits.read(10);
    header.constrained_parameters_flag = bits.read_flag();
    header.intra_quantiser_matrix = parse_quantiser_matrix(bits);
    header.non_intra_quantiser_matrix = parse_quantiser_matrix(bits);
    if (bits.overrun()) return std::nullopt;
    return header;
}

std::optional<SequenceExtension> parse_sequence_extension(BitReader& bits) {
    SequenceExtension extension;
    extension.profile_and_level_indication = bits.read(8);
    extension.progressive_sequence = bits.read_flag();
    extension.chroma_format = static_cast<ChromaFormat>(bits.read(2));
    extension.horizontal_size_extension = bits.read(2);
    extension.vertical_size_extension = bits.read(2);
    extension.bit_rate_extension = bits.read(12);
    bits.skip(1);  // marker_bit
    extension.vbv_buffer_size_extension = bits.read(8);
    extension.low_delay = bits.read_flag();
    extension.frame_rate_extension_n = bits.read(2);
    extension.frame_rate_extension_d = bits.read(5);
    if (bits.overrun()) return std::nullopt;
    return extension;
}

double Sequence::frame_rate() const {
    const double rate = frame_rate_of_code(header.frame_rate_code);
    return extension ? rate * (extension->frame_rate_extension_n + 1) / (extension->frame_rate_extension_d + 1) : rate;
}

std::pair<int, int> Sequence::display_aspect_ratio() const {
    const int code = header.aspect_ratio_information;
    if (!extension) return {width(), static_cast<int>(height() * kPelAspectRatios[code])};
    switch (code) {
        case 2: return {4, 3};
        case 3: return {16, 9};
        case 4: return {221, 100};
        default: return {width(), height()};
    }
}

std::optional<Sequence> find_sequence(ByteSpan bytes) {
    const auto body = behind_start_code(bytes, start_code::kSequenceHeader);
    BitReader header_bits(body);
    const auto header = parse_sequence_header(header_bits);
    if (!header) return std::nullopt;

    Sequence sequence = {*header, std::nullopt};
    const size_t header_end = header_bits.position() / 8, unit_end = find_start_code(body, header_end);
    BitReader next(body.subspan(unit_end));
    next.skip(24);
    // In MPEG-2 the sequence extension follows the header (6.2.2), and an extension there of another identifier, as
    // damage leaves one, is it where the pictures have coding extensions; an MPEG-1 stream may put extension data
    // there, but its pictures have none. Nothing but zeros stands between a header's fields and the next start code
    // (5.3), so a sequence extension there is one whose start code damage hid in the header's unit.
    if (next.read(8) == start_code::kExtension && (static_cast<ExtensionId>(next.read(4)) == ExtensionId::kSequence ||
                                                   first_picture_has_coding_extension(body))) {
        sequence.extension = parse_sequence_extension(next);
    } else if (const ByteSpan hidden = find_hidden_extension(body.first(unit_end), header_end, ExtensionId::kSequence);
               !hidden.empty()) {
        BitReader bits(hidden);
        bits.skip(4);  // extension_start_code_identifier
        sequence.extension = parse_sequence_extension(bits);
        sequence.extension_is_hidden = true;
    } else {
        return sequence;
    }
    if (!sequence.extension) return std::nullopt;
    sequence.colour = find_display_colour(body.subspan(header_end));
    return sequence;
}

bool replaces_as_damage(const Sequence& held, const Sequence& sequence) {
    return held.extension && sequence.extension && sequence.extension->chroma_format != held.extension->chroma_format &&
           !carries_its_chroma_format(*sequence.extension);
}

}  // namespace kvx::mpeg2
