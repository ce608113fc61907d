// Codes that send a block as events: a run of zeros, the level that ends it, and whether that is the block's last. The
// formats differ in their tables and in the escapes for events that a table lacks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>

#include "primitives/bitstream/vlc_table.h"
#include "primitives/video/h263/block.h"

namespace kvx {

struct RunLevelEvent {
    bool last;
    int run;
    int level;
};

/// A row of a standard's table. A sign bit follows the code.
struct RunLevelRow {
    uint16_t code;
    uint8_t length;
    uint8_t last;
    uint8_t run;
    uint8_t magnitude;
};

class RunLevelCode {
public:
    RunLevelCode(std::span<const RunLevelRow> rows, Codeword escape);

    /// Reads an event of the table with its sign. At anything else, the escape too, it reads nothing.
    bool read_event(BitReader& bits, RunLevelEvent& event) const {
        const int length = match_event(bits.window(), event);
        bits.skip(length);
        return length != 0;
    }

    /// Sets the levels of `block` from scan position `first` on; its other values stay. `read_escaped(bits)` reads what
    /// follows the escape code and gives an optional event. `value_of(level)` is what is stored for a level. A failure
    /// leaves `reader` where it was.
    template <typename ReadEscaped, typename ValueOf = std::identity>
    bool read_block(BitReader& reader, const Scan& scan, int first, CoefficientBlock& block, ReadEscaped read_escaped,
                    ValueOf value_of = {}) const {
        BitReader bits = reader;
        // Events are taken from one window, by shifting, until fewer of its bits are left than the longest event takes:
        // the window isn't loaded again in the chain from one event's length to the next one's lookup.
        uint64_t window = bits.window();
        int used = 0;
        for (int position = first;; ++position) {
            RunLevelEvent event;
            if (used > BitReader::kWindowBits - longest_event_) {
                bits.skip(used);
                window = bits.window();
                used = 0;
            }
            if (const int length = match_event(window, event); length != 0) [[likely]] {
                window <<= length;
                used += length;
            } else {
                bits.skip(used);
                BitReader escaped_bits = bits;
                if (escaped_bits.read(escape_.length) != escape_.code) return false;
                const std::optional<RunLevelEvent> escaped = read_escaped(escaped_bits);
                if (!escaped) return false;
                event = *escaped;
                bits.seek(escaped_bits.position());
                window = bits.window();
                used = 0;
            }
            position += event.run;
            if (position > 63) return false;
            block[scan.index_at[position]] = static_cast<int16_t>(value_of(event.level));
            if (event.last) break;
        }
        bits.skip(used);
        reader.seek(bits.position());
        return true;
    }

    /// With the sign bit. Its length is 0 when the table lacks the event.
    Codeword codeword(RunLevelEvent event) const {
        const int magnitude = std::abs(event.level);
        if (magnitude > max_level(event.last, event.run)) return {};
        const Codeword word = codewords_[first_of_run_[event.last][event.run] + magnitude - 1];
        return {word.code << 1 | (event.level < 0), static_cast<uint8_t>(word.length + 1)};
    }
    Codeword escape() const { return escape_; }

    /// LMAX; 0 for a run that the table lacks.
    int max_level(bool last, int run) const { return max_level_[last][run]; }
    /// RMAX; -1 for a magnitude that the table lacks.
    int max_run(bool last, int magnitude) const {
        return magnitude < kMagnitudeLimit ? run_count_[last][magnitude] - 1 : -1;
    }

private:
    static constexpr int kLastFlag = 1 << 16;
    static constexpr int kMagnitudeLimit = 32;

    static VlcTable make_table(std::span<const RunLevelRow> rows);

    /// The event at the start of `window`, which holds at least `longest_event_` valid bits; gives the length with the
    /// sign bit, or 0 where the table lacks the code.
    int match_event(uint64_t window, RunLevelEvent& event) const {
        const auto [symbol, length] = table_.match(window);
        if (symbol < 0) [[unlikely]]
            return 0;
        const int sign = static_cast<int>(static_cast<int64_t>(window << length) >> 63);
        event = {symbol >= kLastFlag, symbol >> 8 & 0xFF, ((symbol & 0xFF) ^ sign) - sign};
        return length + 1;
    }

