// Searches and codes the rows of a P- or S-VOP on several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "media/mpeg4/encoder/motion_estimator.h"
#include "media/mpeg4/encoder/vop_coder.h"
#include "media/video/workers.h"

namespace kvx::mpeg4 {

/// Each thread takes the next band of a few rows, copies its source if asked to, and searches and codes each
/// macroblock as soon as the row above has coded the one above right, from which the vectors are predicted. So the
/// motion and each row's bits are those of one thread. Within a band each row follows the one above two macroblocks
/// behind, and only the first waits, for the band above; the rows of a band share the samples of the reference that
/// they search, in the cache of one processor. The rows' bits and their progress stay from VOP to VOP, as do their
/// buffers. A thread that sleeps for the band above leaves its caches to other work, and on a busy machine wakes late:
/// while the threads sleep for much of their time, the VOPs are coded on fewer, and on more again once they hardly
/// sleep.
class Wavefront {
public:
    /// Where `codes_rows_apart`. `search_context` differs from `context` only in its block edges. False where more
    /// macroblocks are intra than the search allows, as at a change of scene; then `bits` are as they were, and the
    /// picture holds a part of its reconstruction.
    bool encode(const VopContext& search_context, const VopContext& context, RateControl& rate_control,
                const SourceCopy* copy_source, Workers& workers, BitWriter& bits);

private:
    struct Row {
        Progress coded;  ///< In macroblocks, complete once the row is left, however it ends.
        BitWriter bits;
    };

    using Clock = std::chrono::steady_clock;

    void code_band(int first_row, MacroblockSearch& search, const VopContext& context, RateControl& rate_control,
                   const SourceCopy* copy_source);
    void search_and_code(int first_row, int end_row, MacroblockSearch& search, const VopContext& context,
                         RateControl& rate_control);
    /// Gives how many macroblocks of the row are coded, at least `needed`.
    int wait_for_row(int row, int needed);
    void choose_threads(Clock::duration elapsed, int most);

    std::unique_ptr<Row[]> rows_;
    int row_count_ = 0;
    int threads_ = 0;  ///< That code a VOP; 0 before the first
    // Since `threads_` last changed
    int vops_ = 0;
    Clock::duration thread_time_{};
    Clock::duration slept_time_{};
    // Each on a cache line of its own, since the threads look at `gave_up_` before each macroblock.
    alignas(64) std::atomic<int> next_band_ = 0;
    alignas(64) std::atomic<int> intra_left_ = 0;
    alignas(64) std::atomic<bool> gave_up_ = false;  ///< Or a thread failed: the others stop.
    alignas(64) std::atomic<Clock::rep> slept_ = 0;  ///< In this VOP, by all threads
};

}  // namespace kvx::mpeg4
