// The header byte of a NAL unit (7.3.1) and the slice types.
#pragma once

#include <cstdint>

#include "primitives/bitstream/byte_order.h"

namespace kvx::h264 {

/// Table 7-1
enum class NalUnitType : uint8_t {
    kUnspecified = 0,
    kSlice = 1,
    kPartitionA = 2,
    kPartitionB = 3,
    kPartitionC = 4,
    kIdrSlice = 5,
    kSei = 6,
    kSps = 7,
    kPps = 8,
    kAccessUnitDelimiter = 9,
    kEndOfSequence = 10,
    kEndOfStream = 11,
    kFiller = 12,
    kSpsExtension = 13,
    kPrefix = 14,
    kSubsetSps = 15,
    kAuxiliarySlice = 19,
    kSliceExtension = 20,
};

constexpr NalUnitType nal_unit_type(uint8_t header) {
    return static_cast<NalUnitType>(header & 0x1F);
}

/// Whether the unit holds a slice, or a partition of a slice's data, of a primary coded picture: nal_unit_type 1 to 5
/// (Table 7-1). The first of them ends the units that may precede the picture in its access unit (7.4.1.2.3).
constexpr bool is_coded_slice(NalUnitType type) {
    return type >= NalUnitType::kSlice && type <= NalUnitType::kIdrSlice;
}

constexpr int nal_ref_idc(uint8_t header) {
    return header >> 5 & 3;
}

constexpr uint8_t nal_unit_header(NalUnitType type, int ref_idc) {
    return static_cast<uint8_t>(ref_idc << 5 | static_cast<int>(type));
}

/// Whether the picture of an access unit may be referred to by those decoded after it: its slices have a nal_ref_idc
/// other than 0 (7.4.1). `length_size` is the bytes in front of each NAL unit, or 0 for a stream of start codes. An
/// access unit without a slice counts as a reference, as it can't be judged.
bool is_reference_picture(ByteSpan access_unit, int length_size);

/// slice_type % 5 (Table 7-6)
enum class SliceType : uint8_t { kP, kB, kI, kSp, kSi };

}  // namespace kvx::h264
