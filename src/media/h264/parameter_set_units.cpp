/*
 * Holds parameter sets as raw bytes in one list searched by type and id, and compares incoming
 * units with those held. A unit is parsed in full only to judge whether a changed sequence set is
 * damage; elsewhere its id is enough. The queries leave the list alone, so a caller can ask about
 * a unit before it stores it, after which the old bytes are gone.
 */
#include "media/h264/parameter_set_units.h"

#include <algorithm>
#include <optional>

#include "media/h264/pps.h"
#include "media/h264/rbsp.h"
#include "media/h264/sps.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::h264 {
namespace {

std::optional<uint32_t> parameter_set_id(ByteSpan nal_unit) {
    if (nal_unit.empty() || !is_parameter_set(nal_unit_type(nal_unit[0]))) return std::nullopt;
    const NalUnitType type = nal_unit_type(nal_unit[0]);
    const Rbsp payload(nal_unit);
    BitReader bits = payload.reader();
    if (type == NalUnitType::kSps) bits.skip(24);  // profile_idc, the constraint flags, level_idc
    const uint32_t id = bits.read_ue();
    const uint32_t id_count = type == NalUnitType::kPps ? kMaxPpsCount : kMaxSpsCount;
    // Bits read past the end may still form a small id, so the overrun is checked as well as the
    // range.
    return bits.overrun() || id >= id_count ? std::nullopt : std::optional(id);
}

}  // namespace

bool ParameterSetUnits::conflicts_with(ByteSpan nal_unit) const {
    const std::optional<uint32_t> id = parameter_set_id(nal_unit);
    if (!id) return false;
    const size_t position = position_of(nal_unit_type(nal_unit[0]), *id);
    // A position equal to the size means that none is held, which is no conflict.
    return position < entries_.size() && !std::ranges::equal(entries_[position].bytes, nal_unit);
}

bool ParameterSetUnits::has_set_of(ByteSpan nal_unit) const {
    const std::optional<uint32_t> id = parameter_set_id(nal_unit);
    return id && position_of(nal_unit_type(nal_unit[0]), *id) < entries_.size();
}

std::optional<std::pair<Sps, Sps>> ParameterSetUnits::held_and_replacing(ByteSpan nal_unit) const {
    if (nal_unit.empty() || nal_unit_type(nal_unit[0]) != NalUnitType::kSps || !conflicts_with(nal_unit))
        return std::nullopt;
    // The id can be dereferenced and the position used unchecked, because conflicts_with() is true
    // only for a readable id that is held.
    std::optional<Sps> held = parse_sps(entries_[position_of(NalUnitType::kSps, *parameter_set_id(nal_unit))].bytes);
    std::optional<Sps> sps = parse_sps(nal_unit);
    if (!held || !sps) return std::nullopt;
    return std::pair{std::move(*held), std::move(*sps)};
}

bool ParameterSetUnits::replaces_as_damage(ByteSpan nal_unit) const {
    const auto sets = held_and_replacing(nal_unit);
    // The qualifier is needed: the member of the same name hides the free function here.
    return sets && h264::replaces_as_damage(sets->first, sets->second, nal_unit);
}

bool ParameterSetUnits::changes_sequence_in_one_bit(ByteSpan nal_unit) const {
    const auto sets = held_and_replacing(nal_unit);
    // The parsed sets are compared first, so a flipped bit that leaves the parsed content equal
    // doesn't count as a change.
    return sets && sets->first != sets->second &&
           differs_in_one_bit(entries_[position_of(NalUnitType::kSps, *parameter_set_id(nal_unit))].bytes, nal_unit);
}

void ParameterSetUnits::store(ByteSpan nal_unit) {
    const std::optional<uint32_t> id = parameter_set_id(nal_unit);
    if (!id) return;
    const NalUnitType type = nal_unit_type(nal_unit[0]);
    const size_t position = position_of(type, *id);
    // The new entry lands at `position`, the old size, so the next line fills new and replaced
    // entries alike. A replaced one keeps its place in the order.
    if (position == entries_.size()) entries_.push_back({type, *id});
    entries_[position].bytes.assign(nal_unit.begin(), nal_unit.end());
}

std::vector<ByteSpan> ParameterSetUnits::of_type(NalUnitType type) const {
    std::vector<ByteSpan> units;
    for (const Entry& entry : entries_)
        if (entry.type == type) units.push_back(entry.bytes);
    return units;
}

ByteSpan ParameterSetUnits::unit_of(NalUnitType type, uint32_t id) const {
    const size_t position = position_of(type, id);
    return position < entries_.size() ? ByteSpan(entries_[position].bytes) : ByteSpan();
}

size_t ParameterSetUnits::position_of(NalUnitType type, uint32_t id) const {
    const auto matches = [&](const Entry& entry) { return entry.type == type && entry.id == id; };
    return std::ranges::find_if(entries_, matches) - entries_.begin();
}

std::vector<uint8_t> sets_missing_from(ByteSpan access_unit, ByteSpan sets) {
    ParameterSetUnits brought;
    for (ByteSpan rest = access_unit, unit; !(unit = next_start_code_unit(rest)).empty();) brought.store(unit);

    // Each unit goes with the bytes between the end of the one before and its own end, the last with all to the end.
    std::vector<uint8_t> missing;
    size_t from = 0;
    for (ByteSpan rest = sets, unit; !(unit = next_start_code_unit(rest)).empty();) {
        // If `sets` has 40 bytes and its first unit ends at 30, the units own bytes 0 to 29 and 30
        // to 39.
        const size_t end = rest.empty() ? sets.size() : static_cast<size_t>(unit.data() + unit.size() - sets.data());
        // Units that are no parameter sets, or whose id can't be read, are never found in
        // `brought` and so are kept.
        if (!brought.has_set_of(unit)) missing.insert(missing.end(), sets.begin() + from, sets.begin() + end);
        // Moves on past a dropped unit too, else its bytes would go out with the next one kept.
        from = end;
    }
    return missing;
}

}  // namespace kvx::h264
