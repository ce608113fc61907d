// Where one input of the multiplexer waits: chunks of data on a time line, which packets consume from the front.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "media/core/media_data.h"
#include "primitives/memory/spares.h"

namespace kvx {

/// Bits, so that they can be combined into masks.
enum ChunkType : uint8_t { kIntraChunk = 1, kPredictedChunk = 2, kBidirectionalChunk = 4, kOtherChunk = 8 };

/// Throughout the multiplexer a time of 0 or less is absent.
struct MPEG2MuxerChunk {
    std::vector<uint8_t> bytes;
    /// In place of `bytes`, those that a holder keeps as they are.
    ByteSpan held;
    std::shared_ptr<const void> holder;
    /// Bytes in front of `data()`, as few as a delimiter: kept here where they would otherwise be joined to the held
    /// bytes in a copy of them all.
    std::array<uint8_t, 8> head{};
    uint8_t head_size = 0;
    double presentation_time = kNoTime;
    double decoding_time = kNoTime;
    double duration = 0;
    /// Where the access unit that the times belong to begins, if the chunk holds the start of one.
    std::optional<size_t> access_unit_offset = 0;
    ChunkType type = kOtherChunk;
    /// The access unit begins a packet of its own, whose header gives its times: nothing that a reader sees before
    /// or after it would tell them.
    bool opens_packet = false;

    ByteSpan data() const { return holder ? held : ByteSpan(bytes); }
    ByteSpan head_bytes() const { return ByteSpan(head).first(head_size); }
    /// Of the head and the data.
    size_t size() const { return head_size + data().size(); }
    /// Whether `bytes` fit in the head; a chunk whose data a holder keeps may have one.
    static bool fits_head(ByteSpan bytes) { return bytes.size() <= std::tuple_size_v<decltype(head)>; }
    void set_head(ByteSpan bytes) {
        std::ranges::copy(bytes, head.begin());
        head_size = static_cast<uint8_t>(bytes.size());
    }
};

/// Grows as needed.
class MPEG2MuxerLinearBuffer {
public:
    /// The bytes at the front of the buffer, as the header of their packet must describe them.
    struct Gathered {
        size_t size = 0;
        int access_unit_count = 0;  ///< Of those that begin in them; the remaining fields are about the first.
        size_t access_unit_offset = 0;
        double presentation_time = kNoTime;
        double decoding_time = kNoTime;
        /// Of a chunk that begins in them and goes on beyond them, the bytes that they hold; else 0.
        size_t cut_chunk_head = 0;
    };

    /// A chunk without times follows on the one before it.
    void CommitData(MPEG2MuxerChunk chunk);
    /// A copy of `bytes` for a chunk, kept where a chunk released before was kept if there is one, so that every
    /// picture doesn't take fresh memory from the system.
    std::vector<uint8_t> CopyForChunk(ByteSpan bytes);
    /// Gives the chunk the bytes: those that a holder keeps, else a copy.
    void FillChunk(MPEG2MuxerChunk& chunk, ByteSpan bytes, const std::shared_ptr<const void>& holder);

    bool empty() const { return chunks_.empty(); }
    size_t stored_bytes() const { return stored_bytes_; }
    /// The place of the first byte on the time line. This and the next are for a buffer that is not empty.
    double NextTime() const {
        const Entry& first = chunks_.front();
        return FirstChunk::time_within(first.time, first.chunk.duration, consumed_, first.size);
    }
    size_t first_chunk_size() const { return chunks_.front().size - consumed_; }
    /// The place of the first chunk on the time line, and its bytes.
    double first_chunk_time() const { return chunks_.front().time; }
    double last_chunk_time() const { return chunks_.back().time; }
    /// The place of the chunk behind the first on the time line, if one is stored.
    std::optional<double> second_chunk_time() const {
        return chunks_.size() > 1 ? std::optional(chunks_[1].time) : std::nullopt;
    }
    /// The bytes of the first chunk, its head with them.
    ByteSpan first_chunk_bytes();
    /// The last chunk, if none of it has gone out and it begins an access unit with a time, begins a packet.
    void open_packet_at_last_unit() {
        if (chunks_.empty() || (chunks_.size() == 1 && consumed_ > 0)) return;
        MPEG2MuxerChunk& last = chunks_.back().chunk;
        if (last.access_unit_offset && last.presentation_time > 0) last.opens_packet = true;
    }
    bool at_chunk_start() const { return consumed_ == 0; }
    /// Whether the bytes of the first chunk's head have been released.
    bool past_head() const { return consumed_ >= chunks_.front().chunk.head_size; }

