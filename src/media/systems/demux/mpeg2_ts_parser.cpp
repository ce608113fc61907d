#include "media/systems/demux/mpeg2_ts_parser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "media/systems/demux/clock_jumps.h"
#include "media/systems/frames/audio_header.h"
#include "primitives/bitstream/byte_order.h"
#include "primitives/bitstream/byte_text.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {

using namespace systems;

Mpeg2TsParser::Mpeg2TsParser(InputWindow input, SystemStreamType type, bool compare_tables)
    : Mpeg2PesParser(std::move(input), type),
      prefix_size_(type == SystemStreamType::kMpeg2Transport ? 0 : kArrivalTimeSize),
      packet_size_(prefix_size_ + kTransportPacketSize),
      compare_tables_(compare_tables),
      track_by_pid_(kPidCount, kNoTrack) {}

Status Mpeg2TsParser::Init() {
    if (prefix_size_ == 0) choose_packet_size();
    // The bytes in front of the first packets that follow each other are damage, or a header of no interest.
    if (!Resync(kMostBytesBeforePackets)) {
        KVX_TRY(input_.error());
        return Status::kFailed;
    }
    if (input_.can_seek()) read_tables_ahead();
    return input_.error();
}

void Mpeg2TsParser::choose_packet_size() {
    constexpr size_t kWithParity = kTransportPacketSize + kParitySize;
    const ByteSpan bytes = peek(kMostBytesBeforePackets + kPacketsToSynchronise * kWithParity);
    for (size_t offset = 0; offset < kMostBytesBeforePackets; ++offset) {
        if (has_sync_bytes(bytes, offset, kTransportPacketSize)) return;
        if (has_sync_bytes(bytes, offset, kWithParity)) {
            packet_size_ = kWithParity;
            return;
        }
    }
}

// A recording cut at any packet may begin with PES packets whose tables come later; knowing the tables from the start
// keeps them, where a reader that learns the PIDs on the way would lose everything before the first program map.
void Mpeg2TsParser::read_tables_ahead() {
    const uint64_t start = input_.position();
    RawPacket raw;
    reads_tables_ahead_ = true;
    const auto search = [&] {
        while (!KnowsAllTracks() && !tables_changed_) {
            if (!next_packet(raw, start + kTableSearchBytes)) break;
            if (track_of(raw.fields.pid) == kNoTrack && !read_table(raw.fields, raw.position))
                note_unlisted_packet(raw);
        }
    };
    search();
    // A short recording may hold one copy of its tables, which damage can spoil or cut out for good. Each program map
    // names its program (ISO/IEC 13818-1 2.4.4.8) and is checked by its own CRC_32: the maps found whole stand for the
    // lost association of their programs, and the search is made again for their streams.
    if (std::optional<ProgramAssociation> found = association_of_found_maps()) {
        association_ = std::move(found);
        maps_.assign(association_->programs.size(), std::nullopt);
        written_maps_.assign(association_->programs.size(), std::nullopt);
        outvoted_maps_.assign(association_->programs.size(), std::nullopt);
        choose_followed_clock();
        SetPosition(start);
        search();
    }
    if (!KnowsAllTracks() && !tables_changed_) tell_lost_maps();
    reads_tables_ahead_ = false;
    if (tables_changed_) {
        // Tables that change before they are complete are followed as they come.
        association_.reset();
        maps_.clear();
        written_maps_.clear();
        outvoted_maps_.clear();
        tracks_.clear();
        coding_changes_.clear();
        successors_.clear();
        index_pids();
        tables_changed_ = false;
        choose_followed_clock();
    }
    SetPosition(start);
}

Status Mpeg2TsParser::GetNextData(PacketInfo& packet) {
    if (std::exchange(tables_changed_, false)) {
        tracks_.clear();
        pes_states_.clear();
        typed_by_frames_.clear();
        pids_.clear();
        coding_changes_.clear();
        successors_.clear();
        index_pids();
        choose_followed_clock();
    }
    for (RawPacket raw; next_packet(raw);) {
        follow_clock(raw);
        if (raw.fields.program_clock_reference) note_program_clock(raw);
        const std::optional<int> successor = coding_changes_.empty() ? std::nullopt : track_of_changed_coding(raw);
        if (successor == kNoTrack) continue;
        // Field by field, as for every packet: a whole new one would be laid out on the stack and copied over.
        packet.track = successor.value_or(track_of(raw.fields.pid));
        packet.payload.bytes = {};
        packet.payload.kind = Payload::Kind::kPacketStart;
        packet.payload.times = {};
        packet.payload.position = raw.position;
        packet.payload.clock_part = 0;
        packet.transport_packet = raw.bytes;
        if (packet.track == kNoTrack) {
            if (read_table(raw.fields, raw.position)) return tables_changed_ ? Status::kTablesChanged : Status::kOk;
            if (!raw.fields.payload_unit_start || raw.fields.pid >= pid::kNull) continue;
            packet.track = track_listed_later(raw);
            if (packet.track == kNoTrack) continue;
        }
        if (!read_media(raw, packet)) continue;
        if (packet.payload.kind == Payload::Kind::kPacketStart) type_by_frames(raw, packet);
        return Status::kOk;
    }
    return input_.end_status();
}

Status Mpeg2TsParser::GetNextTimeStamp(CheckPoint& point, uint64_t limit) {
    // The program that is read may have changed.
    if (const std::optional<TimeSource> source = time_source_ ? choose_time_source() : std::nullopt;
        source && source->pid != time_source_->pid) {
        time_source_ = source;
        new_time_base_ = false;
    }
    for (RawPacket raw; (pass_packets_untimed(limit), next_packet(raw, limit));) {
        const TransportPacket& packet = raw.fields;
        // A new map may name another PID for the clock.
        if (read_table(packet, raw.position)) {
            if (const std::optional<TimeSource> source = choose_time_source()) time_source_ = source;
        }
        if (!time_source_ || packet.pid != time_source_->pid) continue;

        point = {kNoTime, raw.position};
        if (time_source_->is_pcr) {
            new_time_base_ |= packet.discontinuity;
            if (packet.program_clock_reference) {
                point.time = clock_.seconds_of_clock(*packet.program_clock_reference);
                point.starts_time_base = std::exchange(new_time_base_, false);
            }
            point.is_clock_reference = true;
        } else if (const auto header = packet.payload_unit_start ? pes_header_begun_by(packet) : std::nullopt) {
            const TimeStamps times = clock_.times_of(*header, {}, raw.position);
            point.time = times.decoding >= 0 ? times.decoding : times.presentation;
        }
        if (point.time >= 0) return Status::kOk;
    }
    return input_.position() >= limit ? Status::kNoSync : input_.end_status();
}

void Mpeg2TsParser::index_program_clocks() {
    std::vector<ProgramClock> clocks;
    for (const auto& map : maps_)
        if (map && map->pcr_pid != pid::kNull) clocks.push_back({.pid = map->pcr_pid});
    std::ranges::sort(clocks, {}, &ProgramClock::pid);
    const auto same_pid = [](const ProgramClock& a, const ProgramClock& b) { return a.pid == b.pid; };
    clocks.erase(std::unique(clocks.begin(), clocks.end(), same_pid), clocks.end());
    for (ProgramClock& clock : clocks)
        if (const ProgramClock* known = find_program_clock(clock.pid)) clock = *known;
    program_clocks_ = std::move(clocks);
}

Mpeg2TsParser::ProgramClock* Mpeg2TsParser::find_program_clock(int pid) {
    const auto clock = std::ranges::lower_bound(program_clocks_, pid, {}, &ProgramClock::pid);
    return clock != program_clocks_.end() && clock->pid == pid ? &*clock : nullptr;
}

void Mpeg2TsParser::note_program_clock(RawPacket& raw) {
    ProgramClock* clock = find_program_clock(raw.fields.pid);
    ArrivalClock* arrival = clock ? &clock->arrival : nullptr;
    if (const int track = clock ? kNoTrack : track_of(raw.fields.pid); track != kNoTrack) {
        clock = find_program_clock(ClockOf(track));
        if (clock && !clock->arrival.has_met()) arrival = &clock->stand_in;
    }
    if (!arrival) return;
    const ClockReading reference{*raw.fields.program_clock_reference, raw.position};
    // A live input holds no bytes ahead in memory: they are waited for, as are those of a file that lie beyond, where
    // a jump is judged.
    const auto next = [&](bool reads) {
        const int pid = raw.fields.pid;
        if (const ReferencesAhead buffered = clock_references_in(input_.buffered(), pid);
            input_.can_seek() && (buffered.next || buffered.breaks || !reads))
            return buffered.next;
        return peeked_clock_references(pid, raw).next;
    };
    arrival->meet(reference, next, raw.fields.discontinuity);
    if (const std::optional<ClockReading> told = arrival->readings().told;
        told && (!clock->told || told->position != clock->told->position)) {
        clock->told_before = std::exchange(clock->told, told);
    }
}

