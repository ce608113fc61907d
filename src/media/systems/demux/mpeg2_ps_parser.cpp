#include "media/systems/demux/mpeg2_ps_parser.h"

#include "media/systems/demux/clock_jumps.h"
#include "media/systems/frames/audio_header.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

using namespace systems;

constexpr size_t kSearchStep = 2048;
/// Bytes before a packet in which the header of its pack is looked for. A pack of a disc is a sector of 2048 or
/// 2324 bytes; ISO/IEC 13818-1 bounds none, but a pack's packets reach at most this far behind its header in practice.
constexpr uint64_t kMostPackLookBack = 64 * 1024;
/// In a system header's list, these stand for all the streams of audio, or of video (ISO/IEC 13818-1 Table 2-19).
constexpr size_t kAllAudio = 0xB8, kAllVideo = 0xB9;

bool starts_with_code_from(ByteSpan bytes, uint8_t lowest_id) {
    return bytes.size() >= kStartCodeSize && load_be<uint32_t>(bytes.data()) >> 8 == 1 && bytes[3] >= lowest_id;
}

/// The clock references of the next two packs among the units that `bytes`, which begin at a unit, hold in full.
ReferencesAhead pack_references_in(ByteSpan bytes) {
    ReferencesAhead ahead;
    for (size_t at = 0; at + kPacketPrefixSize <= bytes.size() && !ahead.after;) {
        const ByteSpan unit = bytes.subspan(at);
        // Past the end of a program stream, or bytes that damage moved, nothing is known of the clock.
        if (!starts_with_code_from(unit, stream_id::kPack) || unit[3] == stream_id::kProgramEnd) {
            ahead.breaks = true;
            break;
        }
        if (unit[3] == stream_id::kPack) {
            const std::optional<PackHeader> pack = parse_pack_header(unit);
            if (!pack) break;
            if (!ahead.next) ahead.next_offset = at;
            (ahead.next ? ahead.after : ahead.next) = pack->system_clock_reference;
            at += pack->size;
            continue;
        }
        const size_t length = load_be<uint16_t>(&unit[kStartCodeSize]);
        if (length == 0) {
            ahead.breaks = true;
            break;
        }
        at += kPacketPrefixSize + length;
    }
    return ahead;
}

/// How many 90 kHz ticks the first decoding stamp among the units that `bytes`, which begin at the input's first
/// unit, hold in full lies before the start of the period in which the input's clock begins; 0 where it doesn't.
/// Pictures are decoded in the order of their decoding stamps, so the first is the earliest.
int64_t first_decoding_lead_before_period(ByteSpan bytes) {
    std::optional<int64_t> first;  // The clock's first reading, at 90 kHz
    for (size_t at = 0; at + kPacketPrefixSize <= bytes.size();) {
        const ByteSpan unit = bytes.subspan(at);
        if (!starts_with_code_from(unit, stream_id::kPack) || unit[3] == stream_id::kProgramEnd) return 0;
        if (unit[3] == stream_id::kPack) {
            const std::optional<PackHeader> pack = parse_pack_header(unit);
            if (!pack) return 0;
            if (!first) first = pack->system_clock_reference / kClockTicksPerTimeStampTick;
            at += pack->size;
            continue;
        }
        const size_t length = load_be<uint16_t>(&unit[kStartCodeSize]);
        if (length == 0) return 0;
        at += kPacketPrefixSize + length;
        const std::optional<PesHeader> header = is_media_stream_id(unit[3]) ? parse_pes_header(unit) : std::nullopt;
        if (!header || !header->pts) continue;
        if (!first) first = *header->pts;
        if (!header->dts) continue;
        const int64_t shown = *first + time_stamp_distance(*first, *header->pts);
        const int64_t lead = time_stamp_distance(*header->dts, *header->pts);
        const bool is_lead = lead >= 0 && static_cast<double>(lead) <= kMostDecodingLead * kTimeStampRate;
        return shown >= 0 && is_lead && shown < lead ? lead - shown : 0;
    }
    return 0;
}

