#include "media/audio/ac3/coefficients.h"

#include <algorithm>
#include <bit>

#include "media/audio/ac3/coordinate_adjustment.h"
#include "primitives/bitstream/code_window.h"

namespace kvx::ac3 {
namespace {

/// 2^-exponent
constexpr auto kExponentGains = [] {
    std::array<float, 25> gains{};
    for (size_t exponent = 0; exponent < gains.size(); ++exponent)
        gains[exponent] = 1.0f / static_cast<float>(1 << exponent);
    return gains;
}();

/// Bits of the longest code of mantissas, that of bap 15 (7.3.5).
constexpr int kLongestMantissaCode = 16;

/// A symmetric quantiser whose codes of `bits` bits hold `count` mantissas of `levels` levels (7.3.3, 7.3.5).
struct SymmetricQuantizer {
    int levels;
    int count;
    int bits;
};

/// By bap, from 1.
constexpr SymmetricQuantizer kSymmetricQuantizers[] = {{3, 3, 5}, {5, 3, 7}, {7, 1, 3}, {11, 2, 7}, {15, 1, 4}};
constexpr int kAsymmetricBits[] = {5, 6, 7, 8, 9, 10, 11, 12, 14, 16};  // by bap, from 6
constexpr int kBaps = 16;

constexpr int kMantissaCount = [] {
    int mantissas = 1;
    for (const auto [levels, count, bits] : kSymmetricQuantizers) mantissas += count << bits;
    return mantissas;
}();

/// The mantissas of every code of the symmetric quantisers, a row for each code with the last mantissa first, behind
/// a zero for the codes that have no row. Codes that mean nothing give zeros.
constexpr auto kMantissas = [] {
    std::array<float, kMantissaCount> mantissas{};
    int row = 1;
    for (const auto [levels, count, bits] : kSymmetricQuantizers) {
        for (int code = 0; code < 1 << bits; ++code, row += count) {
            int digits = code;
            for (int place = 0; place < count; ++place, digits /= levels)
                mantissas[row + place] = static_cast<float>(2 * (digits % levels) + 1 - levels) / levels;
            if (digits > 0) std::fill_n(&mantissas[row], count, 0.0f);
        }
    }
    return mantissas;
}();

/// How the mantissas of one bap are read. A code of `bits` bits gives the row of `count` mantissas at `first_row` plus
/// `count` times the code under `code_mask`; or, from bap 6 on, one mantissa in two's complement that the bap's scale
/// brings to [-1, 1). The quantisers that group several mantissas in a code each keep the row of their last one in
/// `slot` until its mantissas are used up. Eight bytes, so that a bap's entry lies one scaled index away.
struct Quantizer {
    uint8_t bits = 0;
    uint8_t count = 1;
    uint8_t slot = 0;
    uint16_t first_row = 0;
    uint16_t code_mask = 0;
};

constexpr int kGroupingQuantizers = 3;

/// What the loop over the bins reads, together, so that one register reaches it all.
struct MantissaTables {
    std::array<Quantizer, kBaps> quantizers;
    std::array<float, kBaps> scales;
    decltype(kMantissas) mantissas;
    decltype(kExponentGains) gains;
};

constexpr MantissaTables kTables = [] {
    MantissaTables tables{{}, {}, kMantissas, kExponentGains};
    int first_row = 1, slot = 0;
    for (int bap = 1; bap <= 5; ++bap) {
        const auto [levels, count, bits] = kSymmetricQuantizers[bap - 1];
        tables.quantizers[bap] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(count),
                                  static_cast<uint8_t>(count > 1 ? slot++ : 0), static_cast<uint16_t>(first_row),
                                  static_cast<uint16_t>((1 << bits) - 1)};
        first_row += count << bits;
    }
    for (int bap = 6; bap < kBaps; ++bap) {
        const int bits = kAsymmetricBits[bap - 6];
        tables.quantizers[bap].bits = static_cast<uint8_t>(bits);
        tables.scales[bap] = 1.0f / static_cast<float>(1 << (bits - 1));
    }
    return tables;
}();
static_assert(sizeof(Quantizer) == 8);

/// The multiplier of the noise to the power of n, modulo 2^16: the state of a bin follows from the state before a run
/// of bins without the states between, so that the bins of a run don't wait for each other's multiplications.
constexpr auto kDitherPowers = [] {
    std::array<uint16_t, 2 * kBlockSamples + 1> powers{};
    uint32_t power = 1;
    for (uint16_t& entry : powers) {
        entry = static_cast<uint16_t>(power);
        power = power * Dither::kMultiplier & 0xFFFF;
    }
    return powers;
}();

}  // namespace

void Dither::fill(const uint8_t* exponents, int count, float* values) {
    const uint32_t state = state_;
    for (int i = 0; i < count; ++i) {
        const auto first = static_cast<int16_t>(state * kDitherPowers[2 * i + 1]);
        const auto second = static_cast<int16_t>(state * kDitherPowers[2 * i + 2]);
        // 2^-exponent by its bits, as a vector can make it.
        const float gain = std::bit_cast<float>((127 - exponents[i]) << 23);
        values[i] = static_cast<float>(first + second) * kScale * gain;
    }
    state_ = static_cast<uint16_t>(state * kDitherPowers[2 * count]);
}

namespace {

/// Serves one block, because a group of mantissas may reach into the next channel.
class MantissaReader {
public:
    MantissaReader(BitReader& bits, Dither& dither) : bits_(bits), dither_(dither) {}

