/*
 * Codes samples as quantised differences from an adaptive prediction, and decodes them. Both
 * directions call predict first, then pass its result on to reconstruct, which rebuilds the signal
 * from the code alone and adapts the predictor, the scale factors and the speed control. Coder and
 * decoder therefore stay in step if they start from the same state and see the same codes. The
 * prediction is kept by value, so compand can still quantise against it after the state has moved
 * on.
 */
#include "primitives/speech/g726.h"

#include <cstdlib>

#include "primitives/signal/g711.h"
#include "primitives/speech/fixed_point.h"

namespace kvx::speech {
namespace {

/// One magnitude of the quantiser. Logarithms are to base 2, in 1/128.
struct Level {
    int16_t threshold;  ///< The smallest normalised logarithm that is given this level.
    int16_t dqln;       ///< The normalised logarithm that it stands for.
    int16_t w;          ///< The scale factor multiplier W(I).
    int16_t f;          ///< The speed control weight F(I).
};

// The first threshold of each table is INT16_MIN, so the downward search in quantize stops there
// at the latest.
constexpr Level kLevels16[] = {{INT16_MIN, 116, -22, 0}, {261, 365, 439, 7}};
// A level of -2048 stands for a difference of zero: the scale adds at most 5120 >> 2 = 1280, so
// the logarithm stays negative.
constexpr Level kLevels24[] = {{INT16_MIN, -2048, -4, 0}, {8, 135, 30, 1}, {218, 273, 137, 2}, {331, 373, 582, 7}};
constexpr Level kLevels32[] = {{INT16_MIN, -2048, -12, 0}, {-124, 4, 18, 0},   {80, 135, 41, 0},   {178, 213, 64, 1},
                               {246, 273, 112, 1},         {300, 323, 198, 1}, {349, 373, 355, 3}, {400, 425, 1122, 7}};
constexpr Level kLevels40[] = {{INT16_MIN, -2048, 14, 0}, {-122, -66, 14, 0}, {-16, 28, 24, 0},   {68, 104, 39, 0},
                               {139, 169, 40, 0},         {198, 224, 41, 1},  {250, 274, 58, 1},  {298, 318, 100, 1},
                               {339, 358, 141, 1},        {378, 395, 179, 1}, {413, 429, 219, 2}, {445, 459, 280, 3},
                               {475, 488, 358, 4},        {502, 514, 440, 5}, {528, 539, 529, 6}, {553, 566, 696, 6}};
// Indexed by the bits of a code; the empty entries mean that only 2 to 5 are usable.
constexpr std::span<const Level> kLevelsByCodeBits[] = {{}, {}, kLevels16, kLevels24, kLevels32, kLevels40};

constexpr int kLargestSample = 8191;

/// FMULT
int multiply(int16_t coefficient, G726Adpcm::Float value) {
    const auto factor = G726Adpcm::Float::of(std::abs(coefficient >> 2) & 0x1FFF, coefficient < 0);
    const int mantissa = (factor.mantissa * value.mantissa + 48) >> 4;
    // The product comes out at twice the scale of a sample, and predict halves the sums. A
    // coefficient of 16384, which is 1, and a value of 1000 have mantissas 32 and 62; these give
    // 127, shifted by 13 + 10 - 19 = 4 to 2032.
    const int product = scale32(mantissa, factor.exponent + value.exponent - 19) & 0x7FFF;
    return factor.negative != value.negative ? -product : product;
}

/// G.711 codes are a sign and a magnitude, with some bits inverted. This gives the code of the neighbouring value.
uint8_t next_pcm_code(uint8_t code, bool upwards, G726Output law) {
    const int inverted = law == G726Output::kAlaw ? 0x55 : 0x7F;
    bool positive = code & 0x80;
    int magnitude = (code ^ inverted) & 0x7F;
    // Away from zero the magnitude grows, up to 0x7F; towards zero it shrinks. At magnitude 0 the
    // sign turns instead, so the A-law code 0xD5 stepped down becomes 0x55.
    if (positive == upwards) {
        magnitude = std::min(magnitude + 1, 0x7F);
    } else if (magnitude > 0) {
        --magnitude;
    } else {
        // Mu-law has a zero of each sign, and the step passes the second.
        positive = !positive;
        if (law == G726Output::kMulaw) magnitude = positive ? 2 : 1;
    }
    return static_cast<uint8_t>((positive ? 0x80 : 0) | (magnitude ^ inverted));
}

}  // namespace

G726Adpcm::Float G726Adpcm::Float::of(int magnitude, bool negative) {
    const int exponent = bit_length(magnitude);
    // The mantissa has six bits with the top one set, 32 to 63: 1000 becomes exponent 10 and
    // mantissa 62. Zero also gets mantissa 32, with exponent 0.
    return {negative, exponent, magnitude == 0 ? 32 : (magnitude << 6) >> exponent};
}

// MIX, FMULT, ACCUM
G726Adpcm::Prediction G726Adpcm::predict() const {
    const int al = ap_ >= 256 ? 64 : ap_ >> 2;
    // Mixes the fast and the slow scale factor; the slow one carries six more fraction bits. With
    // ap_ at 128 the weight is 32 of 64, so 1000 and 900 give 950.
    const int y = (yl_ >> 6) + al * (yu_ - (yl_ >> 6)) / 64;

    int zeros = 0;
    for (size_t i = 0; i < b_.size(); ++i) zeros += multiply(b_[i], dq_[i]);
    const int poles = multiply(a1_, sr_[0]) + multiply(a2_, sr_[1]);
    return {.y = y, .sez = wrap16(zeros) >> 1, .se = wrap16(zeros + poles) >> 1};
}

// SUBTA, LOG, SUBTB, QUAN
int G726Adpcm::quantize(int sample, const Prediction& prediction) const {
    const int d = wrap16(sample - prediction.se);
    const int exponent = bit_length(abs16(d)) - 1;
    // The bits below the leading one serve as the fraction of the logarithm. A difference of 100
    // gives 6 * 128 + 72 = 840; with y = 2048 that normalises to 328, which is level 5 of the 32
    // table. Zero has no leading bit and is handled apart.
    const int dl = d == 0 ? -128 : exponent * 128 + ((abs16(d) * 128 >> exponent) & 127);
    const int dln = dl - (prediction.y >> 2);

    const std::span<const Level> levels = kLevelsByCodeBits[code_bits_];
    int magnitude = static_cast<int>(levels.size()) - 1;
    while (dln < levels[magnitude].threshold) --magnitude;
    // Only the two-bit quantiser sends the all-zero code.
    const bool complement = d < 0 || (magnitude == 0 && code_bits_ > 2);
    return complement ? code_mask() - magnitude : magnitude;
}

// The order matters. The transition test needs the old td_ and yl_, and the coefficients adapt
// against the old dq_, sr_ and pk_ signs, so the histories shift last. td_ is set from the new a2_
// and before adapt_speed reads it.
int16_t G726Adpcm::reconstruct(int code, const Prediction& prediction) {
    // RECONST, ADDA, ANTILOG, ADDB, ADDC
    const bool negative = code > code_mask() / 2;
    const Level& level = kLevelsByCodeBits[code_bits_][negative ? code_mask() - code : code];
    const int dql = level.dqln + (prediction.y >> 2);
    // Undoes the logarithm of quantize. Level 5 of the 32 table at y = 2048 gives 323 + 512 = 835,
    // so 128 + 67 = 195 is shifted right once to 97.
    const int magnitude = dql < 0 ? 0 : scale32(128 + (dql & 127), (dql >> 7) - 7);
    const int dq = negative ? -magnitude : magnitude;
    const int16_t sr = wrap16(prediction.se + dq);
    const int16_t dqsez = wrap16(prediction.sez + dq);

    const bool transition = is_transition(magnitude);
    if (transition) {
        a1_ = a2_ = 0;
        b_ = {};
    } else {
        adapt_poles(dqsez);
        adapt_zeros(magnitude, negative);
    }
    td_ = a2_ < -11776;
    adapt_scale_factors(level.w, prediction.y);
    adapt_speed(level.f, prediction.y);
    // Must follow adapt_speed, which would otherwise change it. At 256 predict uses the fast scale
    // factor alone.
    if (transition) ap_ = 256;

    std::shift_right(dq_.begin(), dq_.end(), 1);
    dq_[0] = Float::of(magnitude, negative);
    sr_ = {Float::of(abs16(sr), sr < 0), sr_[0]};
    pk_ = {dqsez < 0, pk_[0]};
    return sr;
}

// TRANS
bool G726Adpcm::is_transition(int magnitude) const {
    const int exponent = yl_ >> 15;
    // Turns the slow scale factor from a logarithm into a linear size, with five fraction bits;
    // the test then takes three quarters of it. For yl_ = 34816 this is 34 << 1 = 68, so the
    // magnitude must exceed 51.
    const int threshold = exponent > 9 ? 31 << 10 : (32 + ((yl_ >> 10) & 31)) << exponent;
    return td_ && magnitude > (threshold + (threshold >> 1)) >> 1;
}

// UPA2, LIMC, UPA1, LIMD
void G726Adpcm::adapt_poles(int dqsez) {
    int a1 = a1_ - (a1_ >> 8);
    int a2 = a2_ - (a2_ >> 7);
    // When the sum is zero, the coefficients only leak towards zero.
    if (dqsez != 0) {
        const int sign1 = (dqsez < 0) == pk_[0] ? 1 : -1;
        const int sign2 = (dqsez < 0) == pk_[1] ? 1 : -1;
        // Uses a1_ from before this update, so the order of the two steps does not affect a2.
        a2 += (sign2 * 16384 - sign1 * 4 * std::clamp<int>(a1_, -8191, 8191)) >> 7;
        a1 += sign1 * 192;
    }
    a2_ = wrap16(std::clamp(a2, -12288, 12288));
    // The bound depends on the a2_ just stored, which keeps the pair of poles stable. In Q14, a2_
    // = -8192 allows a1_ up to 23552.
    a1_ = wrap16(std::clamp(a1, a2_ - 15360, 15360 - a2_));
}

// UPB
void G726Adpcm::adapt_zeros(int magnitude, bool negative) {
    const int leak = code_bits_ == 5 ? 9 : 8;
    for (size_t i = 0; i < b_.size(); ++i) {
        // Each coefficient moves up if the new difference has the sign of the past one it weights,
        // and down if not. A zero difference leaves only the leak.
        const int step = magnitude == 0 ? 0 : negative == dq_[i].negative ? 128 : -128;
        b_[i] = wrap16(b_[i] - (b_[i] >> leak) + step);
    }
}

// FILTD, LIMB, FILTE
void G726Adpcm::adapt_scale_factors(int w, int y) {
    yu_ = std::clamp(y + ((w * 32 - y) >> 5), 544, 5120);
    // Averages the new yu_ over about 64 samples, at 64 times its scale: a steady yu_ of 1000
    // settles at 64000.
    yl_ += yu_ + (-yl_ >> 6);
}

// FILTA, FILTB, SUBTC, FILTC
void G726Adpcm::adapt_speed(int f, int y) {
    dms_ += (f * 512 - dms_) >> 5;
    dml_ += (f * 2048 - dml_) >> 7;
    // dml_ is kept at four times the scale of dms_, hence the factor. Fast adaptation is chosen
    // for a small scale, for short and long averages that differ by an eighth or more, or when td_
    // is set; ap_ then drifts towards 512, else towards 0.
    const bool unsteady = y < 1536 || std::abs(4 * dms_ - dml_) >= dml_ >> 3 || td_;
    ap_ += ((unsteady ? 512 : 0) - ap_) >> 4;
}

// COMPRESS, EXPAND, SYNC
uint8_t G726Adpcm::compand(int16_t sr, int code, const Prediction& prediction, G726Output law) const {
    const bool alaw = law == G726Output::kAlaw;
    if (sr == INT16_MIN) sr = alaw ? -2 : 0;
    // Four times a 14-bit sample fills the 16 bits that the G.711 converters take.
    int16_t linear = wrap16(4 * std::clamp<int>(sr, -kLargestSample - 1, kLargestSample));
    // The mu-law compressor takes the one's complement of a negative value.
    if (!alaw && linear < 0) linear = saturate16(linear - 1);

    uint8_t sp = 0;
    (alaw ? convert_s16_to_alaw : convert_s16_to_mulaw)(&linear, &sp, 1);
    (alaw ? convert_alaw_to_s16 : convert_mulaw_to_s16)(&sp, &linear, 1);

    // With the sign bit inverted, codes are in the order of their differences.
    const int sign_bit = 1 << (code_bits_ - 1);
    // Checks whether coding the companded sample again, against the same prediction, would give
    // the received code. If not, the result moves one G.711 step towards it: with 4-bit codes, 1
    // against a received 2 compares as 9 < 10 and steps upwards.
    const int requantized = quantize(linear >> 2, prediction);
    return requantized == code ? sp : next_pcm_code(sp, (requantized ^ sign_bit) < (code ^ sign_bit), law);
}

uint8_t G726Adpcm::encode(int16_t sample) {
    const Prediction prediction = predict();
    const int code = quantize(sample, prediction);
    // Called for its update of the state; the rebuilt sample is not needed here.
    reconstruct(code, prediction);
    return static_cast<uint8_t>(code);
}

int16_t G726Adpcm::decode(int code, G726Output output) {
    // Keeps the table index within the levels, whatever the higher bits hold.
    code &= code_mask();
    const Prediction prediction = predict();
    const int16_t sr = reconstruct(code, prediction);
    if (output != G726Output::kLinear) return compand(sr, code, prediction, output);
    // Only the returned sample is limited to 14 bits; the predictor has already taken in the
    // unlimited one.
    return wrap16(std::clamp<int>(sr, -kLargestSample - 1, kLargestSample));
}

}  // namespace kvx::speech
