// The layout of a picture without its samples: what a frame allocator is asked for.
#pragma once

#include <array>
#include <cstdint>

#include "media/core/class_identity.h"
#include "media/core/color_format.h"
#include "media/core/status.h"

namespace kvx {

class VideoDataInfo : public Identifiable {
public:
    KVX_CLASS_IDENTITY(VideoDataInfo, Identifiable);

    struct PlaneInfo {
        int width = 0;  ///< In cells of `cell.elements` samples.
        int height = 0;
        int sample_size = 0;
        int bit_depth = 0;
        PlaneFormat cell;
    };

    /// A `bit_depth` of 0 is the format's own.
    Status InitForColorFormat(int width, int height, ColorFormat format, int bit_depth = 0);
    Status InitPlanes(int width, int height, int plane_count, int bit_depth);
    /// Subsampled sizes round down, unlike those of `VideoData`.
    Status SetColorFormat(ColorFormat format);
    Status SetPlaneSampleSize(int bytes, int index);
    void Clear() { *this = {}; }

    const PlaneInfo* GetPlaneInfo(int index) const { return has_plane(index) ? &planes_[index] : nullptr; }
    uint64_t ImageSize() const;
    int PlaneCount() const { return plane_count_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    ColorFormat GetColorFormat() const { return color_format_; }

    PictureStructure picture_structure = PictureStructure::kFrame;
    int aspect_width = 1;
    int aspect_height = 1;

private:
    bool has_plane(int index) const { return index >= 0 && index < plane_count_; }

    std::array<PlaneInfo, kMaxPlanes> planes_;
    int plane_count_ = 0;
    int width_ = 0;
    int height_ = 0;
    ColorFormat color_format_ = ColorFormat::kNone;
};

}  // namespace kvx
