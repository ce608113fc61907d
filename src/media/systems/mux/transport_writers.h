// Writes transport packets: those of any PID, and the ones that hold only a table or a clock reference.
#pragma once

#include <optional>

#include "media/systems/mux/multiplex_plan.h"

namespace kvx {

/// Builds and writes the packets of one PID, in a BDAV stream each behind its arrival time.
class TransportPacketWriter {
public:
    static constexpr size_t kMaxPayloadSize = systems::kTransportPacketSize - systems::kTransportHeaderSize;
    /// What a clock reference takes from that.
    static constexpr size_t kPcrFieldSize = 8;

    /// The zero-timed form gives an arrival time only to packets that are `always_timed`.
    TransportPacketWriter(const MultiplexPlan& plan, int pid, bool always_timed);

    /// Lays out a packet in the writer's room and returns where its payload goes, to be filled before `write_packet`.
    /// `clock` is the arrival time in ticks of 27 MHz. The adaptation field takes up the slack.
    std::span<uint8_t> start_packet(int64_t clock, bool starts_unit, size_t payload_size,
                                    std::optional<int64_t> pcr = std::nullopt);
    Status write_packet() { return writer_.PutRoom(); }

private:
    DataWriter& writer_;
    int pid_;
    bool has_prefix_;
    bool is_timed_;
    int continuity_counter_ = 0;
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
    explicit PCRWriter(const MultiplexPlan& plan) : packets_(plan, plan.pcr_pid, true) {}

    Status WriteChunk(int64_t clock);

private:
    TransportPacketWriter packets_;
};

}  // namespace kvx
