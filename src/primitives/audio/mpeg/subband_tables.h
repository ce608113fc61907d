// The constants of the polyphase filter bank of MPEG audio, in the order in which its kernels read them.
#pragma once

namespace kvx {

struct SubbandTables {
    static const SubbandTables& shared();

    /// The synthesis window D. The analysis window is D / 32.
    alignas(32) float window[512];

    // cos((2 subband + 1) (2k + parity) pi / 64) for the lower sixteen subbands; the others mirror them.
    alignas(32) float synthesis[2][16][16];  ///< by parity, subband, k
    alignas(32) float analysis[2][16][16];   ///< by parity, k, subband

private:
    SubbandTables();
};

}  // namespace kvx