void Mpeg2TsParser::time_by_arrival(int track, uint64_t position, TimeStamps& times) {
    // Bytes ahead that are looked through for the next reference
    constexpr size_t kMostBytesAhead = 64 << 10;
    const int pid = ClockOf(track);
    ProgramClock* const clock = find_program_clock(pid);
    if (!clock || !clock->told || position < clock->told->position ||
        !clock->arrival_timer.takes(tracks_[track]->type, times))
        return;
    // Where the stream's rate varies, as where a writer sends each unit as it comes, the reference after the byte
    // places it better than the one before.
    std::optional<ClockReading> other = clock->told_before;
    const ByteSpan buffered = input_.buffered();
    if (const ReferencesAhead ahead =
            clock_references_in(buffered.first(std::min(buffered.size(), kMostBytesAhead)), pid);
        ahead.next)
        other = ClockReading{*ahead.next, input_.position() + ahead.next_offset};
    clock->arrival_timer.time(tracks_[track]->type, arrival_seconds(clock_, *clock->told, other, position), times);
}

ClockReadings Mpeg2TsParser::program_clock(int track) {
    const ProgramClock* const clock = find_program_clock(ClockOf(track));
    if (!clock) return {};
    return clock->arrival.has_met() ? clock->arrival.readings() : clock->stand_in.readings();
}

void Mpeg2TsParser::follow_clock(RawPacket& raw) {
    const TransportPacket& packet = raw.fields;
    // Of the few packets that have either, only those of the clocks read count.
    if (!packet.discontinuity && !packet.program_clock_reference) return;
    const int clock = FollowedClock();
    if (clock == 0) return;
    if (clock != packet.pid) {
        const auto other = std::ranges::find(other_read_clocks_, packet.pid, &ReadClock::pid);
        if (other != other_read_clocks_.end()) follow_reference(*other, raw);
        return;
    }
    const int program = FollowedProgram();
    const bool moved = std::exchange(read_clock_.pid, clock) != clock;
    // Another program's clock counts from its own references. A program that moves its clock to another PID keeps
    // its line across the move, as its timeline does, so that a jump at the move is met.
    if (moved && std::exchange(read_clock_.program, program) != program) {
        read_clock_.discontinuity = false;
        read_clock_.follower.forget_references();
        read_clock_.reference_position.reset();
        read_clock_.reference_spacing = 0;
    }
    follow_reference(read_clock_, raw);
}

void Mpeg2TsParser::follow_reference(ReadClock& clock, RawPacket& raw) {
    const TransportPacket& packet = raw.fields;
    clock.discontinuity |= packet.discontinuity;
    if (!packet.program_clock_reference) return;
    const bool flagged = std::exchange(clock.discontinuity, false);
    // Nobody takes the jumps of a clone, such as a track's own parser; of the others, the timeline keeps no more.
    const bool may_note = clock_jumps_.size() < kMaxClockJumps;
    const auto following = [&](int64_t last) { return next_read_clock_references(clock, last, raw); };
    if (const std::optional<double> step =
            clock.follower.follow(*packet.program_clock_reference, flagged, may_note, following))
        clock_jumps_.push_back({.time = *step,
                                .position = raw.position,
                                .is_clock_reference = true,
                                .starts_time_base = flagged,
                                .clock = clock.pid});
    if (clock.reference_position) clock.reference_spacing = raw.position - *clock.reference_position;
    clock.reference_position = raw.position;
}

void Mpeg2TsParser::choose_other_read_clocks() {
    std::vector<ReadClock> others;
    for (const int number : read_programs())
        for (const auto& map : maps_) {
            if (others.size() >= kMostOtherReadClocks) break;
            if (!map || map->program_number != number || map->pcr_pid == pid::kNull) continue;
            const int pid = map->pcr_pid;
            if (followed_clock_ == pid || std::ranges::find(others, pid, &ReadClock::pid) != others.end()) continue;
            const auto known = std::ranges::find(other_read_clocks_, pid, &ReadClock::pid);
            others.push_back(known != other_read_clocks_.end() ? *known : ReadClock{.pid = pid, .program = number});
        }
    other_read_clocks_ = std::move(others);
}

FollowingReferences Mpeg2TsParser::next_read_clock_references(const ReadClock& clock, int64_t last, RawPacket& raw) {
    if (!input_.can_seek()) return following_references(last, peeked_clock_references(clock.pid, raw));
    // A conforming stream shows its next reference within 0.1 s (ISO/IEC 13818-1 2.7.2), which the most read for a
    // judgement holds; a sparser one within about the bytes that its last two references lie apart. Where none comes
    // so far ahead, the references have ended as at the input's end: nothing goes on from this one, and the input
    // isn't read on to its end for one that may never come.
    const uint64_t reach = std::max<uint64_t>(kMostBytesReadForJudgement, 2 * clock.reference_spacing);
    const uint64_t limit = raw.position + std::min(reach, GetSize() - std::min(GetSize(), raw.position));
    Mpeg2TsParser ahead(*this);
    std::optional<int64_t> next;
    for (RawPacket raw; ahead.next_packet(raw, limit);) {
        const TransportPacket& packet = raw.fields;
        if (packet.pid != clock.pid) continue;
        if (packet.discontinuity) break;
        if (!packet.program_clock_reference) continue;
        if (next) {
            return {.next = seconds_between_clock_references(last, *next),
                    .spacing = seconds_between_clock_references(*next, *packet.program_clock_reference)};
        }
        next = packet.program_clock_reference;
    }
    if (next) return {.next = seconds_between_clock_references(last, *next)};
    return {.input_ends = ahead.input_.end_status() == Status::kEndOfStream || ahead.input_.position() >= limit};
}

ReferencesAhead Mpeg2TsParser::peeked_clock_references(int pid, RawPacket& raw) {
    // The bytes ahead come into memory behind the packet, which may move: it is kept apart, unless it is already.
    if (raw.bytes.data() != held_packet_.data()) held_packet_.assign(raw.bytes.begin(), raw.bytes.end());
    const ReferencesAhead ahead =
        peek_references_ahead([this](size_t count) { return peek(count); },
                              [this, pid](ByteSpan bytes) { return clock_references_in(bytes, pid); });
    raw.bytes = held_packet_;
    parse_transport_packet(raw.bytes.subspan(prefix_size(), kTransportPacketSize), raw.fields);
    return ahead;
}

ReferencesAhead Mpeg2TsParser::clock_references_in(ByteSpan bytes, int pid) const {
    ReferencesAhead ahead;
    PacketWalk packets = packets_in(bytes);
    while (!ahead.after && packets.next()) {
        const TransportPacket& packet = packets.packet();
        if (packet.pid != pid) continue;
        if (packet.discontinuity) {
            ahead.breaks = true;
            break;
        }
        if (!packet.program_clock_reference) continue;
        if (!ahead.next) ahead.next_offset = packets.offset();
        (ahead.next ? ahead.after : ahead.next) = packet.program_clock_reference;
    }
    ahead.breaks |= packets.lost_sync();
    return ahead;
}

bool Mpeg2TsParser::TakeClockFromStreamTimes() {
    if (stream_times_) return false;
    stream_times_ = true;
    time_source_ = choose_time_source();
    return true;
}

void Mpeg2TsParser::SetPosition(uint64_t position) {
    StreamParser::SetPosition(position);
    synchronised_ = false;
    new_time_base_ = false;
    read_clock_.begin_read(position == 0);
    for (ReadClock& clock : other_read_clocks_) clock.begin_read(position == 0);
    clock_jumps_.clear();
    pes_states_.assign(tracks_.size(), {});
    for (ProgramClock& clock : program_clocks_) clock = {.pid = clock.pid};
}

// A program's map may name new PIDs for its streams as it goes on (ISO/IEC 13818-1 2.4.4.8), and tracks follow them
// (`follow_program_map`); a read that begins after the latest version would take the packets on the new PIDs for no
// track's until the map comes again. The window that is read grows back until each mapped program's map shows in it,
// the latest being the one in force.
void Mpeg2TsParser::ReadTablesBefore(uint64_t position) {
    if (compare_tables_ || !association_ || !input_.can_seek() || position < packet_size_) return;
    // The packets that end by the position, so that the bytes read beyond it stay for the read that begins there.
    const uint64_t last_start = position - packet_size_ + 1;
    for (uint64_t window = kFirstTableWindow;; window *= 2) {
        const uint64_t start = position - std::min(window, position);
        std::vector<bool> mapped(maps_.size());
        read_tables_between(start, last_start, [&](int pid) {
            const auto& programs = association_->programs;
            const auto program = std::ranges::find(programs, pid, &ProgramAssociation::Program::map_pid);
            if (program != programs.end()) mapped[program - programs.begin()] = true;
        });
        bool all_mapped = true;
        // A map that the packets told shows nowhere.
        for (size_t program = 0; program < maps_.size(); ++program) {
            all_mapped &= mapped[program] || !maps_[program] ||
                          std::ranges::count(programs_told_by_packets_, maps_[program]->program_number) > 0;
        }
        if (all_mapped || start == 0 || window >= kTableSearchBytes) break;
    }
    SetPosition(position);
}

