/*
 * Computes the matrix that takes coded channels to speakers, with loudness and compression gains
 * included. A speaker is held as a mix, its share of every coded channel, so folding a channel
 * away is adding scaled mixes. The mixer first gives each coded channel a speaker of its own, then
 * folds by karaoke, matrix surround, mono or general rules, and last packs the speakers present
 * into rows. Folding must come before the gain, because it settles whether channels were summed
 * and headroom is needed.
 */
#include "media/audio/ac3/downmix.h"

#include <cmath>

namespace kvx::ac3 {
namespace {

constexpr float kMinus3Db = 0.70710677f;
// By cmixlev; the fourth value gets the same level as the second, here and in the surround levels
// by surmixlev.
constexpr float kCenterLevels[] = {kMinus3Db, 0.59460354f, 0.5f, 0.59460354f};
constexpr float kSurroundLevels[] = {kMinus3Db, 0.5f, 0, 0.5f};

constexpr int kMatrixSurround = 0;
constexpr int kKaraokeBsmod = 7;

// Compared with the plain integers of the settings, so the order of the names fixes their values.
enum CompressionMode { kCustom, kCustomNormalized, kLine, kRadioFrequency };
enum DualMonoMode { kBothProgrammes, kFirstProgramme, kSecondProgramme };

/// Gain words are logarithmic in their integer part and linear in their fraction; this is a factor of two.
constexpr int kOctave = 1 << 20;
/// The 11 dB that keep a downmix from overloading.
constexpr float kHeadroom = 1922304;

Mix operator+(Mix a, const Mix& b) {
    for (int ch = 0; ch < kMaxChannels; ++ch) a.shares[ch] += b.shares[ch];
    return a;
}

Mix operator*(Mix mix, float gain) {
    for (float& share : mix.shares) share *= gain;
    return mix;
}

Mix coded_channel(int ch) {
    Mix mix;
    mix.shares[ch] = 1;
    return mix;
}

// The whole octaves become the exponent, and the lower 20 bits the fraction of a mantissa from 1
// up to 2. A word of 0 gives 1, one and a half octaves give 1.5 * 2 = 3, and minus half an octave
// gives 1.5 / 2 = 0.75, since the shift rounds down.
float linear_gain(float word) {
    const int whole = static_cast<int>(word);
    return std::ldexp(static_cast<float>((whole & (kOctave - 1)) | kOctave), (whole >> 20) - 20);
}

float ac3_block_gain(const BitStreamInfo::Programme& programme, int8_t dynrng, bool mixed,
                     const OutputSettings& settings) {
    // 31 leaves the level alone and 25 halves it; 0 is treated as 31.
    const float dialogue = programme.dialnorm == 0 ? 1 : std::exp2(static_cast<float>(programme.dialnorm - 31) / 6);
    // A dynrng of 32 is one octave, a gain of two.
    const float range = static_cast<float>(dynrng) * (kOctave / 32);
    const float scaled = range * (dynrng > 0 ? settings.boost_scale : settings.cut_scale);
    const float headroom = mixed ? kHeadroom : 0;
    switch (settings.compression_mode) {
        case kCustom: return linear_gain(scaled - headroom);
        case kCustomNormalized: return linear_gain(scaled - headroom) * dialogue;
        // Line mode takes no headroom off. Instead a downmix gets its cuts in full, whatever the
        // listener's cut scale.
        case kLine: return linear_gain(mixed && dynrng <= 0 ? range : scaled) * dialogue;
        default: break;
    }
    // What remains is the radio-frequency mode, and any unknown value. Without a compr word it
    // falls back on dynrng, unscaled and with headroom.
    if (!programme.compr) return linear_gain(range - headroom) * dialogue;
    const float heavy = static_cast<float>(static_cast<int8_t>(*programme.compr)) * (kOctave / 16);
    // A compr of zero is replaced by dynrng, and the 11 dB are added here, not taken off. Compr
    // counts 16 steps to the octave, where dynrng counts 32.
    return linear_gain((heavy != 0 ? heavy : range) + kHeadroom) * dialogue;
}

/// Starts with each coded channel in its own speaker, and folds those that the listener lacks into the others.
class Mixer {
public:
    // The order of these lines is the order of the coded channels: with acmod 5, channels 0 to 2
    // are left, centre and right, and 3 is the surround. Mono lands in the centre, and dual mono
    // has its programmes in left and right. Mixes of channels that the stream lacks stay as
    // constructed.
    Mixer(const BitStreamInfo& bsi, const OutputSettings& settings)
        : bsi_(bsi),
          settings_(settings),
          layout_(SpeakerLayout::for_output(settings, bsi)),
          fronts_(front_channels(bsi.acmod)),
          surrounds_(surround_channels(bsi.acmod)),
          clev_(kCenterLevels[bsi.cmixlev]),
          slev_(kSurroundLevels[bsi.surmixlev]) {
        int ch = 0;
        if (fronts_ > 1) left_ = coded_channel(ch++);
        if (fronts_ != 2) center_ = coded_channel(ch++);
        if (fronts_ > 1) right_ = coded_channel(ch++);
        if (surrounds_ > 0) first_surround_ = coded_channel(ch++);
        if (surrounds_ > 1) second_surround_ = coded_channel(ch);
    }

