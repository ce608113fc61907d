#include "containers/ogg/vorbis_track.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace kovix::codecs::ogg {
namespace {

/// No stream gets this far, and sums with it can't overflow.
constexpr int64_t kLargestGranule = int64_t{1} << 60;

}  // namespace

bool VorbisTrack::open() {
    take_up();
    ogg_packet packet;
    while (!vorbis_->has_headers()) {
        if (!read_packet(packet)) {
            // Pages that were passed over may have held the rest of them: they are damaged, not cut.
            const bool cut = !stream_->after_gap && !pages_->has_passed_over_bytes();
            fault_ = cut ? "are cut short: the file ends in them, at byte " +
                               std::to_string(std::min(end_, input_.size())) + "."
                         : "are damaged: the pages that hold them after byte " + std::to_string(last_page_) +
                               " can't be read.";
            return false;
        }
        // A gap in the numbers of the pages tells of a lost page (RFC 3533, 6), or of a number that damage changed:
        // the headers behind it are read, since each is whole on its own or not at all.
        if (!vorbis_->add_header(bytes_of(packet))) {
            fault_ = stream_->after_gap ? "are damaged: pages that hold them, between the page at byte " +
                                              std::to_string(page_before_) + " and that at byte " +
                                              std::to_string(last_page_) + ", can't be read."
                                        : "are damaged in the page at byte " + std::to_string(last_page_) + ". " +
                                              vorbis_->fault_of(bytes_of(packet));
            return false;
        }
        const std::span<const uint8_t> taken = vorbis_->as_taken(bytes_of(packet));
        all_headers_.push_back(
            {.bytes = {taken.begin(), taken.end()}, .flags = packet.b_o_s ? SampleFlags::FirstPacket : 0});
    }
    give_headers_again();
    rate_ = static_cast<double>(vorbis_->info.rate);
    // Only the last packet of a page has a position; less the frames that the page completes, it gives the stream's
    // start (Vorbis I, A.2). A stream cut out of a longer one starts after 0, and so does one joined late, whose pages
    // of sound begin behind a gap. A first page whose position falls short of its frames says that as many at the
    // start are decoded but not played: a lead-in, as of a copy from the middle of a stream, which starts with the
    // packets that its first sample played is decoded with; on the stream's last page it cuts the end instead.
    // Packets that damage made unreadable, lost behind the first, or on a page cut short leave their frames out of the
    // count, and the stream is taken to start at 0: the page's position then places the rest, and the frames missing
    // from it are a gap.
    //
    // A lead-in is cut from a stream that plays on. Where the next position lies beyond the first by more than the
    // frames up to it, and the one after bears it out, damage lowered the first page's position, which would leave
    // out as much sound at the start and put as much silence behind it: the next position places the first page's
    // packets. The last page's position may cut its frames short, so that page begins no later than its position less
    // its frames, and tells no lead-in.
    first_granule_ = 0;
    if (const std::optional<PositionedFrames> first = frames_to_position(true)) {
        // On the page that ends the stream too, a position short of the frames cuts its end.
        const int64_t least = first->ends_stream ? 0 : -first->frames;
        first_granule_ = std::clamp<int64_t>(first->granule - first->frames, least, kLargestGranule);
        const std::optional<PositionedFrames> next =
            first_granule_ < 0 && !first->ends_stream ? frames_to_position(false) : std::nullopt;
        if (next && next->granule - next->frames > first->granule) {
            const int64_t placed = next->granule - next->frames - first->frames;
            const std::optional<PositionedFrames> after = next->ends_stream ? std::nullopt : frames_to_position(false);
            // The last page's position may cut its frames short.
            const bool borne_out = after && (after->ends_stream ? after->granule - after->frames <= next->granule &&
                                                                      next->granule < after->granule
                                                                : after->granule - after->frames == next->granule);
            if (next->ends_stream) first_granule_ = std::clamp<int64_t>(placed, 0, kLargestGranule);
            if (borne_out) first_granule_ = std::clamp<int64_t>(placed, least, kLargestGranule);
        }
        lead_in_frames_ = std::max<int64_t>(-first_granule_, 0);
    }
    rewind_to_audio();
    return true;
}

