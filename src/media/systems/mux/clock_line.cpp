#include "media/systems/mux/clock_line.h"

#include <algorithm>
#include <span>
#include <utility>

namespace kvx {
namespace {

__extension__ using Wide = __int128;

/// The first of `edges` edges of a hull for which `holds` is false, where it holds for all edges before that one and
/// for none after: a binary search.
template <typename Predicate>
size_t first_edge_where_not(size_t edges, Predicate holds) {
    size_t first = 0;
    while (edges > 0) {
        const size_t half = edges / 2;
        if (holds(first + half)) {
            first += half + 1;
            edges -= half + 1;
        } else {
            edges = half;
        }
    }
    return first;
}

/// Where the line of `slope` lies furthest below the points of a lower convex hull: the edges that rise less steeply
/// come first.
template <typename Points, typename Slope>
size_t lowest_under(const Points& hull, Slope slope, int64_t scale) {
    return first_edge_where_not(hull.size() - 1, [&](size_t at) {
        return Wide{slope.packets} * (hull[at + 1].drained - hull[at].drained) <
               Wide{slope.ticks} * scale * (hull[at + 1].packets - hull[at].packets);
    });
}

/// Adds a point to the right of a lower convex hull, which drops the points that then lie on or above it.
template <typename Point>
void push(std::vector<Point>& hull, Point point) {
    const auto turns_up = [&](const Point& a, const Point& b) {
        return Wide{b.packets - a.packets} * (point.drained - a.drained) >
               Wide{b.drained - a.drained} * (point.packets - a.packets);
    };
    while (hull.size() >= 2 && !turns_up(hull[hull.size() - 2], hull.back())) hull.pop_back();
    hull.push_back(point);
}

Wide floor_div(Wide a, Wide b) {
    // Most operands fit 64 bits, whose division is one instruction where that of 128 bits is a call.
    const auto fits = [](Wide value) { return value >= INT64_MIN && value <= INT64_MAX; };
    if (fits(a) && fits(b) && !(a == INT64_MIN && b == -1)) {
        const auto narrow_a = static_cast<int64_t>(a), narrow_b = static_cast<int64_t>(b);
        return narrow_a / narrow_b - (narrow_a % narrow_b != 0 && (narrow_a < 0) != (narrow_b < 0));
    }
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

}  // namespace

int ClockLine::add_stream(int pid, int64_t tb_drain) {
    streams_.push_back({.pid = pid, .tb_drain = tb_drain, .fast = {tb_drain, 1}});
    return static_cast<int>(streams_.size() - 1);
}

bool ClockLine::holds(int stream, uint64_t index, Slope to_end) const {
    const Stream& own = streams_[stream];
    if (own.hull.empty()) return true;
    const int64_t before = own.count + (run_.stream == stream ? static_cast<int64_t>(index - run_.first) : 0);
    const Point at = {packets_to(index), kPacket * own.tb_drain * before - kTransportRoom * own.tb_drain};
    // TB holds the packet where the line of `to_end` through it lies below every point before it.
    const Point& lowest = own.hull[lowest_under(own.hull, to_end, kPacket)];
    const auto gap = [&](const Point& point) {
        return Wide{to_end.packets} * point.drained - Wide{to_end.ticks} * kPacket * point.packets;
    };
    return gap(lowest) >= gap(at);
}

void ClockLine::open_run(uint64_t index, const Tolerance& tolerance) {
    run_ = {.pid = tolerance.pid, .first = index, .last = index};
    if (tolerance.tb_drain == 0) return;
    run_.stream = stream_of(tolerance.pid, tolerance.tb_drain);
    Stream& own = streams_[run_.stream];
    run_.fast = own.fast;
    push(own.hull, {packets_to(index), kPacket * own.tb_drain * own.count});
}

ClockLine::Slope ClockLine::least_for(const Stream& stream, std::span<const Point> before, Point at) {
    // Of the points before it, the one that the steepest line to it comes from: the line must give TB the time to pass
    // on the packets between them. The slopes to it rise along the hull up to that point, and fall after it.
    const auto from = [&](const Point& point) {
        return Slope{at.drained - kTransportRoom * stream.tb_drain - point.drained,
                     kPacket * (at.packets - point.packets)};
    };
    if (before.empty()) return {0, 1};
    const size_t steepest = first_edge_where_not(
        before.size() - 1, [&](size_t edge) { return !is_below(from(before[edge + 1]), from(before[edge])); });
    return from(before[steepest]);
}

int64_t ClockLine::earliest_admitted(uint64_t index, const Tolerance& tolerance, bool carries_reference) {
    const bool continues = continues_run(index, tolerance.pid);
    if (!continues) close_run();
    Slope least = least_;
    const int stream = tolerance.tb_drain == 0 ? -1
                       : continues             ? run_.stream
                                               : stream_of(tolerance.pid, tolerance.tb_drain);
    if (index > start_index_ && stream >= 0) {
        const Stream& own = streams_[stream];
        const int64_t before = own.count + (continues ? static_cast<int64_t>(index - run_.first) : 0);
        least = most_of(least, least_for(own, own.hull, {packets_to(index), kPacket * own.tb_drain * before}));
    }
    if (least.ticks <= 0) return start_clock_;
    const Wide ticks = Wide{least.ticks} * (packets_to(index) + (carries_reference ? 0 : 1));
    return start_clock_ + static_cast<int64_t>(-floor_div(-ticks, least.packets));
}

void ClockLine::close_run() {
    const Run run = std::exchange(run_, {});
    if (run.stream < 0) return;
    Stream& own = streams_[run.stream];
    const auto packets = static_cast<int64_t>(run.last - run.first + 1);
    const Point last = {packets_to(run.last), kPacket * own.tb_drain * (own.count + packets - 1)};
    // A run of one packet has only its own point on the hull.
    least_ = most_of(least_, least_for(own, {own.hull.data(), own.hull.size() - (packets == 1 ? 1 : 0)}, last));
    if (packets > 1) push(own.hull, last);
    own.count += packets;
}

void ClockLine::restart(uint64_t index, int64_t clock, int pid, int64_t tb_drain) {
    close_run();
    // When each TB has passed on the packets that the line placed: of the points, the one furthest above the line.
    if (const Slope line = {clock - start_clock_, packets_to(index)}; line.packets > 0) {
        for (Stream& stream : streams_) {
            if (stream.hull.empty()) continue;
            const Point& lowest = stream.hull[lowest_under(stream.hull, line, kPacket)];
            const Wide ahead = Wide{line.ticks} * kPacket * lowest.packets - Wide{line.packets} * lowest.drained;
            stream.free_at = start_clock_ + stream.tb_drain * stream.count -
                             static_cast<int64_t>(floor_div(-ahead, Wide{kPacket} * line.packets));
        }
    }
    if (pid >= 0 && tb_drain > 0) {
        Stream& carrier = streams_[stream_of(pid, tb_drain)];
        carrier.free_at = std::max(clock, carrier.free_at) + tb_drain;
    }
    start_index_ = index;
    start_clock_ = clock;
    least_ = {0, 1};
    most_ = kUnbounded;
    for (Stream& stream : streams_) {
        stream.hull.clear();
        stream.count = 0;
        stream.fast = {stream.tb_drain, 1};
        // A TB that has passed on what it held holds none, as does one that never held a packet, asked only whether it
        // would take one, whose time of nothing held is the least of all.
        if (stream.free_at <= clock) continue;
        const int64_t held = stream.free_at - clock;
        stream.hull.push_back({0, -kPacket * held});
        // Packets a drain apart keep TB within its size but where it held more than its room at the start.
        if (const int64_t beyond = kPacket * held - kTransportRoom * stream.tb_drain;
            beyond > kPacket * stream.tb_drain)
            stream.fast = {beyond, kPacket};
    }
}

}  // namespace kvx
