// Chooses the filters between two forms of uncompressed video, and their order.
#pragma once

#include "corvana/parameters.h"
#include "engine/filter.h"

namespace kovix::corvana {

/// In this order: frame rate, deinterlacing, resizing and colour format, overlay. None when the descriptions match and
/// `params`, which may be null, ask for nothing. `onto_grid` puts pictures that keep to no one period on the grid of
/// the target's rate, also where the rates match.
Filters build_video_filter_blocks(const codecs::VideoStreamInfo& input, const codecs::VideoStreamInfo& target,
                                  const ParameterList* params, bool onto_grid = false);

/// Whether the pin shapes its pictures itself, and so takes no bars for the display ratio.
bool has_crop_or_pad_parameters(const ParameterList* params);
bool has_overlay_parameters(const ParameterList* params);

}  // namespace kovix::corvana
