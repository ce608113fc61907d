// Writes one stream of a transport stream: a PES packet for each chunk.
#pragma once

#include <optional>

#include "media/systems/mux/chunk_writer.h"
#include "media/systems/mux/pes_header_writer.h"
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
        // Most packets carry on a PES packet: no headers, and an adaptation field only for the last.
        constexpr size_t kFull = TransportPacketWriter::kMaxPayloadSize;
        if (const size_t size = buffer_.first_chunk_size(); size <= kFull)
            buffer_.ReleaseData(packets_.start_packet(clock, false, size));
        else
            buffer_.release_from_first_chunk<kFull>(packets_.start_packet(clock, false, kFull).data());
        return packets_.write_packet();
    }

    /// The packets that carry on the PES packet in hand while they are full, each at the clock that
    /// `clock_of(time, clock)` gives for the time of its bytes and the clock of the packet before, until it gives none.
    /// `clock` is that of the last packet written. Where the first packet of the PES packet or its last is next, none
    /// is written.
    template <typename ClockOf>
    Status WriteFullContinuations(int64_t& clock, ClockOf clock_of) {
        constexpr size_t kFull = TransportPacketWriter::kMaxPayloadSize;
        if (buffer_.at_chunk_start()) return Status::kOk;
        MPEG2MuxerLinearBuffer::FirstChunk chunk(buffer_);
        Status status = Status::kOk;
        while (chunk.size() > kFull && status == Status::kOk) {
            const std::optional<int64_t> next = clock_of(chunk.NextTime(), clock);
            if (!next) break;
            clock = *next;
            chunk.release<kFull>(packets_.start_packet(clock, false, kFull).data());
            status = packets_.write_packet();
        }
        buffer_.take_back(chunk);
        return status;
    }

    /// Of the last packet that carried one; 0 before the first.
    int64_t last_clock_reference() const { return last_clock_reference_; }
    /// Where the stream's own packets come too far apart to carry the programme's clock often enough, a packet of the
    /// stream's PID carries the clock reference alone.
    Status WriteClockReference(int64_t clock) {
        last_clock_reference_ = clock;
        return packets_.write_clock_reference(clock);
    }

private:
    Status start_pes_packet(int64_t clock);
    void write_headers();
    void WritePrivateHeader(size_t payload_size);
    int64_t next_clock_reference();

    TransportPacketWriter packets_;
    std::optional<systems::LpcmHeaderWriter> lpcm_header_;
    BitWriter headers_, private_header_;
    int64_t last_clock_reference_ = 0;
};

}  // namespace kvx