// The packets that a search reads are taken in the order of the input, whether the sightings hold them or they are
// read anew, so the tables end as one whole read would leave them. A table that moves a track to another PID changes
// which packets may hold tables: what follows it is read anew.
template <typename Mapped>
void Mpeg2TsParser::read_tables_between(uint64_t begin, uint64_t end, Mapped mapped) {
    const auto take = [&](const TransportPacket& packet, uint64_t position) {
        if (track_of(packet.pid) == kNoTrack && read_table(packet, position) && packet.payload_unit_start)
            mapped(packet.pid);
    };
    for (uint64_t at = begin; at < end;) {
        const std::vector<int> pids = track_pids();
        // The first stretch read before with these PIDs that ends beyond `at`.
        std::shared_ptr<const TableSightings::Stretch> known;
        {
            const std::lock_guard lock(sightings_->mutex);
            const auto read = std::ranges::find(sightings_->reads, pids, &TableSightings::Read::track_pids);
            if (read != sightings_->reads.end()) {
                const auto ends_beyond = [at](const auto& stretch) { return stretch->end > at; };
                const auto stretch = std::ranges::find_if(read->stretches, ends_beyond);
                if (stretch != read->stretches.end() && (*stretch)->begin < end) known = *stretch;
            }
        }
        if (known && known->begin <= at) {
            const uint64_t from = at, until = std::min(known->end, end);
            at = until;
            for (size_t i = 0; i < known->positions.size() && known->positions[i] < until; ++i) {
                if (known->positions[i] < from) continue;
                const ByteSpan bytes = ByteSpan(known->packets).subspan(i * kTransportPacketSize, kTransportPacketSize);
                TransportPacket packet;
                if (!parse_transport_packet(bytes, packet)) continue;
                take(packet, known->positions[i]);
                if (track_pids() != pids) {
                    at = known->positions[i] + 1;
                    break;
                }
            }
            continue;
        }
        // Read anew, up to where a stretch read before begins.
        const uint64_t until = known ? known->begin : end;
        TableSightings::Stretch stretch{.begin = at, .end = until};
        SetPosition(at);
        for (RawPacket raw; next_packet(raw, until);) {
            if (track_of(raw.fields.pid) != kNoTrack || raw.fields.pid == pid::kNull) continue;
            const ByteSpan bytes = raw.bytes.subspan(prefix_size());
            stretch.positions.push_back(raw.position);
            stretch.packets.insert(stretch.packets.end(), bytes.begin(), bytes.end());
            take(raw.fields, raw.position);
        }
        at = until;
        if (track_pids() != pids) continue;
        const std::lock_guard lock(sightings_->mutex);
        if (sightings_->sighted_bytes + stretch.packets.size() > kMostSightedBytes) continue;
        sightings_->sighted_bytes += stretch.packets.size();
        auto read = std::ranges::find(sightings_->reads, pids, &TableSightings::Read::track_pids);
        if (read == sightings_->reads.end()) read = sightings_->reads.insert(read, {pids, {}});
        const auto before = [&](const auto& other) { return other->end <= stretch.begin; };
        const auto place = std::ranges::find_if_not(read->stretches, before);
        read->stretches.insert(place, std::make_shared<const TableSightings::Stretch>(std::move(stretch)));
    }
}

std::vector<int> Mpeg2TsParser::track_pids() const {
    std::vector<int> pids(tracks_.size());
    for (int track = 0; track < GetNumberOfTracks(); ++track) pids[track] = current_pid(track);
    return pids;
}

bool Mpeg2TsParser::KnowsAllTracks() const {
    return association_ && std::ranges::all_of(maps_, [](const auto& map) { return map.has_value(); });
}

bool Mpeg2TsParser::Resync(uint64_t max_distance) {
    const size_t needed = prefix_size() + (kPacketsToSynchronise - 1) * packet_size_ + 1;
    for (uint64_t distance = 0; distance < max_distance; ++distance) {
        const ByteSpan bytes = peek(needed);
        if (bytes.size() < packet_size_) break;
        if (has_sync_bytes(bytes, prefix_size(), packet_size_)) return synchronised_ = true;
        input_.skip(1);
    }
    return false;
}

bool Mpeg2TsParser::next_packet(RawPacket& raw, uint64_t limit) {
    while (input_.position() < limit && (synchronised_ || Resync(limit - input_.position()))) {
        const uint64_t position = input_.position();
        const ByteSpan bytes = peek(packet_size_);
        // A file cut within its last packet ends before it: what the packet holds can't be told from damage.
        if (bytes.size() < packet_size_) break;
        synchronised_ = bytes[prefix_size()] == kSyncByte;
        if (!synchronised_) continue;
        input_.skip(bytes.size());
        bytes_read_ += bytes.size();
        if (parse_transport_packet(bytes.subspan(prefix_size(), kTransportPacketSize), raw.fields)) {
            raw.bytes = bytes.first(prefix_size() + kTransportPacketSize);
            raw.position = position;
            return true;
        }
    }
    return false;
}

void Mpeg2TsParser::pass_packets_untimed(uint64_t limit) {
    if (!synchronised_) return;
    constexpr uint8_t kUnitStart = 0x40, kHasAdaptationField = 0x20;
    // Of the time source, only a packet with an adaptation field can carry a clock reference or its discontinuity,
    // and only one that begins a PES packet a time stamp.
    const auto is_read = [&](const uint8_t* packet) {
        const int number = pid_of(packet);
        if (time_source_ && number == time_source_->pid)
            return time_source_->is_pcr ? (packet[3] & kHasAdaptationField) != 0 : (packet[1] & kUnitStart) != 0;
        return number <= pid::kSelectionInformation || number == pid::kAtscTables ||
               (association_ &&
                std::ranges::count(association_->programs, number, &ProgramAssociation::Program::map_pid) > 0);
    };
    const ByteSpan bytes = input_.buffered();
    size_t passed = 0;
    for (; passed + packet_size_ <= bytes.size() && input_.position() + passed < limit; passed += packet_size_) {
        const uint8_t* const packet = bytes.data() + passed + prefix_size();
        if (packet[0] != kSyncByte || is_read(packet)) break;
    }
    input_.skip(passed);
}

bool Mpeg2TsParser::read_table(const TransportPacket& packet, uint64_t position) {
    if (packet.pid == pid::kProgramAssociation) {
        saw_association_ |= packet.payload_unit_start;
        if (packet.payload_unit_start) read_program_association(packet.payload);
        return true;
    }
    if (!association_ && reads_tables_ahead_ && packet.payload_unit_start && packet.pid > pid::kSelectionInformation &&
        packet.pid < pid::kNull &&
        std::ranges::find(maps_without_association_, packet.pid, &ProgramAssociation::Program::map_pid) ==
            maps_without_association_.end()) {
        if (const std::optional<ProgramMap> map = parse_program_map(packet.payload))
            maps_without_association_.push_back({map->program_number, packet.pid});
    }
    if (association_ && std::ranges::count(association_->programs, packet.pid, &ProgramAssociation::Program::map_pid)) {
        saw_map_ |= packet.payload_unit_start;
        if (packet.payload_unit_start) read_program_map(packet.pid, packet.payload, position);
        return true;
    }
    return packet.pid <= pid::kSelectionInformation || packet.pid == pid::kAtscTables;
}

std::optional<ProgramAssociation> Mpeg2TsParser::association_of_found_maps() const {
    if (association_ || maps_without_association_.empty()) return std::nullopt;
    return ProgramAssociation{.programs = maps_without_association_};
}

std::string Mpeg2TsParser::WhyNoTracks() const {
    const std::string unlisted =
        told_lost_maps_ ? " Nor does the first PES packet on any other PID tell the coding of sound or pictures." : "";
    if (!association_) {
        return (saw_association_
                    ? "No program association table (PAT, PID 0) in the file can be read: each one is damaged."
                    : "No packet carries the program association table (PAT, PID 0) that names the file's programs.") +
               unlisted;
    }
    if (std::ranges::none_of(maps_, &std::optional<ProgramMap>::has_value)) {
        std::ostringstream pids;
        for (const ProgramAssociation::Program& program : association_->programs)
            pids << (pids.tellp() > 0 ? " or 0x" : "0x") << std::hex << program.map_pid;
        return (saw_map_ ? "No program map (PMT) at PID " + pids.str() +
                               ", where the program association table places it, can be read: each one is damaged."
                         : "No packet carries the program map (PMT) that the program association table places at PID " +
                               pids.str() + ".") +
               unlisted;
    }
    return tracks_.empty() ? "The program map (PMT) lists no stream of a coding that is read here." : "";
}

