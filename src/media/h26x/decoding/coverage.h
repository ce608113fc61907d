// Which macroblocks of a picture have been decoded. Whatever is missing at its end is concealed.
#pragma once

#include <algorithm>
#include <vector>

#include "media/h26x/macroblock/motion_compensator.h"

namespace kvx::h26x {

class Coverage {
public:
    explicit Coverage(Picture& picture) : picture_(picture), decoded_(picture.motion.count()) {}

    void mark(MacroblockPosition at) { decoded_[picture_.motion.index_of(at)] = true; }

    bool is_complete() const { return std::ranges::find(decoded_, 0) == decoded_.end(); }
    /// How many rows from the first on are whole, given that those before `known` are.
    int complete_rows(int known) const {
        const auto missing = std::find(decoded_.begin() + known * picture_.columns(), decoded_.end(), 0);
        return static_cast<int>(missing - decoded_.begin()) / picture_.columns();
    }

    /// Calls `conceal(at)` for each missing macroblock.
    template <typename Conceal>
    void for_each_missing(Conceal conceal) const {
        for (auto missing = std::ranges::find(decoded_, 0); missing != decoded_.end();
             missing = std::find(missing + 1, decoded_.end(), 0))
            conceal(picture_.motion.position_of(static_cast<int>(missing - decoded_.begin())));
    }

    /// Copies them from `reference` into `target`, a picture of this size, a row of them at a time.
    void copy_missing(const MotionCompensator& reference, Picture& target) const {
        for_each_missing_run([&](MacroblockPosition at, int count) {
            if (reference.copy_row(at, count, target.macroblock(at))) return;
            for (int column = at.column; column < at.column + count; ++column)
                reference.copy({column, at.row}, target.macroblock({column, at.row}));
        });
    }

    /// Copies them from `reference`, and marks the picture as damaged if there are any.
    void conceal_missing(const MotionCompensator& reference) {
        copy_missing(reference, picture_);
        for_each_missing_run([&](MacroblockPosition at, int count) {
            for (int column = at.column; column < at.column + count; ++column) picture_.motion[{column, at.row}] = {};
            picture_.damaged = true;
        });
    }

private:
    /// Calls `visit(at, count)` for each run of missing macroblocks within a row.
    template <typename Visit>
    void for_each_missing_run(Visit visit) const {
        const int columns = picture_.columns();
        for (auto missing = std::ranges::find(decoded_, 0); missing != decoded_.end();) {
            const auto index = static_cast<int>(missing - decoded_.begin());
            const auto run_end = std::find(missing, decoded_.begin() + (index / columns + 1) * columns, 1);
            visit(picture_.motion.position_of(index), static_cast<int>(run_end - missing));
            missing = std::find(run_end, decoded_.end(), 0);
        }
    }

    Picture& picture_;
    std::vector<uint8_t> decoded_;
};

}  // namespace kvx::h26x
