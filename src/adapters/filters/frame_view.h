// The frames of the public layer as the primitives see them.
#pragma once

#include <span>
#include <vector>

#include "api/video_frame.h"
#include "corvana/stream_info.h"
#include "primitives/color/image_view.h"
#include "primitives/color/sample_range.h"

namespace kovix::codecs {

/// The least part of a plane's row that can be cut out or moved: a sample, a pixel or a group of pixels.
struct Cell {
    int width;  ///< In pixels of the frame.
    int height;
    int bytes;
};

/// How the frames of a stream lie in memory.
struct FrameFormat : FrameLayout {
    bool bottom_up = false;

    static std::optional<FrameFormat> of(const VideoStreamInfo& info);

    /// The frame at `memory`, top row first. Each plane is a whole number of cells wide.
    kvx::ImageView view(uint8_t* memory) const;
    /// The same view of a frame whose planes lie elsewhere, if they are the planes of a frame of this layout; else
    /// none.
    std::optional<kvx::ConstImageView> view(std::span<const kvx::Plane<const uint8_t>> picture,
                                            const FrameLayout& layout) const;
    Cell cell(int plane) const;
    /// The size of which every plane's cells are a part.
    Cell largest_cell() const;

    /// What the bytes of a plane's rows hold, repeating from the first; none for RGB and for an alpha plane, whose
    /// samples no range concerns.
    std::span<const kvx::SampleRole> sample_roles(int plane) const;
    /// Whether the pictures are YCbCr or grey, which have a range.
    bool has_sample_range() const { return !sample_roles(0).empty(); }
    /// Takes the YCbCr or grey `from`, of this format, to the other range into `to`, which may be the same frame.
    void convert_range(const kvx::RangeConversion& conversion, const kvx::ConstImageView& from,
                       const kvx::ImageView& to) const;

    bool has_interleaved_chroma(int plane) const { return color_format == ColorFormat::NV12 && plane == 1; }
    bool has_size_of(const FrameLayout& other) const { return width == other.width && height == other.height; }
    /// Whether only the strides and the order of the rows may differ.
    bool has_pixels_of(const FrameLayout& other) const {
        return color_format == other.color_format && has_size_of(other);
    }
};

/// A frame that a filter works in.
class WorkFrame {
public:
    /// Throws `std::bad_alloc` also for a size that no frame can have.
    WorkFrame(int width, int height, int color_format);

    const FrameFormat& format() const { return format_; }
    kvx::ImageView view() { return format_.view(memory_.data()); }

private:
    FrameFormat format_;
    std::vector<uint8_t> memory_;
};

}  // namespace kovix::codecs
