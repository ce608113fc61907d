#include "media/mpeg2/headers/sequence_in_force.h"

#include <algorithm>

#include "media/mpeg2/headers/unit_reader.h"

namespace kvx::mpeg2 {

bool SequenceInForce::mend_repeat(std::span<uint8_t> frame) {
    UnitReader units(frame);
    while (!units.at_end() && !units.is(start_code::kSequenceHeader) && !units.is(start_code::kPicture)) units.next();
    if (!units.is(start_code::kSequenceHeader)) return false;
    const std::optional<Sequence> sequence = find_sequence(units.rest());
    if (!sequence) return false;
    units.next();
    // A sequence extension that can be read stands right behind its header, whole.
    const std::span<uint8_t> extension =
        sequence->extension ? frame.subspan(units.position() + kStartCodeSize, kExtensionSize) : std::span<uint8_t>{};
    if (sequence_ && replaces_as_damage(*sequence_, *sequence)) {
        std::ranges::copy(extension_, extension.begin());
        return true;
    }
    sequence_ = sequence;
    std::ranges::copy(extension, extension_.begin());
    return false;
}

}  // namespace kvx::mpeg2
