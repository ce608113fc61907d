// Writes one stream of a transport stream: a PES packet for each chunk.
#pragma once

#include <algorithm>
#include <climits>
#include <deque>
#include <limits>
#include <optional>

#include "media/systems/mux/chunk_writer.h"
#include "media/systems/mux/clock_line.h"
#include "media/systems/mux/pes_header_writer.h"
#include "media/systems/mux/transport_target.h"
#include "media/systems/mux/transport_writers.h"

namespace kvx {

class MPEG2TSChunkWriter final : public MPEG2ChunkWriter {
public:
    KVX_CLASS_IDENTITY(MPEG2TSChunkWriter, MPEG2ChunkWriter);

    /// The block must outlive the writer.
    MPEG2TSChunkWriter(const MultiplexPlan& plan, const StreamPlan& stream, TransportPacketBlock& block);

    /// Inline, since every packet of the stream passes here: the multiplexer, which knows the class, calls it without
    /// the virtual call.
    Status WriteChunk(int64_t clock, bool) override {
        if (buffer_.at_chunk_start()) return start_pes_packet(clock);
        constexpr size_t kFull = TransportPacketWriter::kMaxPayloadSize;
        if (clock_reference_) {
            const size_t size = std::min(buffer_.first_chunk_size(), kFull - TransportPacketWriter::kPcrFieldSize);
            enter_target(clock, size);
            buffer_.ReleaseData(packets_.start_packet(clock, false, size, next_clock_reference(clock)));
            return packets_.write_packet();
        }
        // Most packets carry on a PES packet: no headers, and an adaptation field only for the last.
        const size_t size = std::min(buffer_.first_chunk_size(), kFull);
        enter_target(clock, size);
        if (size < kFull || size == buffer_.first_chunk_size())
            buffer_.ReleaseData(packets_.start_packet(clock, false, size));
        else
            buffer_.release_from_first_chunk<kFull>(packets_.start_packet(clock, false, kFull).data());
        return packets_.write_packet();
    }

    /// The packets that carry on the PES packet in hand while they are full, each at the clock that
    /// `clock_of(time, clock, latest, tolerance_at, deadline)` gives for the time of its bytes, the clock of the packet
    /// before, the latest that leaves the packets after it time to pass the receiver's buffers before the decoding, and
    /// its `header_deadline`, until it gives a negative one. `tolerance_at(clock)` gives what `tolerance` would of the
    /// packet at that clock. `clock` is that of the last packet written. Where the first packet of the PES packet or
    /// its last is next, or one that holds bytes of the chunk's head, none is written.
    template <typename ClockOf>
    Status WriteFullContinuations(int64_t& clock, ClockOf clock_of) {
        constexpr size_t kFull = TransportPacketWriter::kMaxPayloadSize;
        if (buffer_.at_chunk_start() || !buffer_.past_head()) return Status::kOk;
        MPEG2MuxerLinearBuffer::FirstChunk chunk(buffer_);
        Status status = Status::kOk;
        // The receiver's buffers, as `earliest_after` keeps them, for a run of packets of one access unit: they enter
        // its buffer together, and where it has no room for the next, the multiplexer waits for it.
        const int64_t spacing = target_ ? target_->spacing : 0;
        // The last clock at which the next packet leaves time for those after it to pass at the pace before the
        // decoding, which comes a packet's spacing nearer with each packet.
        int64_t latest = target_ ? latest_with(chunk.size()) : 0;
        // Those that the room in the buffer of access units leaves, and that leave a last packet behind them.
        const int64_t room = target_ ? target_->buffer.room() : INT64_MAX;
        const size_t most =
            std::min(static_cast<size_t>(std::max<int64_t>(room, 0)) / kFull, (chunk.size() - 1) / kFull);
        const int64_t first_clock = clock;
        int64_t last_clock = clock;
        // Pictures go at the pace of MB, as `paced_after` has them: whether they are far behind changes little within
        // a run, as the bytes left shrink by a payload's worth with each packet.
        const bool has_own_pace = target_ && target_->multiplex_buffer > 0;
        const bool is_run_far_behind =
            has_own_pace &&
            is_far_behind(std::max(clock + target_->tb_drain, multiplex_drain_.next_at()), chunk.size());
        // Kept here while the packets' bytes are copied, which could alias them.
        const int64_t tb_drain = target_ ? target_->tb_drain : 0;
        MultiplexDrain multiplex_drain = multiplex_drain_;
        // Each packet written leaves one less in front of the next PES header.
        int64_t deadline = header_deadline();
        const size_t written = packets_.write_continuations(
            most, status,
            [&] {
                // `clock_of` goes on a tick after the packet before, or where the receiver's buffers let the next
                // come.
                const int64_t paced = !has_own_pace       ? last_clock + spacing
                                      : is_run_far_behind ? last_clock + 1
                                                          : std::max(last_clock + tb_drain, multiplex_drain.next_at());
                const int64_t last = std::max(last_clock, (has_own_pace ? paced : std::min(paced, latest)) - 1);
                const auto tolerance_at = [&](int64_t at) {
                    return target_ ? tolerance_with(tolerance_of_unit(at), at, latest)
                                   : ClockLine::Tolerance{.pid = stream_.pid};
                };
                const int64_t next =
                    clock_of(chunk.NextTime(), last, target_ ? latest : INT64_MAX, tolerance_at, deadline);
                if (next >= 0) {
                    if (deadline != INT64_MAX) ++deadline;
                    last_clock = next;
                    enter_transport_buffer(next);
                    if (has_own_pace) multiplex_drain.enter(next, kFull);
                    latest += spacing;
                }
                return next;
            },
            [&chunk](uint8_t* payload) { chunk.release<kFull>(payload); });
        clock = last_clock;
        multiplex_drain_ = multiplex_drain;
        const size_t entered = written * kFull;
        if (target_ && entered > 0) {
            target_->buffer.add(first_clock, removal_clock(), entered);
            last_packet_clock_ = clock;
        }
        buffer_.take_back(chunk);
        return status;
    }

