// Writes one stream of a program stream in packs of a fixed size, or a bare PES stream in packets of that size.
#pragma once

#include <algorithm>
#include <optional>

#include "media/systems/mux/chunk_writer.h"
#include "media/systems/mux/decoder_buffer.h"
#include "media/systems/mux/pes_header_writer.h"

namespace kvx {

class MPEG2PSChunkWriter : public MPEG2ChunkWriter {
public:
    KVX_CLASS_IDENTITY(MPEG2PSChunkWriter, MPEG2ChunkWriter);

    /// `decoder_buffer`, which must outlive the writer, is the buffer of the stream's id in the decoder of a program
    /// stream; none for a PES stream.
    MPEG2PSChunkWriter(const MultiplexPlan& plan, const StreamPlan& stream, DecoderBuffer* decoder_buffer);

    /// The next pack will carry one.
    void ScheduleSystemHeader() { system_header_due_ = true; }
    /// The clock, no earlier than `clock`, at which the decoder has room for the payload of a pack. A picture larger
    /// than the buffer would wait for room that never comes: a pack waits no longer than its access unit's decoding.
    int64_t clock_with_room(int64_t clock) {
        if (!decoder_buffer_ || buffer_.empty()) return clock;
        if (!is_buffer_sized_) size_buffer_by_sequence();
        const int64_t decoding =
            systems::time_stamp_of(buffer_.first_chunk_time()) * systems::kClockTicksPerTimeStampTick;
        return std::max(clock, std::min(decoder_buffer_->room_at(clock, pack_.size()), decoding));
    }
    Status WriteChunk(int64_t clock, bool flush) override;
    /// The 27 MHz ticks that the last pack written takes to arrive, at the rate that it states.
    int64_t last_pack_ticks() const { return last_pack_ticks_; }

private:
    using Gathered = MPEG2MuxerLinearBuffer::Gathered;

    /// The rate, in bytes a second, of a pack that arrives at `clock`.
    int64_t pack_rate(int64_t clock) const;
    void WritePackHeader(int64_t clock, int64_t rate);
    void write_system_header();
    /// Fills `room` bytes with the PES packet and what pads it, for a pack that arrives at `clock`.
    void write_packet(size_t room, int64_t clock);
    void WritePrivateHeader(const Gathered& payload);
    size_t private_header_size() const;
    /// Of MPEG video, from the first chunk: see `is_buffer_sized_`.
    void size_buffer_by_sequence();

    DecoderBuffer* decoder_buffer_;
    /// Whether the buffer of MPEG video holds no more than the largest VBV buffer of its level and a pack, which is
    /// what its decoders have (a DVD player 232 KiB at main level, a Video CD player 46 KiB), rather than the second of
    /// the stream that the system header states as its bound.
    bool is_buffer_sized_ = false;
    bool is_mpeg2_;
    bool system_header_due_ = false;
    std::optional<systems::LpcmHeaderWriter> lpcm_header_;
    size_t block_size_ = 1;  ///< A payload is a multiple of it.
    /// A packet doesn't end within the first bytes of an AC-3 frame: a reader that finds a frame only once it holds
    /// the frame's whole header gives it the time stamp of the packet where the header ends, a frame late.
    size_t unsplit_frame_head_ = 0;
    BitWriter headers_;
    std::vector<uint8_t> pack_;
    int64_t last_pack_ticks_ = 0;
};

}  // namespace kvx
