// The two fields of a frame coded as fields (3.30) in one unit of Annex B bytes, as demultiplexers and MP4 samples
// hand them on: each field is an access unit of its own (7.4.1.2.3).
#pragma once

#include <cstddef>
#include <optional>

#include "media/h264/parameter_set_table.h"

namespace kvx::h264 {

/// Where the access unit of the second field begins in `unit`, which holds the first field's access unit and then the
/// second's: at the first unit that may open an access unit behind the first field's slices, else at the second
/// field's first slice. Nothing for a unit that holds a frame, a lone field, more than two pictures, or a slice that
/// can't be read. The parameter sets in `unit` are taken into `sets`, which must hold those of earlier units.
std::optional<size_t> second_field_start(ByteSpan unit, ParameterSetTable& sets);

}  // namespace kvx::h264
