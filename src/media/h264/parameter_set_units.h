// Parameter sets kept as they stand in a stream, for code that moves them between the stream and a container, or that
// holds a repeat to the set it repeats.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "media/h264/nal_unit.h"
#include "media/h264/sps.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx::h264 {

constexpr bool is_parameter_set(NalUnitType type) {
    return type == NalUnitType::kSps || type == NalUnitType::kPps || type == NalUnitType::kSpsExtension;
}

/// At most one unit for each type and id, in the order of their first appearance.
class ParameterSetUnits {
public:
    /// Whether another unit of the same type and id is held.
    bool conflicts_with(ByteSpan nal_unit) const;
    /// Whether a unit of the same type and id is held, whatever its bytes.
    bool has_set_of(ByteSpan nal_unit) const;
    /// Whether `nal_unit` is a sequence parameter set that replaces_as_damage() the one held of its id.
    bool replaces_as_damage(ByteSpan nal_unit) const;
    /// Whether `nal_unit` is a sequence parameter set whose content differs from the one held of its id, and which
    /// differs_in_one_bit() from it, as damage makes it.
    bool changes_sequence_in_one_bit(ByteSpan nal_unit) const;
    /// Replaces the unit of that type and id. Ignores one that is no parameter set or whose id is out of range.
    void store(ByteSpan nal_unit);
    /// Valid until the next `store`.
    std::vector<ByteSpan> of_type(NalUnitType type) const;
    /// The unit of that type and id, empty where none is held; valid until the next `store`.
    ByteSpan unit_of(NalUnitType type, uint32_t id) const;

    bool operator==(const ParameterSetUnits&) const = default;

private:
    struct Entry {
        NalUnitType type;
        uint32_t id;
        std::vector<uint8_t> bytes;

        bool operator==(const Entry&) const = default;
    };

    size_t position_of(NalUnitType type, uint32_t id) const;
    /// The sequence parameter set held of the id of `nal_unit` and `nal_unit` itself, where both parse and differ in
    /// their bytes.
    std::optional<std::pair<Sps, Sps>> held_and_replacing(ByteSpan nal_unit) const;

    std::vector<Entry> entries_;
};

/// The units of `sets`, a stream of start codes, that a decoder starting at `access_unit` still needs in front of it:
/// all but the parameter sets whose type and id the access unit brings itself, since a set replaces the one before it
/// of its type and id (7.4.1.2.1). Each keeps the bytes that stand in front of it in `sets`, start code included.
std::vector<uint8_t> sets_missing_from(ByteSpan access_unit, ByteSpan sets);

}  // namespace kvx::h264
