// The reference pictures of the slice being decoded, with all that prediction derives from them once per slice.
#pragma once

#include <array>

#include "media/h264dec/pictures/coded_picture.h"

namespace kvx::h264 {

struct ActiveReference : ReferencePicture {
    std::array<const uint8_t*, 3> planes{};
    /// Explicit weights; null where they are neutral.
    const PredictionWeights* weights = nullptr;
    /// Added to vertical 4:2:0 chroma vectors between fields of opposite parity (Table 8-10).
    int chroma_offset = 0;
    /// How many lines of this frame or field are known to be final.
    int lines_ready = INT_MIN;
};

/// The lists as one kind of macroblock sees them: those of an MBAFF frame differ for its frame macroblocks and for the
/// field macroblocks of either parity.
struct ActiveReferences {
    /// The implicit weight that makes a plain average.
    static constexpr int kEqualWeight = 32;

    /// `seen_as` is the picture's structure, or the parity of the field macroblocks.
    void set_up(const CodedPicture& picture, const Slice& slice, Structure seen_as);

    Structure structure = Structure::kFrame;
    OrderCounts current_order;
    std::array<int, 2> size{};
    std::array<std::array<ActiveReference, kMaxListSize>, 2> lists;

    /// ReferencePicture::id() by list and ref_idx + 1; Macroblock::kNoPicture for an unused list.
    std::array<std::array<uint8_t, kMaxListSize + 1>, 2> ids{};

    /// w1 of implicit weighted prediction by both ref_idx (8.4.2.3.1).
    bool has_implicit_weights = false;
    std::array<std::array<int16_t, kMaxListSize>, kMaxListSize> implicit_weights{};

    // Temporal direct prediction (8.4.1.2.3)
    std::array<int16_t, kMaxListSize> dist_scale_factors{};
    std::array<int8_t, ReferencePicture::kIdLimit> list0_index_of{};  ///< By id.

private:
    void set_up_list(const CodedPicture& picture, const Slice& slice, int list);
    void derive_implicit_weights();
    void derive_temporal_tables();
};

}  // namespace kvx::h264