    VlcTable table_;
    int longest_event_ = 0;  ///< In bits: the longest code, and its sign.
    Codeword escape_;
    std::vector<Codeword> codewords_;  ///< Sorted by last, run and magnitude.
    uint8_t first_of_run_[2][64] = {};
    uint8_t max_level_[2][64] = {};
    uint8_t run_count_[2][kMagnitudeLimit] = {};
};

/// Calls `visit(event)` for each level of `block` that is not zero, from scan position `first` (0 or 1) on. Inlined, so
/// that what `visit` keeps between events stays in registers.
template <typename Visit>
[[gnu::always_inline]] inline void for_each_event(const CoefficientBlock& block, const Scan& scan, int first,
                                                  Visit visit) {
    uint64_t positions = 0;
    for (uint64_t indices = nonzero_mask(block) >> first << first; indices != 0; indices &= indices - 1)
        positions |= uint64_t{1} << scan.position_of[std::countr_zero(indices)];
    for (int run_start = first; positions != 0;) {
        const int position = std::countr_zero(positions);
        positions &= positions - 1;
        visit(RunLevelEvent{positions == 0, position - run_start, block[scan.index_at[position]]});
        run_start = position + 1;
    }
}

/// Gathers what a format writes for one event into a single codeword, so that the codeword can be kept in a table.
class CodewordCollector : public BitSink<CodewordCollector> {
public:
    void write(uint32_t value, int count) {
        bits_ = bits_ << count | (value & ((uint64_t{1} << count) - 1));
        length_ += count;
    }
    size_t position() const { return length_; }
    uint64_t bits() const { return bits_; }

private:
    uint64_t bits_ = 0;
    size_t length_ = 0;
};

/// The whole code that a format sends for each event with a level within ±kLevelLimit, escapes included. A block is
/// then written with one lookup an event, its codes gathered into 64-bit words. `write_event(event, sink)` writes an
/// event as the format does, to any sink: it fills the book, and writes the events that the book lacks.
template <typename WriteEvent>
class RunLevelCodebook {
public:
    static constexpr int kLevelLimit = 15;

    /// Out of line, so that the guard of a book kept in a static stays small where it is used.
    [[gnu::noinline]] explicit RunLevelCodebook(WriteEvent write_event) : write_event_(write_event) {
        for (const bool last : {false, true}) {
            for (int run = 0; run < 64; ++run) {
                for (int level = -kLevelLimit; level <= kLevelLimit; ++level) {
                    if (level == 0) continue;
                    CodewordCollector word;
                    write_event_(RunLevelEvent{last, run, level}, word);
                    if (word.position() <= kLongestKeptCode)
                        words_[index(last, run, level)] =
                            static_cast<uint32_t>(word.bits() << kLengthBits) | static_cast<uint32_t>(word.position());
                }
            }
        }
    }

    /// The levels of `block` from scan position `first` on, as `write_event` would write them one by one.
    template <typename Sink>
    void write_block(const CoefficientBlock& block, const Scan& scan, int first, Sink& bits) const {
        uint64_t pending = 0;
        int pending_bits = 0;
        for_each_event(block, scan, first, [&](RunLevelEvent event) {
            const uint32_t word =
                std::abs(event.level) <= kLevelLimit ? words_[index(event.last, event.run, event.level)] : 0;
            if (word == 0) [[unlikely]] {
                flush(pending, pending_bits, bits);
                return write_outside_book(event, bits);
            }
            const int length = static_cast<int>(word & kLengthMask);
            if (pending_bits + length > 64) [[unlikely]]
                flush(pending, pending_bits, bits);
            pending = pending << length | word >> kLengthBits;
            pending_bits += length;
        });
        flush(pending, pending_bits, bits);
    }

private:
    static constexpr int kLengthBits = 5;
    static constexpr uint32_t kLengthMask = (1u << kLengthBits) - 1;
    static constexpr size_t kLongestKeptCode = 32 - kLengthBits;
    static constexpr int kLevelSlots = 2 * kLevelLimit + 2;  // levels -15..15 at 1..31

    static int index(bool last, int run, int level) {
        return (last * 64 + run) * kLevelSlots + level + kLevelLimit + 1;
    }

    template <typename Sink>
    static void flush(uint64_t& pending, int& pending_bits, Sink& bits) {
        if (pending_bits > 32) bits.write(static_cast<uint32_t>(pending >> 32), pending_bits - 32);
        if (pending_bits > 0) bits.write(static_cast<uint32_t>(pending), std::min(pending_bits, 32));
        pending = 0;
        pending_bits = 0;
    }

    /// Out of the loop's way, which keeps its values in registers.
    template <typename Sink>
    [[gnu::noinline]] void write_outside_book(RunLevelEvent event, Sink& bits) const {
        write_event_(event, bits);
    }

    WriteEvent write_event_;
    /// code << kLengthBits | length, and 0 where the code is too long to keep.
    std::array<uint32_t, 2 * 64 * kLevelSlots> words_{};
};

}  // namespace kvx
