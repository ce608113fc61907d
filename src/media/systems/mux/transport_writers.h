// Writes transport packets: those of any PID, and the ones that hold only a table or a clock reference.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "media/systems/mux/multiplex_plan.h"

namespace kvx {

/// Transport packets on their way to the writer: they are laid out one behind the other, and the writer gets a block
/// of its own size at a time, so that no call goes out for each packet and no byte is copied again. A packet may
/// straddle two blocks.
class TransportPacketBlock {
public:
    explicit TransportPacketBlock(const MultiplexPlan& plan);

    /// With the arrival time in front in a BDAV stream.
    size_t packet_size() const { return packet_size_; }
    /// The arrival time of a packet sent at `clock`, in ticks of 27 MHz since the first packet. A reader finds the
    /// packets by their sync bytes, and the first arrival time stands in front of the first one: counted from the
    /// system clock, it may hold the sync byte's value, and a reader would take the packets to start there.
    int64_t arrival_time(int64_t clock) {
        if (!first_clock_) first_clock_ = clock;
        return clock - *first_clock_;
    }
    /// Of the stream, so far.
    uint64_t packet_count() const { return count_; }
    /// Room for the next packet, to be filled before `put_packet`.
    uint8_t* take_packet() { return bytes_.data() + filled_; }
    /// The writer's failure where the packet completes a block.
    Status put_packet() {
        ++count_;
        filled_ += packet_size_;
        return filled_ >= block_size_ ? write_block() : Status::kOk;
    }
    /// Lays out packets one after another, each with `lay(packet)`, until it returns false or `count` are laid out, or
    /// a write fails; `status` takes the failure, and the count laid out is returned. The block keeps its place where
    /// the bytes laid out can't change it.
    template <typename Lay>
    size_t put_packets(size_t count, Status& status, Lay lay) {
        uint8_t* const bytes = bytes_.data();
        const size_t packet_size = packet_size_, block_size = block_size_;
        size_t filled = filled_, laid = 0;
        for (; laid < count && status == Status::kOk; ++laid) {
            if (!lay(bytes + filled)) break;
            filled += packet_size;
            if (filled >= block_size) {
                filled_ = filled;
                status = write_block();
                filled = filled_;
            }
        }
        filled_ = filled;
        count_ += laid;
        return laid;
    }
    /// Hands the bytes that the block holds, if any, to the writer.
    Status flush() {
        return filled_ == 0 ? Status::kOk : writer_.PutData(std::span(bytes_).first(std::exchange(filled_, 0)));
    }

private:
    Status write_block();

    DataWriter& writer_;
    size_t packet_size_;
    size_t block_size_;
    /// A block and room for the packet that goes beyond it.
    std::vector<uint8_t> bytes_;
    size_t filled_ = 0;
    uint64_t count_ = 0;
    std::optional<int64_t> first_clock_;
};

/// Builds and writes the packets of one PID, in a BDAV stream each behind its arrival time.
class TransportPacketWriter {
public:
    static constexpr size_t kMaxPayloadSize = systems::kTransportPacketSize - systems::kTransportHeaderSize;
    /// What a clock reference takes from that.
    static constexpr size_t kPcrFieldSize = 8;

    /// The zero-timed form gives an arrival time only to packets that are `always_timed`.
    TransportPacketWriter(const MultiplexPlan& plan, TransportPacketBlock& block, int pid, bool always_timed);

