/*
 * Decodes a picture's macroblock flags in one pass. `parse` reads the invert bit and the mode,
 * lets one reader fill a zeroed plane, then inverts the flags or undoes their prediction. The row
 * and column readers also serve the strips that tiles leave over.
 */
#include "media/vc1/syntax/bitplane.h"

#include "media/vc1/syntax/code_tables.h"
#include "primitives/memory/plane.h"

namespace kvx::vc1 {
namespace {

using Flags = Plane<uint8_t>;

void read_rows(BitReader& bits, Flags flags) {
    // Skipped rows keep the zeros set by `parse`. With no width, as when a tile leaves no columns
    // over, no row flag may be read.
    for (int y = 0; flags.width > 0 && y < flags.height; ++y)
        if (bits.read_flag())
            for (uint8_t& flag : flags.samples(y)) flag = bits.read_flag();
}

void read_columns(BitReader& bits, Flags flags) {
    for (int x = 0; x < flags.width; ++x)
        if (bits.read_flag())
            for (int y = 0; y < flags.height; ++y) flags.at(x, y) = bits.read_flag();
}

void read_pairs(BitReader& bits, std::span<uint8_t> flags) {
    if (flags.size() % 2) flags[0] = bits.read_flag();
    for (size_t i = flags.size() % 2; i < flags.size(); i += 2) {
        const int pair = norm2_codes().read(bits);
        flags[i] = pair & 1;
        flags[i + 1] = pair >> 1 & 1;
    }
}

/// The tiles fill the lower right; what is left over follows by columns and rows.
void read_tiles(BitReader& bits, Flags flags) {
    // At 11 x 8, tiles are 3 wide and 2 high, leaving 2 columns on the left; at 20 x 15 they are 2
    // x 3 and leave nothing.
    const int tile_width = flags.height % 3 == 0 && flags.width % 3 != 0 ? 2 : 3, tile_height = 6 / tile_width;
    const int left = flags.width % tile_width, top = flags.height % tile_height;
    for (int y = top; y < flags.height; y += tile_height) {
        for (int x = left; x < flags.width; x += tile_width) {
            const int tile = norm6_codes().read(bits);
            for (int i = 0; i < 6; ++i) flags.at(x + i % tile_width, y + i / tile_width) = tile >> i & 1;
        }
    }
    read_columns(bits, flags.window(0, 0, left, flags.height));
    read_rows(bits, flags.window(left, 0, flags.width - left, top));
}

// Works in raster order, since each flag is predicted from neighbours already restored: the left
// one, or `invert` where left and above differ.
void undo_differences(Flags flags, bool invert) {
    for (int y = 0; y < flags.height; ++y) {
        flags.at(0, y) ^= y == 0 ? invert : flags.at(0, y - 1);
        for (int x = 1; x < flags.width; ++x)
            flags.at(x, y) ^= y > 0 && flags.at(x - 1, y) != flags.at(x, y - 1) ? invert : flags.at(x - 1, y);
    }
}

}  // namespace

void Bitplane::parse(BitReader& bits, int width, int height) {
    const bool invert = bits.read_flag();
    const int mode = bitplane_mode_codes().read(bits);
    // Raw mode leaves the vector empty, which tells `read` to take each flag from the macroblock's
    // bits.
    flags_.assign(mode == kRaw ? 0 : width * height, 0);
    const Flags flags{flags_.data(), width, width, height};
    if (mode == kNorm2 || mode == kDiff2) read_pairs(bits, flags_);
    if (mode == kNorm6 || mode == kDiff6) read_tiles(bits, flags);
    if (mode == kRowSkip) read_rows(bits, flags);
    if (mode == kColumnSkip) read_columns(bits, flags);

    // Here `invert` is a predictor, so the final inversion must not run too.
    if (mode == kDiff2 || mode == kDiff6) return undo_differences(flags, invert);
    for (uint8_t& flag : flags_) flag ^= invert;
}

}  // namespace kvx::vc1