void Mpeg2TsParser::read_program_association(ByteSpan payload) {
    auto table = parse_program_association(payload);
    if (!table || table->programs.empty() || table == association_) return;
    if (association_ && !compare_tables_) {
        // The known programs may have moved their maps. A new version of the table may also list other programs
        // (ISO/IEC 13818-1 2.4.4.3), as where recordings of two services were joined: a known program that it no
        // longer lists goes on in the first new one, whose map then moves that program's streams to its PIDs. Other
        // new programs are not followed.
        const auto numbered = [](const auto& programs, int number) {
            return std::ranges::find(programs, number, &ProgramAssociation::Program::number) != programs.end();
        };
        std::vector<ProgramAssociation::Program> unknown;
        for (const ProgramAssociation::Program& listed : table->programs)
            if (!numbered(association_->programs, listed.number)) unknown.push_back(listed);
        auto successor = unknown.begin();
        for (ProgramAssociation::Program& known : association_->programs) {
            const auto moved = std::ranges::find(table->programs, known.number, &ProgramAssociation::Program::number);
            if (moved != table->programs.end())
                known.map_pid = moved->map_pid;
            else if (successor != unknown.end())
                known.map_pid = successor++->map_pid;
        }
        return;
    }
    tables_changed_ = association_.has_value();
    association_ = std::move(table);
    maps_.assign(association_->programs.size(), std::nullopt);
    written_maps_.assign(association_->programs.size(), std::nullopt);
    outvoted_maps_.assign(association_->programs.size(), std::nullopt);
    choose_followed_clock();
}

void Mpeg2TsParser::read_program_map(int pid, ByteSpan payload, uint64_t position) {
    auto map = parse_program_map(payload);
    if (!map) return;
    // Programs may share a PID; a map that names none of them is taken for the first.
    const auto& programs = association_->programs;
    auto program = std::ranges::find(programs, ProgramAssociation::Program{map->program_number, pid});
    if (program == programs.end()) program = std::ranges::find(programs, pid, &ProgramAssociation::Program::map_pid);
    map->program_number = program->number;

    std::optional<ProgramMap>& known = maps_[program - programs.begin()];
    std::optional<ProgramMap>& written = written_maps_[program - programs.begin()];
    std::optional<ProgramMap>& outvoted = outvoted_maps_[program - programs.begin()];
    if (known == map || (written && written == map) || (outvoted && outvoted == map)) return;
    const auto place = [&] {
        ProgramMap placed = *map;
        place_entries_by_their_packets(placed, position, known ? &*known : nullptr);
        written.reset();
        if (placed != *map) written = std::exchange(map, std::move(placed));
    };
    if (!known) {
        if (reads_tables_ahead_) {
            if (auto agreed = map_that_the_next_copies_agree_on(*map, pid, position))
                outvoted = std::exchange(map, std::move(agreed));
            place();
        }
        add_map_tracks(*map);
        known = std::move(map);
    } else if (compare_tables_) {
        tables_changed_ = true;
        maps_.assign(programs.size(), std::nullopt);
        written_maps_.assign(programs.size(), std::nullopt);
        outvoted_maps_.assign(programs.size(), std::nullopt);
    } else {
        // A copy of the map in force's version that the copies behind it outvote is passed over. A new version, as at
        // a programme change, is written as the first was, and a copy that damage changed with its check intact may be
        // put back to the map in force.
        if (input_.can_seek() && map->version == known->version) {
            const std::optional<ProgramMap> agreed = map_that_the_next_copies_agree_on(*map, pid, position);
            if (agreed && (agreed == known || agreed == written)) {
                outvoted = std::move(map);
                return;
            }
        }
        if (input_.can_seek()) place();
        if (known == map) return;
        follow_program_map(*map);
        note_coding_changes(*known, *map, position);
        add_listed_streams(*map);
        known = std::move(map);
    }
    choose_followed_clock();
}

// ISO/IEC 13818-1 2.4.4.8: the copies of a program's map that share a version_number are one table. A copy that
// differs from the next two, which agree, had its fields changed by damage before its CRC_32 was computed, as a
// remultiplexer that rewrites the map computes it anew: the stream that it misnames would be lost, or taken for one
// of another coding.
std::optional<ProgramMap> Mpeg2TsParser::map_that_the_next_copies_agree_on(const ProgramMap& first, int pid,
                                                                           uint64_t position) {
    constexpr size_t kVoters = 2;
    std::vector<ProgramMap> copies;
    std::optional<InputWindow> apart;
    for (const size_t count : {kFirstBytesBehindMap, kMostBytesBehindMap}) {
        copies.clear();
        for (PacketWalk packets = packets_in(bytes_behind(position, count, apart));
             copies.size() < kVoters && packets.next();) {
            const TransportPacket& packet = packets.packet();
            if (packet.pid != pid || !packet.payload_unit_start) continue;
            if (std::optional<ProgramMap> copy = parse_program_map(packet.payload)) copies.push_back(std::move(*copy));
        }
        if (copies.size() == kVoters) break;
    }
    if (copies.size() < kVoters || copies[0] != copies[1] || copies[0].version != first.version) return std::nullopt;
    ProgramMap agreed = std::move(copies[0]);
    agreed.program_number = first.program_number;
    if (agreed == first) return std::nullopt;
    return agreed;
}

ByteSpan Mpeg2TsParser::bytes_behind(uint64_t position, size_t count, std::optional<InputWindow>& apart) {
    const uint64_t after = position + packet_size_;
    if (!apart && input_.position() == after && input_.buffered().size() >= count)
        return input_.buffered().first(count);
    if (!apart) {
        apart.emplace(input_);
        apart->move_to(after);
    }
    return apart->peek(count);
}

