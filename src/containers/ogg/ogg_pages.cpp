#include "containers/ogg/ogg_pages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "media/audio/opus/identification_header.h"
#include "media/audio/opus/packet_duration.h"
#include "media/audio/vorbis/vorbis_stream.h"
#include "primitives/bitstream/byte_order.h"
#include "primitives/bitstream/byte_text.h"
#include "primitives/bitstream/byte_writer.h"
#include "primitives/signal/crc.h"

namespace kovix::codecs::ogg {
namespace {

/// What every page begins with (RFC 3533, 6).
constexpr std::string_view kCapturePattern = "OggS";
// RFC 3533, 6: the capture pattern, fields up to the granule position, the serial number, the page's number, its
// checksum, the number of segments and their lengths.
constexpr size_t kGranuleAt = 6, kSerialAt = 14, kNumberAt = 18, kChecksumAt = 22, kSegmentsAt = 26, kFixedSize = 27;

/// The first capture pattern in [from, to), or `to`, as `std::search` gives it. Its first byte is looked for with
/// `memchr`: every page of an intact file is searched for another page within it and behind it, and a search a byte at
/// a time took a third of an opening's time.
template <typename Iterator>
Iterator find_capture(Iterator from, Iterator to) {
    const auto* const begin = std::to_address(from);
    const auto* const end = std::to_address(to);
    for (const auto* at = begin; end - at >= std::ssize(kCapturePattern);) {
        const auto* const first = static_cast<const uint8_t*>(
            std::memchr(at, kCapturePattern.front(), static_cast<size_t>(end - at) - (kCapturePattern.size() - 1)));
        if (!first) break;
        if (std::memcmp(first, kCapturePattern.data(), kCapturePattern.size()) == 0) return from + (first - begin);
        at = first + 1;
    }
    return to;
}

/// The sizes of the header of the page that `bytes` begin with and of the whole page, as its lengths claim; nothing
/// where they begin no page or hold less than its header.
struct PageSizes {
    size_t header = 0;
    size_t whole = 0;
};
std::optional<PageSizes> claimed_sizes(std::span<const uint8_t> bytes) {
    if (bytes.size() < kFixedSize || std::memcmp(bytes.data(), kCapturePattern.data(), kCapturePattern.size()) != 0)
        return std::nullopt;
    const size_t header = kFixedSize + bytes[kSegmentsAt];
    if (bytes.size() < header) return std::nullopt;
    return PageSizes{header, std::accumulate(bytes.data() + kFixedSize, bytes.data() + header, header)};
}

/// Where the checksum of `page`, whose bytes are whole, fails by a single flipped bit, as storage or a link that spoils
/// one bit leaves a page, puts that bit back; whether it did. The checksum (RFC 3533, 6) is the CRC-32 of the page with
/// its own field zeroed, which tells the bit; a change of a single bit of the checksum is that of its own field.
bool mend_flipped_bit(std::span<uint8_t> page, size_t header_size) {
    ogg_page view{page.data(), static_cast<long>(header_size), page.data() + header_size,
                  static_cast<long>(page.size() - header_size)};
    const uint32_t stored = kvx::load_le<uint32_t>(&page[kChecksumAt]);
    ogg_page_checksum_set(&view);
    const uint32_t change = stored ^ kvx::load_le<uint32_t>(&page[kChecksumAt]);
    if (std::has_single_bit(change)) return true;
    kvx::store_le<uint32_t>(&page[kChecksumAt], stored);
    const std::optional<size_t> bit = kvx::crc32_msb_first_flipped_bit(page.size(), change);
    if (!bit || (*bit / 8 >= kChecksumAt && *bit / 8 < kChecksumAt + 4)) return false;
    page[*bit / 8] ^= static_cast<uint8_t>(0x80 >> *bit % 8);
    return true;
}

/// Whether the checksum of `page` holds where its page sequence number is `number`, which it then takes: damage that
/// changed the number of a page, which the checksum covers (RFC 3533, 6), leaves its bytes whole. The page is left as
/// it was where the checksum fails so too.
bool mend_number(std::span<uint8_t> page, size_t header_size, uint32_t number) {
    const uint32_t stated = kvx::load_le<uint32_t>(&page[kNumberAt]);
    kvx::store_le<uint32_t>(&page[kNumberAt], number);
    ogg_page view{page.data(), static_cast<long>(header_size), page.data() + header_size,
                  static_cast<long>(page.size() - header_size)};
    if (PageReader::has_its_checksum(view)) return true;
    kvx::store_le<uint32_t>(&page[kNumberAt], stated);
    return false;
}

/// Whether `body` begins with the first header of a stream of a codec known here (Vorbis I 4.2.2, RFC 7845 5.1, and
/// Theora's identification header).
bool begins_a_stream(std::span<const uint8_t> body) {
    return kvx::is_vorbis_identification(body) || kvx::starts_with(body, kvx::opus::kMagic) ||
           kvx::starts_with(body, "\x80theora");
}

/// More sample frames than the packets that end on a page can add: 255 of the longest, an Opus packet of 120 ms at
/// 48 kHz (RFC 6716, 3.2.5), where a Vorbis block adds at most half of 8192 (Vorbis I, 1.3.2).
constexpr uint64_t kMostPageFrames = uint64_t{255} * 5760;

/// How far granule position `to` lies beyond `from`, which it isn't behind. Damage may set either anywhere in 64 bits,
/// and their distance fits 64 bits unsigned, where a signed one may overflow.
uint64_t steps_beyond(int64_t from, int64_t to) {
    return static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
}

}  // namespace

bool PageReader::next(ogg_page& page) {
    constexpr long kReadSize = 65536;
    constexpr int64_t kFirstPageSearch = 4 << 20;
    for (;;) {
        for (int result = 0;;) {
            const bool judged = mend_checksum();
            if (judged && take_checked_page(page)) break;
            if (judged && (result = ogg_sync_pageout(&sync_, &page)) == 1) break;
            if (judged && result < 0) {
                has_passed_over_bytes_ = true;
                continue;
            }
            if (!has_found_a_page_ && position_ - begin_ >= kFirstPageSearch) return false;
            auto* const buffer = reinterpret_cast<uint8_t*>(ogg_sync_buffer(&sync_, kReadSize));
            if (!buffer) throw std::bad_alloc();
            const auto size = static_cast<size_t>(std::min<int64_t>(kReadSize, end_ - position_));
            const size_t count = size > 0 && input_.seek(position_) ? input_.read({buffer, size}) : 0;
            if (count == 0 && (mend_last_page() || (!judged && !input_ended_))) {
                input_ended_ = true;
                continue;
            }
            if (count == 0) return false;
            ogg_sync_wrote(&sync_, static_cast<long>(count));
            position_ += static_cast<int64_t>(count);
        }
        has_found_a_page_ = true;
        was_cut_ = std::exchange(cut_pending_, false);
        // A page of a number that its stream has had, and that takes its position no further, is one whose bytes were
        // written twice: its packets have come, and libogg would take it for a gap. So is a page that begins a stream
        // which hasn't ended, where it begins a link of a chained file that takes the serial number anew. Pages
        // numbered anew that go on with the sound are read, and so is one whose checksum differs from that of the
        // recent page of its number: damage changed the number, and its packets are new.
        const auto known = last_pages_.find(ogg_page_serialno(&page));
        const auto number = static_cast<uint32_t>(ogg_page_pageno(&page));
        const uint32_t checksum = kvx::load_le<uint32_t>(&page.header[kChecksumAt]);
        if (known != last_pages_.end() && (!ogg_page_bos(&page) || !known->second.ended) &&
            number <= known->second.number && ogg_page_granulepos(&page) <= known->second.granule &&
            known->second.has_had(number, checksum)) {
            has_passed_over_bytes_ = true;
            continue;
        }
        // A page that follows the last of its stream in number continues a packet where that page ended within one
        // (RFC 3533, 6), and begins no stream, but where it begins a link that takes the serial number with its
        // codec's first header; the first page of a stream not met before, which holds that header, begins it, and
        // continues no packet. Flags that damage changed, with a checksum that holds, lost a header or a packet, or
        // refused the file as of a stream that begins twice or of none.
        constexpr uint8_t kContinues = 0x01, kBeginsStream = 0x02;
        const bool follows = known != last_pages_.end() && number == known->second.number + 1;
        const bool holds_first_header = begins_a_stream({page.body, static_cast<size_t>(page.body_len)});
        const uint8_t flags = page.header[5];
        if (follows && ogg_page_bos(&page) && !holds_first_header) page.header[5] &= ~kBeginsStream;
        if (known == last_pages_.end() && number == 0 && holds_first_header) page.header[5] |= kBeginsStream;
        if (ogg_page_bos(&page) || (follows && !known->second.ends_within_packet)) page.header[5] &= ~kContinues;
        has_mended_ = has_mended_ || page.header[5] != flags;
        // The buffer's first byte lies `fill` bytes before the read position.
        page_offset_ = position_ - sync_.fill + sync_.returned - page.header_len - page.body_len;
        // An Opus page that follows the last of its stream adds to its position the samples of the packets that end on
        // it, no more (RFC 7845, 4).
        std::optional<int64_t> opus_samples;
        std::optional<OpusCount> opus;
        if (known != last_pages_.end() && known->second.opus)
            opus = count_opus_page(page, *known->second.opus, opus_samples);
        // The pages of Vorbis headers are at position 0 (Vorbis I A.2), and the first page of sound begins a page of
        // its own: one that damage set on ends no sound, and would put the positions of all that follows behind it.
        if (known != last_pages_.end() && known->second.headers_due > 0 && !ogg_page_bos(&page)) {
            const int ended = static_cast<int>(std::ranges::count_if(std::span(page.header + 27, page.header[26]),
                                                                     [](uint8_t lacing) { return lacing < 255; }));
            if (ended <= known->second.headers_due && ogg_page_granulepos(&page) != 0) {
                kvx::store_le<uint64_t>(&page.header[kGranuleAt], 0);
                has_mended_ = true;
            }
            known->second.headers_due = std::max(known->second.headers_due - ended, 0);
        }
        const bool counts_on = opus && opus_samples && number == known->second.number + 1;
        if (known != last_pages_.end() &&
            is_position_damaged(page, counts_on ? known->second.opus->position : known->second.granule,
                                counts_on ? static_cast<uint64_t>(*opus_samples) : kMostPageFrames)) {
            kvx::store_le<uint64_t>(&page.header[kGranuleAt], ~uint64_t{0});
            known->second.has_lost_end = std::exchange(known->second.may_end_here, false);
            has_mended_ = true;
        }
        // Positions never go back within a stream (RFC 3533, 6): one behind the furthest, with a checksum that holds,
        // was damaged before the checksum was made. Its packets are timed by those before them, where the packets
        // that end on it would be cut to end there, and those after it placed before the sound that came.
        // Nor does an Opus page's fall short of its packets, but on the last page, whose position may leave out samples
        // of its last packet (RFC 7845, 4).
        const int64_t granule = ogg_page_granulepos(&page);
        const bool short_of_packets =
            counts_on && !ogg_page_eos(&page) && granule < known->second.opus->position + *opus_samples;
        if (known != last_pages_.end() && !ogg_page_bos(&page) && granule >= 0 &&
            (granule < known->second.granule || short_of_packets)) {
            kvx::store_le<uint64_t>(&page.header[kGranuleAt], ~uint64_t{0});
            known->second.has_lost_end = ogg_page_eos(&page);
            has_mended_ = true;
        }
        LastPage& last = last_pages_[ogg_page_serialno(&page)];
        last.may_end_here = false;
        last.number = number;
        last.ended = ogg_page_eos(&page);
        if (const int segments = page.header[kSegmentsAt]; segments > 0)
            last.ends_within_packet = page.header[kFixedSize + segments - 1] == 255;
        if (last.recent.size() == LastPage::kRecent) last.recent.pop_front();
        last.recent.push_back({number, checksum});
        // A link of a chained file that takes the serial number of the one before begins its positions anew. A first
        // page holds the identification header alone, at position 0 (Vorbis I A.2, RFC 7845 3): one that damage set
        // on ends no sound, and would set every position after it behind.
        last.granule = ogg_page_bos(&page) ? 0 : std::max<int64_t>(last.granule, ogg_page_granulepos(&page));
        if (ogg_page_bos(&page)) {
            const std::span<const uint8_t> body{page.body, static_cast<size_t>(page.body_len)};
            last.headers_due = kvx::is_vorbis_identification(body) ? kvx::kVorbisHeaderCount - 1 : 0;
            last.opus.reset();
            if (kvx::starts_with({page.body, static_cast<size_t>(page.body_len)}, kvx::opus::kMagic))
                last.opus = count_opus_page(page, OpusCount{}, opus_samples);
        } else if (opus) {
            last.opus = opus;
            const int64_t position = ogg_page_granulepos(&page);
            last.opus->position = position >= 0 ? position : last.opus->position + opus_samples.value_or(0);
        }
        return true;
    }
}

bool PageReader::take_checked_page(ogg_page& page) {
    const size_t header = std::exchange(checked_header_, 0), size = std::exchange(checked_size_, 0);
    // libogg keeps the lengths of a page that it has begun to read, and goes by those.
    if (size == 0 || (sync_.headerbytes != 0 && (std::cmp_not_equal(sync_.headerbytes, header) ||
                                                 std::cmp_not_equal(sync_.bodybytes, size - header))))
        return false;
    page.header = sync_.data + sync_.returned;
    page.header_len = static_cast<long>(header);
    page.body = page.header + header;
    page.body_len = static_cast<long>(size - header);
    sync_.unsynced = 0;
    sync_.returned += static_cast<int>(size);
    sync_.headerbytes = sync_.bodybytes = 0;
    return true;
}

bool PageReader::mend_checksum() {
    // Farther than a page goes: a day of sound at 48 kHz.
    constexpr uint64_t kMostGranuleStep = uint64_t{1} << 32;
    checked_header_ = checked_size_ = 0;
    const std::span<uint8_t> unread(sync_.data + sync_.returned, static_cast<size_t>(sync_.fill - sync_.returned));
    const std::optional<PageSizes> claimed = claimed_sizes(unread);
    if (!claimed) return true;
    const size_t header_size = claimed->header, size = claimed->whole;
    const auto checked = [&] {
        checked_header_ = header_size;
        checked_size_ = size;
        return true;
    };
    // Where the next page or the input's end bears out the page's lengths, a checksum that fails by one flipped bit
    // is mended; the checksum of a page next in its stream is judged below.
    const bool bounded = unread.size() >= size + kCapturePattern.size()
                             ? std::equal(kCapturePattern.begin(), kCapturePattern.end(), unread.begin() + size)
                             : unread.size() == size && input_ended_;
    const uint32_t serial = kvx::load_le<uint32_t>(&unread[kSerialAt]),
                   number = kvx::load_le<uint32_t>(&unread[kNumberAt]);
    const auto last = last_pages_.find(serial);
    if (unread.size() < size || last == last_pages_.end() || number != last->second.number + 1) {
        // A page that would be next in its stream, or the first page of one, by a number that its checksum bears out.
        const bool begins = (unread[5] & 0x02) != 0 && last == last_pages_.end();
        const std::optional<uint32_t> next = last != last_pages_.end() ? std::optional(last->second.number + 1)
                                             : begins                  ? std::optional(0u)
                                                                       : std::nullopt;
        if (next && number != *next && unread.size() == size && !input_ended_) return false;
        const bool renumbered = unread.size() >= size && bounded && next && number != *next &&
                                mend_number(unread.first(size), header_size, *next);
        has_mended_ = renumbered || (bounded && mend_flipped_bit(unread.first(size), header_size)) || has_mended_;
        return true;
    }
    // Another page of the stream that begins within what the lengths claim, later or written again, tells that damage
    // took the end of this one, or enlarged a length: where the checksum bears out a length that ends it there, that
    // one is put back, else it is left to fail its checksum, and reading resumes at that page.
    const auto end = unread.begin() + static_cast<ptrdiff_t>(size);
    for (auto at = unread.begin() + kFixedSize; at < end; ++at) {
        at = find_capture(at, end);
        if (at == end || unread.end() - at < static_cast<ptrdiff_t>(kFixedSize)) break;
        if (at[4] == 0 && kvx::load_le<uint32_t>(&at[kSerialAt]) == serial) {
            const auto next_page = static_cast<size_t>(at - unread.begin());
            if (!mend_length(unread, header_size, size, next_page) && last->second.headers_due == 0 &&
                kvx::load_le<uint64_t>(&unread[kGranuleAt]) != 0 && !(unread[5] & 0x02))
                keep_whole_packets(unread, header_size, next_page);
            return true;
        }
    }
    ogg_page whole{unread.data(), static_cast<long>(header_size), unread.data() + header_size,
                   static_cast<long>(size - header_size)};
    if (has_its_checksum(whole)) return checked();
    // Where the page whose checksum fails stands again behind, whole, as where bytes were written twice, that one is
    // read in its place.
    for (auto at = end; at < unread.end(); ++at) {
        at = find_capture(at, unread.end());
        if (unread.end() - at < static_cast<ptrdiff_t>(kFixedSize)) break;
        if (at[4] != 0 || kvx::load_le<uint32_t>(&at[kSerialAt]) != serial ||
            kvx::load_le<uint32_t>(&at[kNumberAt]) != number)
            continue;
        const size_t again_header = kFixedSize + at[kSegmentsAt];
        if (static_cast<size_t>(unread.end() - at) < again_header) break;
        const size_t again_size =
            std::accumulate(at + kFixedSize, at + static_cast<ptrdiff_t>(again_header), again_header);
        if (static_cast<size_t>(unread.end() - at) < again_size) break;
        ogg_page again{&*at, static_cast<long>(again_header), &*at + again_header,
                       static_cast<long>(again_size - again_header)};
        if (has_its_checksum(again)) return true;
    }
    if (bounded && mend_flipped_bit(unread.first(size), header_size)) {
        has_mended_ = true;
        // A bit put back among the lengths would give the page other sizes, by which libogg judges it.
        const std::optional<PageSizes> mended = claimed_sizes(unread);
        return mended && mended->header == header_size && mended->whole == size ? checked() : true;
    }
    // A page that ends short of the next one of its stream, or of the end of the input, where damage made a length
    // smaller, takes the length that its checksum bears out. The next page has to be in view to judge by, up to as
    // far as a page reaches.
    constexpr size_t kMostPage = kFixedSize + 255 + 255 * 255;
    const auto next = find_capture(end, unread.end());
    const bool in_view = unread.end() - next >= static_cast<ptrdiff_t>(kFixedSize);
    if (!in_view && !input_ended_ && unread.size() < size + kMostPage) return false;
    const bool next_of_stream = in_view && next[4] == 0 && kvx::load_le<uint32_t>(&next[kSerialAt]) == serial;
    const std::optional<size_t> page_end = next_of_stream ? std::optional(static_cast<size_t>(next - unread.begin()))
                                           : in_view      ? std::nullopt
                                                          : std::optional(unread.size());
    if (page_end && mend_length(unread, header_size, size, *page_end)) return true;
    // Pages of codec headers, which must be exact, have the granule position 0 (Vorbis I A.2); a media page ends no
    // packet (-1) or goes on from the stream's last position by less than a page can hold.
    const auto granule = static_cast<int64_t>(kvx::load_le<uint64_t>(&unread[kGranuleAt]));
    if (granule == 0) return true;
    const int64_t furthest = last->second.granule;
    if (granule != -1 && (granule < furthest || steps_beyond(furthest, granule) > kMostGranuleStep)) {
        // The damage took the position, or at least left it beyond belief: the page's packets keep their sound, and
        // they are timed from the packets before them as on a page that ends no packet.
        kvx::store_le<uint64_t>(&unread[kGranuleAt], ~uint64_t{0});
    }
    ogg_page_checksum_set(&whole);
    has_mended_ = true;
    return checked();
}

PageReader::OpusCount PageReader::count_opus_page(const ogg_page& page, OpusCount count,
                                                  std::optional<int64_t>& samples) {
    // The two headers, identification and comments, come first (RFC 7845, 3).
    constexpr int64_t kHeaderPackets = 2;
    samples = 0;
    const int segments = page.header[kSegmentsAt];
    const std::span<const uint8_t> body(page.body, static_cast<size_t>(page.body_len));
    // A page that goes on with a packet begins with its rest (RFC 3533, 6), whose first bytes an earlier page holds.
    const bool goes_on = ogg_page_continued(&page);
    size_t start = 0, at = 0;
    for (int segment = 0; segment < segments; ++segment) {
        const uint8_t length = page.header[kFixedSize + static_cast<size_t>(segment)];
        at += length;
        if (length == 255 && segment + 1 < segments) continue;
        std::optional<std::array<uint8_t, 2>> first;
        if (start == 0 && goes_on) {
            first = count.continued;
        } else if (at > start) {
            first = {{body[start], at > start + 1 ? body[start + 1] : uint8_t{0}}};
        }
        count.continued.reset();
        if (length == 255) {
            count.continued = first;
            break;
        }
        if (++count.packets > kHeaderPackets && samples)
            samples =
                first ? std::optional(*samples + kvx::opus::packet_samples((*first)[0], (*first)[1])) : std::nullopt;
        start = at;
    }
    return count;
}

bool PageReader::is_position_damaged(const ogg_page& page, int64_t furthest, uint64_t most_frames) {
    constexpr size_t kLookAhead = 256 << 10;
    const int64_t granule = ogg_page_granulepos(&page);
    if (granule <= furthest || steps_beyond(furthest, granule) <= most_frames) return false;
    // The last page of a stream has no next to judge by. Behind sound, a position beyond what it can add is damage,
    // as a recording that lost sound goes on behind the gap; a stream cut out of a longer one may start far ahead.
    const bool has_sound_before = furthest > 0;
    const auto serial = static_cast<uint32_t>(ogg_page_serialno(&page));
    const auto as_last = [&] {
        last_pages_[serial].may_end_here = has_sound_before;
        return has_sound_before;
    };
    if (ogg_page_eos(&page)) return as_last();
    const int64_t after = page_offset_ + page.header_len + page.body_len;
    const auto size = static_cast<size_t>(std::min<int64_t>(kLookAhead, end_ - after));
    if (!input_.seek(after)) return false;
    const std::span<const uint8_t> ahead = input_.peek(size);
    std::vector<uint8_t> bytes;
    for (auto at = ahead.begin();; at += kCapturePattern.size()) {
        at = find_capture(at, ahead.end());
        const std::optional<PageSizes> sizes = claimed_sizes(ahead.subspan(static_cast<size_t>(at - ahead.begin())));
        if (!sizes) return ahead.size() < kLookAhead && as_last();
        if (static_cast<size_t>(ahead.end() - at) < sizes->whole || at[4] != 0 ||
            kvx::load_le<uint32_t>(&at[kSerialAt]) != serial)
            continue;
        bytes.assign(at, at + static_cast<ptrdiff_t>(sizes->whole));
        ogg_page next{bytes.data(), static_cast<long>(sizes->header), bytes.data() + sizes->header,
                      static_cast<long>(sizes->whole - sizes->header)};
        if (!has_its_checksum(next) || ogg_page_granulepos(&next) < 0) continue;
        // A stream that begins again is a link of a chained file (RFC 3533, 4), whose positions start anew. Else
        // positions never go back: a page that the next goes on from has one that damage moved on.
        return !ogg_page_bos(&next) && ogg_page_granulepos(&next) < granule;
    }
}

bool PageReader::mend_last_page() {
    const std::span<uint8_t> unread(sync_.data + sync_.returned, static_cast<size_t>(sync_.fill - sync_.returned));
    const std::optional<PageSizes> claimed = claimed_sizes(unread);
    return claimed && claimed->whole > unread.size() &&
           mend_length(unread, claimed->header, claimed->whole, unread.size());
}

bool PageReader::mend_length(std::span<uint8_t> page, size_t header_size, size_t claimed, size_t end) {
    constexpr int64_t kMostLength = 255;
    if (end < header_size || end == claimed) return false;
    const int64_t change = static_cast<int64_t>(end) - static_cast<int64_t>(claimed);
    ogg_page mended{page.data(), static_cast<long>(header_size), page.data() + header_size,
                    static_cast<long>(end - header_size)};
    for (size_t at = kFixedSize; at < header_size; ++at) {
        const int64_t length = page[at] + change;
        if (length < 0 || length > kMostLength) continue;
        const uint8_t stated = page[at];
        page[at] = static_cast<uint8_t>(length);
        if (has_its_checksum(mended)) {
            // libogg keeps the lengths of a page that it has begun to read.
            sync_.headerbytes = sync_.bodybytes = 0;
            has_mended_ = true;
            return true;
        }
        page[at] = stated;
    }
    return false;
}

bool PageReader::keep_whole_packets(std::span<uint8_t> page, size_t header_size, size_t end) {
    const size_t segments = page[kSegmentsAt];
    size_t kept = 0, kept_bytes = 0;
    for (size_t segment = 0, bytes = 0; segment < segments; ++segment) {
        bytes += page[kFixedSize + segment];
        if (header_size + bytes > end) break;
        if (page[kFixedSize + segment] < 255) kept = segment + 1, kept_bytes = bytes;
    }
    if (kept == 0 || kept == segments) return false;
    const size_t kept_header = kFixedSize + kept;
    std::memmove(&page[kept_header], &page[header_size], kept_bytes);
    page[kSegmentsAt] = static_cast<uint8_t>(kept);
    kvx::store_le<uint64_t>(&page[kGranuleAt], ~uint64_t{0});
    ogg_page whole{page.data(), static_cast<long>(kept_header), page.data() + kept_header,
                   static_cast<long>(kept_bytes)};
    ogg_page_checksum_set(&whole);
    // libogg keeps the lengths of a page that it has begun to read.
    sync_.headerbytes = sync_.bodybytes = 0;
    cut_pending_ = true;
    has_mended_ = true;
    return true;
}

bool PageReader::LastPage::has_had(uint32_t number, uint32_t checksum) const {
    // Of a number older than those kept, the page is taken for one written twice, as a copy is far likelier there.
    bool has_number = false;
    for (const auto& [had, its_checksum] : recent) {
        if (had == number && its_checksum == checksum) return true;
        has_number |= had == number;
    }
    return !has_number && recent.size() == kRecent;
}

bool PageReader::has_its_checksum(ogg_page& page) {
    // RFC 3533, 6: the CRC-32 of the whole page with its own field taken as zero, from a clear register.
    constexpr std::array<uint8_t, 4> kZeros{};
    uint32_t running = ~uint32_t{0};
    for (const std::span<const uint8_t> part :
         {std::span<const uint8_t>(page.header, kChecksumAt), std::span<const uint8_t>(kZeros),
          std::span<const uint8_t>(page.header + kChecksumAt + kZeros.size(),
                                   static_cast<size_t>(page.header_len) - kChecksumAt - kZeros.size()),
          std::span<const uint8_t>(page.body, static_cast<size_t>(page.body_len))})
        if (!part.empty()) kvx::crc32_msb_first(part.data(), static_cast<int>(part.size()), &running);
    return ~running == kvx::load_le<uint32_t>(&page.header[kChecksumAt]);
}

void PageReader::rewind() {
    restart_at(begin_);
    has_found_a_page_ = false;
}

void PageReader::restart_at(int64_t position) {
    ogg_sync_reset(&sync_);
    cut_pending_ = was_cut_ = false;
    position_ = position;
    has_found_a_page_ = true;
    has_passed_over_bytes_ = has_mended_ = input_ended_ = false;
    last_pages_.clear();
}

std::optional<PlacedPage> next_positioned_page(StreamReader& input, int64_t from, int64_t before, int serial_number) {
    // Pages are commonly a few KiB long: the bytes are looked through in steps of that size, read without look-ahead,
    // since a bisection wants a few pages here and there.
    constexpr size_t kSearchStep = 8 << 10;
    std::vector<uint8_t> window, whole;
    const auto read_at = [&](int64_t at, size_t count, std::vector<uint8_t>& bytes) {
        bytes.resize(count);
        bytes.resize(input.seek(at) ? input.readWithoutLookAhead(bytes) : 0);
    };
    for (int64_t at = from; at < before;) {
        read_at(at, kSearchStep, window);
        const auto found = find_capture(window.begin(), window.end());
        if (window.end() - found < static_cast<ptrdiff_t>(kFixedSize)) {
            if (window.size() < kSearchStep) return std::nullopt;
            at += static_cast<int64_t>(window.size() - kFixedSize);
            continue;
        }
        at += found - window.begin();
        if (at >= before) return std::nullopt;
        std::span<uint8_t> bytes(found, window.end());
        std::optional<PageSizes> sizes = claimed_sizes(bytes);
        if (!sizes && bytes.size() < kFixedSize + 255) {
            read_at(at, kFixedSize + 255, whole);
            sizes = claimed_sizes(whole);
        }
        if (sizes && bytes.size() < sizes->whole) {
            read_at(at, sizes->whole, whole);
            bytes = whole;
        }
        if (!sizes || bytes.size() < sizes->whole || bytes[4] != 0) {
            ++at;
            continue;
        }
        ogg_page page{bytes.data(), static_cast<long>(sizes->header), bytes.data() + sizes->header,
                      static_cast<long>(sizes->whole - sizes->header)};
        if (!PageReader::has_its_checksum(page)) {
            ++at;
            continue;
        }
        if (ogg_page_serialno(&page) == serial_number && ogg_page_granulepos(&page) >= 0 && !ogg_page_bos(&page))
            return PlacedPage{at, ogg_page_granulepos(&page)};
        at += static_cast<int64_t>(sizes->whole);
    }
    return std::nullopt;
}

LogicalStream::LogicalStream(int serial_number) {
    if (ogg_stream_init(&state, serial_number) != 0) throw std::bad_alloc();
}

bool LogicalStream::take_packet(ogg_packet& packet) {
    int result;
    while ((result = ogg_stream_packetout(&state, &packet)) < 0) after_gap = true;
    return result == 1;
}

std::vector<uint8_t> LogicalStream::end_page() {
    constexpr uint8_t kVersion = 0, kEndOfStream = 0x04;
    kvx::ByteWriter header;
    header.text(kCapturePattern);
    header.u8(kVersion);
    header.u8(kEndOfStream);
    header.le64(static_cast<uint64_t>(int64_t{-1}));
    header.le32(static_cast<uint32_t>(state.serialno));
    header.le32(static_cast<uint32_t>(state.pageno++));
    header.le32(0);  // The checksum, which is taken over the page with this field 0
    header.u8(0);    // Segments
    std::vector<uint8_t> bytes = header.release();
    ogg_page page{bytes.data(), static_cast<long>(bytes.size()), bytes.data(), 0};
    ogg_page_checksum_set(&page);
    return bytes;
}

std::string first_page_cut(StreamReader& input) {
    const int64_t file_size = input.size();
    if (file_size < 0 || !input.seek(0)) return {};
    const std::span<const uint8_t> head = input.peek(kFixedSize + 255);
    if (head.size() < kCapturePattern.size() ||
        !std::equal(kCapturePattern.begin(), kCapturePattern.end(), head.begin()))
        return {};
    const size_t header_size = head.size() < kFixedSize ? SIZE_MAX : kFixedSize + head[kSegmentsAt];
    const std::string cut = "The file ends at byte " + std::to_string(file_size) + ", within its first page";
    if (head.size() < header_size) return cut + ": it is cut.";
    const size_t size = std::accumulate(head.begin() + kFixedSize, head.begin() + header_size, header_size);
    if (static_cast<int64_t>(size) <= file_size) return {};
    return cut + ", of " + std::to_string(size) + " bytes: it is cut.";
}

}  // namespace kovix::codecs::ogg