    /// Lays out a packet in the writer's room and returns where its payload goes, to be filled before `write_packet`.
    /// `clock` is the system clock in ticks of 27 MHz when the packet is sent. The adaptation field takes up the slack.
    /// Inline, since every packet of a stream passes here.
    std::span<uint8_t> start_packet(int64_t clock, bool starts_unit, size_t payload_size,
                                    std::optional<int64_t> pcr = std::nullopt) {
        using namespace systems;
        std::span<uint8_t> packet(block_.take_packet(), block_.packet_size());
        if (has_prefix_) {
            const int64_t arrival = block_.arrival_time(clock);
            store_be<uint32_t>(packet.data(), is_timed_ ? static_cast<uint32_t>(arrival & kArrivalTimeMask) : 0);
            packet = packet.subspan(kArrivalTimeSize);
        }
        const size_t field_size = kMaxPayloadSize - payload_size;
        store_be<uint32_t>(packet.data(), header_ | uint32_t{starts_unit} << 22 | uint32_t{field_size > 0} << 5 |
                                              uint32_t{payload_size > 0} << 4 | continuity_counter_);
        if (payload_size > 0) continuity_counter_ = (continuity_counter_ + 1) % 16;
        if (field_size > 0) write_adaptation_field(packet.subspan(kTransportHeaderSize, field_size), pcr);
        return packet.last(payload_size);
    }
    Status write_packet() { return block_.put_packet(); }
    /// Packets full of payload that carry on a unit, as `start_packet` and `write_packet` would write them, for as long
    /// as `next()` gives a clock that is not negative and fewer than `count` are written: `fill(payload)` fills each.
    /// `status` takes a failure to write; returns the count written.
    template <typename Next, typename Fill>
    size_t write_continuations(size_t count, Status& status, Next next, Fill fill) {
        using namespace systems;
        constexpr uint32_t kPayloadOnly = 1 << 4;
        const uint32_t header = header_ | kPayloadOnly;
        uint32_t counter = continuity_counter_;
        const size_t written = block_.put_packets(count, status, [&](uint8_t* packet) {
            const int64_t clock = next();
            if (clock < 0) return false;
            if (has_prefix_) {
                const int64_t arrival = block_.arrival_time(clock);
                store_be<uint32_t>(packet, is_timed_ ? static_cast<uint32_t>(arrival & kArrivalTimeMask) : 0);
                packet += kArrivalTimeSize;
            }
            store_be<uint32_t>(packet, header | counter);
            counter = (counter + 1) % 16;
            fill(packet + kTransportHeaderSize);
            return true;
        });
        continuity_counter_ = counter;
        return written;
    }
    /// A packet of an adaptation field alone, which carries the clock reference: its continuity_counter repeats that
    /// of the packet before, as in any packet without payload (ISO/IEC 13818-1 2.4.3.3).
    Status write_clock_reference(int64_t clock) {
        const uint32_t next = continuity_counter_;
        continuity_counter_ = (next + 15) % 16;
        start_packet(clock, false, 0, clock);
        continuity_counter_ = next;
        return write_packet();
    }

private:
    /// The two bits above the arrival time say whether the stream may be copied.
    static constexpr int64_t kArrivalTimeMask = (1 << 30) - 1;

    static void write_adaptation_field(std::span<uint8_t> field, std::optional<int64_t> pcr);

    TransportPacketBlock& block_;
    /// The first four bytes of every packet of the PID, with the flags and the counter clear.
    uint32_t header_;
    bool has_prefix_;
    bool is_timed_;
    uint32_t continuity_counter_ = 0;
};

/// Writes the same section again and again: the program association, program map or selection information table.
class TableWriter {
public:
    /// The section must fit a packet.
    TableWriter(TransportPacketWriter packets, std::vector<uint8_t> section)
        : packets_(packets), section_(std::move(section)) {}

    Status WriteChunk(int64_t clock);

private:
    TransportPacketWriter packets_;
    std::vector<uint8_t> section_;
};

class PCRWriter {
public:
    PCRWriter(const MultiplexPlan& plan, TransportPacketBlock& block) : packets_(plan, block, plan.pcr_pid, true) {}

    Status WriteChunk(int64_t clock);
    /// Of the last packet; 0 before the first.
    int64_t last_clock_reference() const { return last_clock_reference_; }

private:
    TransportPacketWriter packets_;
    int64_t last_clock_reference_ = 0;
};

}  // namespace kvx
