// ITU-T G.726 ADPCM, one sample at a time. Variables and blocks have the names of its clause 4.2.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kvx::speech {

enum class G726Output { kMulaw, kAlaw, kLinear };

/// The adaptive state of one encoder or one decoder. Linear samples have 14 bits.
class G726Adpcm {
public:
    /// The form in which the predictor keeps past values.
    struct Float {
        bool negative = false;
        int exponent = 0;
        int mantissa = 32;  ///< Six bits.

        static Float of(int magnitude, bool negative);
        bool operator==(const Float&) const = default;
    };

    /// 2 to 5 bits, for 16 to 40 kbit/s.
    explicit G726Adpcm(int code_bits) : code_bits_(code_bits) {}

    uint8_t encode(int16_t sample);
    /// A G.711 output is adjusted so that a further encoder finds the same code again.
    int16_t decode(int code, G726Output output = G726Output::kLinear);

    int code_bits() const { return code_bits_; }
    bool operator==(const G726Adpcm&) const = default;

private:
    struct Prediction {
        int y;    ///< The quantiser's scale factor.
        int sez;  ///< The estimate of the six zeros.
        int se;   ///< The estimate of the signal.
    };

    int code_mask() const { return (1 << code_bits_) - 1; }
    Prediction predict() const;
    int quantize(int sample, const Prediction& prediction) const;
    /// Gives the reconstructed signal, and adapts everything to it.
    int16_t reconstruct(int code, const Prediction& prediction);
    bool is_transition(int magnitude) const;
    void adapt_poles(int dqsez);
    void adapt_zeros(int magnitude, bool negative);
    void adapt_scale_factors(int w, int y);
    void adapt_speed(int f, int y);
    uint8_t compand(int16_t sr, int code, const Prediction& prediction, G726Output law) const;

    int code_bits_;
    int yu_ = 544;    ///< The fast scale factor.
    int yl_ = 34816;  ///< The slow one, with six more bits.
    int ap_ = 0;      ///< How much of the fast one is used.
    int dms_ = 0;     ///< The short-term and the long-term mean of F(I).
    int dml_ = 0;
    bool td_ = false;  ///< A tone is present.
    int16_t a1_ = 0;
    int16_t a2_ = 0;
    std::array<int16_t, 6> b_{};
    std::array<Float, 6> dq_{};  ///< The histories begin with the newest value.
    std::array<Float, 2> sr_{};
    std::array<bool, 2> pk_{};
};

}  // namespace kvx::speech
