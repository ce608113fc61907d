/*
 * Chunks queue with a place on a time line and leave from the front in pieces of any size.
 * `GatherData` only looks at what a packet would hold, and a release then moves the bytes; both
 * begin at `consumed_`, the part of the first chunk already gone.
 */
#include "media/systems/mux/linear_buffer.h"

#include <algorithm>

namespace kvx {

void MPEG2MuxerLinearBuffer::CommitData(MPEG2MuxerChunk chunk) {
    const size_t size = chunk.size();
    // An empty chunk is dropped with its times, since `NextTime` divides by the size.
    if (size == 0) return;
    const double stamp = chunk.decoding_time > 0 ? chunk.decoding_time : chunk.presentation_time;
    const double time = stamp > 0 ? stamp : next_expected_time_;
    // A chunk at 2.0 s that lasts 0.04 s places an unstamped one behind it at 2.04 s.
    next_expected_time_ = time + chunk.duration;
    const ByteSpan bytes = chunk.data();
    stored_bytes_ += size;
    chunks_.push_back({std::move(chunk), time, bytes, size});
}

ByteSpan MPEG2MuxerLinearBuffer::first_chunk_bytes() {
    const Entry& first = chunks_.front();
    if (first.chunk.head_size == 0) return first.bytes;
    // The span returned points into `joined_`, which the next call for a chunk with a head
    // overwrites.
    joined_.resize(first.size);
    copy_out(first, 0, joined_);
    return joined_;
}

std::vector<uint8_t> MPEG2MuxerLinearBuffer::CopyForChunk(ByteSpan bytes) {
    std::vector<uint8_t> copy = spare_bytes_.take();
    copy.assign(bytes.begin(), bytes.end());
    return copy;
}

void MPEG2MuxerLinearBuffer::FillChunk(MPEG2MuxerChunk& chunk, ByteSpan bytes,
                                       const std::shared_ptr<const void>& holder) {
    if (holder) {
        chunk.held = bytes;
        chunk.holder = holder;
    } else {
        chunk.bytes = CopyForChunk(bytes);
    }
}

// A program stream stamps each stream at least every 0.7 s (ISO/IEC 13818-1 2.7.4), and a packet stamps only the
// first unit that begins in it: a unit presented this long after that one begins the next packet, which small
// pictures or sound of a low rate would else leave unstamped for longer. Units a frame apart then stay within it.
constexpr double kLongestUnstampedSpan = 0.5;

MPEG2MuxerLinearBuffer::Gathered MPEG2MuxerLinearBuffer::GatherData(size_t count, uint8_t stop_mask) const {
    Gathered gathered;
    size_t skipped = consumed_;
    for (const auto& [chunk, time, bytes, size] : chunks_) {
        const bool is_due_a_stamp = gathered.access_unit_count > 0 && chunk.access_unit_offset &&
                                    chunk.presentation_time > 0 && gathered.presentation_time > 0 &&
                                    chunk.presentation_time - gathered.presentation_time >= kLongestUnstampedSpan;
        // The stops apply only once something is gathered: a first chunk that matches the mask or
        // opens a packet is still taken, or it would block the buffer.
        if (gathered.size == count ||
            (gathered.size > 0 && ((chunk.type & stop_mask) || chunk.opens_packet || is_due_a_stamp)))
            break;
        const size_t taken = std::min(size - skipped, count - gathered.size);
        const auto& unit = chunk.access_unit_offset;
        // A unit whose first byte has already gone out isn't counted. With 50 bytes left of such a
        // chunk, a unit at the start of the next one gets offset 50.
        if (unit && *unit >= skipped && *unit < skipped + taken && gathered.access_unit_count++ == 0) {
            gathered.access_unit_offset = gathered.size + *unit - skipped;
            gathered.presentation_time = chunk.presentation_time;
            gathered.decoding_time = chunk.decoding_time;
        }
        gathered.size += taken;
        // Set anew for each chunk, so the value that remains is about the last one reached.
        gathered.cut_chunk_head = skipped == 0 && taken < size ? taken : 0;
        skipped = 0;
    }
    return gathered;
}

void MPEG2MuxerLinearBuffer::release_across_chunks(std::span<uint8_t> destination) {
    stored_bytes_ -= destination.size();
    while (!destination.empty()) {
        const size_t count = std::min(destination.size(), first_chunk_size());
        copy_out(chunks_.front(), consumed_, destination.first(count));
        destination = destination.subspan(count);
        consumed_ += count;
        // A used-up chunk goes at once, so the front one has bytes left whenever the buffer isn't
        // empty. Only a chunk without a holder has storage of its own to hand on.
        if (first_chunk_size() == 0) {
            constexpr size_t kMostSpares = 2;
            MPEG2MuxerChunk& chunk = chunks_.front().chunk;
            if (!chunk.holder && spare_bytes_.size() < kMostSpares) spare_bytes_.put_back(std::move(chunk.bytes));
            chunks_.pop_front();
            consumed_ = 0;
        }
    }
}

}  // namespace kvx
