// Owners of libogg's two layers: pages in a byte stream, and packets in the pages of one logical stream.
#pragma once

#include <ogg/ogg.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/stream_reader.h"

namespace kovix::codecs::ogg {

/// Reads pages from the start of the input, at a position of its own. Bytes that are no page are passed over, but
/// no more than a few MiB of them before the first page: the input is then no Ogg file. A page whose checksum is wrong
/// is kept where it follows the last page of its stream in number, past the stream's headers: its bytes were spoilt,
/// and a decoder makes more of them than of nothing, while bytes that only look like a page's beginning give no
/// stream's next number. Its granule position is believed only where it goes on from the stream's last by what a page
/// can hold. Codec headers are of no use unless exact. A page whose length of a segment damage changed, so that it
/// claims to end elsewhere than where the next page of its stream or the input does, takes the length that its
/// checksum bears out, where a cut page has none. A page of a number that its stream has had, where bytes were
/// written twice, is passed over. A reader may be held to the bytes of one link of a chained file, from `begin` up to
/// `end`.
class PageReader {
public:
    explicit PageReader(StreamReader& input, int64_t begin = 0, int64_t end = INT64_MAX)
        : input_(input), begin_(begin), end_(end), position_(begin) {
        ogg_sync_init(&sync_);
    }
    ~PageReader() { ogg_sync_clear(&sync_); }
    PageReader(const PageReader&) = delete;

    /// The page is valid until the next call. False at the end of the input, and when that fails.
    bool next(ogg_page& page);
    /// Whether the page's checksum field holds the checksum of its bytes. The page is left as it was.
    static bool has_its_checksum(ogg_page& page);
    void rewind();
    /// Reads on from the page that begins at `position`, as though none had been read before it.
    void restart_at(int64_t position);
    /// Where the last page that `next` gave begins in the input.
    int64_t page_offset() const { return page_offset_; }
    /// Whether damage took the position of the last page of the stream so far, which ends packets all the same: the
    /// stream's end is then told by its packets alone.
    bool has_lost_end_position(int serial_number) const {
        const auto last = last_pages_.find(static_cast<uint32_t>(serial_number));
        return last != last_pages_.end() && last->second.has_lost_end;
    }
    /// Whether the last page that `next` gave was cut short, and keeps only the packets that end within its bytes.
    bool was_cut() const { return was_cut_; }
    /// Whether bytes that made no page were passed over since the start, as a page whose checksum is wrong.
    bool has_passed_over_bytes() const { return has_passed_over_bytes_; }
    /// Whether every page since the start was given as the file holds it: none was passed over, and none had a
    /// length, a checksum or a position put right.
    bool has_read_as_it_stands() const { return !has_passed_over_bytes_ && !has_mended_; }
    /// Of an Opus stream, the position that its packets count up to (RFC 7845, 4): that of its last page where damage
    /// left it, else that of the last before, on by the packets since. Nothing for a stream of another codec.
    std::optional<int64_t> opus_position(int serial_number) const {
        const auto last = last_pages_.find(static_cast<uint32_t>(serial_number));
        return last != last_pages_.end() && last->second.opus ? std::optional(last->second.opus->position)
                                                              : std::nullopt;
    }

private:
    /// Gives the page that the unread bytes begin with its right checksum, where that page is whole and next in its
    /// stream. False where the bytes behind it are needed to judge it, and the input may hold them. Where it finds the
    /// page whole with the checksum that it holds, `checked_header_` and `checked_size_` tell the page's sizes.
    bool mend_checksum();
    /// Where `mend_checksum` found the checksum of the page that the unread bytes begin with to hold, takes that page
    /// from libogg's buffer as `ogg_sync_pageout` would, without taking its checksum a second time. Whether it did.
    bool take_checked_page(ogg_page& page);
    /// Where the input has ended within the page that the unread bytes begin with, gives it the length that its
    /// checksum bears out, if any does: damage then enlarged one of its segments' lengths, where a page that the end
    /// of the file cuts has none. Whether it did.
    bool mend_last_page();
    /// Where damage changed one of the lengths of the segments of `page`, whose header of `header_size` bytes claims
    /// `claimed` bytes, and it ends at `end`, puts back the length that its checksum bears out. Whether it did.
    bool mend_length(std::span<uint8_t> page, size_t header_size, size_t claimed, size_t end);
    /// Where the page of sound that `page` begins is cut short at `end`, where the next page of its stream begins, as
    /// where bytes were lost, makes it the page of the packets that end within its bytes, with no position, since the
    /// packets lost took the one it had: the next page's position places the sound behind them. Whether it did.
    bool keep_whole_packets(std::span<uint8_t> page, size_t header_size, size_t end);
    /// Whether the position of `page`, which follows its stream's `furthest`, lies more than `most_frames` beyond it,
    /// more than its packets can add up to, and the next page of its stream that ends a packet lies behind it: damage
    /// moved it on, where sound that a recording lost moves on the positions of all that follows. Of an Opus stream,
    /// `furthest` is where its packets count up to before the page, and `most_frames` those that end on it.
    bool is_position_damaged(const ogg_page& page, int64_t furthest, uint64_t most_frames);

