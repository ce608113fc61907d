// The SID frame, which describes background noise by its spectrum and level in 15 bits (G.729 Annex B.4).
#pragma once

#include "primitives/speech/lsf_quantizer.h"

namespace kvx::speech {

struct SilenceDescriptor {
    SidLsfIndices spectrum;
    unsigned energy = 0;  ///< 5 bits

    static SilenceDescriptor unpack(std::span<const uint8_t, 2> bytes) {
        const unsigned word = bytes[0] << 8 | bytes[1];
        return {{word >> 15, word >> 10 & 31, word >> 6 & 15}, word >> 1 & 31};
    }

    void pack(std::span<uint8_t, 2> bytes) const {
        const unsigned word =
            spectrum.predictor << 15 | spectrum.first_stage << 10 | spectrum.second_stage << 6 | energy << 1;
        bytes[0] = static_cast<uint8_t>(word >> 8);
        bytes[1] = static_cast<uint8_t>(word);
    }

    /// Of the excitation, in Q3.
    int16_t gain() const {
        static constexpr int16_t kGains[32] = {2,    5,    8,    13,   20,   32,   50,   64,    80,    101,  127,
                                               160,  201,  253,  318,  401,  505,  635,  800,   1007,  1268, 1596,
                                               2010, 2530, 3185, 4009, 5048, 6355, 8000, 10071, 12679, 15962};
        return kGains[energy % 32];
    }
};

}  // namespace kvx::speech
