// The parsed parameter sets of a stream by their ids, for code that reads slice headers without decoding them.
#pragma once

#include <map>
#include <optional>
#include <span>

#include "media/core/stream_records.h"
#include "media/h264/avc_configuration.h"
#include "media/h264/slice_header.h"

namespace kvx::h264 {

struct ParameterSetTable {
    std::map<int, Sps> sequence_sets;
    std::map<int, Pps> picture_sets;

    /// Keeps a sequence or picture parameter set, a picture set once its sequence set is known. Passes over other
    /// units and those that can't be read. Returns the sequence set that it kept.
    const Sps* take(ByteSpan nal_unit);
    /// parse_slice_picture_header() with these sets.
    std::optional<SliceHeader> parse_slice(ByteSpan nal_unit) const {
        return parse_slice_picture_header(nal_unit, sequence_sets, picture_sets);
    }
    /// Those of the slice's picture, which parse_slice() has read.
    const Sps& sps_of(const SliceHeader& slice) const {
        return sequence_sets.at(picture_sets.at(slice.pic_parameter_set_id).seq_parameter_set_id);
    }
};

/// How a stream shows its fields, from its parameter sets and the NAL units of its first picture, whose own parameter
/// sets are taken too: as field_order_of() tells it of the first slice and the picture timing in front of it, or where
/// no slice can be read, the one that the sequence's counts put first. Nothing without a sequence set.
std::optional<InterlaceType> interlace_of(ParameterSetTable& sets, std::span<const ByteSpan> first_picture);

/// interlace_of() for a stream that a decoder configuration record describes, whose first picture is of units prefixed
/// by their lengths.
std::optional<InterlaceType> interlace_of(const AvcConfiguration& record, ByteSpan first_picture);

}  // namespace kvx::h264
