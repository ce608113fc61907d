/*
 * Turns the samples of one channel element into quantised spectra that fit a bit budget. Each
 * encode() settles windows, prediction and stereo first, then the side bits, and only then
 * quantises, because the budget rests on the entropies and the side information found before it.
 * What the frame took is charged to the reservoir, and the predictors are fed with the decoded
 * result for the frames to come. Running means carry what earlier frames showed about the bits
 * that a noise margin costs, so the frames have to be encoded in order.
 */
#include "media/audio/aac/encoder/element_encoder.h"

#include <algorithm>

#include "media/audio/aac/encoder/element_writer.h"
#include "media/audio/aac/encoder/mid_side.h"
#include "media/audio/aac/encoder/scalefactor_search.h"
#include "primitives/audio/quantization.h"

namespace kvx::aac {
namespace {

/// The end element and the byte alignment, which have to fit the limit of the block too.
constexpr int kBlockTrailerBits = kElementIdBits + 7;

/// Short windows cost more bits for the same entropy.
constexpr float kShortEntropyWeight = 1.3f;

constexpr HolePolicy kHolePolicy{.margin = 1.4f, .energy_floor = 1};

// Each new value weighs a tenth: a mean of 100 that follows 200 becomes 110, so a single odd frame
// moves it little.
void follow(float& mean, float value) {
    mean = 0.9f * mean + 0.1f * value;
}

// AAC quantises the power 3/4 of a line, so the rate loop and the noise shaping work on these
// values instead of the spectrum itself.
Frame magnitudes_of(const AacChannelCoding& channel) {
    Frame magnitudes;
    abs_pow34_f32(channel.spectrum.data(), magnitudes.data(), kFrameLength);
    return magnitudes;
}

}  // namespace

// An empty predictors_ is what turns prediction off later. Whether a pair shares its window is
// settled here for good, since mid/side coding needs both spectra to come from the same transform.
ElementEncoder::ElementEncoder(ElementId id, int tag, int average_bits, const BitrateSetup& setup, CodingTools tools)
    : tools_(tools),
      channels_(channels_of(id), Channel{ChannelAnalyzer(setup, id == ElementId::kLfe)}),
      predictors_(tools.long_term_prediction && id != ElementId::kLfe ? channels_of(id) : 0),
      reservoir_(average_bits, channels_of(id), setup.long_windows.bandwidth.lines),
      coding_{id, tag, id == ElementId::kPair && tools.stereo_mode != StereoMode::kLeftRight} {}

const ElementCoding& ElementEncoder::encode(int extension_bits) {
    analyze();

    // Has to follow analyze(), which settles the window, prediction and mid/side data that are
    // counted here.
    const int side_bits = count_side_bits(coding_) + extension_bits;
    const int channel_count = channels_of(coding_.id);
    // The block limit holds for all channels together, so side information and trailer come off
    // before the rest is split. For a pair with 6144 bits a channel, 100 side bits and a trailer
    // of 10, each channel may take (12288 - 110) / 2 = 6089 bits.
    const int channel_limit = (channel_count * kMaxBitsPerChannel - side_bits - kBlockTrailerBits) / channel_count;
    if (tools_.threshold_adaptation)
        quantize_perceptually(budget() - extension_bits, reservoir_.available() - side_bits, channel_limit);
    else
        quantize_evenly(budget() - extension_bits, channel_limit);
    // Must come before the sum below, as it sets the bits of such channels to zero.
    code_silenced_channels_as_silence();

    int bits = side_bits;
    for (const AacChannelCoding& channel : coding_.channels()) bits += channel.quantized.bits;
    reservoir_.spend(bits);
    // Last, because the predictors have to work from the spectrum a decoder will get, which is
    // final only now.
    update_predictors();
    return coding_;
}

void ElementEncoder::update_predictors() {
    if (predictors_.empty()) return;
    // Decoded for the whole element at once: a mid/side band gives left and right only from both
    // channels.
    std::array<Frame, 2> spectra = decoded_spectra(coding_);
    for (size_t i = 0; i < predictors_.size(); ++i) predictors_[i].aac_ltp_reconstruct(coding_.storage[i], spectra[i]);
}

void ElementEncoder::analyze() {
    std::array<bool, 2> attacks{};
    for (size_t i = 0; i < channels_.size(); ++i) attacks[i] = channels_[i].analyzer.look_ahead();
    // Windows that are shared must switch together, so an attack in either channel counts for
    // both.
    if (coding_.common_window) attacks.fill(attacks[0] || attacks[1]);
    for (size_t i = 0; i < channels_.size(); ++i) channels_[i].analyzer.transform(attacks[i]);

    const WindowGrouping& first = channels_.front().analyzer.grouping();
    const WindowGrouping& second = channels_.back().analyzer.grouping();
    // A common window also needs a common grouping, and the channel with the strongest window
    // decides it. With a single channel, front and back are the same.
    const WindowGrouping& stronger = first.strongest_window_energy > second.strongest_window_energy ? first : second;
    for (size_t i = 0; i < channels_.size(); ++i) {
        const ChannelAnalyzer& analyzer = channels_[i].analyzer;
        analyzer.describe(coding_.common_window ? stronger : analyzer.grouping(), coding_.storage[i]);
    }
    for (size_t i = 0; i < predictors_.size(); ++i)
        predictors_[i].predict(channels_[i].analyzer, channels_[i].margin_per_bit, coding_.storage[i]);

    if (coding_.common_window) {
        if (tools_.stereo_mode == StereoMode::kMidSide)
            use_mid_side_everywhere(coding_);
        else
            choose_mid_side_bands(coding_);
    }
    // Measured last, so that the entropies describe the bands as prediction and the stereo choice
    // leave them. budget() and the share of each channel rest on them.
    for (AacChannelCoding& channel : coding_.channels())
        for (MaskedBand& band : channel.coded_bands()) band.measure_entropy();
}

int ElementEncoder::budget() {
    if (coding_.id == ElementId::kLfe) return reservoir_.budget(std::nullopt, false);
    float entropy = 0;
    bool short_windows = false;
    for (const AacChannelCoding& channel : coding_.channels()) {
        // The weight counts for the budget only: an entropy of 500 in short windows asks for as
        // much as 650 in long ones.
        entropy += channel.entropy() * (channel.ics.eight_short() ? kShortEntropyWeight : 1);
        short_windows = short_windows || channel.ics.eight_short();
    }
    return reservoir_.budget(entropy, short_windows);
}

void ElementEncoder::quantize_evenly(int budget, int channel_limit) {
    // The extension bits may have pushed the budget below zero, in which case the share is 0. A
    // budget of 1001 gives each channel of a pair 500.
    const int share = std::clamp(budget / channels_of(coding_.id), 0, channel_limit);
    for (size_t i = 0; i < channels_.size(); ++i) {
        Frame magnitudes = magnitudes_of(coding_.storage[i]);
        channels_[i].silenced =
            !channels_[i].rate_loop.quantize_channel(coding_.storage[i], magnitudes, ScalefactorOffsets{}, share);
    }
}

/// A channel that no gain fitted into its bits codes no band (max_sfb 0), as a block of silence does, where its window
/// is its own, or where both channels of a common window are silenced: sections of zeros over its bandwidth would take
/// a dozen bits, which at the least rates is a third more than silence.
void ElementEncoder::code_silenced_channels_as_silence() {
    const bool all_silenced = std::ranges::all_of(channels_, [](const Channel& channel) { return channel.silenced; });
    // A common window is written once, from the first channel, so max_sfb can't differ between the
    // two.
    if (coding_.common_window && !all_silenced) return;
    for (size_t i = 0; i < channels_.size(); ++i) {
        if (!channels_[i].silenced) continue;
        AacChannelCoding& channel = coding_.storage[i];
        channel.ics.max_sfb = 0;
        channel.quantized.bits = 0;
    }
}

void ElementEncoder::adapt_thresholds_to(int budget) {
    auto& [first, second] = coding_.storage;
    for (int band = 0; band < first.band_count(); ++band)
        if (coding_.mid_side.ms_used[band]) relax_weaker_band(first.bands[band], second.bands[band]);

    const std::array<MaskedChannel, 2> masked = {
        {{first.coded_bands(), first.ics.num_window_groups}, {second.coded_bands(), second.ics.num_window_groups}}};
    const Channel& leader = channels_.front();
    // The first channel's means stand for both. With their starting values, a budget of 1000 for a
    // pair leaves 1000 - 2 * 100 = 800 bits, which become a margin of 800 * 0.35 = 280 and, at one
    // unit of entropy per margin, a target entropy of 280.
    const float spectral_bits =
        static_cast<float>(budget) - static_cast<float>(channels_.size()) * leader.overhead_bits;
    adapt_thresholds(std::span(masked).first(channels_.size()),
                     spectral_bits * leader.margin_per_bit * entropy_per_margin_, kHolePolicy);
}

// The budget decides how far the thresholds are adapted, while `available` bounds what the
// channels may really spend.
void ElementEncoder::quantize_perceptually(int budget, int available, int channel_limit) {
    adapt_thresholds_to(budget);
    float entropy = 0;
    for (const AacChannelCoding& channel : coding_.channels()) entropy += channel.entropy();

    // The first channel gets its share by entropy, the second what is left.
    const float first_share = entropy > 0 ? coding_.storage[0].entropy() / entropy : 1;
    // With entropies of 300 and 100 and 2000 bits available, the first channel may take 1500. If
    // it takes 1400, the second may take 600.
    int target_bits = static_cast<int>(static_cast<float>(available) * first_share);
    float margin = 0;
    for (size_t i = 0; i < channels_.size(); ++i) {
        margin += quantize_shaped(i, std::clamp(target_bits, 0, channel_limit));
        target_bits = available - coding_.storage[i].quantized.bits;
    }
    // Compares the entropy after adaptation with the margin the shaping gave, to correct the next
    // frame's target. A frame without margin teaches nothing and would divide by zero.
    if (margin > 0) follow(entropy_per_margin_, entropy / margin);
}

float ElementEncoder::quantize_shaped(size_t index, int target_bits) {
    Channel& channel = channels_[index];
    AacChannelCoding& coding = coding_.storage[index];
    Frame magnitudes = magnitudes_of(coding);
    // Uses the mean from earlier frames, which is updated below only once the real bit count is
    // known.
    const NoiseShape shape = shape_noise(coding, magnitudes, channel.margin_per_bit);
    channel.silenced = !channel.rate_loop.quantize_channel(coding, magnitudes, shape.offsets, target_bits);

    follow(channel.overhead_bits, static_cast<float>(shape.lowest_scalefactor));
    const int spectral_bits = coding.quantized.bits - shape.lowest_scalefactor;
    // Only positive values enter the mean, so it stays positive and the target entropy keeps its
    // sign.
    if (shape.noise_margin > 0 && spectral_bits > 0)
        follow(channel.margin_per_bit, shape.noise_margin / static_cast<float>(spectral_bits));
    return shape.noise_margin;
}

}  // namespace kvx::aac
