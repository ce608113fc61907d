#include "media/h264enc/macroblock_coding/quantization.h"

#include <gtest/gtest.h>

#include "primitives/video/h264enc/forward_transform.h"

namespace kvx::h264::enc {
namespace {

/// Whether a chroma plane of 4:2:0 (2x2 blocks) or 4:2:2 (2x4) whose only difference is `difference` at its first
/// sample quantises to nothing, AC and DC alike. That sample gives the block's AC coefficient of largest bound, four
/// times the difference, and all of the plane's transformed DC coefficients equal to it.
bool quantises_to_nothing(const Quantization& quantization, bool is_422, int difference) {
    const uint8_t source[16] = {static_cast<uint8_t>(difference)}, prediction[16] = {};
    const auto coefficients = dsp::forward_transform<4, uint8_t>({source, 4}, {prediction, 4});
    for (int k = 1; k < 16; ++k)
        if (quantization.chroma_ac(coefficients[k], k) != 0) return false;
    int32_t dc[8] = {coefficients[0]};
    dsp::Level levels[8];
    return is_422 ? !dsp::quant_chroma422_dc_h264(dc, levels, quantization.chroma422_dc[dsp::kInterRounding])
                  : !dsp::quant_chroma420_dc_h264(dc, levels, quantization.chroma420_dc[dsp::kInterRounding]);
}

// The limit of a plane is the largest sum of absolute differences that can leave every level of it zero: exact, since
// the skip test trusts it in place of the transform.
TEST(H264Quantization, ChromaZeroSumLimitIsTheLargestSumWithoutLevels) {
    const ScalingLists flat{};
    int checked = 0;
    for (int qp = 0; qp <= 51; ++qp) {
        const Quantization quantization(qp, qp, flat);
        for (const bool is_422 : {false, true}) {
            const int limit = is_422 ? quantization.chroma422_zero_sum_limit : quantization.chroma420_zero_sum_limit;
            SCOPED_TRACE(testing::Message() << "qp " << qp << (is_422 ? " 4:2:2" : " 4:2:0") << " limit " << limit);
            ASSERT_GE(limit, 0);
            if (limit + 1 > 255) continue;
            EXPECT_TRUE(quantises_to_nothing(quantization, is_422, limit));
            EXPECT_FALSE(quantises_to_nothing(quantization, is_422, limit + 1));
            ++checked;
        }
    }
    EXPECT_GE(checked, 40);
}

}  // namespace
}  // namespace kvx::h264::enc
