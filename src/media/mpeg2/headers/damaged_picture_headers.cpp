/*
 * Reads a picture's header and coding extension, and pieces them together where damage keeps them
 * from being read as they stand. read_picture_headers() parses them plainly first, and turns to
 * recover_picture_headers() only where that gives nothing usable. Recovery takes the header's
 * fields one by one, looks for the extension behind the header or inside its unit, and checks the
 * coding type against the f_codes. The position of the caller's reader is the only state that
 * moves between the steps.
 */
#include "media/mpeg2/headers/damaged_picture_headers.h"

#include <algorithm>
#include <array>

namespace kvx::mpeg2 {
namespace {

constexpr int kUnusedFCode = 15;
/// temporal_reference, picture_coding_type, vbv_delay
constexpr int kPictureHeaderBits = 29;

std::optional<PictureCodingExtension> read_coding_behind_identifier(ByteSpan extension) {
    BitReader bits(extension);
    bits.skip(4);  // extension_start_code_identifier
    return parse_picture_coding_extension(bits);
}

/// The picture coding extension whose start code a damaged byte made part of the header's unit `payload`.
std::optional<PictureCodingExtension> find_hidden_coding_extension(ByteSpan payload) {
    const ByteSpan extension = find_hidden_extension(payload, kPictureHeaderBits / 8, ExtensionId::kPictureCoding);
    return extension.empty() ? std::nullopt : read_coding_behind_identifier(extension);
}

}  // namespace

std::optional<PictureCodingType> type_of_f_codes(const PictureCodingExtension& coding) {
    // Both components have to be 15: a direction with one real f_code counts as in use.
    const auto unused = [&coding](int direction) {
        return coding.f_code[direction][0] == kUnusedFCode && coding.f_code[direction][1] == kUnusedFCode;
    };
    if (unused(0) && unused(1)) return PictureCodingType::kI;
    if (unused(1)) return coding.concealment_motion_vectors ? std::nullopt : std::optional(PictureCodingType::kP);
    if (!unused(0)) return PictureCodingType::kB;
    return std::nullopt;
}

std::optional<PictureHeaders> recover_picture_headers(UnitReader& units, bool progressive_sequence) {
    BitReader bits = units.bits();
    // The trial parse runs on a copy, so that the reads below still begin at the header's first
    // bit.
    BitReader whole_header = bits;
    // A coding type whose fields the header is too short to hold was set by damage, as a flipped bit that makes a B
    // picture of an I picture.
    const bool holds_its_type = parse_picture_header(whole_header).has_value();
    PictureHeader header;
    header.temporal_reference = bits.read(10);
    const auto coded_type = static_cast<PictureCodingType>(bits.read(3));
    header.vbv_delay = bits.read(16);
    if (bits.overrun()) return std::nullopt;

    // Taken before the reader moves on, as the search for a hidden extension needs the header's
    // own unit.
    const ByteSpan payload = units.payload();
    units.next();
    std::optional<PictureCodingExtension> coding;
    if (units.is(start_code::kExtension)) {
        coding = read_coding_behind_identifier(units.payload());
        units.next();
    } else {
        coding = find_hidden_coding_extension(payload);
    }
    if (!coding) return std::nullopt;

    const bool has_type = holds_its_type && coded_type >= PictureCodingType::kI && coded_type < PictureCodingType::kD;
    const std::optional<PictureCodingType> type = type_of_f_codes(*coding);
    // Two readable but contradicting types leave no way to tell which is damaged: a coded P with
    // all four f_codes at 15 fails here. Where the f_codes give no answer, the coded type stands.
    if (has_type && type && type != coded_type) return std::nullopt;
    if (!has_type && !type) return std::nullopt;
    header.picture_coding_type = has_type ? coded_type : *type;

    if (coding->picture_structure == PictureStructure::kReserved) {
        if (!progressive_sequence && !coding->progressive_frame) return std::nullopt;
        coding->picture_structure = PictureStructure::kFrame;
    }
    return PictureHeaders{header, *coding};
}

std::optional<PictureHeaders> read_picture_headers(UnitReader units, bool progressive_sequence) {
    BitReader bits = units.bits();
    const std::optional<PictureHeader> header = parse_picture_header(bits);
    // A copy looks ahead, because recovery has to start from the header itself.
    UnitReader behind = units;
    behind.next();
    std::optional<PictureCodingExtension> coding;
    if (behind.is_extension(ExtensionId::kPictureCoding)) coding = read_coding_behind_identifier(behind.payload());
    // MPEG-1 has neither the extension nor a start code hidden where it would stand.
    const bool is_mpeg1 = !behind.is(start_code::kExtension) && !find_hidden_coding_extension(units.payload());
    const bool reads = header && (is_mpeg1 || (coding && coding->picture_structure != PictureStructure::kReserved &&
                                               header->picture_coding_type != PictureCodingType::kD));
    if (reads) return PictureHeaders{*header, coding.value_or(PictureCodingExtension{})};
    if (auto recovered = recover_picture_headers(units, progressive_sequence)) return recovered;
    // With recovery failed too, a header that parsed is still returned, so a caller can meet a D
    // picture or a reserved picture_structure here.
    if (!header) return std::nullopt;
    return PictureHeaders{*header, coding.value_or(PictureCodingExtension{})};
}

}  // namespace kvx::mpeg2
