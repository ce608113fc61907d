/*
 * Cuts the buffered bytes of an audio track into frames and gives each a presentation time. Each
 * `cut_frame` but that of LPCM first finds a frame header; those that work by time stamps then try
 * `cut_whole_frame`, and where it cuts nothing, gather whole packets up to a boundary from
 * `find_unit_end`. A null frame means that more data must arrive, so the steps that wait return
 * before any bytes or stamps are taken for a frame. Times come from the packet's stamp, else from
 * the sound before, else from a later stamp or the programme's clock. LPCM passes through the
 * buffered cutter and is then unpacked in whole blocks.
 */
#include "media/systems/frames/audio_frame_constructor.h"

#include <algorithm>

#include "media/systems/frames/audio_header.h"

namespace kvx {
namespace {

// Counts bytes as they are coded, not as unpacked, since the result is set against distances
// between packet offsets.
double coded_bytes_per_second(const systems::LpcmFormat& format) {
    if (format.coding == systems::LpcmCoding::kBdav)
        return static_cast<double>(systems::bdav_lpcm_frame_size(format)) * format.sample_rate;
    return format.bit_rate() / 8.0;
}

}  // namespace

void AudioFrameConstructor::DropUnparsedData() {
    FrameConstructor::DropUnparsedData();
    // Frames after the gap must not be timed as though they followed the sound before it.
    next_time_.reset();
}

void AudioFrameConstructor::Reset() {
    FrameConstructor::Reset();
    header_parsed_ = false;
    played_format_ = {};
}

std::optional<Frame> AudioFrameConstructor::cut_whole_frame(bool& cut) {
    // Enough for any of the headers to tell the frame's size.
    constexpr size_t kLongestHeader = 8;
    // With `cut` false the caller goes on to cut a unit; with `cut` true a null result means wait,
    // and the caller must return it as it is.
    cut = false;
    if (!frames_tell_extent(track())) return std::nullopt;
    const ByteSpan bytes = bytes_from(begin());
    if (bytes.size() < kLongestHeader && !ended()) {
        cut = true;
        return std::nullopt;
    }
    const std::optional<AudioFrameExtent> extent = audio_frame_extent(bytes, track());
    if (!extent) return std::nullopt;
    cut = true;
    // Once the stream has ended, a frame that lacks its tail goes on and is cut with the bytes
    // there are.
    if (bytes.size() < extent->size && !ended()) return std::nullopt;
    MendedFrame mended = mend_shortened_frame(bytes, extent->size, ended(), track());
    if (mended.waits) return std::nullopt;
    const size_t size = mended.frame ? mended.frame->size() : extent->size;

    TimeStamps times = times_at(begin());
    if (!times.known() && next_time_) {
        // A frame of 1152 samples at 48000 Hz stamped 10.0 leaves 10.024 here for an unstamped one
        // behind it.
        times.presentation = *next_time_;
    } else if (!times.known()) {
        // The first frame that no stamp before it times, as where damage moved its packet's stamp far, is timed back
        // from the next stamp, once it has arrived. Where the stream leaves its sound unstamped for longer than it
        // may, as some broadcast gear does throughout, the programme's clock times it, as players do.
        const std::optional<double> back = time_back_from_next_stamp();
        const std::optional<double> by_clock =
            !back && times.by_clock >= 0 && stamps_overdue_since(times.by_clock) ? time_by_clock() : std::nullopt;
        // `back` may hold `kNoTime`, which ends the wait without giving a time. Otherwise the
        // frame waits for a stamp until the stream ends or 256 KiB are buffered, and is then cut
        // untimed.
        if (!back && !by_clock && !ended() && end() - begin() < kLargeUnit) return std::nullopt;
        if (back || by_clock) times.presentation = back ? *back : *by_clock;
    }
    // Called for its effect alone, so that a second frame beginning in this packet doesn't get the
    // same stamp. It comes after the last return that waits, as a retry must still find the stamp.
    take_times(begin());
    next_time_ = times.known() ? std::optional(times.presentation + extent->seconds()) : std::nullopt;
    Frame frame = take_frame(begin() + std::min(size, bytes.size()), times);
    if (mended.frame) frame.bytes = std::move(*mended.frame);
    return frame;
}

std::optional<double> AudioFrameConstructor::time_back_from_next_stamp() const {
    const auto timed = std::ranges::find_if(
        packets(), [this](const PacketRecord& packet) { return packet.offset > begin() && packet.times.known(); });
    if (timed == packets().end()) return std::nullopt;
    double seconds = 0;
    // A frame that runs over into the stamped packet counts in full, as the stamp belongs to the
    // first frame that begins there. Three frames of 0.032 s before a stamp of 5.0 give 4.904.
    for (Offset at = begin(); at < timed->offset;) {
        const std::optional<AudioFrameExtent> extent = audio_frame_extent(bytes_from(at), track());
        // Unlike the null above, which asks for more data, this tells the caller that waiting
        // won't help.
        if (!extent || extent->size == 0) return kNoTime;
        at += extent->size;
        seconds += extent->seconds();
    }
    return std::max(timed->times.presentation - seconds, kNoTime);
}

std::optional<double> AudioFrameConstructor::time_by_clock() const {
    // The first packet that begins after the front byte; the one before it holds that byte. This
    // relies on the packets being in order of offset.
    const auto following = std::ranges::upper_bound(packets(), begin(), {}, &PacketRecord::offset);
    if (following == packets().begin() || !(std::prev(following)->times.by_clock >= 0)) return std::nullopt;
    // Without a following packet, the end of this one is known only when the stream has ended.
    if (following == packets().end() && !ended()) return std::nullopt;
    const Offset packet_end = following == packets().end() ? end() : following->offset;
    // Sound whose frames don't tell their length, as LPCM, is sent as its bytes are due: the packet's first.
    const std::optional<double> lead =
        frames_tell_extent(track()) ? lead_of_sent_frame(bytes_from(begin()).first(packet_end - begin()), track())
                                    : std::optional(0.0);
    // The clock tells when the packet was sent, and the lead how far its first frame plays ahead
    // of that. Where three frames of 0.024 s fill a packet exactly, the lead is 0.048 s.
    return lead ? std::optional(std::prev(following)->times.by_clock - *lead) : std::nullopt;
}

bool AudioFrameConstructor::stamps_overdue_since(double by_clock) const {
    // Unless the stream has ended, there must be a packet. With 3.0 given and the last packet at
    // 3.8, the 0.8 s between exceed `kMostUnstamped`.
    return ended() || packets().back().times.by_clock - by_clock > kMostUnstamped;
}

bool AudioFrameConstructor::find_first_header() {
    if (header_parsed_ || begin() == end()) return header_parsed_;
    const AudioHeaderSearch search = parse_audio_header(bytes_from(begin()), ended(), track(), played_format_);
    // Also done when no header is found: the search stops where one may still be incomplete, so a
    // header split between packets keeps its first bytes.
    discard_before(begin() + search.offset);
    return header_parsed_ = search.found;
}

template <typename Rule>
std::optional<FrameConstructor::Offset> AudioFrameConstructor::find_unit_end(Rule starts_unit) const {
    // Starts at the second packet, so that a unit holds at least one. The rule gets the times of
    // the front packet, in which the unit begins.
    for (size_t i = 1; i < packets().size(); ++i) {
        const PacketRecord& packet = packets()[i];
        const bool is_large = packet.offset - begin() > kLargeUnit || i > kManyPackets;
        if (is_large || starts_unit(packets().front().times, packet)) return packet.offset;
    }
    // At the end of the stream the remaining bytes form the last unit, and an empty buffer gives
    // none.
    return ended() && begin() < end() ? std::optional(end()) : std::nullopt;
}

std::optional<Frame> PureAudioFrameConstructor::cut_frame() {
    return find_first_header() ? FrameConstructor::cut_frame() : std::nullopt;
}

void TimeStampedAudioFrameConstructor::DropUnparsedData() {
    AudioFrameConstructor::DropUnparsedData();
    time_seen_ = false;
}

std::optional<Frame> TimeStampedAudioFrameConstructor::cut_frame() {
    if (!time_seen_) {
        const auto timed = std::ranges::find_if(packets(), [](const auto& packet) { return packet.times.known(); });
        // Whole frames before it are timed back from it, where they tell their length. Where the stream stamps none
        // for longer than it may, the clock times them from the first packet that it times.
        const bool times_back = frames_tell_extent(track());
        const auto clocked =
            std::ranges::find_if(packets(), [](const auto& packet) { return packet.times.by_clock >= 0; });
        const bool clock_times =
            times_back && clocked != packets().end() && stamps_overdue_since(clocked->times.by_clock);
        time_seen_ = timed != packets().end() || clock_times;
        // Keeps the bytes while a stamp may still come to time them back; the limit bounds how
        // much is held.
        if (!time_seen_ && times_back && !ended() && end() - begin() < kLargeUnit) return std::nullopt;
        // With a stamp, frames that tell their length are all kept, and other data is dropped up
        // to the stamped packet. With the clock alone, the sound starts at the first packet it
        // times; with neither, everything goes. The maximum matters where that packet began before
        // the bytes still held.
        discard_before(timed != packets().end() ? times_back ? begin() : std::max(timed->offset, begin())
                       : clock_times ? std::max(clocked->offset, begin())
                                                : end());
    }
    if (!find_first_header()) return std::nullopt;
    bool cut = false;
    if (auto frame = cut_whole_frame(cut); cut) return frame;
    const auto unit_end =
        find_unit_end([](const TimeStamps&, const PacketRecord& packet) { return packet.times.known(); });
    if (!unit_end) return std::nullopt;
    return take_frame(*unit_end, take_times(begin()));
}

BufferedAudioFrameConstructor::BufferedAudioFrameConstructor(TrackInfo& track, double max_span, double bytes_per_second)
    : AudioFrameConstructor(track), max_span_(std::max(max_span, 0.0)), bytes_per_second_(bytes_per_second) {}

std::optional<Frame> BufferedAudioFrameConstructor::cut_frame() {
    // Seconds by which a time stamp may be rounded
    constexpr double kRounding = 0.001;
    if (!find_first_header()) return std::nullopt;
    bool cut = false;
    if (auto frame = cut_whole_frame(cut); cut) return frame;
    // A unit without a time ends at the next packet. At 192000 bytes per second, 19200 bytes last
    // 0.1 s, so a packet stamped 0.09 s after the unit's start begins a new one, and one at 0.0995
    // s doesn't, being within the rounding. Without a byte rate `lasting` is 0, and only a step
    // back in time or `max_span_` ends a timed unit.
    const auto unit_end = find_unit_end([this](const TimeStamps& unit, const PacketRecord& packet) {
        const double span = packet.times.presentation - unit.presentation;
        const double lasting =
            bytes_per_second_ > 0 ? static_cast<double>(packet.offset - begin()) / bytes_per_second_ : 0;
        return !unit.known() || (packet.times.known() && (span < lasting - kRounding || span > max_span_));
    });
    if (!unit_end) return std::nullopt;
    // Sound that no stamp times from its start on, where the stream leaves it unstamped for longer than it may, is
    // timed by the programme's clock, as `cut_whole_frame` times a frame; what follows follows on from it.
    std::optional<double> by_clock;
    if (const TimeStamps first = times_at(begin()); !first.known() && !sound_end_ && first.by_clock >= 0) {
        // Waits for a stamp before `take_times` is called, so the next call finds the unit
        // unchanged.
        if (!stamps_overdue_since(first.by_clock)) return std::nullopt;
        by_clock = time_by_clock();
    }
    TimeStamps times = take_times(begin());
    if (by_clock) times.presentation = *by_clock;
    if (bytes_per_second_ <= 0) return take_frame(*unit_end, times);
    // Packet lengths and `lasting` are measured while the unit is still buffered, before
    // `take_frame` takes it.
    for (size_t i = 0; i < packets().size() && packets()[i].offset < *unit_end; ++i) {
        const Offset next = i + 1 < packets().size() ? std::min(packets()[i + 1].offset, *unit_end) : *unit_end;
        longest_packet_ =
            std::max(longest_packet_, static_cast<double>(next - packets()[i].offset) / bytes_per_second_);
    }
    const double lasting = static_cast<double>(*unit_end - begin()) / bytes_per_second_;
    Frame frame = take_frame(*unit_end, times);
    const double start = frame.times.presentation;
    // With the sound ending at 12.0 and a longest packet of 0.02 s, a start at 11.97 lies before
    // 11.979 and marks a join; one at 11.99 may be just a late stamp. The comparison needs the old
    // end, so it precedes the update.
    if (start >= 0 && sound_end_ && start < *sound_end_ - longest_packet_ - kRounding) frame.join_time = *sound_end_;
    if (start >= 0) sound_end_ = start;
    // An untimed unit extends the end from the last timed one: a start of 12.0 and two units of
    // 0.1 s, the second untimed, give 12.2.
    if (sound_end_) *sound_end_ += lasting;
    return frame;
}

void BufferedAudioFrameConstructor::DropUnparsedData() {
    AudioFrameConstructor::DropUnparsedData();
    sound_end_.reset();
}

LpcmFrameConstructor::LpcmFrameConstructor(TrackInfo& track, double max_span, const systems::LpcmFormat& format)
    : BufferedAudioFrameConstructor(track, max_span, coded_bytes_per_second(format)), format_(format) {
    // The track must already have an audio record. It is made to describe the unpacked samples,
    // not the coded ones.
    AudioStreamRecord& record = *track.audio();
    record.channels = format.channels;
    record.sample_rate = format.sample_rate;
    record.bits_per_sample = static_cast<int>(8 * format.plain_sample_size());
    // A disc's form names the speakers of three and of four channels; one channel and a pair have only their own.
    if (format.channel_mask != 0)
        record.channel_mask = format.channel_mask;
    else if (format.channels <= 2)
        record.channel_mask = format.channels == 1 ? kFrontCenter : kFrontLeft | kFrontRight;
    // The rate of the plain samples: two channels of 24 bits at 48000 Hz make 2304000.
    record.bit_rate = record.channels * record.sample_rate * record.bits_per_sample;
}

void LpcmFrameConstructor::DropUnparsedData() {
    BufferedAudioFrameConstructor::DropUnparsedData();
    // A leftover part of a block would shift each block joined on after it.
    coded_.clear();
}

std::optional<Frame> LpcmFrameConstructor::cut_frame() {
    while (auto frame = BufferedAudioFrameConstructor::cut_frame()) {
        coded_.insert(coded_.end(), frame->bytes.begin(), frame->bytes.end());
        const bool is_bdav = format_.coding == systems::LpcmCoding::kBdav;
        const size_t block_size =
            is_bdav ? systems::bdav_lpcm_frame_size(format_) : systems::dvd_lpcm_block_size(format_);
        // With blocks of 12 bytes, 1000 bytes give 996 to unpack and leave 4 for the next unit.
        const size_t whole_blocks = coded_.size() - coded_.size() % block_size;
        const ByteSpan blocks = ByteSpan(coded_).first(whole_blocks);
        frame->bytes = is_bdav ? systems::unpack_bdav_lpcm(blocks, format_) : systems::unpack_dvd_lpcm(blocks, format_);
        // Must follow the unpacking, as `blocks` is a view into `coded_`.
        coded_.erase(coded_.begin(), coded_.begin() + whole_blocks);
        // A unit that completes no block yields no frame; its bytes stay in `coded_`, and the
        // frame that completes the block carries its own unit's time.
        if (whole_blocks > 0) return frame;
    }
    return std::nullopt;
}

}  // namespace kvx
