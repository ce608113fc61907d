// The multiplexer of MPEG-1 system, program, PES, transport and BDAV streams.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

#include "media/systems/mux/chunk_writer.h"
#include "media/systems/mux/clock_line.h"
#include "media/systems/mux/decoder_buffer.h"
#include "media/systems/mux/transport_writers.h"
#include "media/systems/mux/ts_chunk_writer.h"

namespace kvx {

/// Packets leave in the order of their data's times, as soon as every input has data or has ended. Inputs may be fed
/// from different threads. Once a write has failed, every call fails the same way.
class MPEG2Muxer : public Muxer {
public:
    KVX_CLASS_IDENTITY(MPEG2Muxer, Muxer);

    /// An input that has stored this many bytes no longer waits for the others.
    static constexpr size_t kMostStoredBytes = size_t{128} << 20;

    /// A plain `MuxerParams` gets the defaults of `MPEG2MuxerParams`.
    Status Init(MuxerParams* params) override;
    /// Drops what hasn't been written.
    Status Close() override;
    Status UnlockInput(MediaData* in, int input) override;
    Status PutData(MediaData* in, int input) override;
    Status PutEndOfStream(int input) override;
    Status Flush() override;
    Status GetNextTime(int input, double& time) override;
    void SetUnitOnItsWay(int input, bool on_its_way) override;

private:
    /// Says when something is to be repeated; it is due at once.
    class Repetition {
    public:
        explicit Repetition(double seconds = 0) : interval_(static_cast<int64_t>(seconds * systems::kClockRate)) {}
        /// If so, starts the next interval.
        bool is_due(int64_t clock);
        /// The earliest clock at which it is due.
        int64_t due_from() const { return last_ ? *last_ + interval_ + 1 : INT64_MIN; }

    private:
        int64_t interval_;
        std::optional<int64_t> last_;
    };

    /// The input whose packet is next, as `ChooseNextInput` chooses it, and the one that would come after it.
    struct Turn {
        int input = 0;
        int rival = 0;
        double rival_time = 0;
        double time = 0;
    };
    Status next_turn(bool flush, Turn& turn);

    Status create_table_writers();
    /// `GetNextTime`, inline for the multiplexer's own loop.
    Status next_time(int input, double& time) {
        if (input < 0 || input >= std::ssize(receivers_)) return Status::kOutOfRange;
        if (!receivers_[input]) return Status::kEndOfStream;
        KVX_TRY(writer_of(input).NextTime(time));
        // A stream of a transport stream waits where its receiver's buffers hold its packets back, and the others go
        // on in the meantime: sound for room in its small buffer, and pictures at their level's rate for their buffers
        // to drain. Sound that kept behind the pictures would miss its times, and the line between two clock
        // references keeps each TB however the packets mix (see `ClockLine`).
        if (packets_) time = std::max(time, static_cast<MPEG2TSChunkWriter&>(writer_of(input)).ready_time());
        return Status::kOk;
    }
    MPEG2ChunkWriter& writer_of(int input) { return static_cast<MPEG2ChunkWriter&>(*receivers_[input]); }
    /// Runs `store`, then writes what can be written.
    template <typename Store>
    Status store_and_write(Store store);
    Status WritePendingPackets(bool flush);
    /// Before the first packet of a transport stream, sets the lead of its time stamps, once every stream has stored
    /// all that tells it, or `flush`. Whether it is set.
    bool decide_lead(bool flush);
    /// Writes the tables and the clock references that are due before a packet of `input`; each takes a tick of the
    /// clock.
    Status write_tables(int input, int64_t& clock);
    Status write_due_tables(int input, int64_t& clock);
    /// The earliest clock at which the programme's clock reference is due: at once before the first, else an
    /// interval after the last.
    int64_t clock_reference_due_from() const;
    /// Whether the next packet of `input`, at `clock`, needs a clock reference in front of it or in it, in a transport
    /// stream whose clock a media stream carries: the first, and one that the line of the clock would place too early,
    /// or after which it would place those before too late (see `ClockLine`).
    bool needs_clock_reference(int input, int64_t clock);
    /// A packet of the clock carrier's PID that carries the clock reference alone.
    Status write_clock_reference(int64_t clock);
    /// The earliest clock of a clock reference in the next packet, which ends the line (see `ClockLine`): the
    /// carrier's TB takes its packet then, unless the packets on the line would come too late.
    int64_t earliest_clock_reference();
    /// One in front of a packet at `clock`, no earlier than `from` and where the carrier's TB has room for it; the
    /// packet moves on where the reference takes its tick.
    Status write_clock_reference_from(int64_t from, int64_t& clock);
    /// The clock of the programme's last clock reference; 0 before the first.
    int64_t last_clock_reference() const;
    /// The latest clock of the next packet, of `input`, that lets the next PES header of every other stream arrive by
    /// its decoding: a tick before each one's `header_deadline`. It stays while only `input`'s packets are written.
    int64_t others_header_deadline(int input);
    /// The same for every stream, where `input`'s own `header_deadline` counts as it stands and `others` holds for the
    /// rest.
    static int64_t header_deadline(MPEG2TSChunkWriter& input, int64_t others) {
        const int64_t own = input.header_deadline();
        return own == INT64_MAX ? others : std::min(own, others);
    }
    /// Of a stream whose next PES header is due with the next packet, where that of `turn` isn't: it has to come now.
    std::optional<int> due_header(const Turn& turn);
    /// The earliest clock at which `write_tables` would write any. It moves only when they are written, or a clock
    /// reference is.
    int64_t tables_due_from() const {
        const int64_t selection_information = sit_writer_ ? selection_information_.due_from() : INT64_MAX;
        return std::min({tables_.due_from(), selection_information, clock_reference_due_from()});
    }
    /// The clock of a packet whose bytes have `time`: no earlier than the packet before it, sent at `last`, has
    /// arrived.
    int64_t clock_of(double time, int64_t last) const {
        return std::max(systems::clock_at(time - plan_.params.delay), last + clock_step_);
    }

    std::recursive_mutex mutex_;
    MultiplexPlan plan_;
    /// Of a transport stream; all its writers lay out their packets in it.
    std::optional<TransportPacketBlock> packets_;
    std::optional<TableWriter> pat_writer_, pmt_writer_, sit_writer_;
    std::optional<PCRWriter> pcr_writer_;
    /// The writer of the stream that carries the clock of a transport stream without BDAV's own clock packets.
    MPEG2TSChunkWriter* clock_carrier_ = nullptr;
    Repetition tables_, selection_information_;
    int64_t last_clock_ = 0;  ///< Of the last packet written
    /// The ticks that the last packet takes to arrive: one in a transport stream, whose clock references time the
    /// packets; a pack's size at the rate that it states in a program stream.
    int64_t clock_step_ = 1;
    /// Of a program stream's decoder, by stream id.
    std::map<int, DecoderBuffer> decoder_buffers_;
    bool lead_decided_ = false;
    /// Of the packet in hand, see `header_deadline`.
    int64_t header_deadline_ = INT64_MAX;
    /// Of a transport stream whose clock a media stream carries, since its last clock reference.
    ClockLine line_;
    bool has_packs_ = false;  ///< Of a program stream: whether one is written
    Status failure_ = Status::kOk;
    std::vector<bool> on_its_way_;  ///< By input
};

}  // namespace kvx
