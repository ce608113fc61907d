#include "media/h264enc/picture_coding/boundary_strength.h"

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kvx::h264::enc {
namespace {

/// Bit k belongs to quarter k of an edge.
using Quarters = unsigned;

constexpr dsp::EdgeStrengths uniform(uint8_t strength) {
    return {strength, strength, strength, strength};
}

/// 2 where a block beside the edge has levels, else 1 where the motion changes across it.
dsp::EdgeStrengths inter_strengths(Quarters coded, Quarters moved) {
    const auto bit_to_byte = [](Quarters bits) { return bits * 0x00204081u & 0x01010101u; };
    return std::bit_cast<dsp::EdgeStrengths>(2 * bit_to_byte(coded) | bit_to_byte(moved & ~coded));
}

/// By byte of the coded blocks (4 * row + column, in raster order, lower byte first), the same bits as column-major:
/// 4 * column + row.
constexpr auto kTransposedBlocks = [] {
    std::array<std::array<uint16_t, 256>, 2> bits{};
    for (int half = 0; half < 2; ++half) {
        for (int byte = 0; byte < 256; ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                const int row = 2 * half + bit / 4, column = bit % 4;
                if (byte >> bit & 1) bits[half][byte] |= uint16_t(1u << (4 * column + row));
            }
        }
    }
    return bits;
}();

/// A macroblock's coded blocks, with four bits for each line of blocks along the edges of `direction`.
unsigned coded_lines(const Macroblock& mb, dsp::EdgeDirection direction) {
    const unsigned bits = mb.coded_luma;
    if (direction == dsp::kHorizontalEdges) return bits;
    return kTransposedBlocks[0][bits & 0xff] | kTransposedBlocks[1][bits >> 8 & 0xff];
}

class MotionComparison {
public:
    MotionComparison(const CodedPicture& picture, bool field)
        : order_counts_(picture.reference_order_counts),
          bi_predictive_(!order_counts_[1].empty()),
          vertical_limit_(field ? 2 : 4) {}

    bool moves_as_one(const Macroblock& mb) const {
        return mb.type == MacroblockType::k16x16 || (mb.type == MacroblockType::kSkip && !bi_predictive_);
    }

    /// Where the motion changes between line `p_line` of `p` and line `q_line` of `q`, along edges of `direction`.
    /// With kQMovesAsOne the caller knows that `q` moves as one.
    template <bool kQMovesAsOne = false>
    [[gnu::always_inline]] Quarters across(dsp::EdgeDirection direction, const Macroblock& p, int p_line,
                                           const Macroblock& q, int q_line) const {
        if (moves_as_one(p) && (kQMovesAsOne || moves_as_one(q)))
            return differs(p.motion, kWholeMacroblock, q.motion, kWholeMacroblock) * 0b1111u;
        const auto block = [&](int line, int quarter) {
            return direction == dsp::kVerticalEdges ? Partition{line, quarter, 1, 1} : Partition{quarter, line, 1, 1};
        };
        Quarters moved = 0;
        for (int k = 0; k < 4; ++k)
            moved |= Quarters{differs(p.motion, block(p_line, k), q.motion, block(q_line, k))} << k;
        return moved;
    }

private:
    bool far_apart(MotionVector a, MotionVector b) const {
        return (std::abs(a.x - b.x) >= 4) | (std::abs(a.y - b.y) >= vertical_limit_);
    }

    [[gnu::always_inline]] bool differs(const Motion& p, const Partition& p_block, const Motion& q,
                                        const Partition& q_block) const {
        if (!bi_predictive_) {
            const bool moves_apart = far_apart(p.vector(0, p_block), q.vector(0, q_block));
            return moves_apart | (p.reference(0, p_block) != q.reference(0, q_block));
        }

        // The two lists may name the same pictures, so it is those that are compared, both ways round.
        const auto picture = [&](const Motion& motion, int list, const Partition& part) {
            return motion.uses(list, part) ? order_counts_[list][motion.reference(list, part)]
                                           : std::numeric_limits<int>::min();
        };
        const auto matches = [&](int p_list, int q_list) {
            return picture(p, p_list, p_block) == picture(q, q_list, q_block) &&
                   !far_apart(p.vector(p_list, p_block), q.vector(q_list, q_block));
        };
        return !(matches(0, 0) && matches(1, 1)) && !(matches(0, 1) && matches(1, 0));
    }

    const std::array<std::vector<int>, 2>& order_counts_;
    bool bi_predictive_;
    int vertical_limit_;
};

dsp::EdgeStrengths intra_edge(bool field, dsp::EdgeDirection direction) {
    return uniform(field && direction == dsp::kHorizontalEdges ? 3 : dsp::kStrongFilter);
}

dsp::MacroblockStrengths intra_strengths(bool field, dsp::EdgeDirection direction, const Macroblock* neighbour) {
    return {neighbour ? intra_edge(field, direction) : uniform(0), uniform(3), uniform(3), uniform(3)};
}

/// With kMovesAsOne the caller knows that `mb` moves as one, so that its inner edges depend on its coded blocks alone.
template <bool kMovesAsOne>
[[gnu::always_inline]] inline dsp::MacroblockStrengths inter_macroblock_strengths(const MotionComparison& motion,
                                                                                  bool field,
                                                                                  dsp::EdgeDirection direction,
                                                                                  const Macroblock& mb,
                                                                                  const Macroblock* neighbour) {
    const unsigned own = coded_lines(mb, direction);
    const unsigned coded = own | own << 4;
    const auto word = [](dsp::EdgeStrengths strengths) { return uint64_t{std::bit_cast<uint32_t>(strengths)}; };
    uint64_t outer = 0;
    if (neighbour) {
        outer =
            word(neighbour->is_intra() ? intra_edge(field, direction)
                                       : inter_strengths((own & 15) | coded_lines(*neighbour, direction) >> 12,
                                                         motion.across<kMovesAsOne>(direction, *neighbour, 3, mb, 0)));
    }
    const auto inner = [&](int edge) __attribute__((always_inline)) {
        return word(inter_strengths(coded >> 4 * edge & 15,
                                    kMovesAsOne ? 0 : motion.across(direction, mb, edge - 1, mb, edge)));
    };
    // The result is put together in two words, as the caller receives or stores it: edges stored one by one and
    // loaded again as halves would make the loads wait.
    return std::bit_cast<dsp::MacroblockStrengths>(
        std::array<uint64_t, 2>{outer | inner(1) << 32, inner(2) | inner(3) << 32});
}

}  // namespace

