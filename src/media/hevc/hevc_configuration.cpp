/*
 * Keeps one VPS, SPS and PPS, turns them into a decoder configuration record and finds units in
 * such a record again. To build one, the held units are parsed in turn into a single
 * HevcConfigRecord, whose segmentation fields are settled only after the last parse. A fixed head
 * of 22 bytes is written from it, then one array for each unit held, with the unit's bytes
 * unchanged. Reading walks the lengths of that same layout and parses no unit.
 */
#include "media/hevc/hevc_configuration.h"

#include <algorithm>
#include <optional>

#include "media/hevc/parameter_sets.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::hevc {
namespace {

constexpr uint32_t kReserved = 0xFF;
// The first value that no longer fits the 12 bits of its field.
constexpr uint32_t kSpatialSegmentationLimit = 4096;

// An empty unit leaves the record as it was. `storage` is declared ahead of the reader, which may
// read from it.
void parse_unit(ByteSpan nal_unit, void (&parse)(BitReader&, HevcConfigRecord&), HevcConfigRecord& record) {
    if (nal_unit.empty()) return;
    std::vector<uint8_t> storage;
    BitReader bits(remove_emulation_prevention(nal_unit, storage));
    bits.skip(16);  // nal_unit_header
    parse(bits, record);
}

// 8.3.3.1.2
void write_fields(const HevcConfigRecord& record, BitWriter& bits) {
    // The widths in this function add up to 176 bits, which puts numOfArrays at byte 22, where
    // first_unit_of_record looks for it.
    bits.write(1, 8);  // configurationVersion
    bits.write(record.general_profile_space, 2);
    bits.write_flag(record.general_tier_flag);
    bits.write(record.general_profile_idc, 5);
    bits.write(record.general_profile_compatibility_flags, 32);
    bits.write(static_cast<uint32_t>(record.general_constraint_indicator_flags >> 32), 16);
    bits.write(static_cast<uint32_t>(record.general_constraint_indicator_flags), 32);
    bits.write(record.general_level_idc, 8);
    bits.write(kReserved, 4);
    bits.write(record.min_spatial_segmentation_idc, 12);
    bits.write(kReserved, 6);
    bits.write(static_cast<uint32_t>(record.parallelism_type), 2);
    bits.write(kReserved, 6);
    bits.write(record.chroma_format, 2);
    bits.write(kReserved, 5);
    bits.write(record.bit_depth_luma_minus8, 3);
    bits.write(kReserved, 5);
    bits.write(record.bit_depth_chroma_minus8, 3);
    bits.write(0, 18);  // avgFrameRate, constantFrameRate
    bits.write(record.num_temporal_layers, 3);
    bits.write_flag(record.temporal_id_nested);
    bits.write(3, 2);  // lengthSizeMinusOne
}

/// Where `sets` holds a unit of the type of `nal_unit`; null for another unit, or one too long for a record.
template <typename Sets>
auto* slot_of(Sets& sets, ByteSpan nal_unit) {
    using Slot = decltype(&sets.vps);
    // The record gives a unit's length in 16 bits. Slot points to a const vector when `sets` is
    // const, so conflicts_with and store share this lookup.
    if (nal_unit.empty() || nal_unit.size() > UINT16_MAX) return Slot{};
    switch (nal_unit_type(nal_unit[0])) {
        case NalUnitType::kVps: return &sets.vps;
        case NalUnitType::kSps: return &sets.sps;
        case NalUnitType::kPps: return &sets.pps;
        default: return Slot{};
    }
}

}  // namespace

bool HevcParameterSets::conflicts_with(ByteSpan nal_unit) const {
    const std::vector<uint8_t>* slot = slot_of(*this, nal_unit);
    // A repeat with the same bytes is no conflict, and neither is a unit with another id, which
    // store would ignore.
    if (!slot || slot->empty() || std::ranges::equal(*slot, nal_unit)) return false;
    const std::optional<uint32_t> id = parameter_set_id(nal_unit);
    return id && id == parameter_set_id(*slot);
}

void HevcParameterSets::store(ByteSpan nal_unit) {
    std::vector<uint8_t>* slot = slot_of(*this, nal_unit);
    if (!slot) return;
    const std::optional<uint32_t> id = parameter_set_id(nal_unit);
    if (id && (slot->empty() || id == parameter_set_id(*slot))) slot->assign(nal_unit.begin(), nal_unit.end());
}

std::vector<uint8_t> build_hevc_config_record(const HevcParameterSets& sets) {
    HevcConfigRecord record;
    parse_unit(sets.vps, hevc_parse_vps, record);
    parse_unit(sets.sps, hevc_parse_sps, record);
    parse_unit(sets.pps, hevc_parse_pps, record);
    if (record.min_spatial_segmentation_idc >= kSpatialSegmentationLimit) record.min_spatial_segmentation_idc = 0;
    // The type says nothing without a segmentation value: a PPS with tiles still gives kMixed if
    // the SPS states no segmentation. This has to follow the PPS, which sets the type.
    if (record.min_spatial_segmentation_idc == 0) record.parallelism_type = Parallelism::kMixed;

    BitWriter bits;
    write_fields(record, bits);
    bits.write(!sets.vps.empty() + !sets.sps.empty() + !sets.pps.empty(), 8);  // numOfArrays
    for (const ByteSpan unit : {ByteSpan(sets.vps), ByteSpan(sets.sps), ByteSpan(sets.pps)}) {
        if (unit.empty()) continue;
        // A VPS gives 0x20, an SPS 0x21 and a PPS 0x22.
        bits.write(static_cast<uint32_t>(nal_unit_type(unit[0])), 8);  // array_completeness is 0
        bits.write(1, 16);                                             // numNalus
        bits.write(static_cast<uint32_t>(unit.size()), 16);
        bits.write_bytes(unit);
    }
    return bits.to_vector();
}

ByteSpan first_unit_of_record(ByteSpan record, NalUnitType type) {
    constexpr size_t kArraysAt = 22;  // Behind the fields of 8.3.3.1.2, numOfArrays
    if (record.size() <= kArraysAt) return {};
    size_t at = kArraysAt + 1;
    for (int array = 0; array < record[kArraysAt]; ++array) {
        if (at + 3 > record.size()) return {};
        const bool wanted = (record[at] & 0x3F) == static_cast<uint8_t>(type);  // NAL_unit_type
        const int unit_count = load_be<uint16_t>(&record[at + 1]);
        at += 3;
        // Unwanted arrays are walked too, since only the unit lengths tell where the next array
        // starts. With a first unit of 24 bytes, its length is at 26, its bytes at 28 and the next
        // array at 52.
        for (int unit = 0; unit < unit_count; ++unit) {
            if (at + 2 > record.size()) return {};
            const size_t size = load_be<uint16_t>(&record[at]);
            if (at + 2 + size > record.size()) return {};
            // The result is a view into `record` and lives no longer than its bytes.
            if (wanted && size > 0) return record.subspan(at + 2, size);
            at += 2 + size;
        }
    }
    return {};
}

}  // namespace kvx::hevc
