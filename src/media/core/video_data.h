// An uncompressed picture: media data with a description of its planes.
#pragma once

#include <array>
#include <memory>

#include "media/core/color_format.h"
#include "media/core/media_data.h"
#include "primitives/memory/plane.h"

namespace kvx {

/// Memory that whoever receives a decoder's pictures lends it for the samples of one picture, so that the picture
/// reaches them without a copy. The lender knows the kind it made; the memory lives as long as anyone holds it.
class LentImage {
public:
    virtual ~LentImage() = default;
    virtual std::span<uint8_t> bytes() const = 0;
};

/// `InitForColorFormat` gives the geometry. The samples then come from `AllocImage`, from `SetBuffer` or `AttachImage`
/// (one block), or from `SetPlane` (planes anywhere).
class VideoData : public MediaData {
public:
    KVX_CLASS_IDENTITY(VideoData, MediaData);

    struct PlaneInfo {
        uint8_t* data = nullptr;
        int width = 0;  ///< In cells of `elements` samples.
        int height = 0;
        int sample_size = 1;  ///< Bytes.
        int elements = 1;
        int bit_depth = 8;
        size_t pitch = 0;  ///< Bytes.
        int width_divisor = 1;
        int height_divisor = 1;

        size_t row_bytes() const { return static_cast<size_t>(width) * elements * sample_size; }
        size_t size() const { return pitch * height; }
    };

    /// A right or bottom edge of 0 stands for the picture's.
    struct Rectangle {
        int left = 0, top = 0, right = 0, bottom = 0;
    };

    /// Forgets the geometry too.
    Status FreeBuffer() override;
    /// Lays the planes out one after the other from the first aligned address. They are the data.
    Status SetBuffer(uint8_t* buffer, size_t size) override;

    /// A `bit_depth` of 0 is the format's own.
    Status InitForColorFormat(int width, int height, ColorFormat format, int bit_depth = 0);
    Status InitPlanes(int width, int height, int plane_count, int bit_depth);
    /// Derives each plane's size and pitch. Subsampled sizes round up.
    Status SetColorFormat(ColorFormat format);
    /// Of pitches and of the image's start. `kDamaged` when `bytes` is no power of two: its lowest set bit is taken.
    Status SetAlignment(int bytes);

    /// The samples are not cleared.
    Status AllocImage();
    Status FreeImage();
    size_t ImageSize() const;
    /// That of a picture that `InitForColorFormat` describes at the format's own depth, aligned to single bytes; 0
    /// where it fails.
    static size_t ImageSize(int width, int height, ColorFormat format);
    /// Takes a lent image whose first plane has this pitch (0: the present one); the others scale with it.
    Status AttachImage(uint8_t* buffer, size_t pitch);
    /// Lays the planes out in a lent image, as `SetBuffer` does, and holds it until the image is freed.
    Status AttachImage(std::shared_ptr<LentImage> image);
    /// Null unless the samples lie in a lent image. Views made by `ShareFrom` hold it too.
    const LentImage* GetLentImage() const { return lent_image_.get(); }
    /// The first plane's pitch at which the planes fill `size` bytes.
    size_t PitchForImageSize(size_t size) const;

    /// Narrows the description; no sample moves.
    Status Crop(Rectangle area);
    /// Switches the description between the frame and one of its fields.
    Status ConvertPictureStructure(PictureStructure target);
    /// Becomes a view of `source`.
    void ShareFrom(const VideoData& source);

    Status SetPlanePointer(uint8_t* data, int index);
    Status SetPlanePitch(size_t pitch, int index);
    Status SetPlaneBitDepth(int bits, int index);
    Status SetPlaneSampleSize(int bytes, int index);
    Status GetPlaneInfo(PlaneInfo* info, int index) const;

    /// Points a plane at the samples of `plane`, whose stride is not negative.
    template <typename Sample>
    Status SetPlane(Plane<Sample> plane, int index) {
        KVX_TRY(SetPlanePitch(plane.stride * sizeof(Sample), index));
        return SetPlanePointer(reinterpret_cast<uint8_t*>(const_cast<std::remove_const_t<Sample>*>(plane.data)), index);
    }

    /// A plane as rows of `Sample`; as bytes, it is `row_bytes` wide at any depth.
    template <typename Sample = uint8_t>
    Plane<Sample> GetPlane(int index) const {
        const PlaneInfo& info = planes_[index];
        return {reinterpret_cast<Sample*>(info.data), static_cast<ptrdiff_t>(info.pitch / sizeof(Sample)),
                static_cast<int>(info.row_bytes() / sizeof(Sample)), info.height};
    }

    std::span<const PlaneInfo> Planes() const { return std::span(planes_).first(plane_count_); }
    int PlaneCount() const { return plane_count_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    ColorFormat GetColorFormat() const { return color_format_; }

    PictureStructure picture_structure = PictureStructure::kFrame;
    int aspect_width = 1;  ///< Of a pixel.
    int aspect_height = 1;

private:
    std::span<PlaneInfo> planes() { return std::span(planes_).first(plane_count_); }
    bool has_plane(int index) const { return index >= 0 && index < plane_count_; }
    void place_planes(uint8_t* start);

    std::array<PlaneInfo, kMaxPlanes> planes_;
    int plane_count_ = 0;
    int width_ = 0;
    int height_ = 0;
    ColorFormat color_format_ = ColorFormat::kNone;
    int alignment_ = 1;
    std::unique_ptr<uint8_t[]> image_;
    std::shared_ptr<LentImage> lent_image_;
};

}  // namespace kvx
