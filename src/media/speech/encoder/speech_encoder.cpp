/*
 * Turns each frame of input into coded speech, a noise description or nothing. The input enters
 * the histories, analyse() fits a predictor, and is_voice() picks between encode_speech() and
 * encode_noise(). Both paths run the decoder's synthesis on the excitation and renew the same
 * error, weighting and spectrum memories, so that speech can follow noise without a break. Those
 * memories tie the steps together: frames and subframes must be coded in order, and a history is
 * advanced only once its old content has been used.
 */
#include "media/speech/encoder/speech_encoder.h"

#include <utility>

#include "primitives/speech/encoder/quantizers.h"
#include "primitives/speech/levinson.h"
#include "primitives/speech/line_spectrum.h"

namespace kvx::speech::g729 {
namespace {

/// Annex A weights with Aq(z) / Aq(z / 0.75), so that the weighted synthesis filter is a single all-pole filter.
SubframeFilters reduced_filters(const Lpc& quantized) {
    return {quantized, quantized, {INT16_MAX, 24576}};
}

// Sends 18 bits. The first stage must stay below 128 and the upper second stage below 32, or they
// would run into the field above: predictor 1 with first stage 5 gives 133.
void write_spectrum(const LsfIndices& indices, BitWriter& bits) {
    bits.write(indices.predictor << 7 | indices.first_stage, 8);
    bits.write(indices.second_lower << 5 | indices.second_upper, 10);
}

std::array<Lpc, 2> filters_of(const std::array<Lsp, 2>& spectra) {
    return {convert_lsp_to_lpc_s16(spectra[0]), convert_lsp_to_lpc_s16(spectra[1])};
}

// Widened before the multiplication, since the square of a difference above 46340 overflows an
// int.
int64_t squared_distance(const Lsp& a, const Lsp& b) {
    int64_t sum = 0;
    for (int i = 0; i < kLpcOrder; ++i) sum += int64_t{a[i] - b[i]} * (a[i] - b[i]);
    return sum;
}

}  // namespace

std::optional<PackedFrame> SpeechEncoder::encode_frame(std::span<const int16_t, kFrameSize> input, Rate rate) {
    // Both refusals come before any state changes, so a refused call leaves the encoder ready for
    // the next frame.
    if (rate < Rate::k8000 || rate > Rate::k11800) return std::nullopt;
    if (mode_ == Rate::k8000Reduced && rate != Rate::k8000Reduced) return std::nullopt;
    // A request for the reduced rate wins; otherwise a fixed mode overrides the request. An
    // encoder made for k6400 that is asked for k11800 codes at k6400.
    rate_ = rate == Rate::k8000Reduced ? rate : mode_.value_or(rate);

    take_input(input);
    if (!is_voice(analyse())) return encode_noise();
    BitWriter bits;
    encode_speech(bits);
    const FrameType type = rate_ == Rate::k6400    ? FrameType::k6400
                           : rate_ == Rate::k11800 ? FrameType::k11800
                                                   : FrameType::k8000;
    return PackedFrame{type, bits.to_vector()};
}

// synthesis_ is not advanced here, because choose_filters() still has to read it as the last frame
// left it.
void SpeechEncoder::take_input(ConstSamples input) {
    speech_.advance();
    weighted_speech_.advance();
    excitation_.advance();
    std::ranges::copy(input, speech_.block().begin());
    high_pass_.filter(speech_.block());
}

/// Finds the frame's filter. The spectrum that it returns is without the lag window.
FrameSpectrum SpeechEncoder::analyse() {
    FrameSpectrum spectrum;
    spectrum.exponent = compute_windowed_autocorrelation(speech_.all(), spectrum.r);
    auto windowed = spectrum.r;
    apply_lag_window_s32(std::span(windowed).subspan(1));
    compute_lpc_levinson_s32(windowed, lpc_.a, reflections_);

    // Kept for the interpolation of the first subframe and for the distance that choose_filters()
    // measures between the two spectra.
    previous_lsp_ = lsp_;
    lsp_ = (is_reduced() ? convert_lpc_to_lsp_coarse_s16 : convert_lpc_to_lsp_s16)(lpc_.a, previous_lsp_);
    spectrum.lsf = convert_lsp_to_lsf_s16(lsp_);
    spectrum.second_reflection = reflections_[1];
    return spectrum;
}

bool SpeechEncoder::is_voice(const FrameSpectrum& spectrum) {
    if (!dtx_) return true;
    FrameSpectrum windowed = spectrum;
    apply_lag_window_s32(std::span(windowed.r).subspan(1));
    // The result is not used directly, since the music detector may still overrule it; the final
    // decision is read back below.
    detector_.decide(speech_.all(), windowed);
    if (!is_reduced()) {
        const MusicDetector::Frame frame = {windowed, reflections_, follows_speech_, backward_.was_backward(),
                                            rate_ == Rate::k6400};
        // music_detect stands first in the condition so that its averages move at each of the
        // full-search rates, though it can overrule the decision only at 11.8 kbit/s.
        if (music_.music_detect(frame, detector_) && rate_ == Rate::k11800) detector_.overrule();
    }
    transmission_.update_history(spectrum.r, spectrum.exponent, detector_.last_decision());
    return detector_.last_decision();
}

void SpeechEncoder::encode_speech(BitWriter& bits) {
    follows_speech_ = true;
    seed_ = kInitialNoiseSeed;
    const FrameFilters filters = choose_filters(bits);
    backward_.end_speech_frame(filters[1].synthesis);
    // Not earlier: choose_filters() reads the whole history, and advancing first would shift the
    // last frame out of its newest place.
    synthesis_.advance();

    weight_speech(filters);
    const WeightedSpeech weighted(weighted_speech_.all());
    const int lag = is_reduced() ? search_open_loop_pitch_fast_s16(weighted) : search_open_loop_pitch_s16(weighted);
    music_.add_open_loop_lag(lag, !backward_.was_backward());
    for (const int index : {0, 1}) encode_subframe(index, filters[index], lag, bits);
}

/// The first subframe lies halfway from the frame before, unless that one had no spectrum of this kind.
std::array<Lsp, 2> SpeechEncoder::subframe_spectra(const Lsp& previous, const Lsp& current) const {
    Lsp between = current;
    if (!backward_.was_backward()) average_halves_s16(current, previous, between);
    return {between, current};
}

/// Only a spectrum that is sent enters the memories, which a decoder keeps too.
std::array<Lpc, 2> SpeechEncoder::quantized_filters(const LsfIndices& indices, bool is_sent) {
    // A trial decodes with a copy of the memory, so a spectrum that loses to the backward filter
    // leaves no trace.
    LsfPredictorMemory trial = transmission_.lsf_memory();
    const Lsp lsp = convert_lsf_rad_to_lsp_s16(decode_lsf_s16(indices, is_sent ? transmission_.lsf_memory() : trial));
    // The exchange stores the new spectrum and hands over the one sent before it, from which the
    // first subframe is interpolated.
    return filters_of(subframe_spectra(is_sent ? std::exchange(sent_lsp_, lsp) : sent_lsp_, lsp));
}

auto SpeechEncoder::choose_filters(BitWriter& bits) -> FrameFilters {
    const LsfIndices indices = quantize_lsp_s16(lsp_, transmission_.lsf_memory());
    if (rate_ == Rate::k11800) {
        const bool is_backward =
            backward_.select_lpc_mode(synthesis_.all().first<HybridAutocorrelation::kInputSize>(), speech(),
                                      quantized_filters(indices, false), squared_distance(lsp_, previous_lsp_));
        // The mode takes two equal bits. A backward frame sends no spectrum after them, so its
        // bits go on directly with the subframes.
        bits.write(is_backward ? 0b11 : 0b00, 2);
        if (is_backward) return backward_filters();
    }
    write_spectrum(indices, bits);
    return forward_filters(quantized_filters(indices, true));
}

auto SpeechEncoder::forward_filters(const std::array<Lpc, 2>& quantized) -> FrameFilters {
    if (is_reduced()) return {reduced_filters(quantized[0]), reduced_filters(quantized[1])};
    const std::array<Lsp, 2> spectra = subframe_spectra(previous_lsp_, lsp_);
    const std::array<WeightingFactors, 2> factors = weighting_.choose(reflections_, spectra);
    // The weighting follows the unquantized spectrum, which needs no sending. The second subframe
    // uses lpc_.a as it is, because lsp_ was derived from it.
    const std::array<Lpc, 2> source =
        backward_.is_dominant() ? quantized : std::array{convert_lsp_to_lpc_s16(spectra[0]), lpc_.a};
    return {SubframeFilters(quantized[0], source[0], factors[0]), SubframeFilters(quantized[1], source[1], factors[1])};
}

auto SpeechEncoder::backward_filters() const -> FrameFilters {
    constexpr WeightingFactors kOwn = {32112, 13107}, kFromForward = {29491, 13107};  // 0.98 or 0.9, and 0.4
    const std::array<Lpc, 2> forward = {convert_lsp_to_lpc_s16(subframe_spectra(previous_lsp_, lsp_)[0]), lpc_.a};
    FrameFilters filters;
    for (const int index : {0, 1}) {
        // The synthesis filter is the backward one in either case; only the filter behind the
        // weighting changes, from the input's own prediction to the backward filter once that is
        // dominant.
        const BackwardPrediction::Filter& a = backward_.filter(index);
        filters[index] =
            backward_.is_dominant() ? SubframeFilters(a, a, kOwn) : SubframeFilters(a, forward[index], kFromForward);
    }
    return filters;
}

void SpeechEncoder::weight_speech(const FrameFilters& filters) {
    constexpr int16_t kTilt = 22938;  // 0.7
    for (const int index : {0, 1}) {
        // A copy, so that the tilt affects only the open-loop pitch search and not the filters
        // that encode_subframe() uses later.
        SubframeFilters weighting = filters[index];
        if (is_reduced()) {
            int16_t before = 0;
            filter_preemphasis_s16(kTilt, weighting.denominator, before);
        }
        // The past ends where this subframe begins, so the second subframe continues from the
        // weighted speech that the first has just written.
        const ConstSamples past = weighted_speech_.all().first(kMaxPitchLag + index * kSubframeSize);
        std::ranges::copy(weighting.weight(subframe_of(speech(), index), past),
                          subframe_of(weighted_speech_.block(), index).begin());
    }
}

void SpeechEncoder::encode_subframe(int index, const SubframeFilters& filters, int open_loop_lag, BitWriter& bits) {
    // The block holds the residual only until coder_.code() replaces it with the coded excitation,
    // so the target has to be computed before that.
    const Samples excitation = subframe_of(excitation_.block(), index);
    filter_lpc_residual_s16(filters.synthesis, subframe_of(speech(), index), excitation);

    // The target is the weighted speech, less what the filters still ring with from earlier subframes (3.6).
    ExcitationCoder::Task task{rate_, backward_.was_backward(), index == 0, open_loop_lag};
    if (is_reduced()) {
        task.weighted_lpc = filters.denominator;
        // The numerator cancels the synthesis filter at the reduced rate, which leaves the
        // weighted denominator alone to filter both the impulse and the residual.
        compute_impulse_response(kFlatLpc, filters.denominator, task.h);
        filter_lpc_synthesis_s16(filters.denominator, excitation, task.target, weighted_error_);
    } else {
        task.h = filters.impulse_response();
        // error_.block() serves as scratch space here. synthesize() later overwrites it with the
        // true coding error, and only then may the history advance.
        filter_lpc_synthesis_s16(filters.synthesis, excitation, error_.block(), error_.past(kMaxLpcOrder));
        task.target = filters.weight(error_.block(), weighted_error_);
    }
    // What is left of the target is the weighted error of the coded subframe, and so becomes the
    // filter memory for the next one.
    weighted_error_ = coder_.code(task, excitation, bits);
    music_.add_pitch_gain(coder_.last_pitch_gain());
    synthesize(index, filters.synthesis);
    error_.advance();
}

// Leaves error_ unadvanced, because a noise frame still has to weight the new error. The caller
// advances it.
void SpeechEncoder::synthesize(int index, ConstSamples a) {
    const Samples synthesis = subframe_of(synthesis_.block(), index), original = subframe_of(speech(), index);
    synthesis_memory_.synthesize(a, subframe_of(excitation_.block(), index), synthesis);
    for (int i = 0; i < kSubframeSize; ++i) error_.block()[i] = saturate16(original[i] - synthesis[i]);
}

PackedFrame SpeechEncoder::encode_noise() {
    const std::optional<SilenceDescriptor> descriptor = transmission_.noise_frame(follows_speech_, lpc_);
    if (descriptor) described_gain_ = descriptor->gain();
    // The first noise frame after speech takes the described gain at once, and later ones approach
    // it smoothly. follows_speech_ is therefore cleared only after this line.
    noise_gain_ = follows_speech_ ? described_gain_ : smoothed_noise_gain(noise_gain_, described_gain_);
    follows_speech_ = false;

    // The encoder makes the decoder's noise too, so that both enter the next speech from the same state.
    generate_comfort_excitation(noise_gain_, excitation_.block(), seed_);
    // Moves from the last spectrum sent to the one that describes the noise, and records the
    // latter as the start for the next interpolation.
    const std::array<Lpc, 2> quantized =
        interpolate_lpc(std::exchange(sent_lsp_, transmission_.sent_lsp()), transmission_.sent_lsp());
    backward_.end_noise_frame(quantized[1]);
    const FrameFilters filters = forward_filters(quantized);
    synthesis_.advance();
    weight_speech(filters);
    for (const int index : {0, 1}) update_noise_frame_memories(index, filters[index]);
    coder_.restart();

    // Without a descriptor nothing is sent, but the memories above have been renewed all the same.
    if (!descriptor) return {FrameType::kUntransmitted, {}};
    std::array<uint8_t, 2> bytes;
    descriptor->pack(bytes);
    return {FrameType::kSid, {bytes.begin(), bytes.end()}};
}

void SpeechEncoder::update_noise_frame_memories(int index, const SubframeFilters& filters) {
    constexpr int16_t kHalf = 8192;
    synthesize(index, filters.synthesis);
    // No target was searched here, so the weighted error is computed from the synthesis error
    // itself, before the history advances.
    weighted_error_ = filters.weight(error_.block(), weighted_error_);
    error_.advance();
    // A gain of 0.5 in Q14 stands in for the one that was not coded, so the music detector's
    // history keeps moving through noise.
    music_.add_pitch_gain(kHalf);
}

}  // namespace kvx::speech::g729
