// The HEVCDecoderConfigurationRecord of ISO/IEC 14496-15 ("hvcC"). HEVC is only carried, never decoded or encoded.
#pragma once

#include <cstdint>
#include <vector>

#include "primitives/bitstream/byte_order.h"

namespace kvx::hevc {

/// H.265 Table 7-1
enum class NalUnitType : uint8_t {
    kBrokenLinkWithLeading = 16,
    kLastRandomAccessPoint = 23,
    kVps = 32,
    kSps = 33,
    kPps = 34
};

constexpr NalUnitType nal_unit_type(uint8_t first_byte) {
    return static_cast<NalUnitType>(first_byte >> 1 & 0x3F);
}

enum class Parallelism : uint8_t { kMixed, kSlices, kTiles, kWavefronts };

/// The fields that are taken from the parameter sets.
struct HevcConfigRecord {
    int general_profile_space = 0;
    bool general_tier_flag = false;
    int general_profile_idc = 0;
    uint32_t general_profile_compatibility_flags = 0xFFFFFFFF;
    uint64_t general_constraint_indicator_flags = 0xFFFFFFFFFFFF;
    int general_level_idc = 0;
    uint32_t min_spatial_segmentation_idc = 0;
    Parallelism parallelism_type = Parallelism::kMixed;
    uint32_t chroma_format = 0;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
    int num_temporal_layers = 0;
    bool temporal_id_nested = false;
};

/// A unit of each kind, as it stands in the stream: the first, or where the stream redefines that one (the same type
/// and id), the redefinition. One that the stream lacks is empty.
struct HevcParameterSets {
    /// Whether a unit of the same type and id is held, with other bytes.
    bool conflicts_with(ByteSpan nal_unit) const;
    /// Holds the unit where none of its type is held, or in place of the one of its id. Ignores one that is no
    /// parameter set, whose id doesn't read, or that is too long for a record.
    void store(ByteSpan nal_unit);

    bool operator==(const HevcParameterSets&) const = default;

    std::vector<uint8_t> vps, sps, pps;
};

/// For samples whose units have four-byte lengths.
std::vector<uint8_t> build_hevc_config_record(const HevcParameterSets& sets);

/// The first unit of `type` in the arrays of a record; empty where it holds none, or is cut short before it.
ByteSpan first_unit_of_record(ByteSpan record, NalUnitType type);

}  // namespace kvx::hevc
