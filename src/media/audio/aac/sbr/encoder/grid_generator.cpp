/*
 * Plans envelopes from transient events, with borders kept from call to call. An onset leads to
 * surround(), which lays borders out past the frame's end and keeps those from the end on,
 * recounted from the next frame's start. The next call builds on them around another onset or uses
 * them up in continue_last_frame(), so the frames of a channel must come in order.
 */
#include "media/audio/aac/sbr/encoder/grid_generator.h"

#include <algorithm>

namespace kvx::aac::sbr {
namespace {

constexpr int kMaxRelativeLength = 8;

struct Segments {
    int count;
    int length;  ///< of all but one, which takes the rest
};

// Adds segments of even length until the rest is at most 12 slots. For 22 slots and a maximum of
// 6, two segments would leave 16, so it takes three: 6, 6 and a rest of 10.
Segments sbr_fill_segments(int length, int max_segment) {
    constexpr int kMaxRest = 12;
    Segments segments{1, length};
    while (length - (segments.count - 1) * segments.length > kMaxRest) {
        ++segments.count;
        segments.length = std::min(max_segment, length / segments.count / 2 * 2);
    }
    return segments;
}

}  // namespace

Grid GridGenerator::sbr_frame_grid(const FrameEvents& events) {
    if (events.onset) return surround(*events.onset);
    return kept_.empty() ? Grid::even(events.split ? 2 : 1, true) : continue_last_frame();
}

Grid GridGenerator::grid_of(FrameClass frame_class, std::span<const Border> borders) {
    Grid grid{frame_class, static_cast<int>(borders.size()) - 1};
    for (int l = 0; l <= grid.envelopes; ++l) grid.borders[l] = borders[l].slot;
    for (int l = 0; l < grid.envelopes; ++l) grid.bs_freq_res[l] = borders[l].high_resolution;
    return grid;
}

Grid GridGenerator::continue_last_frame() {
    kept_.push_back({kTimeSlots});
    Grid grid = grid_of(FrameClass::kVarFix, kept_);
    grid.bs_num_rel_0 = grid.envelopes - 1;
    grid.bs_pointer = 1;
    kept_.clear();
    return grid;
}

void GridGenerator::sbr_fill_before(BorderList& borders, int onset) {
    const Segments segments = sbr_fill_segments(onset - borders.back().slot, kMaxRelativeLength);
    // Counted back from the onset, so the rest comes first, next to the border already there.
    for (int i = segments.count - 1; i > 0; --i) borders.push_back({onset - i * segments.length});
}

/// Up to the end of the next frame, in steps that put a border where this one may end.
void GridGenerator::sbr_fill_after(BorderList& borders, int onset) {
    const int max_segment = onset < 8 ? 6 : onset < 10 ? 4 : kMaxRelativeLength;
    const Segments segments = sbr_fill_segments(2 * kTimeSlots - borders.back().slot, max_segment);
    for (int i = 1; i < segments.count; ++i) borders.push_back({borders.back().slot + segments.length});
}

Grid GridGenerator::surround(int onset) {
    constexpr int kMinGap = 4;
    const FrameClass frame_class = kept_.empty() ? FrameClass::kFixVar : FrameClass::kVarVar;
    BorderList borders = kept_.empty() ? BorderList{{0}} : kept_;
    // Drops filling borders of the last frame, as this onset brings its own. A limit left from
    // earlier can't cut the single border of a fixed start.
    if (kept_limit_ > 0 && kept_limit_ < borders.size()) borders.resize(kept_limit_);

    // A border too near the onset gives way to it, unless it begins the frame.
    while (borders.back().slot > onset) borders.pop_back();
    const bool crowded = onset - borders.back().slot < kMinGap;
    const bool onset_has_border = !crowded || borders.size() > 1;
    if (crowded && onset_has_border) borders.pop_back();
    // Taken before the filling, so it counts just the borders carried over.
    const int bs_num_rel_0 = static_cast<int>(borders.size()) - 1;

    if (!crowded) sbr_fill_before(borders, onset);
    const int transient = static_cast<int>(borders.size());
    if (onset_has_border) borders.push_back({onset, false});
    borders.push_back({onset + 2, false});
    borders.push_back({onset + 6, true});
    const size_t essential = borders.size();
    sbr_fill_after(borders, onset);

    const auto end = std::ranges::lower_bound(borders, kTimeSlots, {}, &Border::slot);
    Grid grid = grid_of(frame_class, {borders.begin(), end + 1});
    grid.bs_num_rel_0 = bs_num_rel_0;
    // Counts borders back from the frame's end: 0, 10, 12, 16 with the end at 16 and the transient
    // at index 1 give 3. It is 0 if the transient's border lies beyond the end.
    grid.bs_pointer = std::max(grid.envelopes + 1 - transient, 0);

    kept_.assign(end, borders.end());
    for (Border& border : kept_) border.slot -= kTimeSlots;
    kept_limit_ = essential - std::min<size_t>(grid.envelopes, essential);
    return grid;
}

}  // namespace kvx::aac::sbr
