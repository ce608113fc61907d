// The layout, codes and prediction of H.261's macroblocks (3.2, 4.2.2, 4.2.3), which decoder and encoder share.
#pragma once

#include "media/h26x/macroblock/picture.h"
#include "primitives/bitstream/vlc_table.h"

namespace kvx::h261 {

/// A group number of 4 bits follows; 0 begins a picture.
inline constexpr Codeword kStartCode = {1, 16};
inline constexpr int kGobColumns = 11;
inline constexpr int kGobSize = 33;
inline constexpr int kTemporalReferenceModulus = 32;
/// In PTYPE.
inline constexpr int kCifBit = 0b000100;

/// CIF has the groups 1 to 12, two side by side; QCIF only the left ones, 1, 3 and 5. `address` is 0 to 32.
constexpr h26x::MacroblockPosition position_in_gob(int group_number, int address) {
    return {(group_number - 1) % 2 * kGobColumns + address % kGobColumns,
            (group_number - 1) / 2 * 3 + address / kGobColumns};
}

/// What MTYPE announces: the elements that follow it, and the loop filter (FIL).
enum TypeFlags : int { kIntra = 1, kMquant = 2, kMvd = 4, kCbp = 8, kFilter = 16 };

/// Table 2: the code of type n is n zeros and a one.
inline constexpr std::array<int, 10> kMacroblockTypes = {
    kCbp,           kMvd | kFilter | kCbp,           kMvd | kFilter,   kIntra,
    kCbp | kMquant, kMvd | kFilter | kCbp | kMquant, kIntra | kMquant, kMvd | kCbp,
    kMvd,           kMvd | kCbp | kMquant,
};

inline constexpr Codeword kAddressStuffing = {0b00000001111, 11};

/// MBA (Table 1) and CBP (Table 4). Both readers give `VlcTable::kInvalid` for bits that are no code.
int read_address_increment(BitReader& bits);
int read_pattern(BitReader& bits);
Codeword address_increment_code(int increment);
Codeword pattern_code(int pattern);

/// The prediction of a macroblock from `reference` (3.2.2), through the loop filter of 3.2.3 where `filtered`. `vector`
/// counts whole samples; one that leaves the picture is shortened.
void predict(const h26x::Picture& reference, h26x::MacroblockPosition at, MotionVector vector, bool filtered,
             const h26x::MacroblockView& target);

}  // namespace kvx::h261
