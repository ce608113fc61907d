// The lookup tables of the AAC codebooks, built once and shared by all decoders and encoders.
#pragma once

#include <vector>

#include "media/audio/aac/codewords.h"

namespace kvx::aac {

class Codebooks {
public:
    static const Codebooks& shared();

    /// `number` is 1 to kEscapeCodebook.
    const SpectralCode& spectrum(int number) const { return spectra_[number - 1]; }

    int read_scalefactor_delta(BitReader& bits) const { return scalefactors_.decode(bits); }

    /// Bits of the longest scalefactor codeword, which a CodeWindow for read_scalefactor_delta must cover.
    static constexpr int kLongestScalefactorCode = 19;

    int read_scalefactor_delta(CodeWindow& codes) const {
        const VlcTable::Match found = scalefactors_.match(codes.bits());
        codes.skip(found.length);
        return found.symbol;
    }

private:
    Codebooks();

    std::vector<SpectralCode> spectra_;
    VlcTable scalefactors_;
};

}  // namespace kvx::aac
