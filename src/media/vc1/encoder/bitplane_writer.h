// The flags of a picture that its header codes together, one for each macroblock (SMPTE 421M 8.7), each bitplane in
// whichever mode takes the fewest bits. Raw mode, which leaves every flag to its macroblock, is one of those modes:
// the macroblocks are written first, and their raw flags put in afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "primitives/bitstream/bit_writer.h"

namespace kvx::vc1 {

struct BitplaneCoding {
    int mode = 0;  ///< A `BitplaneMode`; raw by default.
    bool invert = false;
};

/// The bitplanes of one progressive P or B picture.
struct PictureBitplanes {
    /// DIRECTMB of B pictures, MVTYPEMB of P pictures of mixed vectors and SKIPMB of both, in the order in which a
    /// macroblock holds their raw flags.
    enum Kind { kDirect, kVectorType, kSkipped, kKinds };

    int width = 0;  ///< In macroblocks.
    /// Empty where the picture has no such bitplane, else a flag for each macroblock in raster order.
    std::array<std::vector<uint8_t>, kKinds> flags;
    std::array<BitplaneCoding, kKinds> codings{};
    /// Where each macroblock's raw flags would stand in the macroblock data.
    std::vector<size_t> positions;

    /// For a picture of `count` macroblocks, `width` to a row.
    void start(std::initializer_list<Kind> kinds, int width, int count);
    bool has(Kind kind) const { return !flags[kind].empty(); }
    /// The cheapest coding of each bitplane, raw ones counted with the flags in the macroblocks.
    void choose_codings();
    /// INVERT, IMODE and DATABITS of one bitplane: nothing but the first two for a raw one.
    void write(Kind kind, BitWriter& bits) const;
    /// Puts `macroblocks` into `bits`, with the flags of raw bitplanes where they stand.
    void append_macroblocks(const BitWriter& macroblocks, BitWriter& bits) const;
};

/// A bitplane in raw mode.
void write_raw_bitplane(BitWriter& bits);

/// The bits that a coding takes for `flags`, raw flags included.
size_t bitplane_cost(BitplaneCoding coding, std::span<const uint8_t> flags, int width);

}  // namespace kvx::vc1
