#include "media/mpeg2/headers/sequence_in_force.h"

#include <algorithm>

#include "media/mpeg2/headers/unit_reader.h"

namespace kvx::mpeg2 {

namespace {

/// Stands on the sequence header among the units in front of the first picture of `bytes`, or at the end.
UnitReader sequence_header_of(std::span<const uint8_t> bytes) {
    UnitReader units(bytes);
    while (!units.at_end() && !units.is(start_code::kSequenceHeader) && !units.is(start_code::kPicture)) units.next();
    return units;
}

}  // namespace

bool SequenceInForce::restate_rate(std::span<uint8_t> bytes) const {
    const UnitReader units = sequence_header_of(bytes);
    std::optional<Sequence> sequence;
    return units.is(start_code::kSequenceHeader) && (sequence = find_sequence(units.rest())) &&
           restate_rate(bytes, units.position(), *sequence);
}

bool SequenceInForce::restate_rate(std::span<uint8_t> bytes, size_t position, Sequence& sequence) const {
    if (frame_rate_of_code(sequence.header.frame_rate_code) > 0) return false;
    const double extension = sequence.extension ? (sequence.extension->frame_rate_extension_n + 1.0) /
                                                      (sequence.extension->frame_rate_extension_d + 1.0)
                                                : 1.0;
    const int code = frame_rate_code_ ? frame_rate_code_ : frame_rate_code_of(stated_rate_ / extension);
    if (code == 0) return false;
    uint8_t& rate = bytes[position + kStartCodeSize + kRateByte];
    rate = static_cast<uint8_t>((rate & ~kRateBits) | code);
    sequence.header.frame_rate_code = code;
    return true;
}

bool SequenceInForce::mend_repeat(std::span<uint8_t> frame) {
    UnitReader units = sequence_header_of(frame);
    if (!units.is(start_code::kSequenceHeader)) return false;
    std::optional<Sequence> sequence = find_sequence(units.rest());
    if (!sequence) return false;
    bool mended = restate_rate(frame, units.position(), *sequence);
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
