#include "media/systems/mux/mpeg2_muxer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "media/core/stream_waits.h"
#include "media/systems/mux/program_sections.h"
#include "media/systems/mux/ps_chunk_writer.h"
#include "media/systems/mux/ts_chunk_writer.h"

namespace kvx {
namespace {

using namespace systems;

/// In seconds.
constexpr double kTableInterval = 4.9, kBdavTableInterval = 0.05, kSelectionInformationInterval = 0.8;
/// Clock references lie at most 0.1 s apart (ISO/IEC 13818-1 2.7.2). Where the stream that carries them leaves a
/// longer gap, packets of their own fill it at the 40 ms that ETSI TR 101 290 recommends.
constexpr int64_t kClockReferenceLimit = kClockRate * 9 / 100, kClockReferenceStep = kClockRate * 4 / 100;

/// The clock leads the time stamps by the delay, and by more where a stream's receiver takes longer to fill: no longer
/// than the data of the pictures may stay in the receiver's buffers, a second, or ten where they are of ISO/IEC 14496,
/// as H.264 and MPEG-4 visual are (ISO/IEC 13818-1 2.4.2.6). Sound waits for room in its small buffer, which keeps
/// its data there for less; without pictures, the clock leads by a second at the most.
double longest_lead(const MultiplexPlan& plan) {
    double longest = std::numeric_limits<double>::infinity();
    for (const StreamPlan& stream : plan.streams) {
        if (!stream.video()) continue;
        const bool is_of_14496 =
            stream.stream_type == StreamType::kH264 || stream.stream_type == StreamType::kMpeg4Video;
        longest = std::min(longest, is_of_14496 ? 10.0 : 1.0);
    }
    return std::isfinite(longest) ? longest : 1.0;
}

std::unique_ptr<MPEG2ChunkWriter> make_writer(const MultiplexPlan& plan, const StreamPlan& stream,
                                              std::optional<TransportPacketBlock>& packets,
                                              std::map<int, DecoderBuffer>& decoder_buffers) {
    if (plan.form == MultiplexForm::kElementary) return std::make_unique<MPEG2ChunkWriter>(plan, stream);
    if (plan.is_transport()) return std::make_unique<MPEG2TSChunkWriter>(plan, stream, *packets);
    const auto buffer = decoder_buffers.find(stream.stream_id);
    return std::make_unique<MPEG2PSChunkWriter>(plan, stream,
                                                buffer != decoder_buffers.end() ? &buffer->second : nullptr);
}

}  // namespace

bool MPEG2Muxer::Repetition::is_due(int64_t clock) {
    if (last_ && clock - *last_ <= interval_) return false;
    last_ = clock;
    return true;
}

Status MPEG2Muxer::Init(MuxerParams* params) {
    Close();
    KVX_TRY(SetParams(params));
    if (!params_.writer) return Status::kNullPointer;
    const auto* own = MPEG2MuxerParams::DynamicCast(params);
    MPEG2MuxerParams complete = own ? *own : MPEG2MuxerParams();
    static_cast<MuxerParams&>(complete) = params_;

    KVX_TRY(plan_multiplex(complete, plan_));
    if (plan_.is_transport()) {
        packets_.emplace(plan_);
        KVX_TRY(create_table_writers());
    }
    tables_ = Repetition(plan_.form == MultiplexForm::kBdav ? kBdavTableInterval : kTableInterval);
    if (plan_.form == MultiplexForm::kProgram) clock_step_ = plan_.pack_ticks(plan_.mux_rate);
    for (const BufferBound& bound : plan_.buffer_bounds) decoder_buffers_.emplace(bound.stream_id, bound.bytes);
    selection_information_ = Repetition(kSelectionInformationInterval);
    for (size_t input = 0; input < plan_.streams.size(); ++input) {
        receivers_[input] = make_writer(plan_, plan_.streams[input], packets_, decoder_buffers_);
        if (plan_.form == MultiplexForm::kTransport && plan_.streams[input].pid == plan_.pcr_pid)
            clock_carrier_ = &static_cast<MPEG2TSChunkWriter&>(writer_of(static_cast<int>(input)));
    }
    return Status::kOk;
}

Status MPEG2Muxer::create_table_writers() {
    // The table is sent in one packet; the streams' languages are given up before the streams are.
    std::vector<uint8_t> program_map = program_map_section(plan_, true);
    if (program_map.size() >= TransportPacketWriter::kMaxPayloadSize) program_map = program_map_section(plan_, false);
    if (program_map.size() >= TransportPacketWriter::kMaxPayloadSize) return Status::kOutOfRange;
    pat_writer_.emplace(TransportPacketWriter(plan_, *packets_, pid::kProgramAssociation, false),
                        program_association_section(plan_));
    pmt_writer_.emplace(TransportPacketWriter(plan_, *packets_, plan_.params.program_map_pid, false),
                        std::move(program_map));
    if (plan_.form == MultiplexForm::kBdav) {
        sit_writer_.emplace(TransportPacketWriter(plan_, *packets_, pid::kSelectionInformation, true),
                            selection_information_section(plan_));
        pcr_writer_.emplace(plan_, *packets_);
    }
    return Status::kOk;
}

Status MPEG2Muxer::Close() {
    pat_writer_.reset();
    pmt_writer_.reset();
    sit_writer_.reset();
    pcr_writer_.reset();
    clock_carrier_ = nullptr;
    last_clock_ = 0;
    clock_step_ = 1;
    lead_decided_ = false;
    has_packs_ = false;
    failure_ = Status::kOk;
    on_its_way_.clear();
    const Status status = Muxer::Close();
    packets_.reset();
    decoder_buffers_.clear();
    return status;
}

template <typename Store>
Status MPEG2Muxer::store_and_write(Store store) {
    const std::lock_guard lock(mutex_);
    KVX_TRY(failure_);
    KVX_TRY(store());
    const auto writer = [&](size_t input) -> const MPEG2ChunkWriter& {
        return static_cast<const MPEG2ChunkWriter&>(*receivers_[input]);
    };
    double latest = kNoTime;
    for (size_t input = 0; input < receivers_.size(); ++input)
        if (receivers_[input]) latest = std::max(latest, writer(input).latest_start());
    // An input waits for the others until it has stored too much, or a pause while another has stopped: nothing of
    // that one is on its way, and its latest unit lies a pause behind the latest of all.
    bool is_overdue = false, has_stored_long = false, has_stopped = false;
    for (size_t input = 0; input < receivers_.size(); ++input) {
        if (!receivers_[input]) continue;
        is_overdue |= writer(input).stored_bytes() > kMostStoredBytes;
        has_stored_long |= writer(input).stored_span() > kLongestPause;
        const bool on_its_way = input < on_its_way_.size() && on_its_way_[input];
        has_stopped |=
            !writer(input).has_ended() && !on_its_way && latest - writer(input).latest_start() > kLongestPause;
    }
    return WritePendingPackets(is_overdue || (has_stored_long && has_stopped));
}

void MPEG2Muxer::SetUnitOnItsWay(int input, bool on_its_way) {
    if (input < 0) return;
    if (on_its_way_.size() <= static_cast<size_t>(input)) on_its_way_.resize(input + 1);
    on_its_way_[input] = on_its_way;
}

Status MPEG2Muxer::UnlockInput(MediaData* in, int input) {
    return store_and_write([&] { return Muxer::UnlockInput(in, input); });
}

Status MPEG2Muxer::PutData(MediaData* in, int input) {
    if (!in) return Status::kNullPointer;
    return store_and_write([&] {
        KVX_TRY(check_input(input));
        return writer_of(input).PutData(*in);
    });
}

Status MPEG2Muxer::PutEndOfStream(int input) {
    return store_and_write([&] { return Muxer::PutEndOfStream(input); });
}

Status MPEG2Muxer::Flush() {
    const std::lock_guard lock(mutex_);
    KVX_TRY(failure_);
    for (int input = 0; input < std::ssize(receivers_); ++input)
        if (receivers_[input]) writer_of(input).release_held_data();
    KVX_TRY(WritePendingPackets(true));
    // The packets after the last clock reference would be timed by the rate of the two before it, which a pause may
    // have slowed to one packet in tens of milliseconds: one behind them places them as late as they may come, and
    // within the interval of clock references.
    if (clock_carrier_ && packets_->packet_count() > line_.start_index() + 1) {
        const int64_t last = last_clock_reference();
        const int64_t wanted =
            std::max(std::min(line_.latest_end(packets_->packet_count()), last + kClockReferenceLimit),
                     earliest_clock_reference());
        failure_ = write_clock_reference(std::max(std::min(wanted, last + kClockReferenceLimit), last + 1));
    }
    if (packets_ && failure_ == Status::kOk) failure_ = packets_->flush();
    // The program stream ends with its end code, after the last pack (ISO/IEC 13818-1 2.5.3.1, ISO/IEC 11172-1
    // 2.4.3.1).
    if (failure_ == Status::kOk && has_packs_) {
        constexpr std::array<uint8_t, 4> kEndCode = {0, 0, 1, stream_id::kProgramEnd};
        failure_ = plan_.params.writer->PutData(kEndCode);
    }
    return failure_;
}

Status MPEG2Muxer::GetNextTime(int input, double& time) {
    return next_time(input, time);
}

bool MPEG2Muxer::decide_lead(bool flush) {
    if (lead_decided_ || !packets_) return true;
    int64_t lead = 0;
    const double limit = longest_lead(plan_);
    for (int input = 0; input < std::ssize(receivers_); ++input) {
        auto& writer = static_cast<MPEG2TSChunkWriter&>(writer_of(input));
        const double horizon = writer.lead_horizon(limit);
        if (!flush && !writer.settles_lead(horizon)) return false;
        lead = std::max(lead, writer.needed_lead(horizon));
    }
    const auto longest = static_cast<int64_t>((limit - plan_.params.delay) * kTimeStampRate);
    plan_.time_stamp_lead = std::clamp<int64_t>(lead, 0, std::max<int64_t>(longest, 0));
    return lead_decided_ = true;
}

Status MPEG2Muxer::next_turn(bool flush, Turn& turn) {
    turn = {.rival = static_cast<int>(receivers_.size()), .rival_time = std::numeric_limits<double>::infinity()};
    bool is_chosen = false;
    for (int candidate = 0; candidate < std::ssize(receivers_); ++candidate) {
        double next = 0;
        const Status status = next_time(candidate, next);
        if (status == Status::kNeedMoreInput && !flush) return status;
        if (status != Status::kOk) continue;
        if (!is_chosen || next < turn.time) {
            // What was the earliest, and the first of that time, comes next.
            if (is_chosen) std::tie(turn.rival, turn.rival_time) = std::pair(turn.input, turn.time);
            std::tie(turn.input, turn.time) = std::pair(candidate, next);
            is_chosen = true;
        } else if (next < turn.rival_time) {
            std::tie(turn.rival, turn.rival_time) = std::pair(candidate, next);
        }
    }
    return is_chosen ? Status::kOk : Status::kEndOfStream;
}

int64_t MPEG2Muxer::others_header_deadline(int input) {
    int64_t deadline = INT64_MAX;
    for (int other = 0; other < std::ssize(receivers_); ++other) {
        if (other == input || !receivers_[other]) continue;
        const int64_t due = static_cast<MPEG2TSChunkWriter&>(writer_of(other)).header_deadline();
        if (due != INT64_MAX) deadline = std::min(deadline, due - 1);
    }
    return deadline;
}

std::optional<int> MPEG2Muxer::due_header(const Turn& turn) {
    if (!packets_) return std::nullopt;
    std::optional<int> due;
    int64_t earliest = INT64_MAX;
    for (int input = 0; input < std::ssize(receivers_); ++input) {
        double time = 0;
        if (input == turn.input || next_time(input, time) != Status::kOk) continue;
        const int64_t deadline = static_cast<MPEG2TSChunkWriter&>(writer_of(input)).header_deadline();
        if (deadline <= last_clock_ + clock_step_ && deadline < earliest)
            std::tie(due, earliest) = std::pair(input, deadline);
    }
    return due;
}

Status MPEG2Muxer::WritePendingPackets(bool flush) {
    if (!decide_lead(flush)) return Status::kOk;
    for (Turn turn; next_turn(flush, turn) == Status::kOk;) {
        // Where no schedule keeps the receivers' buffers, a stream whose next PES header would otherwise arrive after
        // its decoding goes first.
        if (const std::optional<int> due = due_header(turn)) {
            double time = 0;
            next_time(*due, time);
            turn = {.input = *due, .rival = turn.input, .rival_time = turn.time, .time = time};
        }
        // Only the chosen input's time moves while its packets are written, so it stays the choice until that time
        // passes the earliest of the others, where a tie goes to the first input.
        const int input = turn.input, rival = turn.rival;
        const double rival_time = turn.rival_time;
        double time = turn.time;
        const auto keeps_turn = [&](double next) { return next < rival_time || (next == rival_time && input < rival); };
        MPEG2ChunkWriter& writer = writer_of(input);
        // A transport stream's writer is called as its own class, without the virtual call.
        MPEG2TSChunkWriter* const transport = packets_ ? &static_cast<MPEG2TSChunkWriter&>(writer) : nullptr;
        // The packs of a program stream each arrive at the rate that they state.
        auto* const pack_writer =
            plan_.form == MultiplexForm::kProgram ? &static_cast<MPEG2PSChunkWriter&>(writer) : nullptr;
        const int64_t others_due = transport ? others_header_deadline(input) : INT64_MAX;
        do {
            int64_t clock = clock_of(time, last_clock_);
            if (pack_writer) clock = pack_writer->clock_with_room(clock);
            if (transport) {
                clock = std::max(
                    {std::min(clock, transport->latest_clock()), last_clock_ + clock_step_, transport->ready_clock()});
                header_deadline_ = header_deadline(*transport, others_due);
                clock = std::max(last_clock_ + clock_step_, std::min(clock, header_deadline_));
            }
            Status status = write_tables(input, clock);
            if (status == Status::kOk && transport && transport == clock_carrier_ &&
                transport->carries_clock_reference(clock)) {
                // The reference ends the line where the carrier's TB takes its packet, unless that would bring it
                // after its decoding.
                const int64_t earliest =
                    std::min({earliest_clock_reference(), transport->latest_clock(), header_deadline_});
                clock = std::max(clock, earliest);
                transport->defer_clock_reference(earliest);
            }
            // Of the packet's stream, where it times the packets.
            const uint64_t index = clock_carrier_ ? packets_->packet_count() : 0;
            const int64_t reference = last_clock_reference();
            const ClockLine::Tolerance tolerance =
                clock_carrier_ ? transport->tolerance(clock) : ClockLine::Tolerance();
            if (status == Status::kOk) {
                status = transport ? transport->WriteChunk(clock, flush) : writer.WriteChunk(clock, flush);
            }
            if (status == Status::kOk && clock_carrier_) {
                if (last_clock_reference() != reference)
                    line_.restart(index, last_clock_reference(), transport->pid(), transport->tb_drain());
                else
                    line_.add(index, clock, tolerance);
            }
            if (status == Status::kNeedMoreInput) return Status::kOk;
            if (status != Status::kOk) return failure_ = status;
            if (pack_writer) {
                clock_step_ = pack_writer->last_pack_ticks();
                has_packs_ = true;
            }
            // Most packets of a transport stream carry on a PES packet: they go in a run, each as the steps above
            // would write it, up to one that a table or another input is to precede. `clock` moves on to the run's
            // last packet.
            if (transport) {
                // The run's own packets carry neither tables nor a clock reference.
                const int64_t tables_due_from = this->tables_due_from(), step = clock_step_;
                const int64_t own_header = transport->header_deadline();
                const int64_t every_due = own_header == INT64_MAX ? others_due : std::min(own_header - 1, others_due);
                const double delay = plan_.params.delay;
                // The index of each packet of the run.
                uint64_t index = clock_carrier_ ? packets_->packet_count() : 0;
                status = transport->WriteFullContinuations(clock, [&](double next, int64_t last, int64_t latest,
                                                                      const auto& tolerance_at, int64_t own_due) {
                    // As `clock_of` gives them, from copies that the bytes written can't change.
                    const int64_t wanted = std::max(std::min(clock_at(next - delay), latest), step);
                    // Every stream's next PES header still comes by its decoding: another's takes the turn.
                    if (std::max(wanted, last + step) > every_due) return int64_t{-1};
                    const int64_t next_clock = std::max(last + step, std::min(std::max(wanted, last + step), own_due));
                    // Where the receiver's buffers hold the packet back, the others may come first.
                    const bool keeps =
                        keeps_turn(next_clock > wanted ? std::max(next, time_of_clock(next_clock, delay)) : next);
                    if (!keeps || next_clock >= tables_due_from) return int64_t{-1};
                    if (clock_carrier_) {
                        const ClockLine::Tolerance tolerance = tolerance_at(next_clock);
                        if (!line_.may_end(index, next_clock) || !line_.admits(index, next_clock, tolerance))
                            return int64_t{-1};
                        line_.add(index++, next_clock, tolerance);
                    }
                    return next_clock;
                });
                if (status != Status::kOk) return failure_ = status;
            }
            last_clock_ = clock;
        } while (next_time(input, time) == Status::kOk && keeps_turn(time) && !due_header(turn));
    }
    return Status::kOk;
}

int64_t MPEG2Muxer::last_clock_reference() const {
    return clock_carrier_ ? clock_carrier_->last_clock_reference()
           : pcr_writer_  ? pcr_writer_->last_clock_reference()
                          : 0;
}

int64_t MPEG2Muxer::clock_reference_due_from() const {
    const int64_t last = last_clock_reference();
    // The packets before the first clock reference would have no time: it comes first.
    if (last == 0) return clock_carrier_ ? INT64_MIN : INT64_MAX;
    return last + kClockReferenceLimit + 1;
}

Status MPEG2Muxer::write_clock_reference(int64_t clock) {
    line_.restart(packets_->packet_count(), clock, clock_carrier_->pid(), clock_carrier_->tb_drain());
    return clock_carrier_->WriteClockReference(clock);
}

int64_t MPEG2Muxer::earliest_clock_reference() {
    const ClockLine::Tolerance carrier = {.pid = clock_carrier_->pid(), .tb_drain = clock_carrier_->tb_drain()};
    const uint64_t index = packets_->packet_count();
    return std::min(line_.earliest_admitted(index, carrier, true), line_.latest_end(index));
}

Status MPEG2Muxer::write_clock_reference_from(int64_t from, int64_t& clock) {
    // Later where the carrier's TB has no room for it yet, but not so late that a PES header, or a packet on the line,
    // would come after its decoding, nor beyond the interval of clock references.
    const int64_t latest = std::min({header_deadline_ - 1, line_.latest_end(packets_->packet_count()),
                                     last_clock_reference() + kClockReferenceLimit});
    const int64_t at = std::max(
        from, std::min(std::max(clock_carrier_->transport_buffer_room_at(from), earliest_clock_reference()), latest));
    if (at >= clock) clock = at + 1;
    return write_clock_reference(at);
}

bool MPEG2Muxer::needs_clock_reference(int input, int64_t clock) {
    if (!clock_carrier_) return false;
    auto& writer = static_cast<MPEG2TSChunkWriter&>(writer_of(input));
    // The stream that carries the clock brings a clock reference of its own with its PES packets.
    const bool brings_clock = clock_carrier_ == &writer && writer.brings_clock_reference(clock);
    if (last_clock_reference() == 0) return !brings_clock;
    const uint64_t index = packets_->packet_count();
    if (!line_.may_end(index, clock)) return true;
    return !brings_clock && !line_.admits(index, clock, writer.tolerance(clock));
}

Status MPEG2Muxer::write_tables(int input, int64_t& clock) {
    const bool is_first = clock_carrier_ && last_clock_reference() == 0;
    // What `needs_clock_reference` gave, which holds while no packet is written and the clock stays.
    struct Need {
        int64_t clock = 0;
        uint64_t packets = 0;
        bool needs = false;
    };
    std::optional<Need> need;
    const auto needs_reference = [&] {
        const uint64_t packets = packets_ ? packets_->packet_count() : 0;
        if (!need || need->clock != clock || need->packets != packets)
            need = Need{.clock = clock, .packets = packets, .needs = needs_clock_reference(input, clock)};
        return need->needs;
    };
    if (clock < tables_due_from() && !needs_reference()) return Status::kOk;
    // A stream of few pictures a second leaves gaps in which a receiver would lose the clock and the tables; so do
    // pictures that wait for room in a receiver's buffer that they outgrow. BDAV's clock packets go with its tables,
    // and fill such a gap alone where the tables aren't due. Time stamps place nothing more than half their period
    // away: a time that lies further on, as damage puts one, is no gap to fill, and the clock goes on from there.
    constexpr int64_t kLongestGap = kTimeStampPeriod / 2 * kClockTicksPerTimeStampTick;
    const bool is_jump = !is_first && clock - last_clock_reference() > kLongestGap;
    while (!is_jump && last_clock_reference() > 0 && clock >= last_clock_reference() + kClockReferenceLimit + 1) {
        // No earlier than the packets before it: the bytes between two clock references arrive evenly.
        const int64_t last = last_clock_reference();
        // Sooner where the packets since the last would come too late.
        int64_t at = std::max(last_clock_ + 1,
                              std::min(last + kClockReferenceStep,
                                       clock_carrier_ ? line_.latest_end(packets_->packet_count()) : INT64_MAX));
        KVX_TRY(write_due_tables(input, at));
        if (clock_carrier_) {
            at = std::max(at, std::min(earliest_clock_reference(), header_deadline_ - 1));
            if (at >= clock) clock = at + 1;
            KVX_TRY(write_clock_reference(at));
        } else if (last_clock_reference() == last)
            KVX_TRY(pcr_writer_->WriteChunk(at));
    }
    KVX_TRY(write_due_tables(input, clock));
    if (is_jump || !needs_reference()) return Status::kOk;
    auto& writer = static_cast<MPEG2TSChunkWriter&>(writer_of(input));
    const bool is_carrier = clock_carrier_ == &writer;
    // A tick before the packet, where the clock reference before leaves one, so that the packet keeps its clock.
    const auto tick_before = [&] { return std::max(clock - 1, last_clock_reference() + 1); };
    if (is_first) return write_clock_reference_from(tick_before(), clock);
    // After a pause, the line ends before it, as late as the packets on it may come; the packet after the pause
    // carries that end where it may come as early, else it begins a line of its own where that one would place it too
    // early. The clock carrier's own packets carry the references that they need, which its receiver's small buffer
    // would otherwise take in packets of their own at once. Where the line may end at the packet,
    // `needs_clock_reference` has found that it doesn't admit the packet, nor does the packet bring a reference of its
    // own.
    if (const uint64_t index = packets_->packet_count(); !line_.may_end(index, clock)) {
        const ClockLine::Tolerance tolerance = writer.tolerance(clock);
        const int64_t end = std::clamp(line_.latest_end(index), last_clock_reference() + 1, clock);
        if (is_carrier && (tolerance.early == ClockLine::Tolerance::kAny || clock - end <= tolerance.early)) {
            writer.carry_clock_reference(end);
            return Status::kOk;
        }
        KVX_TRY(write_clock_reference_from(end, clock));
        if (line_.admits(packets_->packet_count(), clock, tolerance) ||
            (is_carrier && writer.brings_clock_reference(clock)))
            return Status::kOk;
    }
    if (is_carrier) {
        writer.carry_clock_reference(clock);
        return Status::kOk;
    }
    // A packet that the line would place before its TB has room, as one of sound that comes at the pace at which TB
    // drains it, goes where the line holds it, if it still comes in time and within the interval of clock references:
    // a reference in front of it would take a packet of its own, and the packets after it each another.
    const uint64_t index = packets_->packet_count();
    const int64_t held_at = line_.earliest_admitted(index, writer.tolerance(clock));
    const int64_t latest =
        std::min({writer.latest_clock(), header_deadline_ - 1, last_clock_reference() + kClockReferenceLimit});
    if (held_at > clock && held_at <= latest && line_.may_end(index, held_at) &&
        line_.admits(index, held_at, writer.tolerance(held_at))) {
        clock = held_at;
        return Status::kOk;
    }
    KVX_TRY(write_clock_reference_from(tick_before(), clock));
    // No earlier than its TB has room, where the line before left it full, but before its decoding.
    clock = std::max(clock, std::min({line_.earliest_admitted(packets_->packet_count(), writer.tolerance(clock)),
                                      writer.latest_clock(), header_deadline_}));
    return Status::kOk;
}

Status MPEG2Muxer::write_due_tables(int input, int64_t& clock) {
    // Tables that would bring a PES header after its decoding wait for the packet behind it: the association table
    // and the map, and BDAV's selection information and clock packet.
    const int64_t packets = 2 + (sit_writer_ ? 1 : 0) + (pcr_writer_ ? 1 : 0);
    if (plan_.is_transport() && clock + packets > header_deadline_) return Status::kOk;
    const bool tables_due = tables_.is_due(clock);
    if (tables_due && plan_.form == MultiplexForm::kProgram)
        static_cast<MPEG2PSChunkWriter&>(writer_of(input)).ScheduleSystemHeader();
    if (tables_due && plan_.is_transport()) {
        KVX_TRY(pat_writer_->WriteChunk(clock++));
        KVX_TRY(pmt_writer_->WriteChunk(clock++));
    }
    if (sit_writer_ && selection_information_.is_due(clock)) KVX_TRY(sit_writer_->WriteChunk(clock++));
    if (pcr_writer_ && tables_due) KVX_TRY(pcr_writer_->WriteChunk(clock++));
    return Status::kOk;
}

}  // namespace kvx
