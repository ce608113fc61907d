#include "media/audio/mpeg/decoder/frame_finder.h"

#include <algorithm>

#include "media/audio/id3_skipper.h"

#include "media/audio/mpeg/frame_crc.h"

namespace kvx::mpa {
namespace {

using Outcome = FrameSearch::Outcome;

/// Of layer II, the check word covers bits whose count its allocation tells, which is read for it here and again when
/// the frame is decoded: a frame whose check fails takes its place in silence, as one of the other layers.
bool crc_holds(const FrameHeader& header, ByteSpan frame) {
    return frame_crc_holds(header, frame, protected_bits(header, frame));
}

/// Whether `rest`, which the input's end fills up with zeros, holds nothing but them, behind a tag perhaps.
bool ends_stream(ByteSpan rest) {
    size_t tag = id3v2_tag_size(rest);
    if (tag == 0 && begins_id3v1_tag(rest)) tag = kId3v1Size;
    return tag <= rest.size() && std::ranges::all_of(rest.subspan(tag), [](uint8_t byte) { return byte == 0; });
}

/// Nothing for a false sync word.
std::optional<FrameSearch> examine(const FrameHeader& header, ByteSpan window, size_t start, bool check_next_header,
                                   size_t free_format_size, bool input_ended) {
    const ByteSpan bytes = window.subspan(start);
    const FrameSearch incomplete = {Outcome::kIncomplete, start};
    size_t size = header.frame_size();
    if (header.is_free_format()) {
        const std::optional<size_t> free_size = free_format_frame_size(header, bytes, free_format_size);
        if (!free_size) return incomplete;
        if (*free_size == 0) return std::nullopt;
        size = *free_size;
    } else {
        if (bytes.size() < size + (check_next_header ? kComparedBytes : 0)) return incomplete;
        const ByteSpan rest = bytes.subspan(size);
        if (check_next_header && !agrees(header, rest, StreamFields::kFormat) && !(input_ended && ends_stream(rest)))
            return std::nullopt;
    }
    if (crc_holds(header, bytes.first(size))) return FrameSearch{Outcome::kFound, start, {header, bytes.first(size)}};
    // A chance sync word among other bytes has a check word that fails too, but seldom a header of the stream behind
    // it.
    if (header.is_free_format()) return std::nullopt;
    if (bytes.size() < size + kComparedBytes) return incomplete;
    const ByteSpan rest = bytes.subspan(size);
    if (!agrees(header, rest, StreamFields::kFormat) && !(input_ended && ends_stream(rest))) return std::nullopt;
    return FrameSearch{Outcome::kDamaged, start, {header, bytes.first(size)}};
}

}  // namespace

FrameSearch mp3_find_frame_header(ByteSpan window, const std::optional<FrameHeader>& last, bool check_next_header,
                                  size_t free_format_size, bool input_ended) {
    // A frame of the stream's own kind comes before one that more bytes may show to begin another stream.
    std::optional<FrameSearch> undecided;
    size_t start = 0;
    for (; start + kHeaderSize <= window.size(); ++start) {
        const std::optional<FrameHeader> header = parse_frame_header(window.subspan(start));
        if (!header) continue;
        // A first frame of the reserved emphasis (ISO/IEC 11172-3 2.4.2.3) needs the frame behind it to share it.
        if (!last && header->has_reserved_emphasis()) {
            const size_t size = header->frame_size();
            if (size == 0) continue;
            if (window.size() < start + size + kHeaderSize) {
                if (input_ended) continue;
                return {Outcome::kIncomplete, start};
            }
            const std::optional<FrameHeader> next = parse_frame_header(window.subspan(start + size));
            if (!next || !header->shares_reserved_emphasis(*next)) continue;
        }
        if (last && !header->continues(*last)) {
            // Joined files and changed programmes go on in another format, as a first frame would: confirmed by the
            // header that follows.
            if (undecided || header->has_reserved_emphasis() || header->is_free_format()) continue;
            if (const auto search = examine(*header, window, start, true, 0, false)) {
                if (search->outcome != Outcome::kIncomplete) return *search;
                undecided = search;
            }
        } else if (header->is_free_format() && last && !last->is_free_format()) {
            // The stream goes on in the free format, at a bit rate of its own, where a header of that rate stands
            // behind the frame; a header that stands alone is a stray.
            if (const auto search = examine(*header, window, start, false, 0, false)) return *search;
            if (crc_holds(*header, window.subspan(start))) return {Outcome::kStrayFreeFormat, start};
        } else if (const auto search = examine(*header, window, start, check_next_header || !last, free_format_size,
                                               input_ended && !last)) {
            return *search;
        }
    }
    return undecided.value_or(FrameSearch{Outcome::kNoHeader, start});
}

}  // namespace kvx::mpa
