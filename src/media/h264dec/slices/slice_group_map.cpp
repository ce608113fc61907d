/*
 * Builds a table with one slice group number per map unit, then widens it to one per macroblock
 * where a unit covers two rows. make_slice_group_map allocates the table, wraps it in a Map and
 * hands that view to the filler for the map type, which writes in place; an explicit map is copied
 * instead. The box-out and sweep fillers also depend on a group 0 size that is worked out from the
 * slice header, so their result can differ from slice header to slice header.
 */
#include "media/h264dec/slices/slice_group_map.h"

#include <algorithm>

#include "primitives/memory/plane.h"

namespace kvx::h264 {
namespace {

/// The rows of a map lie back to back.
using Map = Plane<uint8_t>;

// 8.2.2.1
void map_interleaved(const SliceGroups& groups, Map map) {
    const int size = map.width * map.height;
    // The groups take turns until the map is full, and the last run is cut to what is left: runs
    // of 3 and 2 over 7 units give 0 0 0 1 1 0 0.
    for (int unit = 0, group = 0; unit < size; group = (group + 1) % groups.count) {
        const int run = std::min(groups.run_length[group], size - unit);
        std::fill_n(map.data + unit, run, group);
        unit += run;
    }
}

// 8.2.2.2
void map_dispersed(const SliceGroups& groups, Map map) {
    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x)
            map.at(x, y) = static_cast<uint8_t>((x + y * groups.count / 2) % groups.count);
}

// 8.2.2.3
void map_foreground(const SliceGroups& groups, Map map) {
    std::fill_n(map.data, map.width * map.height, groups.count - 1);
    // Rectangles may overlap. Going down to group 0 lets the lowest number win, and the last group
    // keeps what no rectangle covers.
    for (int group = groups.count - 2; group >= 0; --group) {
        const int top_left = groups.top_left[group], bottom_right = groups.bottom_right[group];
        for (int y = top_left / map.width; y <= bottom_right / map.width; ++y)
            for (int x = top_left % map.width; x <= bottom_right % map.width; ++x)
                map.at(x, y) = static_cast<uint8_t>(group);
    }
}

// 8.2.2.4: group 0 is a spiral that grows from the centre.
void map_box_out(int direction, int units_in_group_0, Map map) {
    std::fill_n(map.data, map.width * map.height, 1);
    int x = (map.width - direction) / 2, y = (map.height - direction) / 2;
    int left = x, right = x, top = y, bottom = y;
    // Direction 0 sets out to the left and turns clockwise, direction 1 sets out downwards and
    // turns anticlockwise.
    int step_x = direction - 1, step_y = direction;
    const auto turn = [&](int new_step_x, int new_step_y) {
        step_x = new_step_x;
        step_y = new_step_y;
    };
    for (int filled = 0; filled < units_in_group_0;) {
        // Units still hold 1 until visited, so one that is visited again adds nothing. The loop
        // ends because the caller caps the target at the map's size.
        filled += map.at(x, y);
        map.at(x, y) = 0;
        // At the edge of the box visited so far, the box grows by one and the path turns. At the
        // map's border the clamp leaves the position unchanged, so the same unit comes round again
        // with the new direction.
        if (step_x == -1 && x == left) {
            x = left = std::max(left - 1, 0);
            turn(0, 2 * direction - 1);
        } else if (step_x == 1 && x == right) {
            x = right = std::min(right + 1, map.width - 1);
            turn(0, 1 - 2 * direction);
        } else if (step_y == -1 && y == top) {
            y = top = std::max(top - 1, 0);
            turn(1 - 2 * direction, 0);
        } else if (step_y == 1 && y == bottom) {
            y = bottom = std::min(bottom + 1, map.height - 1);
            turn(2 * direction - 1, 0);
        } else {
            x += step_x;
            y += step_y;
        }
    }
}

// 8.2.2.5 and 8.2.2.6: one group takes the first units, counted by rows or by columns.
void map_sweep(int direction, int units_in_group_0, bool by_columns, Map map) {
    // Group 0 has units_in_group_0 units either way: at the start for direction 0, at the end for
    // direction 1.
    const int first_units = direction ? map.width * map.height - units_in_group_0 : units_in_group_0;
    for (int y = 0; y < map.height; ++y) {
        for (int x = 0; x < map.width; ++x) {
            const int rank = by_columns ? x * map.height + y : y * map.width + x;
            map.at(x, y) = static_cast<uint8_t>(rank < first_units ? direction : 1 - direction);
        }
    }
}

}  // namespace

std::vector<uint8_t> make_slice_group_map(const Sps& sps, const SliceGroups& groups, const SliceHeader& header) {
    using MapType = SliceGroups::MapType;
    const int size = sps.pic_size_in_map_units(), width = sps.width_in_mbs;
    std::vector<uint8_t> units(size);
    const Map map = {units.data(), width, width, size / width};
    const int direction = groups.change_direction_flag;
    // The product is taken in 64 bits, as it could overflow an int before the cap applies.
    const auto units_in_group_0 =
        static_cast<int>(std::min<int64_t>(int64_t{header.slice_group_change_cycle} * groups.change_rate, size));
    switch (groups.map_type) {
        case MapType::kInterleaved: map_interleaved(groups, map); break;
        case MapType::kDispersed: map_dispersed(groups, map); break;
        case MapType::kForeground: map_foreground(groups, map); break;
        case MapType::kBoxOut: map_box_out(direction, units_in_group_0, map); break;
        case MapType::kRasterScan: map_sweep(direction, units_in_group_0, false, map); break;
        case MapType::kWipe: map_sweep(direction, units_in_group_0, true, map); break;
        // The assignment may reallocate, so `map` must not be used to reach the units after this;
        // only its height is read below.
        case MapType::kExplicit: units = groups.slice_group_id; break;
    }
    if (sps.frame_mbs_only_flag || header.field_pic_flag || header.mbaff_frame) return units;

    // 8.2.2.8: in the other frames of an interlaced sequence, a map unit is two macroblocks high.
    std::vector<uint8_t> macroblocks(2 * size);
    // The division comes first: rows 2 and 3 both copy unit row 1.
    for (int y = 0; y < 2 * map.height; ++y) std::copy_n(&units[y / 2 * width], width, &macroblocks[y * width]);
    return macroblocks;
}

}  // namespace kvx::h264
