#include "media/h264enc/picture_coding/boundary_strength.h"

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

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

/// A macroblock's coded blocks, with four bits for each line of blocks along the edges of `direction`.
unsigned coded_lines(const Macroblock& mb, dsp::EdgeDirection direction) {
    unsigned bits = mb.coded_luma;
    if (direction == dsp::kHorizontalEdges) return bits;
    bits = (bits & 0xA5A5) | (bits & 0x0A0A) << 3 | (bits & 0x5050) >> 3;
    return (bits & 0xCC33) | (bits & 0x00CC) << 6 | (bits & 0x3300) >> 6;
}

class MotionComparison {
public:
    MotionComparison(const CodedPicture& picture, bool field, dsp::EdgeDirection direction)
        : order_counts_(picture.reference_order_counts),
          bi_predictive_(!order_counts_[1].empty()),
          vertical_limit_(field ? 2 : 4),
          direction_(direction) {}

    bool moves_as_one(const Macroblock& mb) const {
        return mb.type == MacroblockType::k16x16 || (mb.type == MacroblockType::kSkip && !bi_predictive_);
    }

    /// Where the motion changes between line `p_line` of `p` and line `q_line` of `q`.
    Quarters across(const Macroblock& p, int p_line, const Macroblock& q, int q_line) const {
        if (moves_as_one(p) && moves_as_one(q))
            return differs(p.motion, kWholeMacroblock, q.motion, kWholeMacroblock) * 0b1111u;
        Quarters moved = 0;
        for (int k = 0; k < 4; ++k)
            moved |= Quarters{differs(p.motion, block(p_line, k), q.motion, block(q_line, k))} << k;
        return moved;
    }

private:
    Partition block(int line, int quarter) const {
        return direction_ == dsp::kVerticalEdges ? Partition{line, quarter, 1, 1} : Partition{quarter, line, 1, 1};
    }

    bool far_apart(MotionVector a, MotionVector b) const {
        return (std::abs(a.x - b.x) >= 4) | (std::abs(a.y - b.y) >= vertical_limit_);
    }

    bool differs(const Motion& p, const Partition& p_block, const Motion& q, const Partition& q_block) const {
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
    dsp::EdgeDirection direction_;
};

}  // namespace

dsp::MacroblockStrengths boundary_strengths(const CodedPicture& picture, bool field, dsp::EdgeDirection direction,
                                            const Macroblock& mb, const Macroblock* neighbour) {
    const dsp::EdgeStrengths intra_edge = uniform(field && direction == dsp::kHorizontalEdges ? 3 : dsp::kStrongFilter);
    if (mb.is_intra()) return {neighbour ? intra_edge : uniform(0), uniform(3), uniform(3), uniform(3)};

    const MotionComparison motion(picture, field, direction);
    const unsigned own = coded_lines(mb, direction);
    const unsigned coded = own | own << 4;
    const auto word = [](dsp::EdgeStrengths strengths) { return uint64_t{std::bit_cast<uint32_t>(strengths)}; };
    uint64_t outer = 0;
    if (neighbour) {
        outer = word(neighbour->is_intra() ? intra_edge
                                           : inter_strengths((own & 15) | coded_lines(*neighbour, direction) >> 12,
                                                             motion.across(*neighbour, 3, mb, 0)));
    }
    const bool inner_motion = !motion.moves_as_one(mb);
    const auto inner = [&](int edge) {
        return word(inter_strengths(coded >> 4 * edge & 15, inner_motion ? motion.across(mb, edge - 1, mb, edge) : 0));
    };
    // The result is put together in two registers, as the caller receives it: edges stored one by one and loaded
    // again as halves would make the loads wait.
    return std::bit_cast<dsp::MacroblockStrengths>(
        std::array<uint64_t, 2>{outer | inner(1) << 32, inner(2) | inner(3) << 32});
}

}  // namespace kvx::h264::enc
