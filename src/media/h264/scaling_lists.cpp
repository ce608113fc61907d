/*
 * Decodes scaling lists from chains of deltas, and fills in those the stream leaves out from a
 * previous list, a fallback set or the defaults. The lists have to be read in order, since an
 * absent one may copy its predecessor. Values arrive in zigzag order and are stored in raster
 * order.
 */
#include "media/h264/scaling_lists.h"

#include "media/h264/scans.h"

namespace kvx::h264 {
namespace {

template <size_t N>
using List = std::array<uint8_t, N>;

template <size_t N>
bool parse_list(BitReader& bits, const List<N>& scan, const List<N>& default_list, const List<N>& fallback,
                List<N>& list) {
    if (!bits.read_flag()) {
        list = fallback;
        return true;
    }
    int last_scale = 8, next_scale = 8;
    for (size_t j = 0; j < N; ++j) {
        if (next_scale != 0) {
            const int32_t delta_scale = bits.read_se();
            if (delta_scale < -128 || delta_scale > 127) return false;
            // Wraps into 0 to 255: after 8, a delta of -10 gives 254 and a delta of -8 gives 0. A
            // zero ends the deltas, and the last scale fills the remaining positions.
            next_scale = (last_scale + delta_scale + 256) % 256;
            if (j == 0 && next_scale == 0) {
                list = default_list;
                return true;
            }
        }
        if (next_scale != 0) last_scale = next_scale;
        list[scan[j]] = static_cast<uint8_t>(last_scale);
    }
    return true;
}

}  // namespace

ScalingLists::ScalingLists() {
    for (auto& list : list4x4) list.fill(kFlatScale);
    for (auto& list : list8x8) list.fill(kFlatScale);
}

bool parse_scaling_lists(BitReader& bits, int count, const ScalingLists* fallback, ScalingLists& lists) {
    for (int i = 0; i < 6; ++i) {
        const ScalingList4x4& default_list = i < 3 ? kDefault4x4Intra : kDefault4x4Inter;
        const ScalingList4x4& head = fallback ? fallback->list4x4[i] : default_list;
        const ScalingList4x4& absent = i % 3 == 0 ? head : lists.list4x4[i - 1];
        if (!parse_list(bits, kZigzagScan4x4, default_list, absent, lists.list4x4[i])) return false;
    }
    // With a count of 6 this loop doesn't run, and the 8x8 lists keep their values.
    for (int i = 0; i < count - 6; ++i) {
        const ScalingList8x8& default_list = i % 2 == 0 ? kDefault8x8Intra : kDefault8x8Inter;
        const ScalingList8x8& absent = fallback ? fallback->list8x8[i % 2] : default_list;
        ScalingList8x8 chroma_list;
        if (!parse_list(bits, kZigzagScan8x8, default_list, absent, i < 2 ? lists.list8x8[i] : chroma_list))
            return false;
    }
    return true;
}

}  // namespace kvx::h264
