// Crops, scales and pads one plane of a frame.
#pragma once

#include "adapters/filters/frame_view.h"
#include "primitives/resize/shift_resize.h"

namespace kovix::codecs {

/// One direction of a resize, in pixels of the frames.
struct ResizeAxis {
    int source_length, crop_before, crop_after;
    int target_length, pad_before, pad_after;

    int64_t cropped_length() const { return int64_t{source_length} - crop_before - crop_after; }
    int64_t scaled_length() const { return int64_t{target_length} - pad_before - pad_after; }
    bool leaves_a_picture() const { return cropped_length() > 0 && scaled_length() > 0; }
    bool is_padded() const { return pad_before > 0 || pad_after > 0; }
};

class PlaneScaler {
public:
    /// Both axes leave a picture. Each byte of a cell is scaled as a channel of its own.
    PlaneScaler(const ResizeAxis& columns, const ResizeAxis& rows, Cell cell, kvx::Interpolation interpolation);

    /// What `scale` will answer for the planes of the frames, but for a failure of memory.
    kvx::PrimitiveStatus check() const;
    /// Writes all of `target` but its margins.
    kvx::PrimitiveStatus scale(kvx::Plane<const uint8_t> source, kvx::Plane<uint8_t> target);
    void fill_margins(const uint8_t* cell, kvx::Plane<uint8_t> target) const;

private:
    bool only_moves_cells() const;

    kvx::ShiftResize request_;
    kvx::ShiftResizer<uint8_t> resizer_;
};

}  // namespace kovix::codecs