std::optional<VorbisTrack::PositionedFrames> VorbisTrack::frames_to_position(bool first) {
    const int64_t cut_pages = cut_pages_;
    PositionedFrames counted;
    ogg_packet packet;
    for (int64_t taken = 0; read_packet(packet); ++taken) {
        const bool lost = std::exchange(stream_->after_gap, false) && (taken > 0 || !first);
        if (lost || (packet.bytes > 0 && !vorbis_->reads(bytes_of(packet)))) return std::nullopt;
        counted.frames += vorbis_->advance(bytes_of(packet));
        if (packet.granulepos < 0) continue;
        if (cut_pages_ != cut_pages) return std::nullopt;
        counted.granule = packet.granulepos;
        counted.ends_stream = packet.e_o_s;
        return counted;
    }
    return std::nullopt;
}

double VorbisTrack::time_of(int64_t granule) const {
    return static_cast<double>(std::max(granule, first_granule_) + lead_in_frames_) / rate_;
}

double VorbisTrack::duration(int64_t last_granule) const {
    return time_of(last_granule) - start_time();
}

int64_t VorbisTrack::counted_end() {
    rewind_to_audio();
    while (read_audio_packet()) {
    }
    const int64_t end = granule_;
    rewind_to_audio();
    return end;
}

std::optional<Packet> VorbisTrack::next() {
    std::deque<Packet>& waiting = headers_.empty() ? read_ahead_ : headers_;
    if (waiting.empty()) return read_audio_packet();
    Packet packet = std::move(waiting.front());
    waiting.pop_front();
    return packet;
}

bool VorbisTrack::seek(double seconds) {
    take_up();
    if (seeks_by_positions_ && last_header_page_ >= 0) {
        if (const std::optional<bool> found = seek_from_a_page(seconds)) return *found;
    }
    rewind_to_audio();
    while (std::optional<Packet> packet = read_audio_packet()) {
        if (read_ahead_.size() == 2) read_ahead_.pop_front();
        read_ahead_.push_back(std::move(*packet));
        if (read_ahead_.back().end_time > seconds) return true;
    }
    read_ahead_.clear();
    return false;
}

// A page's position is that of the last packet that ends on it, and positions never go back (Vorbis I A.2), so the
// page is found by bisection. Reading resumes on it with a decoder that lacks the packet before, which the length of
// the first one depends on: the packets that end on the page are passed over, and its position times those behind it,
// as the count from the start does. Where the one before the place is among them, an earlier page is taken.
std::optional<bool> VorbisTrack::seek_from_a_page(double seconds) {
    constexpr int kMostPages = 8;
    int64_t below = kLargestGranule;
    for (int tries = 0; tries < kMostPages; ++tries) {
        const std::optional<PlacedPage> page = last_page_before(seconds, below);
        if (!page) return std::nullopt;
        below = page->granule;
        resume_at(page->offset);
        // Only the page's last packet has its position, and another page would give the first packets.
        if (!read_audio_packet() || last_page_ != page->offset) continue;
        retimed_.clear();
        std::optional<Packet> packet = read_audio_packet();
        if (packet && packet->end_time > seconds) continue;
        for (; packet; packet = read_audio_packet()) {
            if (read_ahead_.size() == 2) read_ahead_.pop_front();
            read_ahead_.push_back(std::move(*packet));
            if (read_ahead_.back().end_time > seconds) return true;
        }
        read_ahead_.clear();
        return false;
    }
    return std::nullopt;
}

std::optional<PlacedPage> VorbisTrack::last_page_before(double seconds, int64_t below) {
    // Less than this is read through.
    constexpr int64_t kLeastBisected = 64 << 10;
    const auto fits = [&](const PlacedPage& page) { return page.granule < below && time_of(page.granule) <= seconds; };
    int64_t low = last_header_page_ + 1, high = std::min(end_, input_.size());
    std::optional<PlacedPage> last;
    while (high - low > kLeastBisected) {
        const int64_t middle = low + (high - low) / 2;
        const std::optional<PlacedPage> page = next_positioned_page(input_, middle, high, serial_number_);
        if (page && fits(*page)) {
            last = page;
            low = page->offset + 1;
        } else {
            high = middle;
        }
    }
    for (std::optional<PlacedPage> page;
         (page = next_positioned_page(input_, low, high, serial_number_)) && fits(*page); low = page->offset + 1)
        last = page;
    return last;
}

void VorbisTrack::resume_at(int64_t offset) {
    pages_->restart_at(offset);
    start_reading(true);
}

