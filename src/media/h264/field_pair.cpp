#include "media/h264/field_pair.h"

#include <algorithm>

#include "primitives/bitstream/start_code.h"

namespace kvx::h264 {
namespace {

/// Enough of a slice for the fields that tell pictures apart.
constexpr size_t kSliceHeaderBytes = 64;

bool is_slice(NalUnitType type) {
    return type == NalUnitType::kSlice || type == NalUnitType::kPartitionA || type == NalUnitType::kIdrSlice;
}

/// The units that may stand in front of the first slice of an access unit (7.4.1.2.3): a delimiter, parameter sets,
/// SEI, and those of types 14 to 18.
bool may_open_access_unit(NalUnitType type) {
    constexpr int kLastBeforeSlices = 18;
    const int code = static_cast<int>(type);
    return (type >= NalUnitType::kSei && type <= NalUnitType::kAccessUnitDelimiter) ||
           (type >= NalUnitType::kPrefix && code <= kLastBeforeSlices);
}

}  // namespace

std::optional<size_t> second_field_start(ByteSpan unit, ParameterSetTable& sets) {
    std::optional<SliceHeader> first, second;
    std::optional<size_t> start, opening;
    for (size_t at = find_start_code(unit); at + kStartCodeSize <= unit.size();) {
        const size_t header = at + kStartCodePrefixSize;
        // A start code of four bytes goes with its unit.
        const size_t begins = at > 0 && unit[at - 1] == 0 ? at - 1 : at;
        const NalUnitType type = nal_unit_type(unit[header]);
        if (!is_slice(type)) {
            at = find_start_code(unit, header);
            sets.take(unit.subspan(header, at - header));
            if (first && !opening && may_open_access_unit(type)) opening = begins;
            continue;
        }
        // Read before the slice is passed over, so that a frame's slice data is never scanned.
        const std::optional<SliceHeader> slice =
            sets.parse_slice(unit.subspan(header, std::min(unit.size() - header, kSliceHeaderBytes)));
        if (!slice || (!first && !slice->field_pic_flag)) return std::nullopt;
        at = find_start_code(unit, header);
        if (!first) {
            first = slice;
        } else if (!second && starts_new_picture(*first, *slice)) {
            if (!may_complete_field_pair(*first, *slice)) return std::nullopt;
            second = slice;
            start = opening.value_or(begins);
        } else if (second && starts_new_picture(*second, *slice)) {
            return std::nullopt;
        }
        opening.reset();
    }
    return start;
}

}  // namespace kvx::h264