    // Folds the members in place, so a mixer serves for one call.
    MixingMatrix mix(std::array<int8_t, 2> dynrng) {
        if (bsi_.acmod == kDualMono) {
            const float second_gain = ac3_block_gain(bsi_.programmes[1], dynrng[1], false, settings_);
            // The programmes have gains of their own, so these go in before the two can be added
            // up. The matrix then applies 1 to the speakers, and the second programme's gain to
            // the LFE channel.
            mix_dual_mono(left_ * ac3_block_gain(bsi_.programmes[0], dynrng[0], false, settings_),
                          right_ * second_gain);
            return matrix(1, second_gain);
        }
        // Karaoke goes before the output mode, and its branches do their own folding for one, two
        // or three front speakers.
        if (bsi_.acmod != kMono && bsi_.bsmod == kKaraokeBsmod) {
            mix_karaoke();
        } else if (layout_.mode == kMatrixSurround) {
            mix_matrix_surround();
        } else if (layout_.mode == kMono) {
            mix_mono();
        } else {
            mix_fronts();
            mix_surrounds();
        }
        const float gain = ac3_block_gain(bsi_.programmes[0], dynrng[0], mixed_, settings_);
        return matrix(gain, gain);
    }

private:
    int output_fronts() const { return front_channels(layout_.mode); }
    Mix surround_sum() const { return first_surround_ + second_surround_; }

    void add_to_sides(const Mix& left, const Mix& right) {
        left_ = left_ + left;
        right_ = right_ + right;
    }

    void add_surrounds_to_sides() {
        // A lone surround channel goes to both sides, 3 dB lower in each, so that its power stays
        // the same.
        if (surrounds_ == 1)
            add_to_sides(first_surround_ * (slev_ * kMinus3Db), first_surround_ * (slev_ * kMinus3Db));
        else
            add_to_sides(first_surround_ * slev_, second_surround_ * slev_);
    }

    void mix_dual_mono(const Mix& first, const Mix& second) {
        const int mode = settings_.dual_mono_mode;
        const bool is_single = mode == kFirstProgramme || mode == kSecondProgramme;
        // Whenever no single programme is chosen, this is the average of both, which can't exceed
        // the louder one's peak.
        const Mix chosen = !is_single ? (first + second) * 0.5f : mode == kFirstProgramme ? first : second;
        if (mode == kBothProgrammes && output_fronts() > 1) {
            left_ = first;
            right_ = second;
        } else if (output_fronts() == 2) {
            // A single programme in two speakers is lowered by 3 dB in each; the average is not.
            left_ = right_ = chosen * (is_single ? kMinus3Db : 1);
        } else {
            center_ = chosen;
            left_ = right_ = {};
        }
    }

    /// The centre channel holds the melody, the surround channels the vocals.
    void mix_karaoke() {
        // Not negative, the mode is a pair of bits: 1 lets the first vocal through, 2 the second,
        // and 0 leaves both out.
        if (settings_.karaoke_mode < 0)
            mix_karaoke_as_coded();
        else
            mix_chosen_vocals(settings_.karaoke_mode & 1 ? first_surround_ : Mix{},
                              settings_.karaoke_mode & 2 ? second_surround_ : Mix{});
        // The vocals are in the front speakers by now; emptying the surrounds keeps them from
        // sounding twice.
        first_surround_ = second_surround_ = {};
        mixed_ = true;
    }

    void mix_karaoke_as_coded() {
        if (output_fronts() == 1) return mix_mono();
        if (output_fronts() == 2) add_to_sides(center_ * clev_, center_ * clev_);
        // With a centre speaker, a lone vocal joins the melody there; two vocals go left and
        // right.
        if (output_fronts() == 3 && surrounds_ == 1)
            center_ = center_ + first_surround_ * slev_;
        else
            add_surrounds_to_sides();
    }

