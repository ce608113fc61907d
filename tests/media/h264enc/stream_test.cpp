// Streams of all tools, judged by an independent decoder.
#include <gtest/gtest.h>

#include <functional>

#include "encoding.h"
#include "support/quality.h"

namespace kvx::h264::enc {
namespace {

using Params = H264EncoderParams;
using Tool = std::function<void(Params&)>;

// The field is a template argument, so set<&Params::num_slices> is a plain function that can be
// named and called later with a value. The decltype of params.*Field is a reference, which has to
// come off before the cast. The cast lets one int fill a field of any arithmetic or enumeration
// type.
template <auto Field>
Tool set(int value) {
    return
        [=](Params& params) { params.*Field = static_cast<std::remove_reference_t<decltype(params.*Field)>>(value); };
}

// One quantiser for I, P and B pictures alike. H.264 lets it go down to -6 * (depth - 8), so ten
// bits reach -12 and twelve bits -24. A case that goes below zero has to raise the depth too.
Tool qp(int value) {
    return [=](Params& p) {
        p.rate_control_quant_i = p.rate_control_quant_p = p.rate_control_quant_b = static_cast<int8_t>(value);
    };
}
Tool interlace(InterlaceType type) {
    return [=](Params& p) { p.info.interlace_type = type; };
}
// Cases without this tool keep the method that test_params chose, and the quality check applies to
// kConstantQp alone.
Tool rate(int method, int bit_rate) {
    return [=](Params& p) { p.rate_control_method = method, p.info.bit_rate = bit_rate; };
}
Tool depth(int bits) {
    return [=](Params& p) { p.bit_depth_luma = p.bit_depth_chroma = bits; };
}
Tool threads(int count) {
    return [=](Params& p) { p.thread_count = count; };
}

// The names in lower case still need a value: b_frames(2) makes the Tool. The constants with a k
// are finished Tools.
constexpr auto b_frames = set<&Params::num_b_frames>;
constexpr auto b_references = set<&Params::treat_b_frames_as_reference>;
constexpr auto references = set<&Params::num_ref_frames>;
constexpr auto slices = set<&Params::num_slices>;
constexpr auto quality = set<&Params::quality_speed>;
constexpr auto split = set<&Params::me_split_mode>;
constexpr auto direct = set<&Params::direct_pred_mode>;
constexpr auto key_interval = set<&Params::key_frame_interval>;
constexpr auto chroma_format = set<&Params::chroma_format_idc>;
constexpr auto trellis = set<&Params::trellis_level>;
constexpr auto deblocking = set<&Params::deblocking_filter_idc>;
// A std::function can't be constexpr, so these are built at start-up, in the order of their
// definition. They must stay above kCases, which copies them.
const Tool kCavlc = set<&Params::entropy_coding_mode>(0);
const Tool kBaseline = set<&Params::profile_idc>(66);
const Tool k8x8 = set<&Params::transform_8x8_mode>(1);
const Tool kImplicit = set<&Params::implicit_weighted_bipred>(1);
const Tool kMatrices = set<&Params::default_scaling_matrices>(1);
const Tool kLossless = set<&Params::transform_bypass>(1);
const Tool kNoInference = set<&Params::direct_8x8_inference_flag>(0);
const Tool kTopFirst = interlace(InterlaceType::kTopFieldFirst);
const Tool kBottomFirst = interlace(InterlaceType::kBottomFieldFirst);
/// Noise at the finest quantiser, and fields at a fine one, outgrow the buffers of the low levels of their sizes.
const Tool kTopLevel = set<&Params::level_idc>(52);

/// Pans quickly in bands of different speeds, so that blocks split, leave the picture and look far back.
support::Clip busy_clip(int width, int height, int frames) {
    // The margin is room for the pan. Band 2 moves 4 samples a frame to the side and band 1 moves
    // 2 down, so frame 32 uses up both margins (128 and 64), and a clip of more than 33 frames
    // would read outside the wide picture.
    support::Clip wide = support::moving_clip(width + 128, height + 64, frames);
    // The noise gives the clip its planes and is also the source of the grain below.
    support::Clip clip = support::noise_clip(width, height, frames);
    for (int index = 0; index < frames; ++index) {
        for (int component = 0; component < 3; ++component) {
            const int scale = component == 0 ? 1 : 2;
            const auto from = wide.plane(index, component), to = clip.plane(index, component);
            for (int i = 0; i < to.width * to.height; ++i) {
                const int x = i % to.width, y = i / to.width;
                // Bands are laid out in luma samples, hence the scale: luma (60, 25) gives 2 + 1 =
                // 3, and so does its chroma sample (30, 12). Steps of 28 and 20 don't fall on the
                // macroblock grid, so borders cut through macroblocks.
                const int band = (x * scale / 28 + y * scale / 20) % 4;
                // Band 3 jumps between 0 and 9, so its offset is that of two frames ago and not
                // that of the last one. The others pan steadily: in frame 5 the bands 0 to 3 are
                // shifted by 0, 10, 20 and 9.
                const int shift = band == 3 ? index % 2 * 9 : index * band * 2;
                // This must read the noise before the next statement overwrites it. The grain is 0
                // to 6, so the XOR touches the lowest three bits only.
                const int grain = band == 1 ? to.at(x, y) % 7 : 0;
                // Only the odd bands also move vertically; band 2 moves sideways alone.
                to.at(x, y) = static_cast<uint8_t>(from.at(x + shift / scale, y + shift * (band & 1) / scale) ^ grain);
            }
        }
    }
    return steadied(clip);
}

/// Black and white macroblocks that swap with every frame: the largest levels there can be.
support::Clip chessboard_clip(int width, int height, int frames) {
    // Only the planes are wanted here: the loop overwrites every sample of the noise.
    support::Clip clip = support::noise_clip(width, height, frames);
    for (int index = 0; index < frames; ++index) {
        for (int component = 0; component < 3; ++component) {
            const auto plane = clip.plane(index, component);
            // A chroma square of 8 covers the same macroblock as a luma square of 16 when chroma
            // is halved both ways. Luma sample (20, 5) is in square 1 + 0, so it is 255 in frame 0
            // and 0 in frame 1.
            const int side = component == 0 ? 16 : 8;
            for (int i = 0; i < plane.width * plane.height; ++i)
                plane.data[i] = (i % plane.width / side + i / plane.width / side + index) % 2 ? 255 : 0;
        }
    }
    return clip;
}

// What a row leaves out comes from the defaults. 120x108 is 7.5 by 6.75 macroblocks, so the last
// column and row are partly outside the picture.
struct Case {
    const char* name;
    std::vector<Tool> tools;
    support::Clip (*clip)(int, int, int) = busy_clip;
    int width = 120;
    int height = 108;

    // GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
    // bytes of the struct.
    friend void PrintTo(const Case& printed, std::ostream* out) { *out << printed.name; }
};

constexpr auto kNoise = support::noise_clip;
// The plus turns the lambda into a plain function pointer, the type that busy_clip and kNoise have
// as well.
constexpr auto kCalm =
    +[](int width, int height, int frames) { return steadied(support::moving_clip(width, height, frames)); };

// Names become part of the test names, so they must be unique and made of letters and digits.
const Case kCases[] = {
    {"Default", {slices(3), threads(3), rate(Params::kVbr, 900000)}, busy_clip, 360, 200},
    {"Baseline", {kBaseline, kCavlc, references(1), key_interval(5)}},
    {"CavlcPartitions", {kCavlc, split(2), quality(2), slices(5), deblocking(2)}},
    {"CabacPartitions", {split(3), quality(1), references(5), qp(18), set<&Params::cabac_init_idc>(2)}},
    {"Coarse", {qp(51), split(1), set<&Params::deblocking_filter_alpha>(-5), set<&Params::deblocking_filter_beta>(12)}},
    {"TemporalDirect", {b_frames(2), k8x8, key_interval(6), set<&Params::key_frame_idr_interval>(2)}, kCalm},
    {"SpatialDirectCavlc", {b_frames(3), direct(1), kCavlc, k8x8, split(1), quality(2)}},
    {"AdaptiveDirect", {b_frames(1), direct(2), split(2), quality(2), kNoInference, k8x8, deblocking(1)}},
    {"SpatialWithoutInference", {b_frames(2), direct(1), split(2), quality(2), kNoInference}},
    {"MiddleBReference", {b_frames(5), b_references(1), references(2), split(1), kImplicit}, kCalm},
    {"AllBReferences", {b_frames(3), b_references(2), references(4), split(1), quality(4), kImplicit}},
    {"TwoFutureReferences", {b_frames(2), set<&Params::num_b_future_refs>(2), key_interval(10)}, kCalm},
    {"EveryTrial", {quality(3), split(2), k8x8, b_frames(1), slices(2)}},
    {"Slowest", {quality(6), split(2), k8x8, b_frames(2), set<&Params::me_method>(8)}},
    {"FullSearch", {quality(2), set<&Params::me_method>(0), references(1)}},
    {"Fields",
     {kTopFirst, slices(2), threads(2), set<&Params::access_unit_delimiters>(1), key_interval(7)},
     busy_clip,
     360,
     284},
    {"FieldsOneReference", {kBottomFirst, references(1), kCavlc, kBaseline, split(1)}},
    {"FieldsTemporal", {kTopFirst, b_frames(2), k8x8, split(1), quality(2), rate(Params::kCbr, 200000)}},
    {"FieldsBReferences", {kBottomFirst, b_frames(3), b_references(2), direct(1), kImplicit, kCavlc, k8x8}, kCalm},
    {"FieldsTemporalBReferences", {kTopFirst, b_frames(2), b_references(1), split(1)}, kCalm},
    // Below the coarsest quantiser, pictures that a player's buffer can't hold are sent as skipped macroblocks alone,
    // B pictures under spatial direct prediction whatever the sequence's mode.
    {"RepeatsBelowTheCoarsestQuantiser", {rate(Params::kVbr, 4000), b_frames(2), b_references(1), kImplicit}, kCalm},
    {"FieldRepeatsBelowTheCoarsestQuantiser", {rate(Params::kCbr, 4000), kTopFirst, b_frames(1), kCavlc}, kCalm},
    {"RatePerSlice", {rate(Params::kCbrPerSlice, 200000), slices(6), threads(1), b_frames(1)}},
    {"Trellis", {trellis(3), quality(2), k8x8, kMatrices, b_frames(1)}},
    {"TrellisCavlcFields", {trellis(2), kCavlc, k8x8, kTopFirst, qp(10), kTopLevel}},
    {"Monochrome", {chroma_format(0), quality(3), b_frames(1), k8x8}},
    {"MonochromeCavlc", {chroma_format(0), kCavlc, qp(4)}},
    {"Chroma422", {chroma_format(2), quality(3), split(2), b_frames(2), k8x8}},
    {"Chroma422CavlcFields", {chroma_format(2), kCavlc, kTopFirst, split(1), b_frames(1), kImplicit, qp(14)}},
    {"TenBits", {depth(10), quality(4), split(2), b_frames(2), k8x8, kImplicit, trellis(1)}},
    {"TenBits422", {depth(10), chroma_format(2), kCavlc, qp(-8)}},
    {"TwelveBitExtremes", {depth(12), qp(-24), k8x8}, chessboard_clip, 48, 32},
    {"Alpha", {set<&Params::aux_format_idc>(1), set<&Params::alpha_opaque_value>(255)}, kCalm, 32, 32},
    {"TwoByTwo", {b_frames(2), slices(4)}, kNoise, 2, 2},
    {"OneMacroblock", {split(2), quality(3), k8x8}, busy_clip, 16, 16},
    {"TinyFields", {kTopFirst, slices(9), b_frames(1)}, kCalm, 2, 4},
    {"NoiseAtQp0", {qp(0), kTopLevel}, kNoise, 48, 32},
    {"NoiseBeyondTheBuffer", {qp(0), kTopFirst, kTopLevel}, kNoise, 128, 96},
    {"NoiseAsPcm", {qp(0), kCavlc, kBaseline, kTopLevel}, kNoise, 48, 32},
    {"NoiseAtTheBitBudget", {qp(12), kCavlc, k8x8}, kNoise, 48, 32},
    {"LargestLevels", {qp(0)}, chessboard_clip, 48, 32},
    {"LargestBaselineLevels", {qp(0), kCavlc, kBaseline}, chessboard_clip, 48, 32},
    {"LongEscapes", {qp(0), kCavlc, k8x8}, chessboard_clip, 48, 32},
};

// Tools run in order on top of the defaults, so a later one overrides an earlier one that sets the
// same field.
Params params_of(const std::vector<Tool>& tools, int width, int height) {
    Params params = test_params(width, height);
    for (const Tool& tool : tools) tool(params);
    return params;
}

class H264Stream : public testing::TestWithParam<Case> {};

TEST_P(H264Stream, ReconstructionEqualsAnIndependentDecode) {
    const auto& [name, tools, make_clip, width, height] = GetParam();
    const Params params = params_of(tools, width, height);
    const Encoding encoding = encode(make_clip(width, height, 14), params);
    EXPECT_EQ(encoding.reconstruction.size(), encoding.source.size());
    // Must be exact to the bit: a prediction made from a reference that differs from the decoder's
    // would drift further with each picture.
    EXPECT_TRUE(decode(encoding.stream, params) == encoding.reconstruction) << encoding.types;
    // Without this a case would also pass if the encoder never chose a B picture. Of the cases
    // that ask for them, TwoByTwo and TinyFields are let off.
    if (params.num_b_frames > 0 && make_clip != kNoise && width > 16) {
        EXPECT_NE(encoding.types.find('B'), std::string::npos);
    }
    // An exact decode says nothing about likeness to the source, since a bad picture can be
    // decoded exactly too. The floor holds only where the quantiser is fixed and fine; Coarse, at
    // 51, is exempt.
    if (params.bit_depth_luma == 8 && params.rate_control_method == Params::kConstantQp &&
        params.rate_control_quant_p <= 26) {
        EXPECT_GT(support::psnr(encoding.source, encoding.reconstruction), 33);
    }
}

// The prefix makes this suite Tools/H264Stream, separate from the plain H264Stream tests below,
// which don't use the fixture.
INSTANTIATE_TEST_SUITE_P(Tools, H264Stream, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(H264Stream, LosslessCodingReturnsTheSource) {
    // H.264 bypasses the transform only where the quantiser plus 6 * (depth - 8) is zero. Ten bits
    // therefore need -12, which replaces the 0 set first in the loop.
    const std::vector<Tool> cases[] = {
        {split(2), k8x8, b_frames(1), quality(3)}, {kCavlc, k8x8, chroma_format(2)}, {depth(10), qp(-12), kTopFirst}};
    for (const auto& tools : cases) {
        Params params = params_of({qp(0), kLossless}, 64, 48);
        for (const Tool& tool : tools) tool(params);
        for (const auto make_clip : {busy_clip, kNoise}) {
            const Encoding encoding = encode(make_clip(64, 48, 4), params);
            // Compared with the source itself, not with the encoder's reconstruction.
            EXPECT_TRUE(decode(encoding.stream, params) == encoding.source);
        }
    }
}

TEST(H264Stream, DoesNotDependOnTheThreadCount) {
    // Slices of 99 and of 79 macroblocks; the second ones end within rows, and reference pictures are deblocked while
    // later slices are coded. Helpers start at 1800 macroblocks, so only the largest picture has more than one thread:
    // three, with bands of one slice and of two.
    struct Case {
        std::vector<Tool> tools;
        int width;
        int height;
    };
    // 352x288 is 22 * 18 = 396 macroblocks, and 640x720 is 40 * 45 = 1800, just enough for
    // helpers.
    const Case cases[] = {{{slices(4), b_frames(2), direct(2)}, 352, 288},
                          {{slices(5), b_frames(1), b_references(2), references(2)}, 352, 288},
                          {{slices(5), kTopFirst, b_frames(1), b_references(1)}, 352, 288},
                          {{slices(5), b_frames(1)}, 640, 720}};
    for (const Case& test : cases) {
        const auto stream = [&test](int count) {
            Params params = params_of(test.tools, test.width, test.height);
            // Applied last, so that the count holds whatever the tools set.
            threads(count)(params);
            return encode(busy_clip(test.width, test.height, 7), params).stream;
        };
        EXPECT_TRUE(stream(1) == stream(5)) << test.tools.size() << " tools, " << test.width << "x" << test.height;
    }
}

TEST(H264Stream, BitRateIsWithinTenPercentOfTheTarget) {
    constexpr int kFrames = 250;
    constexpr int kBitRate = 150000;
    const support::Clip clip = support::moving_clip(176, 128, kFrames);
    for (const int method : {Params::kCbr, Params::kVbr, Params::kCbrPerSlice, Params::kVbrPerSlice}) {
        for (const auto& structure : {std::vector<Tool>{}, {kTopFirst, b_frames(2)}}) {
            Params params = params_of(structure, clip.width, clip.height);
            for (const Tool& tool : {rate(method, kBitRate), slices(2), threads(1)}) tool(params);
            const double seconds = kFrames / params.info.frame_rate;
            // The average over the whole clip counts, not any single stretch. At 25 frames a
            // second, 250 frames last 10 seconds, so the target would be 187500 bytes, give or
            // take 18750.
            EXPECT_NEAR(8.0 * encode(clip, params).stream.size() / seconds, kBitRate, 0.1 * kBitRate)
                << "method " << method << ", tools " << structure.size();
        }
    }
}

}  // namespace
}  // namespace kvx::h264::enc