void VorbisTrack::start_reading(bool within_stream) {
    ogg_stream_reset(&stream_->state);
    stream_->after_gap = false;
    held_.clear();
    // A stream's pages count from 0 (RFC 3533, 6), where a writer's first page of it is numbered as libogg numbers.
    next_number_ = within_stream ? std::nullopt : std::optional<uint32_t>(0);
    vorbis_->rewind();
    read_ahead_.clear();
    retimed_.clear();
    passed_over_ = false;
    ended_ = false;
    began_ = within_stream;
    granule_ = first_granule_;
}

// Pages of a stream follow one another in the order of their numbers (RFC 3533, 6). One that stands behind later
// pages of its stream, as where a writer or damage swapped them, is read in its place: a page ahead of the one due is
// kept until that one comes, within a few pages. Where it doesn't come, or a page's number tells that damage changed
// numbers rather than the order, the pages kept are read as they stand.
bool VorbisTrack::read_packet(ogg_packet& packet) {
    constexpr size_t kMostHeld = 8;
    const auto take_in_held = [&](std::deque<HeldPage>::iterator held) {
        ogg_page page{held->bytes.data(), static_cast<long>(held->header_size), held->bytes.data() + held->header_size,
                      static_cast<long>(held->bytes.size() - held->header_size)};
        take_in(page, held->offset, held->was_cut);
        held_.erase(held);
    };
    // Those kept that follow on in number from the page last read.
    const auto take_in_due = [&] {
        for (auto due = held_.end();
             next_number_ && (due = std::ranges::find(held_, *next_number_, &HeldPage::number)) != held_.end();)
            take_in_held(due);
    };
    while (!stream_->take_packet(packet)) {
        if (ended_) return false;
        ogg_page page;
        if (!pages_->next(page)) {
            if (held_.empty()) return false;
            take_in_held(held_.begin());
            take_in_due();
            continue;
        }
        // Only the stream's first page begins it, and only its last ends it (RFC 3533, 6): flags that damage set on
        // another, with a checksum that holds, would end it there.
        if (ogg_page_serialno(&page) == serial_number_) {
            constexpr unsigned char kBeginsStream = 0x02, kEndsStream = 0x04;
            if (std::exchange(began_, true)) page.header[5] &= ~kBeginsStream;
            if (pages_->page_offset() < final_page_) page.header[5] &= ~kEndsStream;
            const auto number = static_cast<uint32_t>(ogg_page_pageno(&page));
            const bool ahead = next_number_ && number > *next_number_ && number - *next_number_ <= kMostHeld &&
                               std::ranges::find(held_, number, &HeldPage::number) == held_.end();
            if (ahead) {
                HeldPage& held = held_.emplace_back(HeldPage{.number = number,
                                                             .header_size = static_cast<size_t>(page.header_len),
                                                             .offset = pages_->page_offset(),
                                                             .was_cut = pages_->was_cut()});
                held.bytes.assign(page.header, page.header + page.header_len);
                held.bytes.insert(held.bytes.end(), page.body, page.body + page.body_len);
                if (held_.size() >= kMostHeld) {
                    take_in_held(held_.begin());
                    take_in_due();
                }
                continue;
            }
            if (!next_number_ || number != *next_number_)
                while (!held_.empty()) take_in_held(held_.begin());
        }
        if (!take_in(page, pages_->page_offset(), pages_->was_cut())) continue;
        take_in_due();
    }
    return true;
}

bool VorbisTrack::take_in(ogg_page& page, int64_t offset, bool was_cut) {
    // libogg refuses the pages of other streams.
    if (ogg_stream_pagein(&stream_->state, &page) != 0) return false;
    cut_pages_ += was_cut ? 1 : 0;
    ended_ = ogg_page_eos(&page);
    page_before_ = std::exchange(last_page_, offset);
    next_number_ = static_cast<uint32_t>(ogg_page_pageno(&page)) + 1;
    return true;
}

std::optional<Packet> VorbisTrack::read_audio_packet() {
    if (!retimed_.empty()) {
        Packet waiting = std::move(retimed_.front());
        retimed_.pop_front();
        return waiting;
    }
    ogg_packet packet;
    bool passed_over = std::exchange(passed_over_, false);
    while (true) {
        if (!read_packet(packet)) return std::nullopt;
        if (packet.bytes == 0) continue;
        // A packet that damage made unreadable can be neither decoded nor copied: it is left out, and what follows it
        // is timed as behind lost pages.
        if (vorbis_->reads(bytes_of(packet))) break;
        passed_over = true;
    }

    return read_page(packet, std::exchange(stream_->after_gap, false) || passed_over);
}