    /// Looks at up to `count` bytes, but not into a later chunk whose type is in `stop_mask`, or that opens a packet.
    Gathered GatherData(size_t count, uint8_t stop_mask = 0) const;
    /// Calls `visit(time, bytes)` for each chunk that the first `count` bytes reach into: its place on the time line,
    /// and how many of its bytes they hold.
    template <typename Visit>
    void visit_front(size_t count, Visit visit) const {
        size_t skipped = consumed_;
        for (auto entry = chunks_.begin(); count > 0 && entry != chunks_.end(); ++entry) {
            const size_t taken = std::min(entry->size - skipped, count);
            visit(entry->time, taken);
            count -= taken;
            skipped = 0;
        }
    }
    /// Moves the first bytes out; there must be enough of them.
    void ReleaseData(std::span<uint8_t> destination) {
        if (chunks_.empty() || destination.size() >= first_chunk_size()) return release_across_chunks(destination);
        copy_out(chunks_.front(), consumed_, destination);
        consumed_ += destination.size();
        stored_bytes_ -= destination.size();
    }

    /// `ReleaseData` of `Count` bytes where the first chunk holds more.
    template <size_t Count>
    void release_from_first_chunk(uint8_t* destination) {
        if (!past_head()) [[unlikely]]
            return ReleaseData({destination, Count});
        FirstChunk chunk(*this);
        chunk.release<Count>(destination);
        take_back(chunk);
    }

    /// The first chunk's bytes from where the buffer stands, released one piece after another and then handed back with
    /// `take_back`, for a writer that packs many pieces in a row: it holds what it reads of the chunk by value, which
    /// the bytes written between the pieces can't change. The buffer must not change in the meantime.
    class FirstChunk {
    public:
        /// The buffer must stand past the chunk's head.
        explicit FirstChunk(const MPEG2MuxerLinearBuffer& buffer)
            : next_(buffer.chunks_.front().bytes.data() + (buffer.consumed_ - buffer.chunks_.front().chunk.head_size)),
              size_(buffer.chunks_.front().size),
              time_(buffer.chunks_.front().time),
              duration_(buffer.chunks_.front().chunk.duration),
              consumed_(buffer.consumed_) {}

        size_t size() const { return size_ - consumed_; }
        /// The place of the next byte on the time line.
        double NextTime() const { return time_within(time_, duration_, consumed_, size_); }
        /// The place on the time line of the byte `consumed` bytes into a chunk of `size` at `time` that lasts
        /// `duration`.
        static double time_within(double time, double duration, size_t consumed, size_t size) {
            // Through a signed count, which converts in one instruction; no size comes near 2^63.
            const auto real = [](size_t count) { return static_cast<double>(static_cast<int64_t>(count)); };
            return time + duration * real(consumed) / real(size);
        }
        /// Moves out `Count` bytes, of which the chunk must hold more: the copy of a constant size is laid out inline.
        /// A picture is written out long after it was read, when those that follow have given its decoding time, so
        /// its bytes have left the caches: the lines a few packets ahead are asked for.
        template <size_t Count>
        void release(uint8_t* destination) {
            constexpr size_t kAhead = 4096, kLine = 64;
            const size_t ahead = std::min(kAhead, size_ - consumed_ - Count);
            for (size_t line = 0; line < Count; line += kLine) __builtin_prefetch(next_ + ahead + line);
            std::memcpy(destination, next_, Count);
            next_ += Count;
            consumed_ += Count;
        }

    private:
        friend class MPEG2MuxerLinearBuffer;

        const uint8_t* next_;  ///< Of the data, to be released next
        size_t size_;          ///< Of the head and the data
        double time_;
        double duration_;
        size_t consumed_;
    };
    /// Takes the place that the pieces released from `chunk` have reached.
    void take_back(const FirstChunk& chunk) {
        stored_bytes_ -= chunk.consumed_ - consumed_;
        consumed_ = chunk.consumed_;
    }

private:
    /// `ReleaseData` of bytes that reach the end of the first chunk, or beyond.
    void release_across_chunks(std::span<uint8_t> destination);

    struct Entry {
        MPEG2MuxerChunk chunk;
        double time = 0;
        /// The chunk's data, asked for with every packet. A vector's bytes stay where they are when it moves.
        ByteSpan bytes;
        size_t size = 0;  ///< Of the head and the data
    };

    /// Copies the bytes of `entry` from `from` on, its head and its data one after the other.
    static void copy_out(const Entry& entry, size_t from, std::span<uint8_t> destination) {
        const size_t head = entry.chunk.head_size;
        if (from < head) [[unlikely]] {
            const size_t count = std::min(head - from, destination.size());
            std::copy_n(entry.chunk.head.begin() + from, count, destination.data());
            destination = destination.subspan(count);
            from += count;
        }
        std::copy_n(entry.bytes.data() + (from - head), destination.size(), destination.data());
    }

    std::deque<Entry> chunks_;
    Spares<std::vector<uint8_t>> spare_bytes_;
    size_t consumed_ = 0;  ///< Of the first chunk
    size_t stored_bytes_ = 0;
    double next_expected_time_ = kNoTime;
    /// The first chunk's head and data in one, for `first_chunk_bytes`.
    std::vector<uint8_t> joined_;
};

}  // namespace kvx
