// Walks over the start codes of a piece of a stream.
#pragma once

#include <algorithm>
#include <array>

#include "media/mpeg2/headers/start_codes.h"
#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::mpeg2 {

/// Stands on one unit: a start code and all up to the next. A copy can look ahead.
class UnitReader {
public:
    explicit UnitReader(ByteSpan bytes) : bytes_(bytes), end_(find_start_code(bytes)) { next(); }

    void next() {
        start_ = end_ + kStartCodeSize <= bytes_.size() ? end_ : bytes_.size();
        end_ = at_end() ? start_ : find_start_code(bytes_, start_ + kStartCodeSize);
    }

    bool at_end() const { return start_ == bytes_.size(); }
    /// Whether the end of the data may have cut this unit short.
    bool is_last() const { return end_ == bytes_.size(); }
    /// The bytes in front of this unit.
    size_t position() const { return start_; }
    /// This unit and all that follows.
    ByteSpan rest() const { return bytes_.subspan(start_); }

    bool is(uint8_t wanted) const { return !at_end() && code() == wanted; }
    bool is_slice() const { return !at_end() && code() >= start_code::kFirstSlice && code() <= start_code::kLastSlice; }
    bool is_extension(ExtensionId id) const {
        return is(start_code::kExtension) && static_cast<ExtensionId>(bits().read(4)) == id;
    }

    uint8_t code() const { return bytes_[start_ + kStartCodePrefixSize]; }
    ByteSpan unit() const { return bytes_.subspan(start_, end_ - start_); }
    /// The bytes behind this unit's start code; none where no unit is left.
    ByteSpan payload() const { return at_end() ? ByteSpan() : unit().subspan(kStartCodeSize); }
    BitReader bits() const { return BitReader(payload()); }

private:
    ByteSpan bytes_;
    size_t start_ = 0;
    size_t end_;
};

/// The extension of `id` whose start code a damaged byte made part of the unit before, whose bytes behind its start
/// code are `payload`: four bytes from `from` on that differ from the start code in one byte, and the identifier behind
/// them. Gives the extension from its identifier on; nothing where there is none.
inline ByteSpan find_hidden_extension(ByteSpan payload, size_t from, ExtensionId id) {
    constexpr std::array<uint8_t, kStartCodeSize> kExtensionStartCode = {0, 0, 1, start_code::kExtension};
    for (size_t at = from; at + kStartCodeSize < payload.size(); ++at) {
        const ByteSpan code = payload.subspan(at, kStartCodeSize);
        const auto differing = std::ranges::mismatch(code, kExtensionStartCode);
        if (differing.in1 == code.end()) continue;  // a whole start code ends the unit
        if (!std::equal(differing.in1 + 1, code.end(), differing.in2 + 1)) continue;
        const ByteSpan extension = payload.subspan(at + kStartCodeSize);
        if (static_cast<ExtensionId>(extension[0] >> 4) == id) return extension;
    }
    return {};
}

/// Whether `bytes` begin as a picture's unit does: at a start code, after any zero bytes that stuff the stream
/// (ISO/IEC 13818-2 5.3), and not at a slice, which belongs to the picture in front of it.
inline bool begins_picture_unit(ByteSpan bytes) {
    const UnitReader reader(bytes);
    return !reader.at_end() && !reader.is_slice() &&
           std::all_of(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(reader.position()),
                       [](uint8_t byte) { return byte == 0; });
}

}  // namespace kvx::mpeg2