// ISO/IEC 13818-1 2.4.4.9: elementary_PID is the PID of the packets that carry the stream. A stream's packets tell
// its medium by the stream_id of their PES headers (Table 2-22), so a PID that a map names in error, one that nothing
// comes on or one that another stream's packets fill, can be told from the map alone by the packets around it.
void Mpeg2TsParser::place_entries_by_their_packets(ProgramMap& map, uint64_t position, const ProgramMap* in_force) {
    // An entry of sound in another coding than MPEG audio has packets of private_stream_1.
    const auto medium_of_id = [](int id) {
        return id == stream_id::kPrivate1 ? Medium::kAudio : medium_of_stream_id(id);
    };
    const auto medium_of_entry = [&](const ProgramMapEntry& entry) {
        const TrackType type = TrackTypeOfMapEntry(map, entry);
        return is_video(type) ? Medium::kVideo : is_audio(type) ? Medium::kAudio : Medium::kNone;
    };
    const auto& programs = association_->programs;
    // The PIDs kept for tables and null packets, and those of the maps, carry no elementary stream (Table 2-3).
    const auto may_carry_a_stream = [&](int pid) {
        return pid > pid::kSelectionInformation && pid < pid::kNull &&
               std::ranges::find(programs, pid, &ProgramAssociation::Program::map_pid) == programs.end();
    };
    std::vector<bool> carried, named, mapped;
    std::vector<Medium> medium;
    const auto read_packets = [&](ByteSpan bytes) {
        carried.assign(kPidCount, false);
        named.assign(kPidCount, false);
        medium.assign(kPidCount, Medium::kNone);
        mapped.assign(programs.size(), false);
        // The version before of the map's own names no PID that this one needs to keep.
        for (size_t program = 0; program < maps_.size(); ++program) {
            mapped[program] = maps_[program] || programs[program].number == map.program_number;
            if (!maps_[program] || programs[program].number == map.program_number) continue;
            for (const ProgramMapEntry& entry : maps_[program]->entries) named[entry.id] = true;
        }
        for (PacketWalk packets = packets_in(bytes); packets.next();) {
            const TransportPacket& packet = packets.packet();
            carried[packet.pid] = true;
            if (!packet.payload_unit_start) continue;
            if (const auto other = std::ranges::find(programs, packet.pid, &ProgramAssociation::Program::map_pid);
                other != programs.end()) {
                const std::optional<ProgramMap> table = parse_program_map(packet.payload);
                if (!table || table->program_number == map.program_number) continue;
                mapped[other - programs.begin()] = true;
                for (const ProgramMapEntry& entry : table->entries) named[entry.id] = true;
            } else if (medium[packet.pid] == Medium::kNone && packet.payload.size() >= kStartCodeSize &&
                       find_start_code(packet.payload.first(kStartCodeSize)) == 0) {
                medium[packet.pid] = medium_of_id(packet.payload[kStartCodeSize - 1]);
            }
        }
    };
    // The packets of the first stretch behind the map tell most maps whole; the bytes ahead are read only for one that
    // it leaves in doubt. Where the bytes aren't in memory, they are read apart, so that the memory of the packet
    // being read stays where it is.
    std::optional<InputWindow> apart;
    // A later map that moves no PID leaves nothing to place. Behind later maps, no more bytes are read than the parser
    // has read and a bound: maps that change at every packet, as a hostile stream's may, cost a second read at most.
    if (in_force) {
        if (map.relisted.empty() &&
            std::ranges::equal(map.entries, in_force->entries, {}, &ProgramMapEntry::id, &ProgramMapEntry::id))
            return;
        if (bytes_behind_later_maps_ > bytes_read_ + kBytesBehindLaterMaps) return;
    }
    const auto look = [&](size_t count) {
        const ByteSpan bytes = bytes_behind(position, count, apart);
        if (in_force) bytes_behind_later_maps_ += bytes.size();
        read_packets(bytes);
    };
    look(kFirstBytesBehindMap);
    const bool in_doubt = !map.relisted.empty() || std::ranges::any_of(map.entries, [&](const ProgramMapEntry& entry) {
        return medium_of_entry(entry) != Medium::kNone && (!carried[entry.id] || !may_carry_a_stream(entry.id));
    });
    if (!in_doubt) return;
    look(kMostBytesBehindMap);
    // A program whose map hasn't come may name any PID.
    if (!std::ranges::all_of(mapped, std::identity{})) return;
    for (const ProgramMapEntry& entry : map.entries) named[entry.id] = true;

    // A PID listed twice, for streams of both media, is the PID of the one whose packets it carries.
    struct Listing {
        ProgramMapEntry entry;
        bool placed = true;
        bool split = false;  ///< From a PID listed twice
    };
    std::vector<Listing> listings;
    for (const ProgramMapEntry& kept : map.entries) {
        const auto earlier = std::ranges::find(map.relisted, kept.id, &ProgramMapEntry::id);
        if (earlier == map.relisted.end() || std::ranges::count(map.relisted, kept.id, &ProgramMapEntry::id) > 1) {
            listings.push_back({kept, carried[kept.id] && may_carry_a_stream(kept.id)});
            continue;
        }
        // The descriptors of the later listing come first.
        const auto own_end = kept.descriptors.end() - static_cast<ptrdiff_t>(earlier->descriptors.size());
        ProgramMapEntry later = {kept.stream_type, kept.id, {kept.descriptors.begin(), own_end}};
        const Medium carries = medium[kept.id], first = medium_of_entry(*earlier), second = medium_of_entry(later);
        if (first == second || first == Medium::kNone || second == Medium::kNone ||
            (carries != first && carries != second)) {
            listings.push_back({kept, carried[kept.id] && may_carry_a_stream(kept.id)});
            continue;
        }
        listings.push_back({*earlier, carries == first, true});
        listings.push_back({std::move(later), carries == second, true});
    }
    bool moved = false;
    for (const Medium wanted : {Medium::kVideo, Medium::kAudio}) {
        std::vector<Listing*> unplaced;
        for (Listing& listing : listings)
            if (!listing.placed && medium_of_entry(listing.entry) == wanted) unplaced.push_back(&listing);
        std::vector<int> unnamed;
        for (int pid = pid::kSelectionInformation + 1; pid < pid::kNull; ++pid)
            if (medium[pid] == wanted && !named[pid]) unnamed.push_back(pid);
        if (unplaced.size() != 1 || unnamed.size() != 1) continue;
        unplaced.front()->entry.id = unnamed.front();
        unplaced.front()->placed = moved = true;
    }
    const bool split = std::ranges::any_of(listings, &Listing::split);
    if (!moved && !split) return;
    // Of a PID listed twice, the listing whose stream its packets don't carry, and that no other PID carries, has none
    // to read: its stream never came, or came where the packets can't tell.
    map.entries.clear();
    for (Listing& listing : listings)
        if (listing.placed || !listing.split) map.entries.push_back(std::move(listing.entry));
    map.relisted.clear();
}

void Mpeg2TsParser::add_map_tracks(const ProgramMap& map) {
    for (const ProgramMapEntry& entry : map.entries) {
        if (FindTrack(entry.id) != kNoTrack || AddTrackOfEntry(map, entry) != kNoTrack) continue;
        if (reads_tables_ahead_) add_track_told_by_its_packets(map, entry);
    }
    index_pids();
    pes_states_.resize(tracks_.size());
}

// A stream_type of the user's range, or one that the standard reserves, names no coding (ISO/IEC 13818-1 Table 2-34),
// but the stream_id of the stream's packets says video or sound (Table 2-22), and the stream itself tells the coding,
// as in a program stream without a map. Where it tells none, the stream is still one that a job may ask for: it is
// refused, never left out.
void Mpeg2TsParser::add_track_told_by_its_packets(const ProgramMap& map, const ProgramMapEntry& entry) {
    constexpr size_t kMostBytesAhead = 1 << 20;
    const std::optional<ToldStream> told = stream_told_by_its_packets(peek(kMostBytesAhead), entry.id);
    if (!told) return;
    const TrackType coding = told->coding;
    const TrackType unread = told->medium == Medium::kVideo ? TrackType::kOtherVideo : TrackType::kOtherAudio;
    Mpeg2TrackInfo& track = *tracks_[add_track(entry.id, coding != TrackType::kUnknown ? coding : unread)];
    track.program_number = map.program_number;
    if (coding == TrackType::kUnknown) {
        std::ostringstream text;
        text << std::hex << "Its stream_type 0x" << static_cast<int>(entry.stream_type)
             << " names no coding, and its first packet tells none.";
        track.refusal = text.str();
    }
}

// Sound of other codings than MPEG audio travels as private_stream_1, AC-3 with its syncframes at the start of the
// payload (ETSI TS 102 366 Annex A), where other private data has none. A recording cut in the middle of a stream may
// begin with pictures that no sequence header precedes, or with a damaged packet: the packets behind it tell then.
std::optional<Mpeg2TsParser::ToldStream> Mpeg2TsParser::stream_told_by_its_packets(ByteSpan bytes, int pid) const {
    constexpr size_t kMostBytes = 32 << 10;
    constexpr int kMostPacketsLookedAt = 64;
    std::optional<ToldStream> told;
    int looked_at = 0;
    for (PacketWalk packets = packets_in(bytes); looked_at < kMostPacketsLookedAt && packets.next();) {
        const TransportPacket& packet = packets.packet();
        if (packet.pid != pid || !packet.payload_unit_start) continue;
        ++looked_at;
        const std::optional<PesHeader> header = parse_pes_header(packet.payload, PesEnd::kByNextUnitStart);
        if (!header || header->size >= packet.payload.size()) continue;
        const int stream_id = packet.payload[kStartCodeSize - 1];
        std::vector<uint8_t> payload(packet.payload.begin() + static_cast<ptrdiff_t>(header->size),
                                     packet.payload.end());
        gather_pes_payload(packets.rest(), pid, kMostBytes, payload);
        const Medium medium = medium_of_stream_id(stream_id);
        TrackType coding = TrackType::kUnknown;
        if (medium == Medium::kVideo) coding = video_coding_of(payload);
        if (medium == Medium::kAudio) coding = coding_of_mpeg_audio_stream(payload);
        if (medium == Medium::kNone && stream_id == stream_id::kPrivate1 &&
            coding_of_sound_file(payload) == TrackType::kAc3)
            return ToldStream{Medium::kAudio, TrackType::kAc3};
        if (coding != TrackType::kUnknown) return ToldStream{medium, coding};
        if (medium != Medium::kNone && !told) told = ToldStream{medium, TrackType::kUnknown};
    }
    return told;
}

void Mpeg2TsParser::note_unlisted_packet(const RawPacket& raw) {
    const TransportPacket& packet = raw.fields;
    if (packet.program_clock_reference && !first_clock_pid_ && packet.pid > pid::kSelectionInformation &&
        packet.pid < pid::kNull)
        first_clock_pid_ = packet.pid;
    if (!packet.payload_unit_start || packet.pid <= pid::kSelectionInformation || packet.pid >= pid::kNull ||
        unlisted_streams_.size() >= kMostUnlistedStreams || packet.payload.size() < kStartCodeSize ||
        find_start_code(packet.payload.first(kStartCodeSize)) != 0 ||
        std::ranges::find(unlisted_streams_, packet.pid, &UnlistedStream::pid) != unlisted_streams_.end())
        return;
    unlisted_streams_.push_back({packet.pid, raw.position});
}

