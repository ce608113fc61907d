// The quantisers of single macroblocks, which DQUANT allows (SMPTE 421M 7.1.1, 7.1.3).
#include "media/vc1/encoder/picture_encoder.h"
#include "primitives/video/metrics/block_metrics.h"

namespace kvx::vc1 {

// In a picture one macroblock wide, x = 0 sets both the left and the right edge, and one match
// with dq_edges is enough.
int PictureEncoder::default_quantiser() const {
    if (!header_.dq_edges) return header_.double_quantiser();
    const int edges = (grid_.x == 0 ? kLeftEdge : 0) | (grid_.x == grid_.width - 1 ? kRightEdge : 0) |
                      (grid_.y == 0 ? kTopEdge : 0) | (grid_.y == grid_.height - 1 ? kBottomEdge : 0);
    // altpquant is doubled to the unit of double_quantiser().
    return edges & header_.dq_edges ? 2 * header_.altpquant : header_.double_quantiser();
}

/// Busy macroblocks hide a coarser quantiser, flat ones show it.
int PictureEncoder::choose_quantiser() const {
    if (header_.dqprofile != QuantiserProfile::kBilevel && header_.dqprofile != QuantiserProfile::kEachMacroblock)
        return default_quantiser();
    constexpr int kFlat = 4 * 256, kBusy = 24 * 256;  // Sums of absolute differences from the mean.
    const auto& metrics = block_metric_table<uint8_t>().of(16, 16);
    const Plane<const uint8_t> luma = source_[0].window(16 * grid_.x, 16 * grid_.y, 16, 16);
    alignas(16) uint8_t flat[16] = {};
    // A stride of 0 repeats the one row 16 times. Against zeros the sum of differences is the sum
    // of the samples, so 256 samples of 100 give 25600 / 256 = 100, the mean, which replaces the
    // zeros for the next line.
    std::ranges::fill(flat, static_cast<uint8_t>(metrics.sad(luma.data, luma.stride, flat, 0) / 256));
    const int activity = metrics.sad(luma.data, luma.stride, flat, 0);
    if (header_.dqprofile == QuantiserProfile::kBilevel)
        return activity > kBusy ? 2 * header_.altpquant : header_.double_quantiser();
    // A pquant of 8 becomes 11 when busy and 6 when flat, returned as 22 and 12. The clamp keeps a
    // flat macroblock at pquant 1 from falling to -1.
    const int change = activity > kBusy ? 3 : activity < kFlat ? -2 : 0;
    return 2 * std::clamp(header_.pquant + change, 1, 31);
}

void PictureEncoder::write_mquant(const Macroblock& macroblock) {
    blocks_.write_mquant(macroblock.double_quantiser);
}

}  // namespace kvx::vc1
