/*
 * Walks the NAL units of an access unit, by their lengths or by start codes, and answers from the
 * header byte of the first slice it meets, without parsing slice data.
 */
#include "media/h264/nal_unit.h"

#include <optional>

#include "media/h264/avc_configuration.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::h264 {

namespace {

/// Some for the first slice's header byte, as all slices of a picture share nal_ref_idc (7.4.1).
std::optional<int> slice_reference(ByteSpan unit) {
    if (unit.empty()) return std::nullopt;
    const NalUnitType type = nal_unit_type(unit[0]);
    if (type != NalUnitType::kSlice && type != NalUnitType::kIdrSlice && type != NalUnitType::kPartitionA)
        return std::nullopt;
    // A header of 0x41 gives 2, a reference; 0x01 gives 0, which still ends the search, since the
    // optional holds a value.
    return nal_ref_idc(unit[0]);
}

}  // namespace

bool is_reference_picture(ByteSpan access_unit, int length_size) {
    if (length_size > 0) {
        for (ByteSpan remaining = access_unit; const auto unit = take_length_prefixed_unit(remaining, length_size);)
            if (const auto reference = slice_reference(*unit)) return *reference != 0;
        return true;
    }
    for (ByteSpan remaining = access_unit; !remaining.empty();)
        if (const auto reference = slice_reference(next_start_code_unit(remaining))) return *reference != 0;
    return true;
}

}  // namespace kvx::h264
