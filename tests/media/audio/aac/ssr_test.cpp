/*
 * Checks the scalable sampling rate tool of AAC, first in pieces and then through the whole
 * decoder. The polyphase filter, the gain compensator and the gain data parser are called directly
 * on data made here. For the rest, tone_frame writes ADTS frames bit by bit, each with one
 * spectral line, and decode_tones joins them and decodes them as one stream. The tests then
 * compare energies between two streams that differ in one respect. Frames depend on their
 * neighbours, since windows overlap and a gain curve reaches into the next frame, so the order of
 * a list of tones matters.
 */
#include <cmath>
#include <numbers>

#include "decoding.h"
#include "media/audio/aac/codebooks.h"
#include "media/audio/aac/codewords.h"
#include "media/audio/aac/scalefactor_bands.h"
#include "media/audio/aac/ssr/band_synthesis.h"
#include "media/audio/aac/ssr/prototype.h"
#include "primitives/audio/spectral_pairs.h"
#include "primitives/bitstream/bit_writer.h"
#include "support/damage.h"
#include "support/quality.h"

namespace kvx::aac::ssr {
namespace {

TEST(AacSsr, PolyphaseSynthesisUndoesTheAnalysis) {
    // The samples by which analysis and synthesis together lag: the prototype has taps 0 to 95.
    constexpr int kDelay = 95;
    Frame input, output;
    // A sweep whose frequency grows by 0.003 radians a sample, to about 3.07 at the end, just
    // under pi, so that it passes through all four bands.
    for (int i = 0; i < kFrameLength; ++i) input[i] = static_cast<float>(std::sin(0.0015 * i * i));
    std::array<BandFrame, kBands> bands{};
    for (int band = 0; band < kBands; ++band) {
        for (int n = 0; n < kBandLength; ++n) {
            // The bound on `j` keeps the index into the input from going below 0, as if silence
            // came before it.
            for (int j = 0; j <= std::min(kDelay, kBands * n); ++j) {
                const double modulation = std::cos((2 * band + 1) * (2 * j + 5) * std::numbers::pi / 16);
                bands[band][n] += static_cast<float>(2 * prototype(j) * modulation * input[kBands * n - j]);
            }
        }
    }
    PolyphaseSynthesis().merge(bands, output);
    // The last 95 input samples haven't come out yet, so they are left out of the comparison.
    EXPECT_LE(support::max_error(std::span(input).first(kFrameLength - kDelay), std::span(output).subspan(kDelay)),
              5e-4);
}

TEST(AacSsr, AGainCurveActsOnBothWindowsThatOverlapIt) {
    BandGains gains;
    // An exponent of 2 is a level of 4, held up to sample 16.
    gains[0].points = {{.exponent = 2, .location = 16}};
    GainCompensator compensator;
    BandBlock first, second;
    first.fill(1);
    second.fill(1);
    compensator.compensate(gains, WindowSequence::kOnlyLong, first);
    // The second block has no gains of its own; what changes it is the curve that the compensator
    // kept from the first call.
    compensator.compensate({}, WindowSequence::kLongStart, second);
    EXPECT_EQ(first[0], 0.25f);
    // The level is 4 at sample 16 and falls to 1 over 8 samples, evenly in its exponent: halfway,
    // at 20, it is 2, so a 1 becomes 0.5. From 24 on nothing changes.
    for (const auto& [position, value] : {std::pair{16, 0.25f}, {20, 0.5f}, {24, 1.0f}, {255, 1.0f}}) {
        EXPECT_EQ(first[kBandLength + position], value);
        EXPECT_EQ(second[position], value);
    }
}

TEST(AacSsr, ALineSoundsAtItsFrequencyInEveryBand) {
    // One line in each band of 256. A band put out mirrored would move the peak far: 300 would
    // become 467.
    for (const int line : {100, 300, 600, 900}) {
        BandSynthesis synthesis;
        Frame spectrum{}, first, second;
        spectrum[line] = 1000;
        synthesis.aac_ssr_filter_bank(spectrum, {}, {}, first);
        // The empty second frame brings out the other half of the first one's window, and both
        // halves are needed for the forward transform.
        synthesis.aac_ssr_filter_bank({}, {}, {}, second);
        AACFilterBank::shared().forward(first, second, {}, spectrum);
        const auto peak = std::ranges::max_element(spectrum, {}, [](float value) { return std::abs(value); });
        EXPECT_NEAR(peak - spectrum.begin(), line, 1);
    }
}

/// One frame of a mono stream with a single line of `amplitude` in one band, and with gain control data when the
/// object type is SSR.
struct ToneFrame {
    // The sequences of neighbouring frames must fit together: a start window before short ones and
    // a stop window after them.
    WindowSequence sequence = WindowSequence::kOnlyLong;
    int line = 300;  ///< of a long window, or of each short one
    int amplitude = 60;
    std::vector<std::pair<int, int>> gain_points;  ///< alevcode and aloccode of band 1 in each window
};

// Writes a section length as the syntax wants it: a field of all ones adds its value and says that
// another follows. With 3 bits, 9 is sent as 7, 2, and 7 as 7, 0, since a lone 7 would be left
// open.
void write_ones(BitWriter& bits, int width, int count) {
    const int escape = (1 << width) - 1;
    for (; count >= escape; count -= escape) bits.write(escape, width);
    bits.write(count, width);
}

// The line must lie below the last band offset of its window length, or the search for its band
// would run past the table. With `ssr` false the gain points are ignored, so one tone can give
// both streams of a comparison.
Bytes tone_frame(const ToneFrame& tone, bool ssr) {
    const ScalefactorBands& bands = scalefactor_bands(4);  // 44.1 kHz
    const bool eight_short = tone.sequence == WindowSequence::kEightShort;
    const std::span<const uint16_t> offsets = eight_short ? bands.swb_offset_short : bands.swb_offset_long;
    int band = 0;
    while (offsets[band + 1] <= tone.line) ++band;
    const int length_bits = eight_short ? 3 : 5;

    BitWriter bits;
    bits.write(0, 3 + 4);  // a single channel element, tag 0
    bits.write(120, 8);    // global_gain
    bits.write(0, 1);
    bits.write(static_cast<int>(tone.sequence), 2);
    bits.write(0, 1);
    if (eight_short) {
        bits.write(band + 1, 4);
        // With all eight windows in one group, the sections and scalefactors are sent once for all
        // of them.
        bits.write(0x7F, 7);  // one group of eight
    } else {
        bits.write(band + 1, 6);
        bits.write(0, 1);  // predictor_data_present
    }
    // The bands below the line form one section of zeros. Where the line is in band 0 there are
    // none, and the section is left out.
    if (band > 0) {
        bits.write(kZeroCodebook, 4);
        write_ones(bits, length_bits, band);
    }
    // The escape codebook, because an amplitude of 60 is beyond what the other codebooks can hold.
    bits.write(kEscapeCodebook, 4);
    write_ones(bits, length_bits, 1);
    // The table begins at the most negative difference, so this index is a difference of 0.
    bits.write_code(scalefactor_codewords()[kMaxScalefactorDelta]);  // the band at global_gain
    bits.write(0, 2);                                                // pulse_data_present, tns_data_present
    bits.write(ssr && !tone.gain_points.empty(), 1);
    if (ssr && !tone.gain_points.empty()) {
        // Rows follow the values of WindowSequence, columns the windows. `gain_points` therefore
        // needs no more entries than its sequence has windows: 1, 2, 8 or 2.
        static constexpr int kLocationBits[][kShortWindows] = {{5}, {4, 2}, {2, 2, 2, 2, 2, 2, 2, 2}, {4, 5}};
        bits.write(1, 2);  // max_band
        for (int window = 0; window < std::ssize(tone.gain_points); ++window) {
            bits.write(1, 3);  // adjust_num
            bits.write(tone.gain_points[window].first, 4);
            bits.write(tone.gain_points[window].second, kLocationBits[static_cast<int>(tone.sequence)][window]);
        }
    }
    const int width = offsets[band + 1] - offsets[band];
    // Within a group, a band's values are sent window after window, so the line recurs every
    // `width` values.
    std::vector<int16_t> values(width * (eight_short ? kShortWindows : 1));
    for (size_t window = 0; window < values.size() / width; ++window)
        values[window * width + tone.line - offsets[band]] = static_cast<int16_t>(tone.amplitude);
    encode_vlc_escape_pairs_aac_s16(values, bits, Codebooks::shared().spectrum(kEscapeCodebook));
    // The end element, after which the block is filled up to a whole byte.
    bits.write(7, 3);
    bits.align();

    const Bytes block = bits.to_vector();
    // The header comes second because its length field counts the header and the finished block.
    // Its profile is the object type less one: 2 for SSR, 1 for low complexity.
    BitWriter frame;
    aac_write_adts_header({.protection_absent = true,
                           .profile = ssr ? 2 : 1,
                           .sampling_frequency_index = 4,
                           .channel_configuration = 1,
                           .frame_length = AdtsHeader::kBytes + block.size()},
                          frame);
    frame.write_bytes(block);
    return frame.to_vector();
}

double energy_of(const Pcm& pcm) {
    // The sum isn't divided by the number of samples, so only stretches of equal length can be
    // compared.
    double sum = 0;
    for (const int16_t sample : pcm) sum += static_cast<double>(sample) * sample;
    return sum;
}

Pcm decode_tones(const std::vector<ToneFrame>& tones, bool ssr) {
    std::vector<Bytes> frames;
    for (const ToneFrame& tone : tones) frames.push_back(tone_frame(tone, ssr));
    // One decoder takes the whole stream, so each frame overlaps with the one before it.
    const Decoded decoded = decode(joined(frames));
    EXPECT_EQ(decoded.damaged, 0);
    EXPECT_EQ(decoded.pcm.size(), tones.size() * kFrameLength);
    return decoded.pcm;
}

// Each band's transform is a quarter as long as the one of a long window, so the same values sound 12 dB louder
// through the four bands and their polyphase filter, in every window sequence.
TEST(AacSsr, BandsGiveTheSameValuesFourTimesTheAmplitude) {
    using enum WindowSequence;
    const std::vector<std::vector<ToneFrame>> streams = {
        std::vector<ToneFrame>(10, {.line = 300}),
        std::vector<ToneFrame>(10, {.line = 700}),
        {{},
         {},
         {.sequence = kLongStart},
         {.sequence = kEightShort, .line = 40},
         {.sequence = kEightShort, .line = 40},
         {.sequence = kLongStop},
         {},
         {},
         {},
         {}},
    };
    for (const std::vector<ToneFrame>& tones : streams) {
        const Pcm plain = decode_tones(tones, false), banded = decode_tones(tones, true);
        // Rules out two silent streams, for which the ratio below would mean nothing.
        EXPECT_GT(energy_of(plain), 1e5);
        // Four times the amplitude is 16 times the energy, or 12.04 dB.
        EXPECT_NEAR(10 * std::log10(energy_of(banded) / energy_of(plain)), 20 * std::log10(4.0), 0.2);
    }
}

// ISO/IEC 14496-3 4.6.12: a window is divided by the level at its start times the previous frame's curve in its first
// half, and by its own curve in its second half. Where a frame with a level of 4 follows and precedes frames without
// gain control, the samples between its window and the next are divided by 4 throughout: 12 dB less. Band 0 has no
// gain control.
TEST(AacSsr, GainControlDividesItsBandByTheCurve) {
    for (const int line : {300, 450, 100}) {
        std::vector<ToneFrame> tones(12, {.line = line});
        const Pcm plain = decode_tones(tones, true);
        // Level code 6 is an exponent of 2, a level of 4. Location code 31 is sample 248 of 256,
        // so the level holds for nearly the whole half window.
        tones[4].gain_points = tones[8].gain_points = {{6, 31}};
        const Pcm controlled = decode_tones(tones, true);
        // The output of a call is the overlap of its window with the previous one, so the curves
        // of frames 4 and 8 show in full one call later.
        for (const int call : {5, 9}) {
            const auto middle = [call](const Pcm& pcm) {
                const auto start = pcm.begin() + call * kFrameLength;
                // The margins leave out the start, where the filter's delay still brings samples
                // of the call before, and the end, where the level returns to 1 from about sample
                // 992.
                return energy_of(Pcm(start + 150, start + 850));
            };
            const double expected = line < 256 ? 0 : -20 * std::log10(4.0);
            EXPECT_NEAR(10 * std::log10(middle(controlled) / middle(plain)), expected, 0.3) << line << " " << call;
        }
    }
}

TEST(AacSsr, SurvivesDamage) {
    using enum WindowSequence;
    std::vector<Bytes> frames;
    for (const ToneFrame& tone : std::initializer_list<ToneFrame>{
             {.gain_points = {{6, 31}}},
             {.sequence = kLongStart, .gain_points = {{2, 3}, {9, 1}}},
             {.sequence = kEightShort,
             .line = 40,
             .gain_points = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 0}, {6, 1}, {7, 2}, {8, 3}}},
             {.sequence = kLongStop, .gain_points = {{15, 9}, {0, 20}}}})
        frames.push_back(tone_frame(tone, true));
    const Bytes stream = joined(frames);
    // The stream has to decode cleanly before it is damaged, or the copies would stop at the first
    // frame and never reach the gain data.
    EXPECT_EQ(decode(stream).damaged, 0);
    // The results are dropped: what counts is that each call returns.
    for (const Bytes& copy : support::damaged_copies(stream, 300)) decode(copy);
}

