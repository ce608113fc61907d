/*
 * Builds the tables that prediction looks up by ref_idx, for one slice and one way of seeing its
 * pictures. set_up() fills both lists first, because the implicit weights and the temporal direct
 * tables are computed from them. Both kinds of table rest on dist_scale_factor(), and each is
 * derived only for the B slices that use it.
 */
#include "media/h264dec/pictures/active_references.h"

#include <cstdlib>
#include <optional>

#include "media/h264dec/macroblocks/macroblock.h"

namespace kvx::h264 {
namespace {

constexpr int kImplicitWeighting = 2;
/// The DistScaleFactor that leaves a vector as it is.
constexpr int kUnitDistScale = 256;

/// Where the current picture lies between two references, in 256ths (8-195); nothing when that has no meaning.
std::optional<int> dist_scale_factor(int32_t current, const ReferencePicture& from, const ReferencePicture& to) {
    const auto distance_to = [&](int64_t order_count) {
        return static_cast<int>(std::clamp<int64_t>(order_count - from.order_count(), -128, 127));
    };
    // With references at 0 and 8 and the current picture at 4, tb is 4, td is 8 and tx is 2048,
    // which gives 128, half of 256. The test for zero must come before the division.
    const int tb = distance_to(current), td = distance_to(to.order_count());
    if (td == 0 || from.long_term) return std::nullopt;
    const int tx = (16384 + std::abs(td / 2)) / td;
    return std::clamp((tb * tx + 32) >> 6, -1024, 1023);
}

}  // namespace

void ActiveReferences::set_up(const CodedPicture& picture, const Slice& slice, Structure seen_as) {
    structure = seen_as;
    current_order = picture.order;
    set_up_list(picture, slice, 0);
    set_up_list(picture, slice, 1);
    const bool is_b = slice.header.slice_type == SliceType::kB;
    has_implicit_weights = is_b && slice.pps->weighted_bipred_idc == kImplicitWeighting;
    if (has_implicit_weights) derive_implicit_weights();
    if (is_b && !slice.header.direct_spatial_mv_pred_flag) derive_temporal_tables();
}

void ActiveReferences::set_up_list(const CodedPicture& picture, const Slice& slice, int list) {
    // 8.4.2.1: field macroblocks see each frame as its field of their own parity, followed by the other.
    const int splits = structure != picture.structure;
    const std::vector<PredictionWeights>& weights = slice.header.weights[list];
    size[list] = static_cast<int>(slice.lists[list].size()) << splits;
    // Entry 0 serves a ref_idx of -1, since `ids` is indexed by ref_idx + 1.
    ids[list][0] = Macroblock::kNoPicture;
    for (int i = 0; i < size[list]; ++i) {
        ActiveReference& entry = lists[list][i];
        // Assigning a whole new entry also resets the weights and `lines_ready` left by an earlier
        // slice. When frames are split, index 3 is the opposite parity field of frame 1.
        entry = {slice.lists[list][i >> splits]};
        if (splits) entry.structure = field_of_parity(parity_of(structure) ^ (i & 1));
        for (int component = 0; component < 3; ++component)
            entry.planes[component] = entry.frame->plane(component, entry.structure);
        // This points into the slice header, so the slice must outlive its use here.
        if (!weights.empty() && weights[i >> splits].coded) entry.weights = &weights[i >> splits];
        entry.chroma_offset = 2 * (parity_of(structure) - parity_of(entry.structure));
        ids[list][i + 1] = entry.id();
    }
}

void ActiveReferences::derive_implicit_weights() {
    for (int i = 0; i < size[0]; ++i) {
        for (int j = 0; j < size[1]; ++j) {
            const auto factor = dist_scale_factor(current_order.of(structure), lists[0][i], lists[1][j]);
            // The shift turns 256ths into 64ths, so a factor of 128 gives 32, the equal weight.
            const bool usable = factor && !lists[1][j].long_term && *factor >> 2 >= -64 && *factor >> 2 <= 128;
            implicit_weights[i][j] = static_cast<int16_t>(usable ? *factor >> 2 : kEqualWeight);
        }
    }
}

void ActiveReferences::derive_temporal_tables() {
    list0_index_of.fill(0);
    // Going backwards lets the lowest index win when a picture is listed more than once.
    for (int i = size[0] - 1; i >= 0; --i) {
        const ActiveReference& entry = lists[0][i];
        const auto factor = dist_scale_factor(current_order.of(structure), entry, lists[1][0]);
        dist_scale_factors[i] = static_cast<int16_t>(factor.value_or(kUnitDistScale));
        if (entry.stand_in) continue;
        list0_index_of[entry.id()] = static_cast<int8_t>(i);
        // A frame answers to the ids of both its fields.
        if (structure == Structure::kFrame) list0_index_of[entry.id() + 1] = static_cast<int8_t>(i);
    }
}

}  // namespace kvx::h264
