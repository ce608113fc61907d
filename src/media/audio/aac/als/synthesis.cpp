// Long-term and short-term prediction take a block's residuals to its samples (ISO/IEC 14496-3, 11.6.3 and 11.6.4).
#include "media/audio/aac/als/block.h"
#include "media/audio/aac/als/rice.h"

namespace kvx::als {
namespace {

constexpr int kMaxOrder = 1023;
constexpr int64_t kRounding = 1 << (kParcorBits - 1);

/// A direct-form predictor that grows by one parcor coefficient at a time.
class ShortTermPredictor {
public:
    void add_stage(int64_t parcor) {
        int32_t* taps = &taps_[kMaxOrder - order_];
        for (int i = 0, j = order_ - 1; i <= j; ++i, --j) {
            const int32_t early = taps[i], late = taps[j];
            taps[i] = wrap(early + ((parcor * late + kRounding) >> kParcorBits));
            taps[j] = wrap(late + ((parcor * early + kRounding) >> kParcorBits));
        }
        taps[-1] = wrap(parcor);
        ++order_;
    }

    /// The sample that belongs at `position`.
    int32_t synthesize(int32_t residual, const int32_t* position) const {
        const int32_t* taps = &taps_[kMaxOrder];
        uint64_t sum = kRounding;
        for (ptrdiff_t i = -order_; i < 0; ++i) sum += static_cast<uint64_t>(int64_t{taps[i]} * position[i]);
        return wrap(residual - (static_cast<int64_t>(sum) >> kParcorBits));
    }

private:
    std::array<int32_t, kMaxOrder + 1> taps_;  ///< in the order of the samples, ending at kMaxOrder
    int order_ = 0;
};

/// Taps that reach before the block count as zero.
void als_ltp_synthesis(const LongTermPredictor& ltp, std::span<int32_t> residuals) {
    for (int i = 0; i < std::ssize(residuals); ++i) {
        const int first = i - ltp.lag - 2;
        uint64_t sum = 64;
        for (int tap = std::max(0, -first); tap < std::ssize(ltp.gains); ++tap)
            sum += static_cast<uint64_t>(int64_t{ltp.gains[tap]} * residuals[first + tap]);
        residuals[i] = wrap(residuals[i] + (static_cast<int64_t>(sum) >> 7));
    }
}

void als_short_term_synthesis(const Block& block, int32_t* samples) {
    ShortTermPredictor predictor;
    size_t i = 0;
    for (const int32_t parcor : block.parcor) {
        if (block.random_access && i < block.residuals.size()) {
            samples[i] = predictor.synthesize(block.residuals[i], samples + i);
            ++i;
        }
        predictor.add_stage(parcor);
    }
    for (; i < block.residuals.size(); ++i) samples[i] = predictor.synthesize(block.residuals[i], samples + i);
}

}  // namespace

void als_reconstruct_block(Block& block, int32_t* samples) {
    if (block.constant) {
        std::ranges::copy(block.residuals, samples);
        return;
    }
    if (block.ltp) als_ltp_synthesis(*block.ltp, block.residuals);
    if (block.shift == 0) return als_short_term_synthesis(block, samples);

    // The prediction runs without the zero bits, also over the earlier samples.
    const std::span history(samples - block.parcor.size(), samples);
    const std::vector<int32_t> saved(history.begin(), history.end());
    for (int32_t& sample : history) sample >>= block.shift;
    als_short_term_synthesis(block, samples);
    for (int32_t& sample : std::span(samples, block.residuals.size())) sample <<= block.shift;
    std::ranges::copy(saved, history.begin());
}

}  // namespace kvx::als
