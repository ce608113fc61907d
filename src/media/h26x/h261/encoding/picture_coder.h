// Codes one H.261 picture: its headers, and each macroblock's mode, vector and blocks.
#pragma once

#include "media/h26x/encoding/motion_search.h"
#include "media/h26x/macroblock/picture.h"
#include "media/video/forced_updates.h"

namespace kvx::h261 {

struct PictureSettings {
    int temporal_reference;
    int quant;
    h26x::SearchPattern pattern;
    h26x::SearchRange window;
    std::array<int64_t, 3>* error_sums;  ///< Unless null, the squared errors of each plane are added to these.
    /// No macroblock is sent, so the picture shows its reference again: one that a budget has no room for keeps its
    /// place in the stream.
    bool repeats_reference = false;
    /// Intra blocks keep their DC terms alone, as a first picture does that even the coarsest quantiser leaves larger
    /// than the rate can pay back.
    bool intra_dc_only = false;
    const ForcedUpdates* forced_updates = nullptr;  ///< The macroblocks that are due are intra.
};

/// The bits of a picture that repeats its reference: its header and those of its groups, in whole bytes.
int64_t repeat_bits(const h26x::Picture& picture);

/// Replaces `picture` by its reconstruction, and marks in its motion which macroblocks were intra and which were not
/// sent. Without a `reference` all of it is intra.
void encode_picture(const PictureSettings& settings, h26x::Picture& picture, const h26x::Picture* reference,
                    BitWriter& bits);

}  // namespace kvx::h261
