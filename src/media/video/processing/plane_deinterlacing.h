// The six ways to make one plane of an interlaced picture progressive.
#pragma once

#include "primitives/image/deinterlace.h"

namespace kvx {

enum class DeinterlaceMethod : int {
    kNone = 0,
    kFieldDoubling = 1,
    kBlend = 2,
    kMedian = 3,
    kEdgeDirected = 4,
    kMedianThreshold = 5,
    kAdaptive = 6,
};

/// 0 for the methods that have none.
int default_threshold(DeinterlaceMethod method);

/// Whether the method suits a plane whose cells have `elements` samples of `sample_size` bytes.
bool can_deinterlace(DeinterlaceMethod method, int sample_size, int elements);

struct DeinterlaceSettings {
    DeinterlaceMethod method = DeinterlaceMethod::kFieldDoubling;  ///< Any unknown one doubles a field too.
    int threshold = 0;
    KeptField kept_field = KeptField::kTop;
};

/// Writes every row of `dst`, or none if the plane is too low for the method. In a plane of `interleaved_chroma`, Cb
/// and Cr take turns.
PrimitiveStatus deinterlace(Plane<const uint8_t> src, Plane<uint8_t> dst, const DeinterlaceSettings& settings,
                            bool interleaved_chroma);

}  // namespace kvx
