// Times of pictures of one rate that a container kept to a coarse tick, placed back on the grid of that rate.
#pragma once

#include <cmath>
#include <span>

namespace kvx {

/// A container that counts in milliseconds can't give a period of no whole milliseconds: pictures 15 a second stand
/// 67, 66 and 67 ms apart. Where every time lies less than a tick from the grid of the rate (the first time and whole
/// periods on), each is placed on the grid, so that outputs of finer clocks keep the rate; times off it, of pictures
/// of a variable rate, keep their own.
class PictureGrid {
public:
    /// No grid: each time stays as it is.
    PictureGrid() = default;

    /// The grid from `origin` in periods of `period`, if the time that `time` names of each of `items` lies less than a
    /// tick from it. None where the period is a whole number of ticks, as 40 ms: such times lie on the grid already.
    template <typename Item>
    static PictureGrid fit(double origin, double period, double tick, std::span<const Item> items, double Item::*time) {
        const PictureGrid grid = from(origin, period, tick);
        for (const Item& item : items)
            if (!grid.holds(item.*time)) return {};
        return grid;
    }
    /// The grid from `origin`, for times that come one by one: each that it `holds` is placed on it, and one that it
    /// doesn't begins it anew. None where the period is a whole number of ticks.
    static PictureGrid from(double origin, double period, double tick) {
        if (!(period > 0) || !(tick > 0)) return {};
        const double ticks = period / tick;
        if (std::abs(ticks - std::round(ticks)) < 1e-6) return {};
        return PictureGrid(origin, period, tick);
    }

    explicit operator bool() const { return period_ > 0; }
    /// Whether `time` lies less than a tick from the grid.
    bool holds(double time) const { return period_ > 0 && std::abs(place(time) - time) < tick_; }

    double place(double time) const {
        return period_ > 0 ? origin_ + std::round((time - origin_) / period_) * period_ : time;
    }
    /// A picture's length, as a container states it in ticks: a period where it lies less than a tick from one.
    double length(double seconds) const {
        return period_ > 0 && std::abs(seconds - period_) < tick_ ? period_ : seconds;
    }

private:
    PictureGrid(double origin, double period, double tick) : origin_(origin), period_(period), tick_(tick) {}

    double origin_ = 0;
    double period_ = 0;  ///< None where 0.
    double tick_ = 0;
};

}  // namespace kvx
