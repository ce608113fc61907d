/*
 * Codes the flags of a picture's macroblocks as bitplanes and finds the cheapest mode for each by
 * trial. A single routine, `write_coded`, produces the bits for every mode; over a `BitCounter` it
 * gives the price, over a `BitWriter` the output, so the two can't drift apart. A picture goes
 * through `start`, the filling in of `flags` and `positions`, `choose_codings`, `write` for each
 * bitplane in the header and finally `append_macroblocks`. The flags must not change after the
 * choice, and they have to be 0 or 1, since they are XORed and packed into symbols as they are.
 */
#include "media/vc1/encoder/bitplane_writer.h"

#include <algorithm>

#include "media/vc1/syntax/code_tables.h"
#include "primitives/bitstream/bit_reader.h"
#include "primitives/memory/plane.h"

namespace kvx::vc1 {
namespace {

using Flags = Plane<const uint8_t>;

template <typename Sink>
void write_rows(Flags flags, Sink& bits) {
    // `write_tiles` can pass a window with rows but no width: a plane 2 wide and 5 high has 3x2
    // tiles, so its columns cover everything and one empty row is left over. Such a row must not
    // get a ROWSKIP bit.
    for (int y = 0; flags.width > 0 && y < flags.height; ++y) {
        const bool any = std::ranges::any_of(std::span(flags.row(y), flags.width), std::identity());
        bits.write_flag(any);  // ROWSKIP
        for (int x = 0; any && x < flags.width; ++x) bits.write_flag(flags.at(x, y));
    }
}

template <typename Sink>
void write_columns(Flags flags, Sink& bits) {
    for (int x = 0; x < flags.width; ++x) {
        bool any = false;
        for (int y = 0; y < flags.height; ++y) any |= flags.at(x, y) != 0;
        bits.write_flag(any);  // COLUMNSKIP
        for (int y = 0; any && y < flags.height; ++y) bits.write_flag(flags.at(x, y));
    }
}

/// An odd flag alone, then pairs, the first flag of each in the low bit of its symbol.
template <typename Sink>
void write_pairs(std::span<const uint8_t> flags, Sink& bits) {
    if (flags.size() % 2) bits.write_flag(flags[0]);
    // Starting at the remainder leaves an even number of flags, so `i + 1` stays in range.
    for (size_t i = flags.size() % 2; i < flags.size(); i += 2)
        bits.write_code(norm2_codes()[flags[i] | flags[i + 1] << 1]);
}

/// Tiles of six fill the lower right, 2x3 where the height is a multiple of 3 and the width isn't, else 3x2; the
/// columns to their left follow as in column-skip mode, and then the rows above them as in row-skip mode.
template <typename Sink>
void write_tiles(Flags flags, Sink& bits) {
    const int tile_width = flags.height % 3 == 0 && flags.width % 3 != 0 ? 2 : 3, tile_height = 6 / tile_width;
    // In a plane of 5x5, tiles are 3x2, `left` is 2 and `top` is 1: two tiles hold 12 flags, the
    // two columns on the left 10 and the rest of the top row 3, which makes 25.
    const int left = flags.width % tile_width, top = flags.height % tile_height;
    for (int y = top; y < flags.height; y += tile_height) {
        for (int x = left; x < flags.width; x += tile_width) {
            int tile = 0;
            // Bit i is the tile's flag i in raster order, for either shape.
            for (int i = 0; i < 6; ++i) tile |= flags.at(x + i % tile_width, y + i / tile_width) << i;
            bits.write_code(norm6_codes()[tile]);
        }
    }
    // The columns run over the full height, so the rows after them begin at `left`; otherwise the
    // corner would be sent twice.
    write_columns(flags.window(0, 0, left, flags.height), bits);
    write_rows(flags.window(left, 0, flags.width - left, top), bits);
}

/// What the differential modes code: each flag against its prediction from the flags left of it and above it
/// (8.7.3.7), in which INVERT stands for the flag before the first and where those two disagree.
std::vector<uint8_t> differences(Flags flags, bool invert) {
    std::vector<uint8_t> differences(static_cast<size_t>(flags.width) * flags.height);
    for (int y = 0; y < flags.height; ++y) {
        for (int x = 0; x < flags.width; ++x) {
            // Predictions come from the flags themselves, not from the differences, as a reader
            // has those flags back by then. With `invert` false, the rows 1 1 and 0 1 give 1 0 and
            // 1 1: the last flag has 0 to its left and 1 above, so it is predicted as 0.
            const int left = x > 0 ? flags.at(x - 1, y) : y > 0 ? flags.at(0, y - 1) : invert;
            const int predicted = x > 0 && y > 0 && left != flags.at(x, y - 1) ? invert : left;
            differences[static_cast<size_t>(y) * flags.width + x] = static_cast<uint8_t>(flags.at(x, y) ^ predicted);
        }
    }
    return differences;
}

template <typename Sink>
void write_coded(BitplaneCoding coding, std::span<const uint8_t> flags, int width, Sink& bits) {
    // A width of 0 comes with `write_raw_bitplane`, which has no flags to pass; the test avoids a
    // division by zero.
    const int height = width > 0 ? static_cast<int>(flags.size()) / width : 0;
    bits.write_flag(coding.invert);
    bits.write_code(bitplane_mode_codes()[coding.mode]);
    // The flags of a raw bitplane are left to `append_macroblocks`.
    if (coding.mode == kRaw) return;
    std::vector<uint8_t> coded(flags.size());
    // The differential modes use `invert` only within the prediction, so their result isn't
    // inverted again; in the other modes it flips each flag.
    if (coding.mode == kDiff2 || coding.mode == kDiff6) {
        coded = differences({flags.data(), width, width, height}, coding.invert);
    } else {
        std::ranges::transform(flags, coded.begin(), [&](uint8_t flag) { return flag ^ coding.invert; });
    }
    const Flags plane{coded.data(), width, width, height};
    if (coding.mode == kNorm2 || coding.mode == kDiff2) write_pairs(std::span<const uint8_t>(coded), bits);
    if (coding.mode == kNorm6 || coding.mode == kDiff6) write_tiles(plane, bits);
    if (coding.mode == kRowSkip) write_rows(plane, bits);
    if (coding.mode == kColumnSkip) write_columns(plane, bits);
}

}  // namespace

void write_raw_bitplane(BitWriter& bits) {
    write_coded({}, {}, 0, bits);
}

size_t bitplane_cost(BitplaneCoding coding, std::span<const uint8_t> flags, int width) {
    BitCounter counter;
    write_coded(coding, flags, width, counter);
    // A raw bitplane writes no flags here, yet costs one bit in each macroblock; without this term
    // it would nearly always look cheapest.
    return counter.position() + (coding.mode == kRaw ? flags.size() : 0);
}

void PictureBitplanes::start(std::initializer_list<Kind> kinds, int plane_width, int count) {
    width = plane_width;
    // Planes that aren't in `kinds` have to end up empty, because emptiness is what marks them as
    // absent.
    for (std::vector<uint8_t>& plane : flags) plane.clear();
    for (const Kind kind : kinds) flags[kind].assign(count, 0);
    codings = {};
    positions.assign(kinds.size() ? count : 0, 0);
}

void PictureBitplanes::choose_codings() {
    for (int kind = 0; kind < kKinds; ++kind) {
        if (flags[kind].empty()) continue;
        // The search starts from raw mode, and only a strictly lower cost replaces the best so
        // far, so raw wins a tie, and after it the mode tried earlier.
        BitplaneCoding best;
        size_t least = bitplane_cost(best, flags[kind], width);
        for (const int mode : {kNorm2, kDiff2, kNorm6, kDiff6, kRowSkip, kColumnSkip}) {
            for (const bool invert : {false, true}) {
                const size_t cost = bitplane_cost({mode, invert}, flags[kind], width);
                if (cost < least) {
                    least = cost;
                    best = {mode, invert};
                }
            }
        }
        codings[kind] = best;
    }
}

void PictureBitplanes::write(Kind kind, BitWriter& bits) const {
    write_coded(codings[kind], flags[kind], width, bits);
}

void PictureBitplanes::append_macroblocks(const BitWriter& macroblocks, BitWriter& bits) const {
    // An absent bitplane also has the default raw coding, so the mode alone doesn't tell.
    const auto is_raw = [&](int kind) { return !flags[kind].empty() && codings[kind].mode == kRaw; };
    bool any_raw = false;
    for (int kind = 0; kind < kKinds; ++kind) any_raw |= is_raw(kind);
    if (!any_raw) return bits.append(macroblocks);
    BitReader reader(macroblocks.bytes());
    for (size_t macroblock = 0; macroblock < positions.size(); ++macroblock) {
        // Copies the macroblock data up to the place of the flags, so `positions` must not
        // decrease. With positions 0 and 5, 9 bits of data and one raw bitplane, the output is a
        // flag, 5 bits, a flag and 4 bits.
        bits.write_bits_of(reader, positions[macroblock] - reader.position());
        for (int kind = 0; kind < kKinds; ++kind)
            if (is_raw(kind)) bits.write_flag(flags[kind][macroblock]);
    }
    // What follows the last macroblock's flags, up to the writer's position in bits rather than
    // the end of its bytes.
    bits.write_bits_of(reader, macroblocks.position() - reader.position());
}

}  // namespace kvx::vc1