// A program map that every copy of a short recording lost to damage, or that a cut left out, leaves the streams
// themselves: each PES packet names its medium by its stream_id (ISO/IEC 13818-1 Table 2-22), and its payload the
// coding, as in a program stream without a map. Which program they belong to only the association can say, so this is
// done for one program alone; where the association is lost as well, the streams make the one program of a stream of
// a single programme, whose map is placed on the association's own PID, where none can come.
void Mpeg2TsParser::tell_lost_maps() {
    if (association_) {
        tell_lost_map();
        return;
    }
    association_ = ProgramAssociation{.programs = {{.number = 1, .map_pid = pid::kProgramAssociation}}};
    maps_.assign(1, std::nullopt);
    written_maps_.assign(1, std::nullopt);
    outvoted_maps_.assign(1, std::nullopt);
    if (tell_lost_map()) return;
    association_.reset();
    maps_.clear();
    written_maps_.clear();
    outvoted_maps_.clear();
}

bool Mpeg2TsParser::tell_lost_map() {
    constexpr size_t kMostBytesAhead = 1 << 20;
    const auto& programs = association_->programs;
    const auto unread = [](const std::optional<ProgramMap>& map) { return !map; };
    const auto lost = std::ranges::find_if(maps_, unread);
    if (std::ranges::count_if(maps_, unread) != 1) return false;
    told_lost_maps_ = true;
    const auto index = static_cast<size_t>(lost - maps_.begin());
    std::vector<bool> named(kPidCount);
    for (const auto& map : maps_)
        if (map)
            for (const ProgramMapEntry& entry : map->entries) named[entry.id] = true;
    for (const ProgramAssociation::Program& program : programs) named[program.map_pid] = true;
    std::ranges::sort(unlisted_streams_, {}, &UnlistedStream::pid);
    ProgramMap map{.program_number = programs[index].number};
    std::vector<TrackType> codings;
    InputWindow apart(input_);
    for (const UnlistedStream& stream : unlisted_streams_) {
        if (named[stream.pid]) continue;
        apart.move_to(stream.position);
        const std::optional<ToldStream> told = stream_told_by_its_packets(apart.peek(kMostBytesAhead), stream.pid);
        if (!told || told->coding == TrackType::kUnknown) continue;
        map.entries.push_back({.stream_type = StreamType::kNone, .id = stream.pid});
        codings.push_back(told->coding);
    }
    if (map.entries.empty()) return false;
    if (first_clock_pid_ && !named[*first_clock_pid_]) map.pcr_pid = *first_clock_pid_;
    for (size_t entry = 0; entry < map.entries.size(); ++entry)
        tracks_[add_track(map.entries[entry].id, codings[entry])]->program_number = map.program_number;
    index_pids();
    pes_states_.resize(tracks_.size());
    programs_told_by_packets_.push_back(map.program_number);
    maps_[index] = std::move(map);
    choose_followed_clock();
    return true;
}

void Mpeg2TsParser::follow_program_map(const ProgramMap& map) {
    const auto names = [&](int pid) { return std::ranges::count(map.entries, pid, &ProgramMapEntry::id) > 0; };
    for (const ProgramMapEntry& entry : map.entries) {
        const TrackType type = TrackTypeOfStreamType(entry.stream_type);
        if (type == TrackType::kUnknown || track_of(entry.id) != kNoTrack) continue;
        for (int track = 0; track < GetNumberOfTracks(); ++track) {
            const Mpeg2TrackInfo& info = *tracks_[track];
            if (info.program_number != map.program_number || mapped_type(track) != type || names(current_pid(track)))
                continue;
            pids_.resize(tracks_.size(), kUnmoved);
            pids_[track] = entry.id;
            index_pids();
            pes_states_[track] = {};
            break;
        }
    }
}

// A new version of a map may list a stream beside those that the version before listed (ISO/IEC 13818-1 2.4.4.8), as
// where a recording begins before a service puts its sound on the air: the stream is a track of its own from there on.
void Mpeg2TsParser::add_listed_streams(const ProgramMap& map) {
    const size_t count = tracks_.size();
    for (const ProgramMapEntry& entry : map.entries)
        if (track_of(entry.id) == kNoTrack) AddTrackOfEntry(map, entry);
    if (tracks_.size() == count) return;
    index_pids();
    pes_states_.resize(tracks_.size());
}

// A service that puts a stream on the air sends its first packets before the map's new version that lists it can
// come (ISO/IEC 13818-1 2.4.4.8: the version applies from its arrival), and a receiver that scans plays them: a map
// that lists the stream soon after them takes them in, where only the packets after it would be read.
int Mpeg2TsParser::track_listed_later(const RawPacket& raw) {
    const int pid = raw.fields.pid;
    const ByteSpan payload = raw.fields.payload;
    if (!association_ || !input_.can_seek() || compare_tables_ ||
        sought_later_listings_.size() >= kMostStreamsListedLater ||
        std::ranges::count(sought_later_listings_, pid) > 0 || payload.size() < kStartCodeSize ||
        find_start_code(payload.first(kStartCodeSize)) != 0 || !is_media_stream_id(payload[kStartCodeSize - 1]))
        return kNoTrack;
    sought_later_listings_.push_back(pid);
    // A stream that a map in force lists without a track, as one of a coding that nothing here reads, has none later.
    const auto lists = [pid](const std::optional<ProgramMap>& map) {
        return map && std::ranges::count(map->entries, pid, &ProgramMapEntry::id) > 0;
    };
    if (std::ranges::any_of(maps_, lists)) return kNoTrack;
    const auto& programs = association_->programs;
    std::optional<InputWindow> apart;
    for (PacketWalk packets = packets_in(bytes_behind(raw.position, kMostBytesBehindMap, apart)); packets.next();) {
        const TransportPacket& packet = packets.packet();
        if (!packet.payload_unit_start) continue;
        const auto program = std::ranges::find(programs, packet.pid, &ProgramAssociation::Program::map_pid);
        if (program == programs.end()) continue;
        std::optional<ProgramMap> map = parse_program_map(packet.payload);
        if (!map) continue;
        const auto entry = std::ranges::find(map->entries, pid, &ProgramMapEntry::id);
        if (entry == map->entries.end()) continue;
        map->program_number = program->number;
        const int track = AddTrackOfEntry(*map, *entry);
        if (track == kNoTrack) return kNoTrack;
        index_pids();
        pes_states_.resize(tracks_.size());
        return track;
    }
    return kNoTrack;
}

TrackType Mpeg2TsParser::mapped_type(int track) const {
    const auto index = static_cast<size_t>(track);
    const bool typed = index < typed_by_frames_.size() && typed_by_frames_[index] != TrackType::kUnknown;
    return typed ? typed_by_frames_[index] : tracks_[index]->type;
}

void Mpeg2TsParser::note_coding_changes(const ProgramMap& before, const ProgramMap& map, uint64_t position) {
    const auto same_medium = [](TrackType a, TrackType b) {
        return (is_audio(a) && is_audio(b)) || (is_video(a) && is_video(b));
    };
    // The maps are compared, not the track: what a stream's own headers tell may refine its type.
    const int count = GetNumberOfTracks();
    for (int track = 0; track < count; ++track) {
        if (tracks_[track]->program_number != map.program_number) continue;
        // A track that took a stream on in a new coding is followed through the change of the track that it follows.
        if (std::ranges::count(successors_, track, &Successor::track) > 0) continue;
        const int pid = current_pid(track);
        const auto known = std::ranges::find(coding_changes_, track, &CodingChange::track);
        const auto old = std::ranges::find(before.entries, pid, &ProgramMapEntry::id);
        if (known == coding_changes_.end() && old == before.entries.end()) continue;
        // Where the map before told no coding, the stream has the one that its track took from an earlier map.
        TrackType began = known != coding_changes_.end() ? known->began : TrackTypeOfMapEntry(before, *old);
        if (began == TrackType::kUnknown) began = tracks_[track]->type;
        const auto& entries = map.entries;
        auto entry = std::ranges::find(entries, pid, &ProgramMapEntry::id);
        if (entry == entries.end()) {
            entry = std::ranges::find_if(entries, [&](const ProgramMapEntry& other) {
                return track_of(other.id) == kNoTrack && same_medium(TrackTypeOfMapEntry(map, other), began);
            });
        }
        // A map whose entry tells no coding, as where a writer leaves out the descriptor that names it, changes none.
        const TrackType now = entry != entries.end() ? TrackTypeOfMapEntry(map, *entry) : TrackType::kUnknown;
        if (now == TrackType::kUnknown) continue;
        // Back in the coding that it began with: before the change, as a seek back finds it, the stream is as it began;
        // after it, as where a break in another coding ends, it goes on from the break.
        const bool after_change = known != coding_changes_.end() && position > known->position;
        if (now == began && !after_change) {
            if (known != coding_changes_.end()) coding_changes_.erase(known);
        } else if (known != coding_changes_.end()) {
            if (known->now != entry->stream_type)
                known->successor = successor_of(known->successor, map, *entry, position);
            known->pid = entry->id;
            known->now = entry->stream_type;
        } else {
            coding_changes_.push_back({.track = track,
                                       .successor = successor_of(track, map, *entry, position),
                                       .pid = entry->id,
                                       .position = position,
                                       .began = began,
                                       .from = old->stream_type,
                                       .to = entry->stream_type,
                                       .now = entry->stream_type});
        }
    }
}