    /// The earliest clock at which the stream's next packet may arrive: after the packet before by the pace at which
    /// the receiver's buffers drain, and when the buffer of access units has room for its payload. 0 where the stream
    /// has no model of its receiver. A stream that comes faster than its level lets it drain, or whose pictures
    /// outgrow the buffer, would fall behind its time stamps: its packets wait no longer than its access unit's
    /// decoding allows, and the receiver's buffers take what they must.
    int64_t ready_clock() { return refresh_ready() ? ready_clock_ : 0; }
    /// The latest clock of the stream's next packet that leaves it and those after it of its access unit time to pass
    /// the receiver's buffers before the decoding; INT64_MAX where the stream has no model of its receiver. The
    /// packets of an access unit follow the time of their bytes through the unit's period, which may end long after
    /// its decoding, as that of a picture a second does.
    int64_t latest_clock() {
        seek_target();
        if (!target_ || buffer_.empty()) return INT64_MAX;
        return latest_with(buffer_.first_chunk_size());
    }
    /// The same on the data's time line, where bytes sent at a clock have its time and the multiplexer's delay; 0
    /// where it is 0.
    double ready_time() { return refresh_ready() ? ready_time_ : 0; }
    /// The latest clock of the stream's next packet at which the next PES header, behind the packets left of the
    /// access unit in hand at a tick each, still arrives by its decoding time stamp: a receiver drops a unit whose DTS
    /// the clock has passed (ISO/IEC 13818-1 2.4.2.3). INT64_MAX where no such header is stored yet, or the stream has
    /// no model of its receiver. Where no schedule keeps the receiver's buffers, as for a burst larger than they are,
    /// the packets keep to this at least.
    int64_t header_deadline() {
        // Each of the packets left may carry a clock reference.
        constexpr size_t kLeast = TransportPacketWriter::kMaxPayloadSize - TransportPacketWriter::kPcrFieldSize;
        seek_target();
        if (!target_ || buffer_.empty()) return INT64_MAX;
        if (buffer_.at_chunk_start()) return removal_clock();
        const std::optional<double> next = buffer_.second_chunk_time();
        if (!next) return INT64_MAX;
        const auto packets_left = static_cast<int64_t>((buffer_.first_chunk_size() + kLeast - 1) / kLeast);
        // Asked for with every packet, while the chunk behind stays the same.
        if (*next != second_time_) second_time_stamp_ = systems::time_stamp_of(second_time_ = *next);
        return (second_time_stamp_ + plan_.time_stamp_lead) * systems::kClockTicksPerTimeStampTick - packets_left;
    }

