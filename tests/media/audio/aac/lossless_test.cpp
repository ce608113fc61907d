#include "decoding.h"
#include "primitives/bitstream/bit_writer.h"
#include "support/damage.h"
#include "support/signals.h"

namespace kvx::aac {
namespace {

constexpr int kLength = 16;
constexpr int kLastLength = 5;

/// Two 24-bit channels with joint stereo, from a big-endian file with a header. In the first frame the left channel
/// is predicted and the difference constant; the short last frame has two constants.
Bytes hand_built_stream(bool rlslms = false) {
    BitWriter bits;
    const auto put = [&bits](std::initializer_list<std::pair<uint32_t, int>> fields) {
        for (const auto& [value, width] : fields) bits.write(value, width);
        bits.align();
    };
    put({{kAlsIdentifier, 32}, {48000, 32}, {kLength + kLastLength, 32}, {1, 16}, {0x09, 8}, {kLength - 1, 16}});
    put({{0, 8}, {3, 5}, {1, 11}, {0x08, 8}, {rlslms, 2}});  // coef_table 3, order 1, joint stereo
    put({{4, 32}, {0, 32}, {0x464F524D, 32}});
    put({{2, 2}, {1, 5}, {0, 1}, {0, 7}, {0xDDDDDDDD, 32}, {0xDDDDDDDD, 32}});  // residuals of 2, parcor near -1
    put({{0x60, 8}, {0x10000, 24}});
    put({{0x40, 8}, {0xFFFFFF, 24}});
    put({{0x00, 8}});
    return bits.to_vector();
}

TEST(AlsDecoder, DeliversOnlySamplesAtTheirTrueDepthAndLength) {
    const Bytes stream = hand_built_stream();
    AACDecoder decoder;
    AACDecoderParams params;
    ASSERT_EQ(decoder.Init(&params), Status::kOk);
    MediaData in{ByteSpan(stream)}, out(1000);
    ASSERT_EQ(decoder.ProcessFrame(&in, &out), Status::kNeedMoreInput);

    Bytes ramp, constants;
    for (uint8_t value = 2; value <= 2 * kLength; value += 2) ramp.insert(ramp.end(), {value, 0, 0, value, 0, 1});
    for (int i = 0; i < kLastLength; ++i) constants.insert(constants.end(), {255, 255, 255, 0, 0, 0});
    for (const Bytes& expected : {ramp, constants}) {
        ASSERT_EQ(decoder.ProcessFrame(&in, &out), Status::kOk);
        EXPECT_EQ(Bytes(out.Data().begin(), out.Data().end()), expected);
    }
    ASSERT_EQ(decoder.GetInfo(&params), Status::kOk);
    EXPECT_EQ(params.output.bits_per_sample, 24);

    const Bytes adaptive = hand_built_stream(true);
    MediaData refused{ByteSpan(adaptive)};
    ASSERT_EQ(decoder.Init(&params), Status::kOk);
    EXPECT_EQ(decoder.ProcessFrame(&refused, &out), Status::kUnsupported);
}

TEST(AlsDecoder, SurvivesNoiseUnderAnyConfiguration) {
    Bytes stream = hand_built_stream();
    const Bytes noise = support::random_bytes(600);
    stream.insert(stream.begin() + 34, noise.begin(), noise.end());
    for (int tools = 0; tools < 256; tools += 4) {
        stream[20] = static_cast<uint8_t>(tools);
        for (const Bytes& damaged : support::damaged_copies(stream, 30, tools)) {
            AACDecoder decoder;
            AACDecoderParams params;
            ASSERT_EQ(decoder.Init(&params), Status::kOk);
            MediaData in{ByteSpan(damaged)}, out(4096);
            for (int call = 0; call < 4; ++call) decoder.ProcessFrame(&in, &out);
        }
    }
}

}  // namespace
}  // namespace kvx::aac