    void read(const Envelope& envelope, bool dithered, Coefficients& coefficients) {
        BitReader bits = bits_;
        CodeWindow codes(bits, kLongestMantissaCode);
        for (ptrdiff_t bin = envelope.start, end = envelope.end; bin < end;) {
            const int bap = envelope.bap[bin];
            if (bap == 0) {
                bin = fill_run_without_mantissas(envelope, bin, dithered, coefficients);
                continue;
            }
            coefficients[bin] = read_mantissa(codes, bap) * kTables.gains[envelope.exponents[bin]];
            ++bin;
        }
        codes.finish();
        std::fill(coefficients.begin() + envelope.end, coefficients.end(), 0.0f);
        bits_ = bits;
    }

    /// Coupled channels share the mantissas, but each has its own noise.
    void renew_dither(const Envelope& envelope, bool dithered, Coefficients& coefficients) {
        for (ptrdiff_t bin = envelope.start; bin < envelope.end;)
            bin = envelope.bap[bin] == 0 ? fill_run_without_mantissas(envelope, bin, dithered, coefficients) : bin + 1;
    }

private:
    /// Gives the bins from `first` on that have no mantissas their noise, or zeros, and answers the bin after them.
    /// They come in long runs at the top of the spectrum.
    ptrdiff_t fill_run_without_mantissas(const Envelope& envelope, ptrdiff_t first, bool dithered,
                                         Coefficients& coefficients) {
        ptrdiff_t end = first + 1;
        while (end < envelope.end && envelope.bap[end] == 0) ++end;
        if (dithered)
            dither_.fill(&envelope.exponents[first], static_cast<int>(end - first), &coefficients[first]);
        else
            std::fill(&coefficients[first], &coefficients[end], 0.0f);
        return end;
    }

    /// For a bap above 0. Bap changes from bin to bin as the spectrum does, and a mispredicted branch costs more than a
    /// mantissa. Of three ways through (a run without mantissas, a grouped code, a code of one mantissa), a bin takes
    /// the one of the bin before about three times in four; of a way for each bap, little more than one time in two.
    float read_mantissa(CodeWindow& codes, size_t bap) {
        const Quantizer quantizer = kTables.quantizers[bap];
        if (quantizer.count > 1) {
            Group& group = groups_[quantizer.slot];
            if (group.left == 0) {
                group.row = quantizer.first_row + quantizer.count * codes.read(quantizer.bits);
                group.left = quantizer.count;
            }
            return kTables.mantissas[group.row + --group.left];
        }
        // One of the two terms is zero, so the sum is the other exactly.
        const int32_t code = codes.read_signed(quantizer.bits);
        return kTables.mantissas[quantizer.first_row + (static_cast<uint32_t>(code) & quantizer.code_mask)] +
               static_cast<float>(code) * kTables.scales[bap];
    }

    BitReader& bits_;
    Dither& dither_;
    /// The first row of a slot's last code, and how many of its mantissas are still to come. Unsigned, so that their
    /// sum indexes the table without a step to widen it.
    struct Group {
        uint32_t row = 0;
        uint32_t left = 0;
    };
    std::array<Group, kGroupingQuantizers> groups_{};
};

void rematrix(const AudioBlock& block, Coefficients& left, Coefficients& right) {
    constexpr int kBandEdges[] = {13, 25, 37, 61, 253};
    int limit = std::min(block.channels[0].end, block.channels[1].end);
    if (block.coupling.cplinu) limit = std::min(limit, block.coupling.start_bin());
    for (int band = 0; band < block.coupling.rematrixing_bands(); ++band) {
        if (!block.rematflg[band]) continue;
        for (int bin = kBandEdges[band]; bin < std::min(kBandEdges[band + 1], limit); ++bin) {
            const float sum = left[bin], difference = right[bin];
            left[bin] = sum + difference;
            right[bin] = sum - difference;
        }
    }
}

}  // namespace

void ac3_decode_mantissas(BitReader& bits, const BitStreamInfo& bsi, const AudioBlock& block, int output_mode,
                          Dither& dither, BlockCoefficients& coefficients) {
    MantissaReader reader(bits, dither);
    const Envelope& coupling = block.channels[kCouplingChannel];
    Coefficients shared;
    bool has_shared = false;
    for (int ch = 0; ch < bsi.nfchans(); ++ch) {
        const CodedChannel& channel = block.channels[ch];
        reader.read(channel, channel.dithflag, coefficients[ch]);
        if (!channel.chincpl) continue;

        if (has_shared)
            reader.renew_dither(coupling, channel.dithflag, shared);
        else
            reader.read(coupling, channel.dithflag, shared);
        has_shared = true;
        for (int sb = 0; sb < block.coupling.subbands(); ++sb) {
            const float coordinate = adjusted_coordinate(block, bsi, output_mode, ch, sb);
            const int start = coupling.start + sb * kCouplingSubbandBins;
            for (int bin = start; bin < start + kCouplingSubbandBins; ++bin)
                coefficients[ch][bin] = shared[bin] * coordinate;
        }
    }
    if (bsi.lfeon) reader.read(block.channels[kLfeChannel], false, coefficients[kLfeChannel]);
    if (bsi.acmod == kStereo) rematrix(block, coefficients[0], coefficients[1]);
}

}  // namespace kvx::ac3
