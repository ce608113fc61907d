// Writes an H.263 I or P picture whose modes and vectors are decided. MPEG-4 uses it for the short video header.
#pragma once

#include <functional>
#include <span>

#include "media/h26x/h263_coding/advanced_intra.h"
#include "media/h26x/h263_coding/picture_header.h"
#include "media/h26x/macroblock/motion_compensator.h"

namespace kvx::h263 {

enum class GobHeaders { kNone, kUnaligned, kAligned };

/// The first macroblock from which the one at `at` may be predicted.
inline int segment_start(const h26x::Picture& picture, const PictureFormat& format, GobHeaders headers,
                         h26x::MacroblockPosition at) {
    return headers == GobHeaders::kNone ? 0 : (at.row - at.row % format.rows_per_gob()) * picture.columns();
}

struct CodingPlan {
    GobHeaders gob_headers = GobHeaders::kNone;
    bool unlimited_vectors = false;  ///< UUI
    std::span<const int> costs;      ///< Of each predicted macroblock, about its luma SAD.
    /// A P picture of which no macroblock is coded (COD 1), which shows the reference again: a picture that a budget
    /// has no room for keeps its place in the stream.
    bool repeats_reference = false;
    /// Intra blocks keep their DC terms alone (without Annex I), as a first picture does that even the coarsest
    /// quantiser leaves larger than the rate can pay back.
    bool intra_dc_only = false;
    /// Optional. After each macroblock it gets the bits so far and the quantiser, and gives the next DQUANT or 0.
    std::function<int(size_t, int)> next_dquant;
};

/// Replaces `picture` by its reconstruction. `reference` is for P pictures.
void encode_picture(const PictureHeader& header, const CodingPlan& plan, h26x::Picture& picture,
                    const h26x::Picture* reference, BitWriter& bits);

}  // namespace kvx::h263
