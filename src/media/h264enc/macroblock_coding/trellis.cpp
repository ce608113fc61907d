/*
 * Walks a block from its last scanning position to its first and keeps, for each LevelContexts
 * state, the cheapest path that ends there. quantize() offers two levels at each position,
 * distortion() prices their error, and extend() adds the bits and finds the state that the path
 * moves to. A table of decisions then leads from the cheapest final state back through the block.
 * Significance is priced from the caller's contexts, while level contexts adapt along each path.
 * The winner's carry over to the next call, so blocks must come in coding order.
 */
#include "media/h264enc/macroblock_coding/trellis.h"

#include <limits>

namespace kvx::h264::enc {
namespace {

/// The weight of a bit, by dsp::Rounding and QP.
constexpr int32_t kLambda4x4[2][52] = {
    {12,     16,     19,     24,     31,     39,     49,     62,     78,     99,     124,     157,     198,
     250,    315,    398,    502,    634,    801,    1011,   1277,   1613,   2037,   2574,    3252,    4109,
     5193,   6563,   8296,   10487,  13259,  16764,  21199,  26809,  33908,  42890,  54258,   68646,   86856,
     109908, 139091, 176039, 222823, 282064, 357088, 452105, 572454, 724900, 918019, 1162679, 1472662, 1865436},
    {19,     24,     30,     38,     48,     60,     76,     96,     121,     152,     192,     242,     306,
     386,    486,    614,    774,    976,    1232,   1554,   1962,   2475,    3124,    3943,    4977,    6283,
     7932,   10015,  12645,  15968,  20165,  25466,  32164,  40627,  51320,   64831,   81906,   103485,  130757,
     165229, 208802, 263884, 333519, 421557, 532869, 673615, 851590, 1076656, 1361289, 1721276, 2176591, 2752512},
};
constexpr int32_t kLambda8x8[2][52] = {
    {14,     17,     21,     27,     34,     43,     54,     68,     86,     108,    136,     171,     216,
     271,    342,    431,    543,    684,    862,    1086,   1369,   1724,   2172,   2805,    3570,    4335,
     5610,   6885,   8670,   10965,  13770,  17595,  21930,  27795,  34935,  44115,  55590,   69870,   87975,
     110925, 139740, 176205, 221850, 279735, 352410, 443955, 559215, 704565, 887910, 1118685, 1409385, 1775565},
    {19,     24,     30,     38,     48,     61,     76,     96,     121,     153,     193,     243,     306,
     386,    486,    612,    771,    971,    1224,   1542,   1943,   2448,    3084,    3982,    5068,    6154,
     7964,   9774,   12308,  15566,  19548,  24978,  31132,  39458,  49594,   62626,   78916,   99188,   124890,
     157470, 198376, 250142, 314940, 397114, 500284, 630242, 793866, 1000206, 1260484, 1588094, 2000774, 2520606},
};

/// The transforms are not orthonormal. A position's gain turns a scaled level into 65536ths of a coefficient, and its
/// weight, in 64ths, turns the squared error of a coefficient into that of the samples.
struct Basis {
    int64_t gain;
    int weight;
};

// Only the parity of column and row matters. Raster position 5 is column 1, row 1, so both are odd
// and it takes gain 400 and weight 4 * 64.
Basis basis_4x4(int position) {
    constexpr Basis kByOddCoordinates[] = {{256, 25 * 64}, {320, 10 * 64}, {400, 4 * 64}};
    return kByOddCoordinates[position % 2 + position / 4 % 2];
}

// Both factors repeat every four columns and rows. Position 9 is column 1, row 1: its gain is 1156
// * 1156 / 1024 = 1305 and its weight 314.
Basis basis_8x8(int position) {
    constexpr int kGains[] = {1024, 1156, 640, 1156};
    constexpr int kWeights[4][4] = {
        {400, 354, 640, 354}, {354, 314, 567, 314}, {640, 567, 1024, 567}, {354, 314, 567, 314}};
    const int x = position % 4, y = position / 8 % 4;
    return {kGains[x] * kGains[y] / 1024, kWeights[y][x]};
}

// Loses every comparison with a real cost, but adding to it would overflow, so quantize() skips
// such paths before it extends them.
constexpr int64_t kUnreached = std::numeric_limits<int64_t>::max();

}  // namespace

/// The cheapest way found into one state.
struct Trellis::Path {
    int64_t cost = kUnreached;
    // Each path owns a copy, because the levels chosen along it decide how its contexts have
    // adapted.
    LevelStates level_states{};
};

/// One candidate level at one scanning position.
struct Trellis::Step {
    // Counts in scan order, not raster order. The level beside it is a magnitude without sign.
    int index;
    int level;
    int64_t distortion;
};

// `contexts` is held by reference and must outlive this object. The size of scan_ goes into
// significance_, so scan_ has to stay declared before it.
Trellis::Trellis(const CabacContexts& contexts, BlockCategory category, bool field, int qp, dsp::Rounding rounding)
    : contexts_(contexts),
      scan_(category == BlockCategory::kLuma8x8 ? (field ? kFieldScans : kFrameScans).scan_8x8()
                                                : (field ? kFieldScans : kFrameScans).scan_4x4()),
      first_index_(category == BlockCategory::kLumaAc ? 1 : 0),
      significance_(category, static_cast<int>(scan_.size()), field),
      lambda_((category == BlockCategory::kLuma8x8 ? kLambda8x8 : kLambda4x4)[rounding][qp]) {
    // The level contexts are copied once, here. After that they change only through quantize().
    const int base = kResidualContexts[static_cast<int>(category)].coeff_abs_level_minus1;
    std::copy_n(contexts.begin() + base, level_states_.size(), level_states_.begin());
}

int64_t Trellis::distortion(int32_t coefficient, int level, int position, int32_t scale) const {
    const Basis basis = scan_.size() == 64 ? basis_8x8(position) : basis_4x4(position);
    // Works on magnitudes, rounded to whole coefficients. With gain 256, scale 2560 and level 9, a
    // coefficient of 100 is rebuilt as 90, so the error is 10; at weight 1600 that costs 2500.
    const int64_t error = ((int64_t{std::abs(coefficient)} << 16) - basis.gain * scale * level + (1 << 15)) >> 16;
    return (error * error * basis.weight + 32) >> 6;
}

Trellis::Path Trellis::extend(const Path& path, int state, const Step& step, int& next_state) const {
    Path extended = path;
    const bool is_last = state == 0;  // No level follows in scan order.
    int bits = 0;
    // Zeros after the last level cost nothing, since no flag is sent for them. The final scanning
    // position has no flags either: a decoder that gets there infers its level.
    if (step.index < std::ssize(scan_) - 1 && (step.level != 0 || !is_last)) {
        const int index = step.index - first_index_;
        bits += bin_cost(contexts_[significance_.significant(index)], step.level != 0);
        if (step.level != 0) bits += bin_cost(contexts_[significance_.last(index)], is_last);
    }
    LevelContexts level_contexts(state);
    if (step.level != 0) {
        // The counter adapts the copy in `extended`, so `path` stays intact for the other
        // candidate. The extra kCostOfBit pays for the sign.
        CabacCounter counter(extended.level_states.data());
        level_contexts.write_magnitude(counter, 0, step.level);
        bits += counter.cost() + kCostOfBit;
    }
    next_state = level_contexts.state();
    extended.cost += step.distortion + (lambda_ * bits + kCostOfBit / 2) / kCostOfBit;
    return extended;
}

LevelMask Trellis::quantize(std::span<const int32_t> coefficients, const dsp::Quantizer& quantizer,
                            const int32_t* scales, Level* levels) {
    using Paths = std::array<Path, LevelContexts::kStates>;
    struct Decision {
        int16_t level;
        int16_t previous_state;
    };
    std::array<std::array<Decision, LevelContexts::kStates>, 64> decisions;
    Paths paths;
    paths[0] = {0, level_states_};

    for (int index = static_cast<int>(scan_.size()) - 1; index >= first_index_; --index) {
        const int position = scan_[index];
        // Rounds down, so the exact quotient lies between the two candidates. With multiplier
        // 13107 and shift 0, a coefficient of 15 gives 196605 >> 16 = 2, and levels 3 and 2 are
        // tried.
        const int below = std::abs(coefficients[position]) * quantizer.multipliers[position] >> (16 + quantizer.shift);
        Paths next;
        for (const int level : {below + 1, below}) {
            const Step step = {index, level, distortion(coefficients[position], level, position, scales[position])};
            for (int state = 0, next_state = 0; state < LevelContexts::kStates; ++state) {
                if (paths[state].cost == kUnreached) continue;
                const Path extended = extend(paths[state], state, step, next_state);
                // On a tie the earlier path stays, and the higher level is tried first.
                if (extended.cost >= next[next_state].cost) continue;
                next[next_state] = extended;
                decisions[index][next_state] = {static_cast<int16_t>(level), static_cast<int16_t>(state)};
            }
        }
        paths = next;
    }

    // The decisions of unreached states are never written. The walk is still sound, as it starts
    // from a reached state and each decision names a reached predecessor.
    auto state = std::ranges::min_element(paths, {}, &Path::cost) - paths.begin();
    level_states_ = paths[state].level_states;
    LevelMask significant = 0;
    // For kLumaAc the loop starts at index 1 and would leave the DC place unset.
    levels[0] = 0;
    for (int index = first_index_; index < std::ssize(scan_); ++index) {
        const auto [level, previous_state] = decisions[index][state];
        levels[scan_[index]] = static_cast<Level>(coefficients[scan_[index]] < 0 ? -level : level);
        significant |= LevelMask{level != 0} << index;
        // The search ran backwards, so the state before this position belongs to the next higher
        // index.
        state = previous_state;
    }
    return significant;
}

}  // namespace kvx::h264::enc
