// Lossless audio of 32-bit floating-point samples (ISO/IEC 14496-3 subpart 11): the frame's integer samples are the
// truncated values, and the floating-point data of each frame restores the lost mantissa bits, a common multiplier and
// the samples below 1.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "primitives/bitstream/bit_reader.h"

namespace kvx::als {

/// The Masked-LZ code of floating-point data: a dictionary code of 9 to 15 bits, each sent least significant bit first.
class MaskedLz {
public:
    static constexpr int kReset = 256, kFreeze = 257, kFirstFree = 258;
    static constexpr int kMaxCodes = 1 << 15;

    MaskedLz() { reset(); }
    void reset();

    /// Fills `out`; false if a code is invalid or a string runs past its end.
    bool mlz_decode(BitReader& bits, std::span<uint8_t> out);

private:
    struct Entry {
        uint8_t byte;
        uint16_t parent;  ///< of a string of two or more bytes
        uint16_t length;
    };

    /// Writes the string of `code` at `out`, if it fits; its length, or 0.
    size_t mlz_decode_string(uint8_t* out, int code, size_t room) const;
    void mlz_add_entry(int parent, uint8_t byte);

    int code_bits_ = 9;
    int widen_code_ = 511;  ///< the largest code of the width, which widens it
    int next_code_ = kFirstFree;
    bool frozen_ = false;
    int previous_ = -1;  ///< none after a reset
    std::array<Entry, kMaxCodes> entries_;
};

class FloatingDecoder {
public:
    explicit FloatingDecoder(int channels) : channels_(channels) {}

    /// Reads the frame's floating-point data behind its integer data, and gives the bit patterns of the original
    /// floats in `words`, as large as the integer samples of each channel. False if the data is invalid or overruns.
    bool als_decode_float_frame(BitReader& bits, std::span<const std::span<const int32_t>> samples,
                                std::span<const std::span<int32_t>> words, bool random_access);

    void reset();

private:
    struct Channel {
        uint32_t multiplier = 0;  ///< acf mantissa, 23 bits; 0 for none
        int shift = 0;
    };

    /// Reads a channel's data, which ends by the bit position `end`.
    bool read_channel(BitReader& bits, size_t end, std::span<const int32_t> samples, std::span<int32_t> words,
                      Channel& channel);
    /// Part A: the whole words of the `zeros` samples whose integer part is 0.
    bool read_part_a(BitReader& bits, size_t end, bool partA_flag, size_t zeros);
    /// Part B: the mantissa bits below the integer part of the other samples.
    bool read_part_b(BitReader& bits, size_t end, int highest_byte, std::span<const int32_t> samples,
                     const Channel& channel);

    int channels_;
    std::vector<Channel> state_ = std::vector<Channel>(channels_);
    MaskedLz dictionary_;
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> part_a_, part_b_;
    std::vector<int> part_b_bits_;
};

}  // namespace kvx::als