    /// A single voice sings in the middle, a duet left and right.
    void mix_chosen_vocals(const Mix& first, const Mix& second) {
        const bool duet = settings_.karaoke_mode == 3 && output_fronts() > 1;
        if (duet) add_to_sides(first, second);
        if (output_fronts() == 1) {
            center_ = center_ + (first + second + left_ + right_) * kMinus3Db;
            return;
        }
        if (!duet) center_ = center_ + first + second;
        // The centre already holds the voice unless it is a duet, so this one step brings melody
        // and voice to both sides.
        if (output_fronts() == 2) add_to_sides(center_ * kMinus3Db, center_ * kMinus3Db);
    }

    void mix_matrix_surround() {
        // The surrounds enter left and right with opposite signs, by which a matrix decoder can
        // tell them from the centre, which enters both alike.
        add_to_sides((center_ + surround_sum() * -1) * kMinus3Db, (center_ + surround_sum()) * kMinus3Db);
        mixed_ = fronts_ == 3 || surrounds_ > 0;
    }

    void mix_mono() {
        if (fronts_ == 1) return;
        // The same balance as adding up a stereo downmix at -3 dB: the centre would be in both
        // sides at `clev_`, and 2 * 0.7071 * `clev_` equals `clev_` / 0.7071. At the highest level
        // the centre is kept at 1.
        center_ = center_ * (clev_ / kMinus3Db) + (left_ + right_ + surround_sum() * slev_) * kMinus3Db;
        mixed_ = true;
    }

    void mix_fronts() {
        if (output_fronts() == 3) return;
        // An assignment, where `mix_surrounds` adds to the flag, so this has to run first. A mono
        // stream spread over two speakers sums nothing and needs no headroom.
        mixed_ = fronts_ == 3;
        const Mix center = center_ * (mixed_ ? clev_ : kMinus3Db);
        add_to_sides(center, center);
    }

    void mix_surrounds() {
        const int wanted = surround_channels(layout_.mode);
        if (surrounds_ == 0 || surrounds_ == wanted) return;
        if (wanted == 0) {
            add_surrounds_to_sides();
            // Surrounds at level zero add nothing, so they cost no headroom.
            mixed_ |= slev_ > 0;
        } else {
            // Serves both ways: one channel is split over two speakers 3 dB lower, or two are
            // summed for one speaker. Just the second case can overload.
            first_surround_ = second_surround_ = surround_sum() * kMinus3Db;
            mixed_ |= wanted == 1;
        }
    }

    MixingMatrix matrix(float gain, float lfe_gain) const {
        MixingMatrix rows;
        // Rows are packed: a speaker that is absent takes no row and the next one moves up, in the
        // order left, right, centre, LFE, surrounds.
        auto row = rows.begin();
        const auto add = [&](bool present, const Mix& mix, float level) {
            if (present) *row++ = mix * (level * settings_.output_gain);
        };
        add(output_fronts() > 1, left_, gain);
        add(output_fronts() > 1, right_, gain);
        add(output_fronts() != 2, center_, gain);
        // A listener's LFE speaker keeps its row when the stream has no such channel, but is
        // silent.
        add(layout_.lfe, coded_channel(kLfeChannel), bsi_.lfeon ? lfe_gain : 0);
        add(surround_channels(layout_.mode) > 0, first_surround_, gain);
        add(surround_channels(layout_.mode) > 1, second_surround_, gain);
        return rows;
    }

    const BitStreamInfo& bsi_;
    const OutputSettings& settings_;
    SpeakerLayout layout_;
    int fronts_;
    int surrounds_;
    float clev_;
    float slev_;
    Mix left_, center_, right_;
    Mix first_surround_;  ///< the left one, or the only one
    Mix second_surround_;
    bool mixed_ = false;  ///< whether channels were added up, which may overload
};

}  // namespace

SpeakerLayout SpeakerLayout::for_output(const OutputSettings& settings, const BitStreamInfo& bsi) {
    if (settings.output_mode == OutputSettings::kFollowStream) return {bsi.acmod, bsi.lfeon};
    return {settings.output_mode, settings.output_lfe != 0};
}

uint32_t SpeakerLayout::channel_mask() const {
    // A header with just these two fields set, so that streams and outputs share one rule for the
    // mask.
    return BitStreamInfo{.acmod = mode, .lfeon = lfe}.channel_mask();
}

MixingMatrix ac3_downmix(const BitStreamInfo& bsi, std::array<int8_t, 2> dynrng, const OutputSettings& settings) {
    return Mixer(bsi, settings).mix(dynrng);
}

}  // namespace kvx::ac3