TrackType track_type_of_id(int id, ByteSpan payload) {
    if (kVideoStreamIds.contains(id)) return video_coding_of(payload);
    if (kAudioStreamIds.contains(id)) {
        // Bytes without a frame header keep the ids' first kind, under which their damage is told.
        const TrackType coding = coding_of_mpeg_audio_stream(payload);
        return coding == TrackType::kUnknown ? TrackType::kMpegAudio : coding;
    }
    if (kAc3SubStreamIds.contains(id)) return TrackType::kAc3;
    if (kDtsSubStreamIds.contains(id)) return TrackType::kDts;
    if (kLpcmSubStreamIds.contains(id)) return TrackType::kLpcm;
    if (kSubPictureIds.contains(id)) return kSubPictureTrack;
    return id == stream_id::kPrivate2 ? kPrivateStream2Track : TrackType::kUnknown;
}

}  // namespace

// A programme's stamps may begin anywhere in their period (ISO/IEC 13818-1 2.4.3.7), and its times are kept apart
// from the other programmes' anyway. Writers that begin the clock near 0 may decode the first pictures before it, as
// where B pictures hold a slow slideshow's first picture back by seconds: those decoding stamps lie at the period's
// end, before the presentation stamps of their own packets. Counted from the earliest of them, every time of the
// programme keeps its distance to the others, and none falls before the first period.
Status Mpeg2PsParser::Init() {
    constexpr size_t kSearchedBytes = 64 << 10;
    clock_.set_origin(first_decoding_lead_before_period(input_.peek(kSearchedBytes)));
    return Status::kOk;
}

Status Mpeg2PsParser::GetNextData(PacketInfo& packet) {
    if (!queue_.empty()) queue_.pop_front();
    if (!queue_.empty()) {
        packet = front_packet();
        return Status::kOk;
    }
    for (ByteSpan unit; !(unit = peek_unit()).empty();) {
        packet = {.payload = {.position = input_.position()}};
        if (is_media_stream_id(unit[3]) && !parse_pes_header(unit)) {
            // A broken header casts doubt on its length too.
            input_.skip(1);
            synchronised_ = false;
            continue;
        }
        input_.skip(unit.size());
        if (read_unit(unit, packet)) return Status::kOk;
    }
    return input_.end_status();
}

Status Mpeg2PsParser::GetNextTimeStamp(CheckPoint& point, uint64_t limit) {
    for (ByteSpan unit; !(unit = peek_unit()).empty();) {
        const uint64_t position = input_.position();
        if (position >= limit) return Status::kNoSync;
        input_.skip(unit.size());
        if (const auto pack = unit[3] == stream_id::kPack ? parse_pack_header(unit) : std::nullopt) {
            point = {clock_.seconds_of_clock(pack->system_clock_reference), position, true};
            return Status::kOk;
        }
    }
    return input_.end_status();
}

void Mpeg2PsParser::SetPosition(uint64_t position) {
    StreamParser::SetPosition(position);
    unrecognised_.clear();
    queue_.clear();
    pack_clock_.forget();
    pack_.reset(), pack_before_.reset();
    read_clock_.begin_read(position == 0);
    synchronised_ = position == 0;
}

// The pack's header is the last one before the packet, within `kMostPackLookBack` bytes, where whole units lead from
// there to it. The position stays where it is where none does, as where it is a pack header or lies within a unit.
uint64_t Mpeg2PsParser::EntryPosition(uint64_t position) {
    if (!input_.can_seek()) return position;
    const uint64_t from = position - std::min(position, kMostPackLookBack);
    const auto span = static_cast<size_t>(position - from);
    input_.move_to(from);
    const auto is_pack_at = [&](size_t at) {
        const ByteSpan bytes = input_.peek(at + kStartCodeSize);
        return bytes.size() == at + kStartCodeSize && starts_with_code_from(bytes.subspan(at), stream_id::kPack) &&
               bytes[at + kStartCodeSize - 1] == stream_id::kPack;
    };
    if (span == 0 || is_pack_at(span)) return position;
    for (size_t at = span; at-- > 0;) {
        if (!is_pack_at(at)) continue;
        size_t reached = at;
        for (size_t size; reached < span && (size = unit_size(reached)) > 0;) reached += size;
        return reached == span ? from + at : position;
    }
    return position;
}

bool Mpeg2PsParser::has_track_of(bool (*is_kind)(TrackType)) const {
    return std::ranges::any_of(tracks_, [is_kind](const auto& track) { return is_kind(track->type); });
}

Mpeg2PsParser::Kinds Mpeg2PsParser::awaited_kinds() const {
    return {.sound = promises_audio_ && !has_track_of(is_audio),
            .pictures = promises_video_ && !has_track_of(is_video)};
}

bool Mpeg2PsParser::AwaitsTracks() const {
    const Kinds awaited = awaited_kinds();
    return awaited.sound || awaited.pictures;
}

