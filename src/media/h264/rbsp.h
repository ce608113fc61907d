// The payload of a NAL unit, and reads of Exp-Golomb codes that check their range.
#pragma once

#include <algorithm>
#include <bit>
#include <vector>

#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::h264 {

/// The position of rbsp_stop_one_bit, which is the last bit set; 0 when none is.
inline size_t stop_bit_position(ByteSpan payload) {
    while (!payload.empty() && payload.back() == 0) payload = payload.first(payload.size() - 1);
    return payload.empty() ? 0 : payload.size() * 8 - 1 - std::countr_zero(payload.back());
}

/// What follows the header byte of a NAL unit, without emulation prevention. It may be a view of the unit.
class Rbsp {
public:
    explicit Rbsp(ByteSpan nal_unit)
        : bytes_(remove_emulation_prevention(nal_unit.subspan(std::min<size_t>(1, nal_unit.size())), storage_)) {}
    Rbsp(const Rbsp&) = delete;
    Rbsp& operator=(const Rbsp&) = delete;

    ByteSpan bytes() const { return bytes_; }
    BitReader reader() const { return BitReader(bytes_); }

    /// more_rbsp_data() (7.2)
    bool more_data(const BitReader& bits) const { return bits.position() < stop_bit_position(bytes_); }

private:
    std::vector<uint8_t> storage_;
    ByteSpan bytes_;
};

/// Reads ue(v); false when it exceeds `largest`.
inline bool read_ue(BitReader& bits, int largest, int& value) {
    const uint32_t code = bits.read_ue();
    if (code > static_cast<uint32_t>(largest)) return false;
    value = static_cast<int>(code);
    return true;
}

/// Reads a count that is coded "minus1"; false when it exceeds `largest`.
inline bool read_count(BitReader& bits, int largest, int& count) {
    if (!read_ue(bits, largest - 1, count)) return false;
    ++count;
    return true;
}

/// Reads se(v); false when it lies outside [smallest, largest].
inline bool read_se(BitReader& bits, int smallest, int largest, int& value) {
    value = bits.read_se();
    return value >= smallest && value <= largest;
}

}  // namespace kvx::h264