// gain_control_data(): aloccode is 5 bits in a long window, 4 and 2 in a start window, 2 in each short window and 4
// and 5 in a stop window; each location counts 8 samples and each level code 4 stands for 1.
TEST(AacSsr, ReadsTheGainDataOfEachWindowSequence) {
    struct Case {
        WindowSequence sequence;
        std::vector<int> location_bits;
    };
    using enum WindowSequence;
    for (const auto& [sequence, location_bits] : std::initializer_list<Case>{
             {kOnlyLong, {5}}, {kLongStart, {4, 2}}, {kEightShort, {2, 2, 2, 2, 2, 2, 2, 2}}, {kLongStop, {4, 5}}}) {
        BitWriter bits;
        bits.write(3, 2);  // max_band
        for (int band = 1; band <= 3; ++band)
            for (size_t window = 0; window < location_bits.size(); ++window) {
                // Gives 0, 1 or 2 points, differing between neighbouring windows and bands, so
                // that a mix-up of the two loops shows. Band 1 has 1 point in window 0 and 2 in
                // window 1.
                const int points = (band + static_cast<int>(window)) % 3;
                bits.write(points, 3);
                for (int point = 0; point < points; ++point) {
                    bits.write(band + point, 4);
                    // Counts down from the highest code that the field holds, 31 and 30 for 5
                    // bits, so that a field read too narrow gives another value.
                    bits.write((1 << location_bits[window]) - 1 - point, location_bits[window]);
                }
            }
        // A marker after the data: it reads back whole only if the parser took exactly the bits
        // that were written.
        bits.write(0x5A, 8);
        const Bytes bytes = bits.to_vector();
        BitReader reader(bytes);
        const GainControlData data = aac_parse_gain_control_data(reader, sequence);
        EXPECT_EQ(reader.read(8), 0x5Au) << static_cast<int>(sequence);
        EXPECT_TRUE(std::ranges::all_of(data[0], [](const GainCurve& curve) { return curve.points.empty(); }));
        for (int band = 1; band <= 3; ++band)
            for (size_t window = 0; window < kShortWindows; ++window) {
                const auto& points = data[band][window].points;
                // Windows that the sequence doesn't have must come out without points.
                const int expected = window < location_bits.size() ? (band + static_cast<int>(window)) % 3 : 0;
                ASSERT_EQ(std::ssize(points), expected);
                for (int point = 0; point < expected; ++point) {
                    // Band 1's first point has level code 1, an exponent of -3.
                    EXPECT_EQ(points[point].exponent, band + point - 4);
                    EXPECT_EQ(points[point].location, 8 * ((1 << location_bits[window]) - 1 - point));
                }
            }
    }
}

}  // namespace
}  // namespace kvx::aac::ssr
