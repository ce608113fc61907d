/*
 * Builds both directions of a run-level code from one list of rows: a table matched by code bits
 * for reading, and codewords indexed by last, run and magnitude for writing.
 */
#include "primitives/video/h263/run_level_code.h"

#include <algorithm>

namespace kvx {

RunLevelCode::RunLevelCode(std::span<const RunLevelRow> rows, Codeword escape)
    : table_(make_table(rows)), escape_(escape), codewords_(rows.size()) {
    for (const RunLevelRow& row : rows) {
        longest_event_ = std::max(longest_event_, row.length + 1);
        max_level_[row.last][row.run] = std::max(max_level_[row.last][row.run], row.magnitude);
        // One more than the longest run, so a magnitude without rows keeps 0 and max_run gives -1.
        run_count_[row.last][row.magnitude] = std::max<uint8_t>(run_count_[row.last][row.magnitude], row.run + 1);
    }
    // Every table holds all magnitudes of a run up to its largest.
    uint8_t count = 0;
    // Needs the finished maxima: if run 0 has 12 magnitudes and run 1 has 6, run 2 starts at 18.
    for (const int last : {0, 1}) {
        for (int run = 0; run < 64; ++run) {
            first_of_run_[last][run] = count;
            count += max_level_[last][run];
        }
    }
    for (const RunLevelRow& row : rows)
        codewords_[first_of_run_[row.last][row.run] + row.magnitude - 1] = {row.code, row.length};
}

VlcTable RunLevelCode::make_table(std::span<const RunLevelRow> rows) {
    constexpr int kIndexBits = 11;
    std::vector<VlcCode> codes;
    for (const RunLevelRow& row : rows)
        codes.push_back({row.code, row.length, row.last * kLastFlag | row.run << 8 | row.magnitude});
    return VlcTable(codes, kIndexBits);
}

}  // namespace kvx