int Mpeg2TsParser::successor_of(int track, const ProgramMap& map, const ProgramMapEntry& entry, uint64_t position) {
    if (track == kNoTrack) return kNoTrack;
    // A seek back across the change meets it again, and the same track goes on. A read from before several changes,
    // as a measure of the tracks makes, meets each map again where it stands, after the stream has taken the last
    // coding: each map gives the stream the track that it gave it first.
    const TrackType type = TrackTypeOfMapEntry(map, entry);
    const auto same = [&](const Successor& known) {
        return tracks_[known.track]->stream_id == entry.id && tracks_[known.track]->type == type;
    };
    for (const Successor& known : successors_)
        if (known.position == position && same(known)) return known.track;
    for (const Successor& known : successors_)
        if (known.former == track && same(known)) return known.track;
    const int successor = AddTrackOfEntry(map, entry);
    if (successor == kNoTrack) return kNoTrack;
    tracks_[successor]->enabled = tracks_[track]->enabled;
    successors_.push_back({.former = track, .track = successor, .position = position});
    if (!is_clone_) tracks_[track]->continued_by = successor;
    index_pids();
    pes_states_.resize(tracks_.size());
    return successor;
}

std::optional<int> Mpeg2TsParser::track_of_changed_coding(const RawPacket& raw) {
    // A clone that reads again from before the change, as a measure of the clock does, finds the stream there as it
    // began.
    const auto change = std::ranges::find(coding_changes_, raw.fields.pid, &CodingChange::pid);
    if (change == coding_changes_.end() || raw.position < change->position) return std::nullopt;
    Mpeg2TrackInfo& track = *tracks_[change->track];
    if (track.cut_short.empty()) {
        std::ostringstream text;
        text << std::hex << "The program map changes the coding of stream 0x" << current_pid(change->track)
             << " from stream_type 0x" << static_cast<int>(change->from) << " to 0x" << static_cast<int>(change->to);
        if (change->pid != current_pid(change->track)) text << " on PID 0x" << change->pid;
        text << std::dec << ", " << raw.position << " bytes in: a stream keeps the coding that it begins with here.";
        track.cut_short = text.str();
    }
    // A change that a later map takes back, as where a map that damage retyped a stream came once, goes on through
    // the track of the coding between: that one is cut short by the same change.
    for (int between = track.continued_by; between != kNoTrack && between != change->successor;
         between = tracks_[between]->continued_by) {
        if (tracks_[between]->cut_short.empty()) tracks_[between]->cut_short = track.cut_short;
    }
    return change->successor;
}

int Mpeg2TsParser::track_of(int pid) const {
    return pid >= 0 && pid < kPidCount ? track_by_pid_[pid] : kNoTrack;
}

void Mpeg2TsParser::index_pids() {
    std::ranges::fill(track_by_pid_, kNoTrack);
    // The first track of a PID is its track.
    for (int track = GetNumberOfTracks() - 1; track >= 0; --track) {
        if (const int pid = current_pid(track); pid >= 0 && pid < kPidCount) track_by_pid_[pid] = track;
    }
}

int Mpeg2TsParser::current_pid(int track) const {
    const auto index = static_cast<size_t>(track);
    return index < pids_.size() && pids_[index] != kUnmoved ? pids_[index] : tracks_[index]->stream_id;
}

// A packet may be sent twice in a row, the second time with the counter of the first (ISO/IEC 13818-1 2.4.3.3), and
// a decoder takes it once. A counter that stands still under another payload is damage, whose bytes are kept.
// Every packet of media passes here, so the payload is compared where it lies in the input's memory, and copied
// only when that memory moves, about once in 350 packets of a file.
bool Mpeg2TsParser::is_duplicate(PesState& state, const systems::TransportPacket& fields) const {
    const ByteSpan payload = fields.payload;
    const bool repeats = state.last_counter == fields.continuity_counter && repeats_last_payload(state, payload);
    state.last_counter = fields.continuity_counter;
    state.last_payload = payload.data();
    state.last_payload_size = payload.size();
    state.refills = input_.refills();
    return repeats;
}

// Apart, so that the packets that move the counter on carry none of its weight.
[[gnu::noinline]] bool Mpeg2TsParser::repeats_last_payload(const PesState& state, ByteSpan payload) const {
    return payload.size() == state.last_payload_size &&
           std::ranges::equal(payload, state.previous_payload(input_.refills()));
}

void Mpeg2TsParser::keep_last_payloads() {
    for (PesState& state : pes_states_) {
        if (!state.last_payload || state.refills != input_.refills()) continue;
        std::memcpy(state.kept.data(), state.last_payload, state.last_payload_size);
        state.last_payload = nullptr;
    }
}

ByteSpan Mpeg2TsParser::peek(size_t count) {
    if (input_.buffered().size() < count) keep_last_payloads();
    return input_.peek(count);
}

bool Mpeg2TsParser::read_media(const RawPacket& raw, PacketInfo& packet) {
    PesState& state = pes_states_[packet.track];
    if (raw.fields.payload.empty() || is_duplicate(state, raw.fields)) return false;
    if (raw.fields.payload_unit_start) {
        state.stage = PesState::Stage::kInHeader;
        state.position = raw.position;
        state.start.clear();
    }
    if (state.stage == PesState::Stage::kAwaitingStart) return false;
    packet.payload.bytes = raw.fields.payload;
    packet.payload.kind = Payload::Kind::kContinuation;
    packet.payload.position = state.position;
    return state.stage == PesState::Stage::kInPayload || read_pes_header(state, packet);
}

std::optional<systems::PesHeader> Mpeg2TsParser::pes_header_begun_by(const systems::TransportPacket& packet) {
    const auto whole = [](ByteSpan bytes) {
        return bytes.size() >= kPesFixedHeaderSize &&
               bytes.size() >= kPesFixedHeaderSize + bytes[kPesFixedHeaderSize - 1];
    };
    if (whole(packet.payload)) return parse_pes_header(packet.payload, PesEnd::kByNextUnitStart);
    // PES_header_data_length is a byte; the rest of the header follows within a few packets of other PIDs.
    constexpr size_t kMostHeaderSize = kPesFixedHeaderSize + 0xFF, kMostBytesAhead = 64 << 10;
    std::vector<uint8_t> header(packet.payload.begin(), packet.payload.end());
    gather_pes_payload(peek(kMostBytesAhead), packet.pid, kMostHeaderSize, header);
    return whole(header) ? parse_pes_header(header, PesEnd::kByNextUnitStart) : std::nullopt;
}

bool Mpeg2TsParser::read_pes_header(PesState& state, PacketInfo& packet) {
    Mpeg2TrackInfo& track = *tracks_[packet.track];
    // In a transport stream the DVD's header has no sub-stream number.
    const size_t lpcm_header_size = track.lpcm_coding == LpcmCoding::kBdav ? kBdavLpcmHeaderSize : kLpcmHeaderSize - 1;
    const size_t private_size = track.type == TrackType::kLpcm ? lpcm_header_size : 0;
    ByteSpan& payload = packet.payload.bytes;
    std::vector<uint8_t>& gathered = state.start;
    gathered.insert(gathered.end(), payload.begin(), payload.end());
    if (gathered.size() < kPesFixedHeaderSize ||
        gathered.size() < kPesFixedHeaderSize + gathered[kPesFixedHeaderSize - 1] + private_size) {
        payload = {};
        return true;
    }

    const auto header = parse_pes_header(gathered, PesEnd::kByNextUnitStart);
    state.stage = header ? PesState::Stage::kInPayload : PesState::Stage::kAwaitingStart;
    if (!header) return false;
    ByteSpan media = ByteSpan(gathered).subspan(header->size);
    if (private_size > 0) strip_lpcm_header(track, media, private_size);
    payload = media;
    packet.payload.kind = Payload::Kind::kPacketStart;
    const ClockReadings clock = program_clock(packet.track);
    if (clock.told || clock.jumped || lies_near_the_next_stamp(*header, packet.track))
        packet.payload.times = clock_.times_of(*header, clock, state.position);
    if (!header->pts || is_video(track.type)) time_by_arrival(packet.track, state.position, packet.payload.times);
    return true;
}

