// The table of a track's samples in a container that lists them all.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "media/core/media_data.h"

namespace kvx {

struct IndexEntry {
    uint64_t offset = 0;
    double presentation_time = kNoTime;
    double decode_time = kNoTime;  ///< Given only where it can differ.
    uint32_t size = 0;
    bool key = false;
    /// The entry holds the second field of the frame whose first field the entry before holds, and is read with it.
    bool joins_previous = false;

    /// Never falls from one entry of a track to the next.
    double time_key() const { return decode_time >= 0 ? decode_time : presentation_time; }
};

/// Entries in decode order, and a cursor. A move that leaves the table clears the cursor.
class TrackIndex {
public:
    /// A table of 2 GiB or more is never made: no file can justify it.
    static constexpr size_t kMostEntries = (size_t{1} << 31) / sizeof(IndexEntry) - 1;

    void Add(const IndexEntry& entry) { entries_.push_back(entry); }
    /// Room for this many entries in all, for a caller that knows the count before it adds them.
    void Reserve(size_t count) { entries_.reserve(count); }
    const std::vector<IndexEntry>& entries() const { return entries_; }
    /// For a reader that corrects the times once all entries are in.
    std::span<IndexEntry> MutableEntries() { return entries_; }
    /// Keeps the first `count` entries.
    void Truncate(size_t count) { entries_.resize(std::min(count, entries_.size())); }
    /// Leaves out the first `count` entries.
    void DropFirst(size_t count) {
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<ptrdiff_t>(std::min(count, entries_.size())));
    }

    /// Null without a cursor.
    const IndexEntry* Current() const;
    void First() { cursor_ = 0; }
    void Step(ptrdiff_t count);
    /// Steps in `direction` (1 or -1) until the cursor stands on a key entry; it may already.
    void SkipToKey(int direction);
    /// Goes to the last entry at or before `seconds`: to the first if there is none, off the table after the last.
    void Seek(double seconds);
    /// When the picture of the key entry at a place in the table is shown.
    using KeyShown = std::function<double(size_t)>;
    /// Goes to the last key entry presented at or before `seconds`, or else to the first entry. Each entry is shown
    /// for `period` seconds: a time after every entry's showing finds no entry. A key is shown at its presentation
    /// time, or where the entries are timed otherwise, at the time that `shown` tells.
    void SeekKey(double seconds, double period = 0, const KeyShown& shown = nullptr);

private:
    std::vector<IndexEntry> entries_;
    ptrdiff_t cursor_ = 0;
};

/// How many index entries a file can justify. Tables of a few bytes can describe billions of samples.
class EntryBudget {
public:
    explicit EntryBudget(uint64_t file_size) : left_(file_size / 2) {}

    [[nodiscard]] bool take() { return left_ > 0 && left_--; }

private:
    uint64_t left_;
};

}  // namespace kvx
