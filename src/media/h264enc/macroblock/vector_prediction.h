// Motion vector prediction from the neighbouring partitions (8.4.1.3).
#pragma once

#include "media/h264enc/macroblock/macroblock.h"

namespace kvx::h264::enc {

/// Gathers the neighbours A, B and C of one partition in one list, and predicts its vector for any reference index.
class VectorPredictor {
public:
    /// `motion` must hold the partitions of the current macroblock that precede `part`.
    VectorPredictor(const Neighbours& neighbours, const Motion& motion, int list, const Partition& part) : part_(part) {
        const auto at = [&](int x, int y) { return block_at(neighbours, motion, list, x, y); };
        const int right = part.x + part.width;
        const bool c_is_coded =
            part.y == 0 || (right < 4 && block_index(right, part.y - 1) < block_index(part.x, part.y));
        a_ = at(part.x - 1, part.y);
        b_ = at(part.x, part.y - 1);
        if (c_is_coded) c_ = at(right, part.y - 1);
        if (c_.reference == kUnavailable) c_ = at(part.x - 1, part.y - 1);
    }

    MotionVector predict(int reference) const {
        if (const Neighbour* preferred = directional_neighbour(); preferred && preferred->reference == reference)
            return preferred->vector;
        if (b_.reference == kUnavailable && c_.reference == kUnavailable) return a_.vector;

        const bool a_matches = a_.reference == reference;
        const bool b_matches = b_.reference == reference;
        const bool c_matches = c_.reference == reference;
        if (a_matches + b_matches + c_matches != 1) return median(a_.vector, b_.vector, c_.vector);
        return a_matches ? a_.vector : b_matches ? b_.vector : c_.vector;
    }

    /// The vector of P_Skip (8.4.1.1), for the whole macroblock in list 0.
    MotionVector skip_vector() const {
        const auto forces_zero = [](const Neighbour& n) {
            return n.reference == kUnavailable || (n.reference == 0 && n.vector == MotionVector{});
        };
        return forces_zero(a_) || forces_zero(b_) ? MotionVector{} : predict(0);
    }

    /// The reference index of spatial direct prediction (8.4.1.2.2): the least one in use, or kUnusedList.
    int least_reference() const {
        int least = kUnusedList;
        for (const int reference : {a_.reference, b_.reference, c_.reference})
            if (reference >= 0 && (least == kUnusedList || reference < least)) least = reference;
        return least;
    }

private:
    static constexpr int kUnavailable = -2;

    struct Neighbour {
        int reference = kUnavailable;
        MotionVector vector;
    };

    /// The 4x4 block (x, y), counted from the current macroblock's first.
    static Neighbour block_at(const Neighbours& neighbours, const Motion& current, int list, int x, int y) {
        const Motion* motion = &current;
        if (x < 0 || y < 0) {
            const Macroblock* owner = y >= 0  ? neighbours.left
                                      : x < 0 ? neighbours.above_left
                                      : x < 4 ? neighbours.above
                                              : neighbours.above_right;
            if (!owner) return {};
            motion = &owner->motion;
        }
        const Partition block = {x & 3, y & 3, 1, 1};
        return {motion->reference(list, block), motion->vector(list, block)};
    }

    /// The halves of a macroblock follow one neighbour if it has their reference.
    const Neighbour* directional_neighbour() const {
        if (part_.width == 4 && part_.height == 2) return part_.y == 0 ? &b_ : &a_;
        if (part_.width == 2 && part_.height == 4) return part_.x == 0 ? &a_ : &c_;
        return nullptr;
    }

    Partition part_;
    Neighbour a_;
    Neighbour b_;
    Neighbour c_;
};

}  // namespace kvx::h264::enc