// The packets are timed a page at a time, since only the last that a page completes has a position. Where that lies
// beyond the frames counted up to it, as where a recording lost sound and its muxer moved the position on, the page's
// packets end at the position and the gap lies before them; counted on from the page before, they would play the
// length of the gap too early and leave it behind them.
//
// Behind lost pages or a packet that damage made unreadable, the count goes on from where the page's position puts the
// first packet: what follows keeps its place, the sound that was lost is a gap, and unreadable packets up to the
// position are passed over. In step, an unreadable packet ends the page, and what follows it is timed as behind a gap.
// The stream's last position still ends its sound: where the gap lost none, as where damage changed a page's number,
// the packets count on beyond it, by the frames that it cuts off the last (Vorbis I A.2).
std::optional<Packet> VorbisTrack::read_page(ogg_packet& packet, bool behind_gap) {
    struct Waiting {
        Packet packet;
        int frames = 0;
        int64_t granulepos = -1;  ///< Where the page's position puts the end of the packet, in step
    };
    std::vector<Waiting> page;
    int64_t frames = 0;
    int64_t ends_at = -1;
    std::optional<ogg_packet> first_behind_gap;
    while (true) {
        const int advance = vorbis_->advance(bytes_of(packet));
        frames += advance;
        const bool positioned = packet.granulepos >= 0 && packet.granulepos < kLargestGranule;
        if (positioned) ends_at = packet.granulepos;
        if (vorbis_->reads(bytes_of(packet))) {
            page.push_back({{{packet.packet, packet.packet + packet.bytes},
                             kNoTime,
                             kNoTime,
                             packet.e_o_s ? SampleFlags::LastPacket : 0},
                            advance,
                            positioned && (!behind_gap || packet.e_o_s) ? packet.granulepos : -1});
        }
        if (positioned || !stream_->take_packet(packet)) break;
        if (behind_gap) {
            if (stream_->after_gap) break;
            continue;
        }
        bool more = true;
        while (more && packet.bytes == 0) more = stream_->take_packet(packet);
        if (!more) break;
        if (stream_->after_gap) {
            first_behind_gap = packet;
            break;
        }
        if (!vorbis_->reads(bytes_of(packet))) {
            passed_over_ = true;
            break;
        }
    }
    if (ends_at >= 0 && ends_at - frames > granule_) granule_ = ends_at - frames;
    for (auto& [waiting, advance, granulepos] : page) {
        const int64_t start = granule_;
        granule_ += advance;
        const bool last = waiting.flags & SampleFlags::LastPacket;
        // The position of the last packet may cut it short; any other corrects the count after lost pages. Positions
        // never go back (Vorbis I A.2), so one that would take the count back within the stream is damage: the packets
        // after it would be timed over the sound before them.
        if (granulepos >= 0 && (last || granulepos > granule_)) granule_ = granulepos;
        waiting.start_time = time_of(last ? std::min(start, granule_) : granule_ - advance);
        waiting.end_time = time_of(granule_);
        retimed_.push_back(std::move(waiting));
    }
    if (first_behind_gap) {
        stream_->after_gap = false;
        // Copied out before the packets behind it are taken.
        return read_page(*first_behind_gap, true);
    }
    return read_audio_packet();
}

void VorbisTrack::rewind_to_audio() {
    take_up();
    pages_->rewind();
    start_reading(false);
    ogg_packet header;
    for (int i = 0; i < kvx::kVorbisHeaderCount; ++i) read_packet(header);
    last_header_page_ = last_page_;
    // A gap among the headers, which were read whole, costs no sound.
    stream_->after_gap = false;
}

void VorbisTrack::take_up() {
    if (pages_) return;
    pages_.emplace(input_, begin_, end_);
    stream_.emplace(serial_number_);
    held_.clear();
    next_number_ = 0;
    // The headers were read whole before, if at all.
    vorbis_.emplace();
    for (const Packet& header : all_headers_) vorbis_->add_header(header.bytes);
}

}  // namespace kovix::codecs::ogg
