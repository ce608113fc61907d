/*
 * Parses parameter sets into maps by id and uses them to read a picture's first slice for its
 * field order. A picture set is parsed against its sequence set, so one that arrives before it is
 * dropped. SEI messages are held back in the same way until a slice names the sequence set to read
 * them by.
 */
#include "media/h264/parameter_set_table.h"

#include <vector>

#include "media/h264/picture_order.h"
#include "media/h264/sei.h"

namespace kvx::h264 {

const Sps* ParameterSetTable::take(ByteSpan nal_unit) {
    if (nal_unit.empty()) return nullptr;
    const NalUnitType type = nal_unit_type(nal_unit[0]);
    if (type == NalUnitType::kSps) {
        const auto sps = parse_sps(nal_unit);
        // A set of the same id is overwritten in place, so the pointer stays valid but its content
        // changes. Picture sets already kept aren't parsed again.
        return sps ? &(sequence_sets[sps->seq_parameter_set_id] = *sps) : nullptr;
    }
    if (type != NalUnitType::kPps) return nullptr;
    const auto ids = parse_pps_ids(nal_unit);
    const auto sps = ids ? sequence_sets.find(ids->seq_parameter_set_id) : sequence_sets.end();
    if (sps == sequence_sets.end()) return nullptr;
    if (const auto pps = parse_pps(nal_unit, sps->second)) picture_sets[pps->pic_parameter_set_id] = *pps;
    return nullptr;
}

std::optional<InterlaceType> interlace_of(ParameterSetTable& sets, std::span<const ByteSpan> first_picture) {
    std::vector<ByteSpan> messages;  // Read against the sequence of the slice behind them.
    for (const ByteSpan unit : first_picture) {
        if (unit.empty()) continue;
        const NalUnitType type = nal_unit_type(unit[0]);
        if (type == NalUnitType::kSei) messages.push_back(unit);
        if (type != NalUnitType::kSlice && type != NalUnitType::kIdrSlice) {
            sets.take(unit);
            continue;
        }
        const auto slice = sets.parse_slice(unit);
        // The first slice decides: if it can't be read, later ones aren't tried and the sequence
        // sets answer alone.
        if (!slice) break;
        const Sps& sps = sets.sps_of(*slice);
        SeiMessages timing;
        for (const ByteSpan message : messages) timing.parse(message, sps);
        return field_order_of(sps, *slice, timing.pic_struct);
    }
    if (sets.sequence_sets.empty()) return std::nullopt;
    // The map is sorted, so this is the set of the lowest id.
    const Sps& sps = sets.sequence_sets.begin()->second;
    // An offset of -1 puts the bottom field first; 0 counts as top first.
    return sps.frame_mbs_only_flag                  ? InterlaceType::kProgressive
           : sps.offset_for_top_to_bottom_field < 0 ? InterlaceType::kBottomFieldFirst
                                                    : InterlaceType::kTopFieldFirst;
}

std::optional<InterlaceType> interlace_of(const AvcConfiguration& record, ByteSpan first_picture) {
    ParameterSetTable sets;
    for (const auto* units : {&record.sequence_parameter_sets, &record.picture_parameter_sets})
        for (const ByteSpan unit : *units) sets.take(unit);
    std::vector<ByteSpan> units;
    while (const auto unit = take_length_prefixed_unit(first_picture, record.length_size)) units.push_back(*unit);
    return interlace_of(sets, units);
}

}  // namespace kvx::h264
