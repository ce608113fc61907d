// Decides the mode and the vectors of each macroblock of a P-VOP, an S-VOP or a short-header P picture.
#pragma once

#include "media/mpeg4/encoder/vop_context.h"

namespace kvx::mpeg4 {

/// Fills the motion of the picture, where `not_coded` marks the macroblocks that need no residual, and gives their
/// costs. Nothing at a change of scene.
std::optional<std::vector<int>> estimate_motion(const VopContext& context);

}  // namespace kvx::mpeg4