std::string Mpeg2PsParser::AwaitedKinds() const {
    const auto [sound, pictures] = awaited_kinds();
    if (!sound && !pictures) return {};
    return std::string(sound && pictures ? "the sound and the pictures"
                       : sound           ? "the sound"
                                         : "the pictures") +
           " that its system header tells of";
}

std::string Mpeg2PsParser::WhyNoTracks() const {
    const std::string awaited = AwaitedKinds();
    return awaited.empty() ? "" : "No packet of " + awaited + " comes before its end.";
}

ByteSpan Mpeg2PsParser::peek_unit() {
    if (!synchronised_ || unit_size() == 0) Resync();
    synchronised_ = true;
    return input_.peek(chained_unit_size());
}

size_t Mpeg2PsParser::unit_size(size_t offset) {
    const ByteSpan ahead = input_.peek(offset + kPacketPrefixSize);
    if (ahead.size() < offset + kPacketPrefixSize) return 0;
    const ByteSpan prefix = ahead.subspan(offset);
    if (!starts_with_code_from(prefix, stream_id::kPack)) return 0;
    if (prefix[3] == stream_id::kPack) {
        const ByteSpan header = input_.peek(offset + kMpeg2PackHeaderSize + kMostPackStuffing).subspan(offset);
        return parse_pack_header(header).value_or(PackHeader{}).size;
    }
    const size_t length = load_be<uint16_t>(&prefix[kStartCodeSize]);
    return length == 0 && prefix[3] != stream_id::kPadding ? 0 : kPacketPrefixSize + length;
}

bool Mpeg2PsParser::is_chained(size_t offset, size_t size) {
    const ByteSpan with_next = input_.peek(offset + size + kStartCodeSize).subspan(offset);
    return with_next.size() == size ||
           (with_next.size() > size && starts_with_code_from(with_next.subspan(size), stream_id::kProgramEnd));
}

size_t Mpeg2PsParser::chained_unit_size() {
    const size_t size = unit_size();
    if (size == 0 || is_chained(0, size)) return size;
    // Every look further on may move the window's bytes, so the unit is peeked anew for each search. A length one
    // byte too long reaches into the next start code: the search looks past the unit's end for its last bytes.
    for (size_t at = kPacketPrefixSize;; ++at) {
        const ByteSpan unit = input_.peek(size + kStartCodePrefixSize - 1);
        if (at >= std::min(size, unit.size())) break;
        at = find_start_code(unit, at);
        if (at >= std::min(size, unit.size())) break;
        if (const size_t next = unit_size(at); next > 0 && is_chained(at, next)) return at;
    }
    return size;
}

void Mpeg2PsParser::Resync() {
    for (ByteSpan bytes; (bytes = input_.peek(kSearchStep)).size() >= kPacketPrefixSize;) {
        const size_t found = find_start_code(bytes);
        if (found == bytes.size()) {
            input_.skip(found - (kStartCodePrefixSize - 1));
            continue;
        }
        input_.skip(found);
        if (const size_t size = unit_size(); size > 0 && is_chained(0, size)) return;
        input_.skip(1);
    }
}

bool Mpeg2PsParser::read_unit(ByteSpan unit, PacketInfo& packet) {
    switch (unit[3]) {
        case stream_id::kPack:
            if (const auto pack = parse_pack_header(unit)) {
                if (!has_pack_ && type_ != SystemStreamType::kMpeg2Pes)
                    type_ = pack->is_mpeg2 ? SystemStreamType::kMpeg2Program : SystemStreamType::kMpeg1Program;
                const int64_t reference = pack->system_clock_reference;
                // An input that isn't measured ahead learns where its clock jumps only as it reads the packs.
                if (GetSize() == 0) follow_clock(reference, packet.payload.position);
                const auto next = [this](bool reads) {
                    const std::optional<int64_t> buffered = buffered_clock_reference();
                    return buffered || !reads ? buffered : next_pack_reference();
                };
                pack_clock_.meet({reference, packet.payload.position}, next, false);
                pack_before_ = std::exchange(pack_, ClockReading{reference, packet.payload.position});
            }
            has_pack_ = true;
            return false;
        case stream_id::kSystemHeader:
            if (unit.size() <= 10) return false;
            promises_audio_ |= unit[9] >> 2 != 0;       // audio_bound
            promises_video_ |= (unit[10] & 0x1F) != 0;  // video_bound
            if (!listed_ids_) {
                note_listed_streams(unit);
                if (listed_ids_) check_listed_streams();
            } else {
                note_listed_streams(unit);
            }
            return false;
        case stream_id::kProgramStreamMap:
            if (auto map = tracks_.empty() ? parse_program_stream_map(unit) : std::nullopt) {
                // private_stream_1 carries sub-streams that its packets number, as discs do, and that a map doesn't
                // name: an entry of it stands for them all, and they are typed by their numbers as without a map.
                maps_sub_streams_ = std::erase_if(map->entries, [](const ProgramMapEntry& entry) {
                                        return entry.id == stream_id::kPrivate1;
                                    }) > 0;
                AddPmtTracks(*map);
                has_map_ = true;
            }
            return false;
        case stream_id::kPrivate2:
            packet.track = AddPesTrack(stream_id::kPrivate2, {});
            packet.payload.bytes = unit.subspan(kPacketPrefixSize);
            return true;
        default: return read_pes_packet(unit, packet);
    }
}

