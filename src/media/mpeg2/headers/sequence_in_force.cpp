#include "media/mpeg2/headers/sequence_in_force.h"

#include <algorithm>

#include "media/mpeg2/headers/levels.h"
#include "media/mpeg2/headers/unit_reader.h"
#include "primitives/memory/checked_size.h"

namespace kvx::mpeg2 {

namespace {

/// Stands on the sequence header among the units in front of the first picture of `bytes`, or at the end.
UnitReader sequence_header_of(std::span<const uint8_t> bytes) {
    UnitReader units(bytes);
    while (!units.at_end() && !units.is(start_code::kSequenceHeader) && !units.is(start_code::kPicture)) units.next();
    return units;
}

bool ends_picture(const UnitReader& units) {
    return units.is(start_code::kPicture) || units.is(start_code::kGroup) || units.is(start_code::kSequenceHeader) ||
           units.is(start_code::kSequenceEnd);
}

/// The row of macroblocks, counted from 1, that the last slice of the first picture in `bytes` begins in; 0 where
/// none does. Below 2800 lines the slice's start code tells it (6.3.16).
int last_slice_row(std::span<const uint8_t> bytes) {
    UnitReader units(bytes);
    while (!units.at_end() && !units.is(start_code::kPicture)) units.next();
    int row = 0;
    for (units.next(); !units.at_end() && !ends_picture(units); units.next())
        if (units.is_slice()) row = std::max<int>(row, units.code());
    return row;
}

/// Whether a picture of `height` lines has `row` as its last row of macroblocks: a frame, or a field (6.3.3).
bool ends_in_row(int height, int row) {
    const int frame_rows = ceil_div(height, 16), field_rows = ceil_div(height, 32);
    return row == frame_rows || row == 2 * field_rows || row == field_rows;
}

bool lies_beyond_its_level(const Sequence& sequence) {
    const LevelLimits* limits = sequence.extension ? find_level(sequence.extension->level()) : nullptr;
    return limits && (sequence.width() > limits->width || sequence.height() > limits->height);
}

}  // namespace

bool SequenceInForce::doubt_size(ByteSpan frame) {
    const UnitReader units = sequence_header_of(frame);
    const int row = last_slice_row(frame);
    if (!units.is(start_code::kSequenceHeader) || row == 0) return false;
    const std::optional<Sequence> sequence = find_sequence(units.rest());
    if (!sequence) return false;
    if (lies_beyond_its_level(*sequence) || !ends_in_row(sequence->height(), row))
        doubted_ = {{sequence->width(), sequence->height()}, row};
    return doubted_.has_value();
}

bool SequenceInForce::settle_size(ByteSpan frame) {
    const UnitReader units = sequence_header_of(frame);
    if (!doubted_ || !units.is(start_code::kSequenceHeader)) return false;
    const std::optional<Sequence> sequence = find_sequence(units.rest());
    if (!sequence) return false;
    const DoubtedSize doubted = *std::exchange(doubted_, std::nullopt);
    const Size size = {sequence->width(), sequence->height()};
    if (size == doubted.size || lies_beyond_its_level(*sequence) || !ends_in_row(size.second, doubted.last_slice_row))
        return false;
    taken_size_ = {doubted.size, size};
    return true;
}

bool SequenceInForce::restate_size(std::span<uint8_t> bytes) const {
    UnitReader units = sequence_header_of(bytes);
    std::optional<Sequence> sequence;
    if (!taken_size_ || !units.is(start_code::kSequenceHeader) || !(sequence = find_sequence(units.rest())) ||
        Size{sequence->width(), sequence->height()} != taken_size_->doubted || units.payload().size() < kSizeBytes)
        return false;
    // horizontal_size_value and vertical_size_value, 12 bits each, then in the extension their two high bits each
    // behind profile_and_level_indication, progressive_sequence and chroma_format (6.2.2.1, 6.2.2.3).
    const auto [width, height] = taken_size_->taken;
    const size_t header = units.position();
    uint8_t* const sizes = bytes.data() + header + kStartCodeSize;
    sizes[0] = static_cast<uint8_t>(width >> 4);
    sizes[1] = static_cast<uint8_t>((width & 15) << 4 | (height >> 8 & 15));
    sizes[2] = static_cast<uint8_t>(height);
    units.next();
    if (sequence->extension && units.is_extension(ExtensionId::kSequence) && units.payload().size() >= 3) {
        uint8_t* const extension = bytes.data() + units.position() + kStartCodeSize;
        extension[1] = static_cast<uint8_t>((extension[1] & ~1) | (width >> 13 & 1));
        extension[2] = static_cast<uint8_t>((extension[2] & 0x1F) | (width >> 12 & 1) << 7 | (height >> 12 & 3) << 5);
    }
    // An extension that damage hid keeps its bits, and the header may then read otherwise.
    const std::optional<Sequence> restated = find_sequence(bytes.subspan(header));
    return restated && Size{restated->width(), restated->height()} == taken_size_->taken;
}

bool SequenceInForce::restate_rate(std::span<uint8_t> bytes) const {
    const UnitReader units = sequence_header_of(bytes);
    std::optional<Sequence> sequence;
    return units.is(start_code::kSequenceHeader) && (sequence = find_sequence(units.rest())) &&
           restate_rate(bytes, units, *sequence);
}

bool SequenceInForce::restate_rate(std::span<uint8_t> bytes, const UnitReader& header, Sequence& sequence) const {
    // The fields of a header that the next start code cuts short are read from the unit behind it, which a mend would
    // overwrite.
    if (frame_rate_of_code(sequence.header.frame_rate_code) > 0 || header.payload().size() <= kRateByte) return false;
    const double extension = sequence.extension ? (sequence.extension->frame_rate_extension_n + 1.0) /
                                                      (sequence.extension->frame_rate_extension_d + 1.0)
                                                : 1.0;
    const int code = frame_rate_code_ ? frame_rate_code_ : frame_rate_code_of(stated_rate_ / extension);
    if (code == 0) return false;
    uint8_t& rate = bytes[header.position() + kStartCodeSize + kRateByte];
    rate = static_cast<uint8_t>((rate & ~kRateBits) | code);
    sequence.header.frame_rate_code = code;
    return true;
}

bool SequenceInForce::mend_repeat(std::span<uint8_t> frame) {
    UnitReader units = sequence_header_of(frame);
    if (!units.is(start_code::kSequenceHeader)) return false;
    std::optional<Sequence> sequence = find_sequence(units.rest());
    if (!sequence) return false;
    bool mended = restate_rate(frame, units, *sequence);
    if (frame_rate_of_code(sequence->header.frame_rate_code) > 0) frame_rate_code_ = sequence->header.frame_rate_code;
    units.next();
    // The sequence extension that is mended and held is a unit of its own right behind its header, whole. One that
    // damage hid in the header's unit, or that the next start code or the end of the frame cuts short, is left as it
    // stands, and the one in force stays: its fields were read from the units behind it, which a mend would overwrite.
    if (!sequence->extension || sequence->extension_is_hidden || !units.is(start_code::kExtension) ||
        units.unit().size() < kStartCodeSize + kExtensionSize) {
        return mended;
    }
    const std::span<uint8_t> extension = frame.subspan(units.position() + kStartCodeSize, kExtensionSize);
    // The identifier of an extension that stands where the sequence extension does, and is read as it.
    constexpr uint8_t kIdentifierBits = 0xF0, kSequenceExtension = static_cast<uint8_t>(ExtensionId::kSequence) << 4;
    if ((extension[0] & kIdentifierBits) != kSequenceExtension) {
        extension[0] = static_cast<uint8_t>((extension[0] & ~kIdentifierBits) | kSequenceExtension);
        mended = true;
    }
    if (sequence_ && replaces_as_damage(*sequence_, *sequence)) {
        std::ranges::copy(extension_, extension.begin());
        return true;
    }
    sequence_ = sequence;
    std::ranges::copy(extension, extension_.begin());
    return mended;
}

}  // namespace kvx::mpeg2