dsp::MacroblockStrengths boundary_strengths(const CodedPicture& picture, bool field, dsp::EdgeDirection direction,
                                            const Macroblock& mb, const Macroblock* neighbour) {
    if (mb.is_intra()) return intra_strengths(field, direction, neighbour);
    const MotionComparison motion(picture, field);
    return motion.moves_as_one(mb) ? inter_macroblock_strengths<true>(motion, field, direction, mb, neighbour)
                                   : inter_macroblock_strengths<false>(motion, field, direction, mb, neighbour);
}

void boundary_strengths(const CodedPicture& picture, bool field, const Macroblock& mb, const Macroblock* left,
                        const Macroblock* upper, dsp::MacroblockStrengths (&strengths)[dsp::kEdgeDirections]) {
    if (mb.is_intra()) {
        strengths[dsp::kVerticalEdges] = intra_strengths(field, dsp::kVerticalEdges, left);
        strengths[dsp::kHorizontalEdges] = intra_strengths(field, dsp::kHorizontalEdges, upper);
        return;
    }
    const MotionComparison motion(picture, field);
    const auto both = [&]<bool kMovesAsOne>(std::bool_constant<kMovesAsOne>) {
        strengths[dsp::kVerticalEdges] =
            inter_macroblock_strengths<kMovesAsOne>(motion, field, dsp::kVerticalEdges, mb, left);
        strengths[dsp::kHorizontalEdges] =
            inter_macroblock_strengths<kMovesAsOne>(motion, field, dsp::kHorizontalEdges, mb, upper);
    };
    // Most inter macroblocks move as one, and then only the edges with their neighbours compare motion.
    if (motion.moves_as_one(mb))
        both(std::true_type{});
    else
        both(std::false_type{});
}

}  // namespace kvx::h264::enc
