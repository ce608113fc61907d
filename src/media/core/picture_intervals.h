// The rate at which a camera took pictures, from the intervals between their times, whatever pictures it held or
// dropped.
#pragma once

#include <cstdint>
#include <map>

namespace kvx {

/// Intervals between the starts of pictures, in ticks of their track's clock, counted by length.
class PictureIntervals {
public:
    void add(uint64_t ticks) { ++counts_[ticks]; }
    /// Takes one interval of this length back out, where there is one.
    void remove(uint64_t ticks) {
        const auto found = counts_.find(ticks);
        if (found != counts_.end() && --found->second == 0) counts_.erase(found);
    }
    /// Whether each lies less than a tick off the period of their rate, as where each time was kept to a tick: no
    /// picture held or dropped, and no times of another rhythm. True without intervals.
    bool keep_to_one_period() const;
    /// How many periods of the usual interval (the camera's period) the intervals span: one for each where the
    /// pictures keep to a rate, more where a picture was held or pictures dropped, none where one follows another at
    /// once. 0 without intervals.
    uint64_t periods() const;
    uint64_t ticks() const;
    /// Pictures a second over those periods, of ticks of `tick_seconds`, each time kept to a tick. Where that can't
    /// tell it from a whole rate, or from a whole rate times 1000/1001 (the NTSC rates), it is that rate: pictures
    /// every 1001/60000 s kept to milliseconds measure as 59.98 a second over 50 pictures. 0 without intervals.
    double rate(double tick_seconds) const;

private:
    std::map<uint64_t, uint64_t> counts_;
};

}  // namespace kvx
