// Thresholds from the costs of the macroblocks and blocks already decided around the current one.
#include "media/vc1/encoder/estimation/motion_estimator.h"

namespace kvx::vc1 {

int neighbour_cost_threshold(std::array<int, 3> costs, int offset) {
    const int least = std::min({costs[0], costs[1], costs[2]});
    return least == kNoCost ? -1 : 3 * least * 2 / 5 + offset;
}

int block_cost_threshold(int block, const BlockCostNeighbours& costs) {
    const auto& [left, top, top_left, top_right, current] = costs;
    switch (block) {
        case 0: return neighbour_cost_threshold({left[1], top[2], top_left[3] != kNoCost ? top_left[3] : top[3]}, 32);
        case 1:
            return neighbour_cost_threshold({current[0], top[3], top_right[2] != kNoCost ? top_right[2] : top[2]}, 32);
        case 2: return neighbour_cost_threshold({left[3], current[0], current[1]}, 32);
        case 3: return neighbour_cost_threshold({current[2], current[1], current[0]}, 32);
        default: return -1;
    }
}

int MotionEstimator::neighbour_threshold() const {
    const auto record = [&](int dx, int dy) -> const EstimatedMacroblock* {
        return grid_.neighbour(dx, dy) ? &decisions_[grid_.index() + dy * grid_.width + dx] : nullptr;
    };
    if (block_ < 0) {
        std::array<int, 3> costs{};
        int i = 0;
        for (const auto& [dx, dy] : {std::pair(0, -1), std::pair(1, -1), std::pair(-1, 0)}) {
            const EstimatedMacroblock* neighbour = record(dx, dy);
            costs[i++] = neighbour && !neighbour->is_intra() ? neighbour->cost : kNoCost;
        }
        return neighbour_cost_threshold(costs, 128);
    }
    const auto blocks = [&](int dx, int dy) {
        const EstimatedMacroblock* neighbour = record(dx, dy);
        return neighbour ? neighbour->block_costs : std::array<int, 4>{kNoCost, kNoCost, kNoCost, kNoCost};
    };
    return block_cost_threshold(block_,
                                {blocks(-1, 0), blocks(0, -1), blocks(-1, -1), blocks(1, -1), record_->block_costs});
}

}  // namespace kvx::vc1
