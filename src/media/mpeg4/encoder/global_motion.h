// Measures how a whole picture has moved against its reference, for global motion compensation.
#pragma once

#include "media/mpeg4/encoder/vop_context.h"

namespace kvx::mpeg4 {

/// One warping point comes from block matching, starting at `previous`; two or three from a motion model that most of
/// a grid of tracked points agree with. Nothing if too few do.
std::optional<SpriteTrajectory> estimate_global_motion(const VopContext& context, const SpriteTrajectory& previous);

}  // namespace kvx::mpeg4
