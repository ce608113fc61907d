/*
 * Lays all lookup tables out in one vector, the first at offset 0. Codes too long for a table are
 * grouped by the entry they fall on, and each group gets a further table by recursion, which that
 * entry links to.
 */
#include "primitives/bitstream/vlc_table.h"

#include <algorithm>
#include <cassert>
#include <map>

namespace kvx {
namespace {

int longest(std::span<const VlcCode> codes) {
    int length = 1;
    for (const VlcCode& row : codes) length = std::max<int>(length, row.length);
    return length;
}

}  // namespace

// No table is wider than the longest code needs.
VlcTable::VlcTable(std::span<const VlcCode> codes, int index_bits) : index_bits_(std::min(index_bits, longest(codes))) {
    add_table(codes, 0, index_bits_);
}

/// Appends the table for `codes`, which all share their first `used_bits` bits, and returns its offset.
int VlcTable::add_table(std::span<const VlcCode> codes, int used_bits, int table_bits) {
    const size_t offset = entries_.size();
    entries_.resize(offset + (size_t{1} << table_bits));
    const int covered_bits = used_bits + table_bits;

    std::map<size_t, std::vector<VlcCode>> longer_codes;
    for (const VlcCode& row : codes) {
        // Length 0 would also make the shift below one by 64 bits, which is undefined.
        if (row.length == 0) continue;
        // The code is left-aligned, loses the bits already used and keeps `table_bits` of the
        // rest. In a first table of 9 bits, the code 101 gets index 320 and fills the 64 entries
        // to 383, one for each value of the six bits behind it.
        const size_t index = offset + (uint64_t{row.code} << (64 - row.length) << used_bits >> (64 - table_bits));
        if (row.length > covered_bits) {
            longer_codes[index].push_back(row);
        } else {
            assert(entries_[index].length == 0);
            std::fill_n(&entries_[index], 1 << (covered_bits - row.length), Entry{row.length, row.symbol});
        }
    }

    for (const auto& [index, group] : longer_codes) {
        const int next_bits = std::min(index_bits_, longest(group) - covered_bits);
        const int next_table = add_table(group, covered_bits, next_bits);
        // Written by index only after the recursion, whose resizing may move the entries.
        entries_[index] = {-next_bits, next_table};
    }
    return static_cast<int>(offset);
}

}  // namespace kvx