    /// How far from the first chunk on the time line `needed_lead` looks: `limit` seconds for pictures, whose
    /// pictures later on may call for the lead that their buffer holds; for sound as long as its buffer takes to fill
    /// at the pace of the packets, but no longer. 0 for a stream without a model of its receiver, or before it has a
    /// chunk.
    double lead_horizon(double limit);
    /// Whether the chunks stored settle what `needed_lead` gives: they reach beyond `horizon` seconds after the first,
    /// or the input has ended, or those to come can't need a lead (see `is_clear_of_lead`), or pictures need the most
    /// lead that they may have already, as those of a stream that outruns its level soon do.
    bool settles_lead(double horizon) const {
        if (ended_) return true;
        if (buffer_.empty()) return false;
        return buffer_.last_chunk_time() - buffer_.first_chunk_time() >= horizon || is_clear_of_lead() ||
               reaches_most_lead(horizon);
    }
    /// The time stamp ticks that the time stamps must add to their data's time so that each access unit within
    /// `horizon` of the first is in the receiver's buffer by its decoding, where the stream's packets go at its pace
    /// from the clock of the first; for pictures no more than their buffer fills in at that pace, beyond the delay.
    /// For the writer's first packet.
    int64_t needed_lead(double horizon) const;

    /// How early and how late the stream's next packet, sent at `clock`, may arrive where the line between two clock
    /// references places it (see `ClockLine`); any time for a stream without a model of its receiver. Late: no later
    /// than its access unit's bytes come through the receiver's buffers by its decoding. Early: any time for pictures,
    /// whose buffers hold many packets; sound keeps room free in its main buffer for the largest access unit so far
    /// (see `TransportTarget::take_unit`). Where that room is at least such a unit, its packet may come as early as one
    /// unit is decoded after another, the least time between two so far: the unit that then leaves late makes up the
    /// room. Where the room is less, it takes only the packets that arrive at the buffer's pace before a unit leaves,
    /// but one.
    ClockLine::Tolerance tolerance(int64_t clock) {
        seek_target();
        if (!target_ || buffer_.empty()) return {.pid = stream_.pid};
        return tolerance_with(tolerance_of_unit(clock), clock, latest_with(buffer_.first_chunk_size()));
    }
    /// The stream's next packet carries a clock reference of `clock`, where it carries the programme's clock: one that
    /// `brings_clock_reference` carries one anyway, by default of its own clock.
    void carry_clock_reference(int64_t clock) { clock_reference_ = clock; }
    /// Whether the next packet, sent at `clock`, carries a clock reference: one asked for, or that of a PES packet
    /// that `brings_clock_reference`.
    bool carries_clock_reference(int64_t clock) { return clock_reference_ || brings_clock_reference(clock); }
    /// Whether the next packet, sent at `clock`, begins a PES packet of the programme's clock that carries a clock
    /// reference of its own: that of each picture, but where one came less than half a picture interval before it,
    /// or half the 40 ms between two that ETSI TR 101 290 recommends where that is less, as where pictures go one
    /// after another to catch up or fill their buffer. The line of the clock then goes on through the packet where it
    /// holds it, as through any other; a reference with each would come a few milliseconds after the one before. Of
    /// sound, and of pictures without a model of their receiver, each PES packet brings one.
    bool brings_clock_reference(int64_t clock) {
        if (stream_.pid != plan_.pcr_pid || !buffer_.at_chunk_start()) return false;
        seek_target();
        if (!target_ || target_->multiplex_buffer == 0 || last_clock_reference_ == 0) return true;
        // The interval that the first chunk's decoding sets.
        removal_clock();
        constexpr int64_t kHalfRecommended = systems::kClockRate / 50;
        return clock - last_clock_reference_ >= std::min(picture_interval_ / 2, kHalfRecommended);
    }
    /// The clock reference that the next packet carries, if asked for, is no earlier than `clock`.
    void defer_clock_reference(int64_t clock) {
        if (clock_reference_) clock_reference_ = std::max(*clock_reference_, clock);
    }
    /// The earliest clock, no earlier than `clock`, at which TB takes another packet of the stream, as one of the clock
    /// reference alone: `clock` where the stream has no model of its receiver.
    int64_t transport_buffer_room_at(int64_t clock) const {
        if (!target_) return clock;
        constexpr int64_t kBufferSize = 512, kPacket = systems::kTransportPacketSize;
        return std::max(clock, transport_buffer_free_at_ - (kBufferSize - kPacket) * target_->tb_drain / kPacket);
    }
    int pid() const { return stream_.pid; }
    /// Clock ticks in which the receiver's TB passes a packet of the stream on; 0 where it has no model of its
    /// receiver.
    int64_t tb_drain() {
        seek_target();
        return target_ ? target_->tb_drain : 0;
    }
    /// Of the last packet that carried one; 0 before the first.
    int64_t last_clock_reference() const { return last_clock_reference_; }
    /// Where the stream's own packets come too far apart to carry the programme's clock often enough, a packet of the
    /// stream's PID carries the clock reference alone.
    Status WriteClockReference(int64_t clock) {
        last_clock_reference_ = clock;
        last_packet_clock_ = clock;
        enter_transport_buffer(clock);
        return packets_.write_clock_reference(clock);
    }

private:
    /// What `ready_clock` last gave, and what it depends on.
    struct Ready {
        int64_t last_clock = -1;
        size_t bytes_left = 0;
        double chunk_time = kNoTime;
        bool operator==(const Ready&) const = default;
    };