    StreamReader& input_;
    const int64_t begin_, end_;
    ogg_sync_state sync_;
    /// Of the page that the unread bytes begin with, where its checksum was found to hold: the sizes of its header and
    /// of the whole page; 0 where unknown.
    size_t checked_header_ = 0, checked_size_ = 0;
    /// How far an Opus stream's packets count: how many have come, the first bytes of one that goes on into the next
    /// page, and the position that they count up to.
    struct OpusCount {
        int64_t packets = 0;
        std::optional<std::array<uint8_t, 2>> continued;
        int64_t position = 0;
    };
    /// The samples of the Opus packets that end on `page`, past the stream's two headers, in `samples`, or nothing
    /// where the first bytes of one are unknown; the count as it stands behind the page, but for its position.
    static OpusCount count_opus_page(const ogg_page& page, OpusCount count, std::optional<int64_t>& samples);
    struct LastPage {
        uint32_t number = 0;
        int64_t granule = 0;              ///< The furthest position of the stream so far
        bool may_end_here = false;        ///< Whether the page being judged is taken for the stream's last
        bool has_lost_end = false;        ///< Whether the position of the stream's last page was damage
        int headers_due = 0;              ///< The Vorbis headers that no page has ended yet
        bool ends_within_packet = false;  ///< Whether the last page with segments ended within a packet
        bool ended = false;               ///< Whether the last page ended the stream
        static constexpr size_t kRecent = 64;
        /// The numbers and checksums of the last pages read, up to `kRecent`.
        std::deque<std::pair<uint32_t, uint32_t>> recent;
        /// Whether a page of this number and checksum has been read, as far as the recent pages tell.
        bool has_had(uint32_t number, uint32_t checksum) const;
        std::optional<OpusCount> opus;  ///< Of an Opus stream
    };
    std::map<uint32_t, LastPage> last_pages_;  ///< By serial number
    int64_t position_;
    int64_t page_offset_ = 0;
    bool has_found_a_page_ = false;
    bool has_passed_over_bytes_ = false;
    bool has_mended_ = false;
    bool input_ended_ = false;  ///< Whether a read found no more bytes
    bool cut_pending_ = false;  ///< Whether the page that the unread bytes begin with was cut short
    bool was_cut_ = false;
};

class LogicalStream {
public:
    explicit LogicalStream(int serial_number);
    ~LogicalStream() { ogg_stream_clear(&state); }
    LogicalStream(const LogicalStream&) = delete;

    /// The next whole packet of the pages taken in so far, valid until the next page. Those in a gap are lost, and
    /// `after_gap` tells of the first packet behind one.
    bool take_packet(ogg_packet& packet);
    /// A page that ends the stream after its last packet has gone unmarked. No packet ends on it, so its granule
    /// position is -1 (RFC 3533, 6); libogg makes no page without a packet.
    std::vector<uint8_t> end_page();

    ogg_stream_state state;
    bool after_gap = false;
};

/// A page whose checksum holds, where it begins in the input, and its granule position.
struct PlacedPage {
    int64_t offset = 0;
    int64_t granule = 0;
};

/// The first page of the stream that begins at or after `from` and before `before`, whose checksum holds and which
/// ends a packet (its granule position isn't -1), and which doesn't begin the stream; nothing where none does.
std::optional<PlacedPage> next_positioned_page(StreamReader& input, int64_t from, int64_t before, int serial_number);

/// Where the file ends within the page that begins it, that it is cut there; else empty.
std::string first_page_cut(StreamReader& input);

inline std::span<const uint8_t> bytes_of(const ogg_packet& packet) {
    return {packet.packet, static_cast<size_t>(packet.bytes)};
}

}  // namespace kovix::codecs::ogg