bool Mpeg2PsParser::read_pes_packet(ByteSpan unit, PacketInfo& packet) {
    const auto header = parse_pes_header(unit);
    if (!header || header->size == unit.size()) return false;
    ByteSpan payload = unit.subspan(header->size);
    const bool is_sub_stream = unit[3] == stream_id::kPrivate1;
    // Tracks share one range of ids, in which a high sub-stream id would pass for a stream id.
    if (is_sub_stream && payload[0] >= stream_id::kProgramEnd) return false;
    const int id = is_sub_stream ? payload[0] : unit[3];
    const bool is_new = FindTrack(id) == kNoTrack;
    if (is_new && is_unlisted(unit[3])) return false;
    packet.track = AddPesTrack(id, payload);
    if (packet.track == kNoTrack) {
        if (!has_map_ && kVideoStreamIds.contains(id)) {
            packet.payload.bytes = payload;
            packet.payload.times = clock_.times_of(*header, pack_clock_.readings(), packet.payload.position);
            hold(id, packet);
        }
        return false;
    }

    Mpeg2TrackInfo& track = *tracks_[packet.track];
    // A map may give ADTS AAC the stream_type of MPEG audio, as some writers do: the frames of the stream's first
    // packet tell, as they do where no map types the stream.
    if (has_map_ && track.type == TrackType::kMpegAudio && typed_by_frames_.insert(packet.track).second &&
        coding_of_mpeg_audio_stream(payload) == TrackType::kAac)
        set_track_type(track, TrackType::kAac);
    std::optional<size_t> lead_in;  // Bytes of a DVD frame that began in the packets before
    if (track.type == TrackType::kLpcm) {
        lead_in = dvd_lpcm_first_frame_offset(payload);
        strip_lpcm_header(track, payload, kLpcmHeaderSize);
    }
    if (is_sub_stream && (track.type == TrackType::kAc3 || track.type == TrackType::kDts))
        payload = payload.subspan(std::min(kSubStreamHeaderSize, payload.size()));
    packet.payload.bytes = payload;
    packet.payload.times = clock_.times_of(*header, pack_clock_.readings(), packet.payload.position);
    if (pack_ && (!header->pts || is_video(track.type)) && arrival_timer_.takes(track.type, packet.payload.times))
        arrival_timer_.time(track.type, arrival_seconds(clock_, *pack_, pack_before_, packet.payload.position),
                            packet.payload.times);
    // The stamps belong to the first frame that begins in the packet; the bytes in front of it play before them.
    if (lead_in && *lead_in > 0 && *lead_in < payload.size() && track.lpcm_format) {
        const double lead = static_cast<double>(*lead_in) * 8 / track.lpcm_format->bit_rate();
        TimeStamps& times = packet.payload.times;
        if (times.presentation >= lead) times.presentation -= lead;
        if (times.decoding >= lead) times.decoding -= lead;
    }
    if (const auto held = is_new ? unrecognised_.find(id) : unrecognised_.end(); held != unrecognised_.end()) {
        held->second.packet.track = packet.track;
        queue_.push_back(std::move(held->second));
        queue_.push_back({.bytes = {payload.begin(), payload.end()}, .packet = packet});
        unrecognised_.erase(held);
        packet = front_packet();
    }
    return true;
}

