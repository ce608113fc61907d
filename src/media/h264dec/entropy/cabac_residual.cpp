// residual_block_cabac() (7.3.5.3.3), where most of the time of a CABAC stream goes.

#include "media/h264dec/entropy/cabac_reader.h"
#include "primitives/video/h264/scaling.h"

namespace kvx::h264 {
namespace {

/// The context increments of an 8x8 block's significance flag and last flag (9.3.3.1.3), by field flag and place, as
/// one pair: one load and one table in a loop that has no register to spare.
struct Increments8x8 {
    uint8_t significant;
    uint8_t last;
};
inline constexpr auto kIncrements8x8 = [] {
    std::array<std::array<Increments8x8, 63>, 2> table{};
    for (int field = 0; field < 2; ++field)
        for (int position = 0; position < 63; ++position)
            table[field][position] = {kSignificantInc8x8[field][position], kLastSignificantInc8x8[position]};
    return table;
}();

/// Reads the significance map into `positions`, as ascending places in the scan. Returns how many there are.
template <BlockCategory Category>
[[gnu::always_inline]] inline int read_significance_map(CabacEngine& engine, CabacContext* contexts, bool field,
                                                        int size, uint8_t* positions) {
    constexpr ResidualContexts kFirst = kResidualContexts[static_cast<int>(Category)];
    CabacContext* const significant =
        contexts + (field ? kFirst.significant_coeff_flag[1] : kFirst.significant_coeff_flag[0]);
    // The last flags lie as far behind the significance flags in fields as in frames, so one pointer serves both.
    constexpr ptrdiff_t kLastAfterSignificant =
        kFirst.last_significant_coeff_flag[0] - kFirst.significant_coeff_flag[0];
    static_assert(kFirst.last_significant_coeff_flag[1] - kFirst.significant_coeff_flag[1] == kLastAfterSignificant);
    CabacContext* const last = significant + kLastAfterSignificant;
    const ptrdiff_t last_position = (Category == BlockCategory::kChromaDc ? size : kBlockSize<Category>)-1;

    // 9.3.3.1.3, for the blocks of 4x4 and chroma DC: both flags take the same increment.
    const auto increment = [&](ptrdiff_t position) -> ptrdiff_t {
        if constexpr (Category == BlockCategory::kChromaDc) return std::min<ptrdiff_t>(position >> (size >> 3), 2);
        return position;
    };
    // A last flag follows only a significant one; it is decided as a bin of 0 where it doesn't, since the significance
    // flags go either way and a branch on them would often be mispredicted.
    uint8_t* next = positions;
    if constexpr (Category == BlockCategory::kLuma8x8) {
        // Neighbouring places often share a context, which stays in a register while they do: through memory, each
        // bin would wait for the store of the one before. The context is chosen without a branch, since whether it
        // changes follows the scan and not the bins, which a predictor sees.
        const Increments8x8* const increments = kIncrements8x8[field].data();
        ptrdiff_t held_index = increments[0].significant;
        CabacContext held = significant[held_index];
        for (ptrdiff_t position = 0; position < last_position; ++position) {
            const Increments8x8 pair = increments[position];
            const ptrdiff_t index = pair.significant;
            // Read before the store, so that it never waits for it; stale only where the held context is kept.
            const CabacContext stored = significant[index];
            significant[held_index] = held;
            held = index == held_index ? held : stored;
            held_index = index;
            const int significant_bin = engine.decision(held);
            *next = static_cast<uint8_t>(position);
            next += significant_bin;
            if (engine.decision_if(last[pair.last], significant_bin)) {
                significant[held_index] = held;
                return next - positions;
            }
        }
        significant[held_index] = held;
        *next++ = static_cast<uint8_t>(last_position);
        return next - positions;
    }
    for (ptrdiff_t position = 0; position < last_position; ++position) {
        const int significant_bin = engine.decision(significant[increment(position)]);
        *next = static_cast<uint8_t>(position);
        next += significant_bin;
        if (engine.decision_if(last[increment(position)], significant_bin)) return next - positions;
    }
    *next++ = static_cast<uint8_t>(last_position);
    return next - positions;
}

}  // namespace

template <BlockCategory Category, typename Coeff>
int CabacReader::levels(int size, Coeff* coefficients, const uint8_t* scan, const int32_t* scales) {
    constexpr int kPrefixLimit = 15;
    constexpr int kLastGreaterContext = Category == BlockCategory::kChromaDc ? 8 : 9;

    CabacEngine engine = engine_;
    uint8_t positions[64];
    const int count = read_significance_map<Category>(engine, contexts_.data(), field_, size, positions);

    CabacContext* const contexts = &contexts_[kResidualContexts[static_cast<int>(Category)].coeff_abs_level_minus1];
    const auto store = [&](ptrdiff_t i, int magnitude) {
        const size_t place = scan[positions[i]];
        coefficients[place] = static_cast<Coeff>(dsp::dequantise(engine.with_sign(magnitude), scales[place]));
    };
    // Until a level above 1, the first bin's context counts the levels of 1 so far (9.3.3.1.3): contexts 1 to 3, and
    // from the fourth on context 4, which stays in a register while the levels of 1 go on.
    ptrdiff_t i = count - 1;
    ptrdiff_t ones = 0;
    for (; ones < 3 && i >= 0 && !engine.decision(contexts[1 + ones]); --i, ++ones) store(i, 1);
    if (ones == 3 && i >= 0) {
        CabacContext fourth = contexts[4];
        for (; i >= 0 && !engine.decision(fourth); --i) store(i, 1);
        contexts[4] = fourth;
    }
    if (i >= 0) {
        // From there on it is context 0, which stays in a register: through memory, the first bin of each level would
        // wait for the store of the one before.
        CabacContext first = contexts[0];
        size_t greater_context = 5;
        do {
            CabacContext context = contexts[greater_context];
            int magnitude = 2;
            while (magnitude < kPrefixLimit && engine.decision(context)) ++magnitude;
            contexts[greater_context] = context;
            if (magnitude == kPrefixLimit) [[unlikely]]
                magnitude += read_escape_suffix(engine, 0);
            greater_context += greater_context < kLastGreaterContext;
            store(i, magnitude);
            while (--i >= 0 && !engine.decision(first)) store(i, 1);
        } while (i >= 0);
        contexts[0] = first;
    }
    engine_ = engine;
    return count;
}

#define KVX_INSTANTIATE_LEVELS(category)                                                                      \
    template int CabacReader::levels<BlockCategory::category>(int, int16_t*, const uint8_t*, const int32_t*); \
    template int CabacReader::levels<BlockCategory::category>(int, int32_t*, const uint8_t*, const int32_t*)

KVX_INSTANTIATE_LEVELS(kLumaDc);
KVX_INSTANTIATE_LEVELS(kLumaAc);
KVX_INSTANTIATE_LEVELS(kLuma4x4);
KVX_INSTANTIATE_LEVELS(kChromaDc);
KVX_INSTANTIATE_LEVELS(kChromaAc);
KVX_INSTANTIATE_LEVELS(kLuma8x8);

}  // namespace kvx::h264