    /// Calls `visit(lateness, packets)` for each chunk within `horizon` of the first: how many clock ticks after its
    /// decoding its access unit would be through the receiver, where the stream's packets go at its pace from the clock
    /// of its chunk's time, or from those of the chunks before where they are still on their way, and how many packets
    /// it takes at the most. The stream must have a model of its receiver.
    template <typename Visit>
    void visit_arrivals(double horizon, Visit visit) const {
        constexpr size_t kFull = TransportPacketWriter::kMaxPayloadSize;
        constexpr size_t kMostHeaders =
            systems::kPesFixedHeaderSize + 2 * systems::kTimeStampSize + TransportPacketWriter::kPcrFieldSize;
        const double first = buffer_.first_chunk_time();
        // Where the packets sent so far end: the multiplexer sends a chunk from its time on, sooner only where it must
        // hurry, so that a pause in the data, as quiet pictures make, is time lost to the chunks behind it.
        int64_t sent = INT64_MIN;
        buffer_.visit_front(buffer_.stored_bytes(), [&](double time, size_t bytes) {
            if (time - first > horizon) return;
            const auto own = static_cast<int64_t>((bytes + kMostHeaders + kFull - 1) / kFull);
            sent = std::max(sent, systems::clock_at(time - plan_.params.delay)) + own * target_->spacing;
            // The last packet is through TB and the multiplexing buffer a spacing after it arrives, and pictures
            // keep the spacing of a packet for the headers among their payloads.
            const int64_t arrival = sent + (target_->multiplex_buffer > 0 ? 2 : 1) * target_->spacing;
            visit(arrival - systems::time_stamp_of(time) * systems::kClockTicksPerTimeStampTick, own);
        });
    }
    /// Whether the stream's first chunks show that no access unit within the horizon needs a lead: none so far does;
    /// those after the first, and the last, come no faster than the receiver drains; and the last leaves more time to
    /// spare than two of the largest so far take to arrive. An intra picture is mostly the largest of a stream, and
    /// pictures come at the stream's rate, which a stream within its level keeps below the drain: the data to come
    /// would need bursts well beyond what the first chunks show to arrive late.
    bool is_clear_of_lead() const;
    /// Of pictures: the most lead, in clock ticks, that `needed_lead` gives them, and whether a chunk within `horizon`
    /// needs it.
    int64_t most_picture_lead() const;
    bool reaches_most_lead(double horizon) const;
    Status start_pes_packet(int64_t clock);
    void write_headers();
    void WritePrivateHeader(size_t payload_size);
    int64_t next_clock_reference(int64_t clock);
    /// Finds the model of the stream's receiver from its first chunk, once there is one.
    void seek_target() {
        if (!target_sought_ && !buffer_.empty()) find_target();
    }
    void find_target();
    /// What `tolerance` gives a packet of the first chunk's access unit sent at `clock`, but for how late it may come:
    /// the stream must have a model of its receiver.
    ClockLine::Tolerance tolerance_of_unit(int64_t clock) const {
        ClockLine::Tolerance tolerance{.pid = stream_.pid, .tb_drain = target_->tb_drain};
        if (target_->whole_size == 0) return tolerance;
        constexpr auto kFull = static_cast<int64_t>(TransportPacketWriter::kMaxPayloadSize);
        const int64_t shortest = shortest_unit_interval(clock);
        if (const int64_t room = target_->whole_size - target_->buffer.size(); room >= target_->largest_unit) {
            tolerance.early = shortest;
        } else {
            const int64_t packets = std::max<int64_t>(room / kFull - 1, 0);
            tolerance.early = std::min(shortest, packets * target_->spacing);
        }
        return tolerance;
    }
    /// Of sound, for a packet sent at `clock`: the least time from one decoding of an access unit to the next that
    /// ends in the time before `clock` in which the packet may arrive, which is no earlier than the clock reference in
    /// front of it, at most 0.1 s before (ISO/IEC 13818-1 2.7.2), and no more than that time. Arriving early by less,
    /// the packet passes one decoding at the most, whose unit's room is kept free. Two units of a join, decoded almost
    /// at once, hold back only the packets that may pass both. Where no decoding lies in that time, as before the
    /// stream's first, the packet passes none, however early it comes within it.
    int64_t shortest_unit_interval(int64_t clock) const {
        int64_t shortest = kFarthestEarly;
        for (const UnitInterval& interval : unit_intervals_)
            if (interval.removal > clock - kFarthestEarly && interval.removal <= clock)
                shortest = std::min(shortest, interval.ticks);
        return shortest;
    }
    /// Follows an access unit of sound decoded at `removal`, `ticks` after the one before.
    void note_unit_interval(int64_t removal, int64_t ticks) {
        if (last_packet_clock_)
            while (!unit_intervals_.empty() && unit_intervals_.front().removal <= *last_packet_clock_ - kFarthestEarly)
                unit_intervals_.pop_front();
        unit_intervals_.push_back({removal, ticks});
    }
    /// Of the packet sent at `clock` whose latest clock is `latest`, from `tolerance_of_unit`.
    ClockLine::Tolerance tolerance_with(ClockLine::Tolerance tolerance, int64_t clock, int64_t latest) const {
        tolerance.late = std::max<int64_t>(latest - clock, 0);
        // Pictures that waited for room in EB come no earlier than the room.
        if (target_->whole_size == 0 && room_made_at_) tolerance.early = std::max<int64_t>(clock - *room_made_at_, 0);
        return tolerance;
    }
    /// Whether `ready_clock_` and `ready_time_` hold for the stream's next packet; false where it needn't wait.
    /// Asked for again and again while other streams are written: it changes with this stream's packets alone.
    bool refresh_ready() {
        seek_target();
        if (!target_ || !last_packet_clock_ || buffer_.empty()) return false;
        const Ready now = {*last_packet_clock_, buffer_.first_chunk_size(), buffer_.first_chunk_time()};
        if (now != ready_of_) update_ready(now);
        return true;
    }
    void update_ready(const Ready& now);
    /// Where pictures whose next packet follows one at `last`, with `bytes_left` of the first chunk, would come later
    /// at the pace of their receiver than `latest_with` lets them, as those of a stream that outruns its level's rate
    /// do, the receiver drains a quarter faster than brings them by the decoding, where the access unit has a picture
    /// interval left: a receiver that plays the stream at all takes it as fast. Kept at their level's pace, they would
    /// lose ever more time, then go at once (see `paced_after`), and packets at their latest leave the clock line no
    /// room: it would end at nearly every packet.
    void keep_up_with_decoding(int64_t last, size_t bytes_left);
    /// The earliest clock of the stream's next packet after one at `last`, where `bytes_left` of the first chunk
    /// remain: see `ready_clock`.
    int64_t earliest_after(int64_t last, size_t bytes_left) {
        constexpr size_t kFull = TransportPacketWriter::kMaxPayloadSize;
        const int64_t latest = latest_with(bytes_left);
        const int64_t paced = paced_after(last, bytes_left);
        int64_t room = target_->buffer.room_at(paced, kFull);
        // The payload of pictures may wait in MB for the room that a decoding makes, so that MB passes it on from then:
        // it arrives as long before as it takes through TB and MB.
        if (target_->multiplex_buffer > 0 && room > paced)
            room = std::max(paced, room - target_->tb_drain - target_->spacing);
        if (room > paced && room <= latest) room_made_at_ = std::max(room_made_at_.value_or(room), room);
        // Pictures keep to their pace however late they are, as MB passes them on no sooner: see `paced_after`.
        if (target_->multiplex_buffer > 0) return std::max(paced, std::min(room, latest));
        return std::min(room, latest);
    }
    /// The latest clock of the next packet where `bytes_left` of the first chunk's remain: each packet takes the pace
    /// at which the receiver's buffers drain, and the last, besides, its way through TB before its bytes are in the
    /// buffer of access units at the decoding. Pictures drain from MB at the pace of their payload, to which a
    /// packet's is added for the last packet's way through TB and for the clock references that share the packets;
    /// and the access units stored behind come late where they would otherwise.
    int64_t latest_with(size_t bytes_left) {
        constexpr size_t kFull = TransportPacketWriter::kMaxPayloadSize;
        if (target_->multiplex_buffer == 0) {
            const auto packets_left = static_cast<int64_t>((bytes_left + kFull - 1) / kFull);
            return removal_clock() - (packets_left + 1) * target_->spacing;
        }
        // Where those behind can come in time no longer, the first chunk's packets keep to its own decoding.
        const int64_t drain = drain_of(bytes_left) + target_->tb_drain + target_->spacing;
        const bool can_keep_behind = !last_packet_clock_ || deadline_behind_ - drain > *last_packet_clock_;
        return (can_keep_behind ? std::min(removal_clock(), deadline_behind_) : removal_clock()) - drain;
    }
    /// The clock ticks in which the receiver's buffer of access units fills at the pace of the packets.
    int64_t buffer_fill() const {
        return target_->buffer.size() * target_->spacing / TransportPacketWriter::kMaxPayloadSize;
    }
    /// The clock ticks in which MB passes `bytes` of pictures on.
    int64_t drain_of(size_t bytes) const {
        constexpr auto kFull = static_cast<int64_t>(TransportPacketWriter::kMaxPayloadSize);
        return (static_cast<int64_t>(bytes) * target_->spacing + kFull - 1) / kFull;
    }
    /// The earliest clock of the stream's next packet after one at `last`, where `bytes_left` of the first chunk
    /// remain: that of sound a spacing later, while TB passes it on; pictures when MB has passed on the payload
    /// before, too. Pictures so far behind that at that pace the next access unit's PES header would arrive after
    /// its decoding, which a receiver can't take, come at once, and the receiver's buffers take what they must.
    int64_t paced_after(int64_t last, size_t bytes_left) {
        if (target_->multiplex_buffer == 0) return last + target_->spacing;
        const int64_t paced = std::max(last + target_->tb_drain, multiplex_drain_.next_at());
        return is_far_behind(paced, bytes_left) ? last + 1 : paced;
    }
    /// Whether pictures whose next packet goes at their pace at `paced` are so far behind, see `paced_after`.
    bool is_far_behind(int64_t paced, size_t bytes_left) {
        return paced + drain_of(bytes_left) + target_->tb_drain > removal_clock() + picture_interval_;
    }
    /// Of pictures: the latest clock at which the packets of the access units stored behind the first chunk's may
    /// follow it, where each comes no later than `latest_with` has it come, for all but the packets of the first chunk.
    int64_t deadline_behind() const;
    /// Follows a packet of the stream that arrives at `clock` into TB.
    void enter_transport_buffer(int64_t clock) {
        if (target_) transport_buffer_free_at_ = std::max(clock, transport_buffer_free_at_) + target_->tb_drain;
    }
    /// Follows `bytes` of pictures that arrive at `clock` into MB, which passes a whole payload on in a spacing.
    void enter_multiplex_buffer(int64_t clock, size_t bytes) { multiplex_drain_.enter(clock, bytes); }
    /// Follows a packet that arrives at `clock` with `bytes` of the first chunk into the receiver's buffers.
    void enter_target(int64_t clock, size_t bytes) {
        last_packet_clock_ = clock;
        enter_transport_buffer(clock);
        if (!target_) return;
        target_->buffer.add(clock, removal_clock(), bytes);
        if (target_->multiplex_buffer > 0) enter_multiplex_buffer(clock, bytes);
    }
    /// Of the first chunk's access unit, from the buffer of access units at its decoding time; kept for the chunk's
    /// packets.
    int64_t removal_clock() {
        if (const double time = buffer_.first_chunk_time(); time != removal_of_time_) {
            removal_of_time_ = time;
            const int64_t last = std::exchange(removal_clock_, (systems::time_stamp_of(time) + plan_.time_stamp_lead) *
                                                                   systems::kClockTicksPerTimeStampTick);
            if (target_ && target_->whole_size > 0 && has_removal_ && removal_clock_ > last)
                note_unit_interval(removal_clock_, removal_clock_ - last);
            if (target_ && target_->multiplex_buffer > 0) {
                deadline_behind_ = deadline_behind();
                if (has_removal_ && removal_clock_ > last) picture_interval_ = removal_clock_ - last;
            }
            has_removal_ = true;
        }
        return removal_clock_;
    }

