// A picture in the scene analyser: a full copy to hand back, a reduced luma plane to measure, and what is decided.
#pragma once

#include <vector>

#include "media/core/video_data.h"
#include "media/video/scene/scene_history.h"
#include "primitives/memory/image_geometry.h"

namespace kvx {

/// How the pictures that look interlaced are to be coded. Any other value has them tested, but coded as frames.
enum class FieldMode : int { kProgressive = 0, kTopFieldFirst = 2, kBottomFieldFirst = 3 };

/// Whole blocks; empty for a picture that is too small.
ImageSize analysis_size(ImageSize picture);

class SceneAnalyzerFrame {
public:
    static bool accepts(ColorFormat format);

    /// `kOutOfRange` for a picture that is not accepted, deeper than 8 bits or too small.
    Status Load(const VideoData& input, FieldMode field_mode);
    /// Makes `output` a view of the copy, with the decided type and structure.
    void Export(VideoData& output) const;

    /// As the first picture of a scene.
    void AnalyzeIntra();
    void AnalyzeInter(const SceneAnalyzerFrame& reference, const SceneHistory& history);

    FrameType frame_type = FrameType::kNone;
    SceneAnalyzerStats stats;
    bool scene_change = true;

    struct Structure {
        FieldMode requested = FieldMode::kProgressive;  ///< Progressive once the picture itself has looked so.
        FieldMode decided = FieldMode::kProgressive;
    } structure;

private:
    Status Copy(const VideoData& input);
    Status Reduce();

    VideoData picture_;
    std::vector<uint8_t> reduced_memory_;
    Plane<uint8_t> reduced_;
    bool tests_fields_ = false;
};

}  // namespace kvx
