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

    /// Copies them from `reference`, a row of them at a time, and marks the picture as damaged if there are any.
    void conceal_missing(const MotionCompensator& reference) {
        const int columns = picture_.columns();
        for (auto missing = std::ranges::find(decoded_, 0); missing != decoded_.end();) {
            const auto index = static_cast<int>(missing - decoded_.begin());
            const int row_end = (index / columns + 1) * columns;
            const auto run_end = std::find(missing, decoded_.begin() + row_end, 1);
            const auto count = static_cast<int>(run_end - missing);
            const MacroblockPosition at = picture_.motion.position_of(index);
            if (!reference.copy_row(at, count, picture_.macroblock(at)))
                for (int column = at.column; column < at.column + count; ++column)
                    reference.copy({column, at.row}, picture_.macroblock({column, at.row}));
            for (int column = at.column; column < at.column + count; ++column) picture_.motion[{column, at.row}] = {};
            picture_.damaged = true;
            missing = std::find(run_end, decoded_.end(), 0);
        }
    }

private:
    Picture& picture_;
    std::vector<uint8_t> decoded_;
};

}  // namespace kvx::h26x
