// The part of a transport stream's system target decoder that one elementary stream passes through (ISO/IEC 13818-1
// 2.4.2): a transport buffer TB of 512 bytes that drains at Rx, and for pictures a multiplexing buffer that drains at
// Rbx into the elementary stream buffer, for sound the main buffer. A writer keeps its packets within them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "media/core/media_data.h"
#include "media/systems/mux/decoder_buffer.h"
#include "media/systems/syntax/codes.h"

namespace kvx {

struct TransportTarget {
    /// Clock ticks from one packet of the stream to the next at the least: the pace at which the multiplexing buffer of
    /// pictures passes a packet's payload on, or TB of sound its packets.
    int64_t spacing = 0;
    /// Clock ticks in which TB passes a packet on: at Rx, a fifth faster than pictures' multiplexing buffer drains.
    int64_t tb_drain = 0;
    /// The elementary stream buffer EB, or the main buffer B of sound, which access units leave when decoded.
    DecoderBuffer buffer;
    /// Where packets arrive as the line between two clock references places them: the whole of B, of which the room
    /// of the largest access unit so far is kept free. 0 where the buffer is used whole.
    int64_t whole_size = 0;
    int64_t largest_unit = 0;
    /// Of pictures, the multiplexing buffer MB, as the clock ticks in which it drains into EB at Rbx: a spacing for the
    /// payload of each packet. 0 for sound, whose TB drains into B.
    int64_t multiplex_buffer = 0;
    /// Rbx, in bits a second; 0 for sound.
    int64_t multiplex_rate = 0;

    /// Pictures whose receiver drains MB at `rbx` bits a second, and TB a fifth faster; MB keeps the bytes that it
    /// holds beyond the multiplex's buffering. For a stream that outruns its level: a receiver that plays it at all
    /// takes its bytes as fast as their decoding asks.
    void drain_pictures_at(double rbx);
    /// Takes note of an access unit that is to enter the buffer.
    void take_unit(size_t bytes) {
        const auto unit = static_cast<int64_t>(bytes);
        if (whole_size == 0 || unit <= largest_unit) return;
        largest_unit = unit;
        buffer.resize(std::max(whole_size - unit, unit));
    }
};

/// How the multiplexing buffer MB of pictures passes the payload that it holds on at Rbx, kept exactly over a run of
/// packets: a spacing rounded to whole ticks for each would fall behind a stream at its level's rate by a payload in a
/// few thousand.
class MultiplexDrain {
public:
    explicit MultiplexDrain(int64_t rate = 0) : rate_(rate), payload_(exact(kPayload)) {}

    /// The earliest clock at which the next packet's payload may arrive: while MB still passes a payload on, so that
    /// a packet that the line between two clock references places a little after its clock leaves no pause in what EB
    /// takes. TB, which passes a packet on whole, holds it back by less than MB takes for its payload.
    int64_t next_at() const { return next_at_; }
    /// `bytes` of payload arrive at `clock`. Inline, since it follows every packet of pictures.
    void enter(int64_t clock, size_t bytes) {
        const int64_t empty_at = empty_.ticks + (empty_.rest > 0 ? 1 : 0);
        if (clock >= empty_at) {
            since_ = clock;
            empty_ = {clock, 0};
        }
        if (bytes == kPayload) {
            // A payload before it empties now is where it emptied before, or the clock that found it empty.
            add(payload_);
            next_at_ = std::max(clock, empty_at);
            return;
        }
        add(exact(static_cast<int64_t>(bytes)));
        const bool borrows = empty_.rest < payload_.rest;
        const int64_t rest = empty_.rest - payload_.rest + (borrows ? rate_ : 0);
        next_at_ = std::max(since_, empty_.ticks - payload_.ticks - (borrows ? 1 : 0) + (rest > 0 ? 1 : 0));
    }

private:
    static constexpr int64_t kPayload = systems::kTransportPacketSize - 4;
    /// `ticks` and `rest` / Rbx of a tick.
    struct Exact {
        int64_t ticks = 0;
        int64_t rest = 0;
    };
    void add(Exact drain) {
        empty_.ticks += drain.ticks;
        empty_.rest += drain.rest;
        if (empty_.rest >= rate_) {
            empty_.rest -= rate_;
            ++empty_.ticks;
        }
    }
    /// Of the clock ticks in which MB passes `bytes` on.
    Exact exact(int64_t bytes) const {
        if (rate_ == 0) return {};
        const int64_t bits = bytes * 8 * systems::kClockRate;
        return {bits / rate_, bits % rate_};
    }

    int64_t rate_;  ///< Rbx, in bits a second
    Exact payload_;
    int64_t since_ = INT64_MIN / 2;           ///< Since when it has been passing on what it holds
    Exact empty_ = {.ticks = INT64_MIN / 2};  ///< When it has passed on all that it holds
    int64_t next_at_ = INT64_MIN / 2;         ///< See `next_at`
};

/// The target of a stream of `type`, whose first access unit is `first_unit`, from the limits of its profile and level
/// (2.4.2.3; H.264 by 2.14.3.1). None for the kinds that it has no model of, and for pictures whose parameters the
/// unit doesn't bring. Where the packets arrive as the line between two clock references places them, rather than at
/// times of their own, a packet may come a little before its clock: the main buffer of sound, which holds only a few
/// access units, then keeps the room of the largest so far free for them (see `TransportTarget::take_unit`).
std::optional<TransportTarget> transport_target(systems::StreamType type, ByteSpan first_unit, int channels,
                                                bool has_arrival_times);

}  // namespace kvx