// The units of a programme are decoded near their arrival, and so near each other (ISO/IEC 13818-1 2.4.2.6), still
// pictures aside: where no clock reference tells the arrival, as where a programme carries none, or damage took them,
// the next stamp of another of its streams stands in. A stamp that lies far from it, one way or the other, is no time;
// the unit is timed by its neighbours, as one that a clock judges. Where the other was the damaged one, a sound unit
// or a picture loses its stamp, and its neighbours time it all the same.
bool Mpeg2TsParser::lies_near_the_next_stamp(const PesHeader& header, int track) const {
    // Seconds, as a clock judges a stamp (`TimeUnwrapper::times_of`), and the most bytes ahead that are looked through
    constexpr double kMostApart = 10;
    constexpr size_t kMostBytes = 64 << 10;
    if (!header.pts) return true;
    const int64_t stamp = header.dts.value_or(*header.pts);
    const int program = tracks_[track]->program_number;
    const ByteSpan ahead = input_.buffered().first(std::min(input_.buffered().size(), kMostBytes));
    for (PacketWalk packets = packets_in(ahead); packets.next();) {
        const TransportPacket& packet = packets.packet();
        if (!packet.payload_unit_start) continue;
        const int other = track_of(packet.pid);
        if (other == kNoTrack || other == track || tracks_[other]->program_number != program) continue;
        const auto next = parse_pes_header(packet.payload, PesEnd::kByNextUnitStart);
        if (!next || !next->pts) continue;
        const double seconds =
            seconds_between_clock_references(stamp * systems::kClockTicksPerTimeStampTick,
                                             next->dts.value_or(*next->pts) * systems::kClockTicksPerTimeStampTick);
        return std::abs(seconds) <= kMostApart + static_cast<double>(packets.offset()) / kLowestByteRate;
    }
    return true;
}

// Some writers give ADTS AAC the stream_type of MPEG audio. The frames tell them apart (ADTS has the layer 0 that MPEG
// audio reserves), but a transport packet holds too little of them to confirm a header by the next: the whole first
// PES packet is read ahead, where a few frames stand together. Writers give MLP the stream_type of the DVD's LPCM too,
// and a stream that a cut or damage made begin at a packet without its major sync is told by the packets ahead.
void Mpeg2TsParser::type_by_frames(RawPacket& raw, PacketInfo& packet) {
    const auto index = static_cast<size_t>(packet.track);
    Mpeg2TrackInfo& track = *tracks_[index];
    const bool may_be_aac = track.type == TrackType::kMpegAudio;
    const bool may_be_mlp = track.type == TrackType::kLpcm && track.lpcm_coding == LpcmCoding::kDvd;
    if (!may_be_aac && !may_be_mlp) return;
    if (typed_by_frames_.size() <= index) typed_by_frames_.resize(tracks_.size(), TrackType::kUnknown);
    if (typed_by_frames_[index] != TrackType::kUnknown) return;
    typed_by_frames_[index] = track.type;

    // More than two of the longest frames of either, or more than the access units between two major syncs of MLP.
    constexpr size_t kMostBytes = 32 << 10, kMlpBytes = 64 << 10;
    constexpr size_t kFirstStep = 16 << 10, kMostBytesAhead = 1 << 20;
    const std::vector<uint8_t>& start = pes_states_[index].start;
    const ByteSpan first = packet.payload.bytes;
    const auto header_size = static_cast<size_t>(first.data() - start.data());
    const size_t length = kPacketPrefixSize + load_be<uint16_t>(&start[kPacketPrefixSize - 2]);
    // PES_packet_length 0: the packet ends where the next begins (ISO/IEC 13818-1 2.4.3.7).
    const size_t wanted = may_be_mlp                   ? kMlpBytes
                          : length > kPacketPrefixSize ? std::min(length - std::min(length, header_size), kMostBytes)
                                                       : kMostBytes;
    // The bytes ahead come into memory behind the packet, which may move: it is kept apart, unless it is already.
    if (raw.bytes.data() != held_packet_.data()) held_packet_.assign(raw.bytes.begin(), raw.bytes.end());
    std::vector<uint8_t> payload;
    for (size_t count = kFirstStep;; count = std::min(count * 4, kMostBytesAhead)) {
        const ByteSpan bytes = peek(count);
        payload.assign(first.begin(), first.end());
        if (gather_pes_payload(bytes, raw.fields.pid, wanted, payload, may_be_mlp) || bytes.size() < count ||
            count == kMostBytesAhead)
            break;
    }
    raw.bytes = held_packet_;
    parse_transport_packet(raw.bytes.subspan(prefix_size(), kTransportPacketSize), raw.fields);
    packet.transport_packet = raw.bytes;
    if (may_be_aac && coding_of_mpeg_audio_stream(payload) == TrackType::kAac) set_track_type(track, TrackType::kAac);
    if (may_be_mlp && holds_mlp_major_sync(payload)) {
        set_track_type(track, TrackType::kOtherAudio);
        track.refusal = refusal_of_codec("MLP");
    }
}

bool Mpeg2TsParser::gather_pes_payload(ByteSpan bytes, int pid, size_t wanted, std::vector<uint8_t>& payload,
                                       bool across_packets) const {
    PacketWalk packets = packets_in(bytes);
    while (payload.size() < wanted && packets.next()) {
        const TransportPacket& packet = packets.packet();
        if (packet.pid != pid) continue;
        if (packet.payload_unit_start && !across_packets) return true;
        payload.insert(payload.end(), packet.payload.begin(), packet.payload.end());
    }
    if (packets.lost_sync()) return true;
    if (payload.size() < wanted) return false;
    payload.resize(wanted);
    return true;
}

int Mpeg2TsParser::ClockOf(int track) const {
    // The demultiplexer's tracks outlast the parser's for a while where the tables change.
    if (track < 0 || track >= GetNumberOfTracks()) return 0;
    const int number = tracks_[track]->program_number;
    for (const auto& map : maps_)
        if (map && map->program_number == number) return map->pcr_pid == pid::kNull ? 0 : map->pcr_pid;
    return 0;
}

void Mpeg2TsParser::FollowClockOf(int track) {
    if (track < 0 || track >= GetNumberOfTracks()) return;
    followed_program_ = tracks_[track]->program_number;
    choose_followed_clock();
}

std::vector<int> Mpeg2TsParser::read_programs() const {
    if (followed_program_) return {*followed_program_};
    std::vector<int> numbers;
    for (const auto& track : tracks_)
        if (track->enabled && (numbers.empty() || numbers.back() != track->program_number))
            numbers.push_back(track->program_number);
    return numbers;
}

// Each program has its own clock (ISO/IEC 13818-1 2.4.4.9, PCR_PID), by which its streams' time stamps count. It is
// chosen when the tables or the enabled tracks change, not at each reference: a hostile stream may declare thousands
// of tracks and flag a reference in every packet. Of the programs read, the one whose pictures are read leads, as the
// pictures lead within a program: a seek and the start count by its clock.
void Mpeg2TsParser::choose_followed_clock() {
    index_program_clocks();
    const std::vector<int> read = read_programs();
    const auto pictures =
        std::ranges::find_if(tracks_, [](const auto& track) { return track->enabled && is_video(track->type); });
    const std::optional<int> pictured =
        read.size() > 1 && pictures != tracks_.end() ? std::optional((*pictures)->program_number) : std::nullopt;
    followed_clock_.reset();
    followed_clock_program_ = 0;
    const auto follow = [this](const ProgramMap& map) {
        followed_clock_ = map.pcr_pid;
        followed_clock_program_ = map.program_number;
    };
    const auto chosen = [&] {
        for (const auto& map : maps_)
            if (map && map->pcr_pid != pid::kNull && map->program_number == pictured) return follow(*map);
        for (const auto& map : maps_) {
            if (!map || map->pcr_pid == pid::kNull) continue;
            if (std::ranges::find(read, map->program_number) != read.end()) return follow(*map);
            if (!followed_clock_) follow(*map);
        }
    };
    chosen();
    choose_other_read_clocks();
}

std::optional<Mpeg2TsParser::TimeSource> Mpeg2TsParser::choose_time_source() const {
    if (followed_clock_ && !stream_times_) return TimeSource{*followed_clock_, true};
    if (!KnowsAllTracks()) return std::nullopt;
    const std::vector<int> read_numbers = read_programs();
    for (const bool read : {true, false})
        for (const auto is_kind : {is_audio, is_video})
            for (const auto& map : maps_)
                for (const ProgramMapEntry& entry : map->entries)
                    if ((std::ranges::find(read_numbers, map->program_number) != read_numbers.end()) == read &&
                        is_kind(TrackTypeOfStreamType(entry.stream_type)))
                        return TimeSource{entry.id, false};
    return std::nullopt;
}

}  // namespace kvx
