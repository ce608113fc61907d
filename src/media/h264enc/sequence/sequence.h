// What holds for all pictures of a stream: the checked settings and everything that follows from them.
#pragma once

#include <optional>

#include "media/h264/pps.h"
#include "media/h264/sps.h"
#include "media/h264enc/motion/search_patterns.h"
#include "media/h264enc/picture/image.h"
#include "media/h264enc/sequence/coding_tools.h"

namespace kvx::h264::enc {

/// A run of macroblock addresses.
struct SliceRange {
    int first;
    int end;
};

struct Sequence {
    /// `checked_params` have passed CheckParams.
    explicit Sequence(const H264EncoderParams& checked_params);

    /// Derives the parameter sets again, for a frame rate that has changed.
    void update_parameter_sets();

    int pictures_per_frame() const { return params.codes_fields() ? 2 : 1; }
    bool is_bottom_field(int picture) const {
        return params.codes_fields() &&
               (picture == 0) == (params.info.interlace_type == InterlaceType::kBottomFieldFirst);
    }

    /// Slices are equally long, and the last one takes the remainder too.
    SliceRange slice_range(int slice) const {
        const int length = format.mb_count() / params.num_slices;
        return {slice * length, slice == params.num_slices - 1 ? format.mb_count() : (slice + 1) * length};
    }
    int slice_of(int address) const {
        return std::min(address / (format.mb_count() / params.num_slices), params.num_slices - 1);
    }

    /// The whole-sample vectors of a macroblock that leave at most `overhang` of its samples outside the picture.
    SearchWindow search_limits(int column, int row, int overhang) const {
        const Point position = {16 * column, 16 * row};
        const Point last = {format.width() - 16 + overhang, format.height() - 16 + overhang};
        return SearchWindow{Point{-overhang, -overhang} - position, last - position} &
               SearchWindow::around({}, longest_vector);
    }

    H264EncoderParams params;
    CodingTools tools;
    PictureFormat format;
    Point longest_vector;  ///< In whole samples.
    Sps sps;
    Pps pps;
    std::optional<SpsExtension> sps_extension;
};

}  // namespace kvx::h264::enc
