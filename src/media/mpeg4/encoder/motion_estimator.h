// Decides the mode and the vectors of each macroblock of a P-VOP, an S-VOP or a short-header P picture.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "media/mpeg4/encoder/vop_context.h"
#include "media/mpeg4/tools/progress.h"

namespace kvx::mpeg4 {

/// Fills the motion of the picture, where `not_coded` marks the macroblocks that need no residual, and gives their
/// costs. Nothing at a change of scene.
std::optional<std::vector<int>> estimate_motion(const VopContext& context);

/// How many macroblocks may be intra before the search gives up, as at a change of scene.
int most_intra(const VopContext& context);

class MotionEstimator;

/// The search of one of the threads that search the rows of a VOP at once.
class MacroblockSearch {
public:
    explicit MacroblockSearch(const VopContext& context);
    ~MacroblockSearch();

    /// Fills the motion of the macroblock as `estimate_motion` does, once the macroblocks left of it, above it and
    /// above right of it are decided.
    void estimate(h26x::MacroblockPosition at);

private:
    std::unique_ptr<MotionEstimator> estimator_;
};

/// Copies the macroblock rows from `first_row` to `end_row` of a picture's source, as the encoder was given it.
using SourceCopy = std::function<void(h26x::Picture& picture, int first_row, int end_row)>;

/// The same search, shared a row at a time by a thread that runs ahead and by the coding, which searches the rows it
/// needs itself when the other thread is late. Only one row is searched at a time, and in order, so the motion is the
/// same as that of `estimate_motion`. The rows of the source above `first_copied_row` are copied by whoever searches
/// them, just before; the others are searched once `copied_rows` is complete.
class SharedMotionSearch {
public:
    SharedMotionSearch(const VopContext& context, const SourceCopy& copy_source, int first_copied_row,
                       const Progress& copied_rows);
    ~SharedMotionSearch();

    /// Searches the rows that nobody has taken, up to the end.
    void run();
    /// Until the first `rows` rows are searched, searching them where nobody is at them. False if the search gave up,
    /// as at a change of scene.
    bool wait_for_rows(int rows);

private:
    struct State;

    /// Searches the next row, if any. The mutex is held.
    void search_row();
    void finish(bool gave_up);

    std::unique_ptr<State> state_;
    h26x::Picture& picture_;
    const SourceCopy& copy_source_;
    int first_copied_row_;
    const Progress& copied_rows_;
    std::mutex mutex_;  ///< Held while a row is searched.
    bool is_finished_ = false;
    bool gave_up_ = false;  ///< Final once `rows_` is complete.
    Progress rows_;         ///< Complete once the search has ended, however it ended.
};

}  // namespace kvx::mpeg4
