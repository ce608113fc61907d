// The parsed parameter sets of a stream by their ids, for code that reads slice headers without decoding them.
#pragma once

#include <map>
#include <optional>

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

}  // namespace kvx::h264
