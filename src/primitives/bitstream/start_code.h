// The prefix 00 00 01 that opens each unit of MPEG, H.264, HEVC and VC-1 streams, and the escaping that keeps it out
// of payloads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "primitives/bitstream/byte_order.h"

namespace kvx {

inline constexpr size_t kStartCodePrefixSize = 3;
/// The prefix and the code byte behind it
inline constexpr size_t kStartCodeSize = kStartCodePrefixSize + 1;
/// The prefix behind a zero_byte, as an H.264 byte stream opens its parameter sets and the first unit of each access
/// unit (ISO/IEC 14496-10 B.1.2), and as the writers here open every unit.
inline constexpr std::array<uint8_t, 4> kFourByteStartCode = {0, 0, 0, 1};

/// The offset of the first 00 00 01 at or after `from`, or `bytes.size()`.
size_t find_start_code(ByteSpan bytes, size_t from = 0);

/// All that follows the first 00 00 01 `code`; empty when there is none.
ByteSpan behind_start_code(ByteSpan bytes, uint8_t code);

/// Takes the next unit off the front of `bytes`: what lies between the first start code prefix and the following one,
/// less trailing zeros. Empty units are passed over, so an empty result means that `bytes` is used up.
ByteSpan next_start_code_unit(ByteSpan& bytes);

/// Whether `unit` is `held` with one bit flipped: as long, with bytes that differ in a single bit. Zero bytes behind
/// either belong to the byte stream around the unit (ISO/IEC 14496-10 B.1), not to it.
bool differs_in_one_bit(ByteSpan held, ByteSpan unit);

/// A header that a stream repeats, as it stands: where, its bytes from the start code on without the zero bytes behind
/// them, and whether its fields read whole within them.
struct RepeatedHeader {
    size_t offset = 0;
    ByteSpan unit;
    bool sound = false;
};

/// What becomes of a first header that reads whole where both its repeats agree against it. It is outvoted only where
/// the repeats of its kind may change none of its fields; where they may, it stands.
enum class WholeFirstHeader { kOutvoted, kStands };

/// Of the first header of a kind and up to two repeats of it, in order: the repeat that stands in place of the first,
/// where the first differs from it in a single bit, as a flipped bit leaves it, and either can't be read whole itself
/// or both repeats agree against it and `whole_first` is outvoted. A reader writes the repeat over the first, so that
/// what lies in front of it decodes by it. Nothing otherwise.
std::optional<RepeatedHeader> repeat_in_place_of_first(std::span<const RepeatedHeader> headers,
                                                       WholeFirstHeader whole_first);

/// `escaped` without the 03 of each 00 00 03. That is `escaped` itself where it has none, else a view of `storage`.
ByteSpan remove_emulation_prevention(ByteSpan escaped, std::vector<uint8_t>& storage);

/// Appends `payload` with a 03 after each 00 00 that a byte below 4, or the end, follows.
void append_with_emulation_prevention(ByteSpan payload, std::vector<uint8_t>& output);

}  // namespace kvx