void Mpeg2PsParser::note_listed_streams(ByteSpan unit) {
    // Each stream_id is followed by the bound of its P-STD buffer, for as long as a stream_id's first bit is set, up
    // to the header's end. A header whose length damage changed lists none, or ends within an entry: it tells nothing.
    constexpr size_t kFieldsEnd = 12, kEntrySize = 3;
    const size_t listed = unit.size() > kFieldsEnd ? unit.size() - kFieldsEnd : 0;
    if (listed == 0 || listed % kEntrySize != 0) return;
    for (size_t at = kFieldsEnd; at < unit.size(); at += kEntrySize)
        if (!(unit[at] & 0x80)) return;
    if (!listed_ids_) listed_ids_.emplace();
    for (size_t at = kFieldsEnd; at < unit.size(); at += kEntrySize) listed_ids_->set(unit[at]);
}

void Mpeg2PsParser::check_listed_streams() {
    if (!input_.can_seek()) return;
    std::array<int, 256> packets{};
    // Up to the last unit that the input holds whole: one that the end of a cut file cuts tells nothing.
    for (size_t at = 0, size;
         at < kListCheckBytes && (size = unit_size(at)) > 0 && input_.peek(at + size).size() == at + size; at += size)
        ++packets[input_.peek(at + kStartCodeSize)[at + kStartCodeSize - 1]];
    const auto is_media = [](size_t id) { return is_media_stream_id(static_cast<uint8_t>(id)); };
    bool a_listed_stream_lacks_packets = false;
    for (size_t id = 0; id < packets.size(); ++id)
        a_listed_stream_lacks_packets |=
            listed_ids_->test(id) && id != kAllAudio && id != kAllVideo && packets[id] == 0;
    if (!a_listed_stream_lacks_packets) return;
    for (size_t id = 0; id < packets.size(); ++id)
        if (packets[id] >= kRecurringPackets && is_media(id) && is_unlisted(static_cast<int>(id))) listed_ids_->set(id);
}

bool Mpeg2PsParser::is_unlisted(int id) const {
    if (!listed_ids_ || listed_ids_->test(static_cast<size_t>(id))) return false;
    if (kAudioStreamIds.contains(id)) return !listed_ids_->test(kAllAudio);
    if (kVideoStreamIds.contains(id)) return !listed_ids_->test(kAllVideo);
    return true;
}

void Mpeg2PsParser::follow_clock(int64_t reference, uint64_t position) {
    const auto following = [this](int64_t last) { return next_clock_references(last); };
    const bool may_note = clock_jumps_.size() < kMaxClockJumps;
    if (const std::optional<double> step = read_clock_.follow(reference, false, may_note, following))
        clock_jumps_.push_back({.time = *step, .position = position, .is_clock_reference = true});
}

std::optional<int64_t> Mpeg2PsParser::next_pack_reference() {
    return peek_references_ahead([this](size_t count) { return input_.peek(count); }, pack_references_in).next;
}

FollowingReferences Mpeg2PsParser::next_clock_references(int64_t last) {
    return following_references(
        last, peek_references_ahead([this](size_t count) { return input_.peek(count); }, pack_references_in));
}

std::optional<int64_t> Mpeg2PsParser::buffered_clock_reference() const {
    const ByteSpan bytes = input_.buffered();
    for (size_t at = 0; (at = find_start_code(bytes, at)) + kStartCodeSize <= bytes.size(); ++at)
        if (bytes[at + 3] == stream_id::kPack) {
            const auto pack = parse_pack_header(bytes.subspan(at));
            return pack ? std::optional(pack->system_clock_reference) : std::nullopt;
        }
    return std::nullopt;
}

void Mpeg2PsParser::hold(int id, const PacketInfo& packet) {
    const ByteSpan bytes = packet.payload.bytes;
    unrecognised_.insert_or_assign(id, HeldPacket{.bytes = {bytes.begin(), bytes.end()}, .packet = packet});
}

PacketInfo Mpeg2PsParser::front_packet() const {
    PacketInfo packet = queue_.front().packet;
    packet.payload.bytes = queue_.front().bytes;
    return packet;
}

int Mpeg2PsParser::AddPesTrack(int id, ByteSpan payload) {
    if (const int known = FindTrack(id); known != kNoTrack) return known;
    if (has_map_ && !(maps_sub_streams_ && id < stream_id::kProgramEnd)) return add_track(id, TrackType::kUnknown);
    const TrackType type = track_type_of_id(id, payload);
    return type == TrackType::kUnknown ? kNoTrack : add_track(id, type);
}

}  // namespace kvx
