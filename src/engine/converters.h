// The converters between two forms of one uncompressed stream: of sound, the PCM converter; of pictures, the chain of
// video filters.
#pragma once

#include "corvana/parameters.h"
#include "engine/filter.h"

namespace kovix::corvana {

/// None where the forms match. `remix` mixes sound to the speakers of `to` where the formats would match by their
/// channel counts; `onto_grid` puts pictures of a varying rate on the grid of the rate of `to`.
Filters create_converters(const codecs::StreamInfo& from, const codecs::StreamInfo& to, const ParameterList* params,
                          bool remix = false, bool onto_grid = false);

/// For a decoder that gives another format than the rest of its chain was built for. None if the two match.
Filters converters_to_planned_format(const codecs::StreamInfo& decoded, const codecs::StreamInfo& planned);

}  // namespace kovix::corvana
