// The lookup tables of the AAC codebooks, built once and shared by all decoders and encoders.
#pragma once

#include <array>
#include <mutex>
#include <optional>

#include "media/audio/aac/codewords.h"

namespace kvx::aac {

class Codebooks {
public:
    static const Codebooks& shared();

    /// `number` is 1 to kEscapeCodebook. Each is built when it is first asked for: a reader that describes a stream
    /// parses a frame or two, which need few of them, or none where the sound is silent.
    const SpectralCode& spectrum(int number) const {
        Spectrum& spectrum = spectra_[number - 1];
        std::call_once(spectrum.built, [&] { spectrum.code.emplace(spectrum_codebook(number)); });
        return *spectrum.code;
    }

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

    struct Spectrum {
        std::once_flag built;
        std::optional<SpectralCode> code;
    };

    mutable std::array<Spectrum, kEscapeCodebook> spectra_;
    VlcTable scalefactors_;
};

}  // namespace kvx::aac