    TransportPacketWriter packets_;
    std::optional<systems::LpcmHeaderWriter> lpcm_header_;
    BitWriter headers_, private_header_;
    int64_t last_clock_reference_ = 0;
    std::optional<int64_t> clock_reference_;  ///< Of the next packet, asked for by the multiplexer
    std::optional<TransportTarget> target_;
    bool target_sought_ = false;
    std::optional<int64_t> last_packet_clock_;
    int64_t transport_buffer_free_at_ = INT64_MIN / 2;  ///< When TB has passed on the packets that it holds
    MultiplexDrain multiplex_drain_;                    ///< Likewise MB, of pictures
    double removal_of_time_ = kNoTime;
    int64_t removal_clock_ = 0;
    /// The time of the chunk behind the first that `header_deadline` saw last, and its time stamp.
    double second_time_ = std::numeric_limits<double>::quiet_NaN();
    int64_t second_time_stamp_ = 0;
    int64_t deadline_behind_ = INT64_MAX;  ///< Of the first chunk, see `deadline_behind`
    /// Between the decodings of the last two access units of pictures; before the second, a frame period of the rate
    /// that the stream states.
    int64_t picture_interval_ = INT64_MAX / 4;
    bool has_removal_ = false;
    /// Between the decodings of access units of sound, by the later decoding, see `shortest_unit_interval`.
    struct UnitInterval {
        int64_t removal = 0;
        int64_t ticks = 0;
    };
    static constexpr int64_t kFarthestEarly = systems::kClockRate / 10;
    std::deque<UnitInterval> unit_intervals_;
    Ready ready_of_;
    int64_t ready_clock_ = 0;
    double ready_time_ = 0;
    /// The latest clock at which a decoding made the room that the stream's packets waited for.
    std::optional<int64_t> room_made_at_;
};

}  // namespace kvx
