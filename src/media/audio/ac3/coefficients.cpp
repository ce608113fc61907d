#include "media/audio/ac3/coefficients.h"

#include <algorithm>

#include "media/audio/ac3/coordinate_adjustment.h"

namespace kvx::ac3 {
namespace {

/// 2^-exponent
constexpr auto kExponentGains = [] {
    std::array<float, 25> gains{};
    for (size_t exponent = 0; exponent < gains.size(); ++exponent)
        gains[exponent] = 1.0f / static_cast<float>(1 << exponent);
    return gains;
}();

/// A symmetric quantiser whose codes of `Bits` bits hold `Count` mantissas of `Levels` levels (7.3.3, 7.3.5).
template <int Levels, int Count, int Bits>
class SymmetricQuantizer {
public:
    float read(BitReader& bits) {
        if (left_ == 0) {
            group_ = kGroups[bits.read(Bits)].data();
            left_ = Count;
        }
        return group_[--left_];
    }

private:
    /// The last mantissa comes first. Codes that mean nothing give zeros.
    static constexpr auto kGroups = [] {
        std::array<std::array<float, Count>, 1 << Bits> groups{};
        for (int code = 0; code < 1 << Bits; ++code) {
            int digits = code;
            for (float& mantissa : groups[code]) {
                mantissa = static_cast<float>(2 * (digits % Levels) + 1 - Levels) / Levels;
                digits /= Levels;
            }
            if (digits > 0) groups[code] = {};
        }
        return groups;
    }();

    const float* group_ = nullptr;
    int left_ = 0;
};

/// Serves one block, because a group of mantissas may reach into the next channel.
class MantissaReader {
public:
    MantissaReader(BitReader& bits, Dither& dither) : bits_(bits), dither_(dither) {}

    void read(const Envelope& envelope, bool dithered, Coefficients& coefficients) {
        BitReader bits = bits_;
        for (int bin = envelope.start; bin < envelope.end; ++bin)
            coefficients[bin] = mantissa(bits, envelope.bap[bin], dithered) * kExponentGains[envelope.exponents[bin]];
        std::fill(coefficients.begin() + envelope.end, coefficients.end(), 0.0f);
        bits_ = bits;
    }

    /// Coupled channels share the mantissas, but each has its own noise.
    void renew_dither(const Envelope& envelope, bool dithered, Coefficients& coefficients) {
        for (int bin = envelope.start; bin < envelope.end; ++bin)
            if (envelope.bap[bin] == 0)
                coefficients[bin] = dithered ? dither_.next() * kExponentGains[envelope.exponents[bin]] : 0;
    }

private:
    float mantissa(BitReader& bits, int bap, bool dithered) {
        static constexpr uint8_t kAsymmetricBits[] = {5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
        if (bap > 5) {
            const int count = kAsymmetricBits[bap - 6];
            return static_cast<float>(bits.read_signed(count)) * kExponentGains[count - 1];
        }
        switch (bap) {
            case 0: return dithered ? dither_.next() : 0;
            case 1: return three_levels_.read(bits);
            case 2: return five_levels_.read(bits);
            case 3: return SymmetricQuantizer<7, 1, 3>().read(bits);
            case 4: return eleven_levels_.read(bits);
            default: return SymmetricQuantizer<15, 1, 4>().read(bits);
        }
    }

    BitReader& bits_;
    Dither& dither_;
    SymmetricQuantizer<3, 3, 5> three_levels_;
    SymmetricQuantizer<5, 3, 7> five_levels_;
    SymmetricQuantizer<11, 2, 7> eleven_levels_;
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
