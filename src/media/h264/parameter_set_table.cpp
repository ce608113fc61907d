#include "media/h264/parameter_set_table.h"

namespace kvx::h264 {

const Sps* ParameterSetTable::take(ByteSpan nal_unit) {
    if (nal_unit.empty()) return nullptr;
    const NalUnitType type = nal_unit_type(nal_unit[0]);
    if (type == NalUnitType::kSps) {
        const auto sps = parse_sps(nal_unit);
        return sps ? &(sequence_sets[sps->seq_parameter_set_id] = *sps) : nullptr;
    }
    if (type != NalUnitType::kPps) return nullptr;
    const auto ids = parse_pps_ids(nal_unit);
    const auto sps = ids ? sequence_sets.find(ids->seq_parameter_set_id) : sequence_sets.end();
    if (sps == sequence_sets.end()) return nullptr;
    if (const auto pps = parse_pps(nal_unit, sps->second)) picture_sets[pps->pic_parameter_set_id] = *pps;
    return nullptr;
}

}  // namespace kvx::h264
