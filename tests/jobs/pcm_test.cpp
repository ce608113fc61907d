/*
 * Sends sound through whole jobs and checks what comes out: sample formats against ffmpeg's own
 * conversion, rounding, mixing, resampling and cutting against values worked out here, and
 * refusals by code and text. The pins at the two ends state the formats, and their difference
 * selects the conversion under test. Most tests go through the two convert helpers, where floats
 * become bytes, the bytes are cut into pieces, pushed in and pulled out, and the packets are
 * joined again. The rest run a job on files or a stream, or expect it to fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "jobs/support/job.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

using Floats = std::vector<float>;

// A layout of 0 names no speakers; the refusals below print it for 5 channels as 0x0.
Ref<AudioStreamInfo> floats(int sample_rate, int channels, int layout = 0) {
    auto info = pcm(sample_rate, channels, 32, PcmFlags::Float);
    info->setChannelLayout(layout);
    return info;
}

// The default piece is larger than any input here, so the sound goes in uncut. The size counts
// bytes, not frames, so a caller that wants whole frames must multiply by the frame size.
Bytes convert(const Bytes& input, const Ref<AudioStreamInfo>& from, const Ref<AudioStreamInfo>& to,
              size_t piece_bytes = SIZE_MAX / 2) {
    return joined(Job(host_socket({from}), host_socket({to})).push_and_pull(pieces_of(input, piece_bytes)));
}

Floats convert(const Floats& input, const Ref<AudioStreamInfo>& from, const Ref<AudioStreamInfo>& to) {
    return samples_of<float>(convert(bytes_of(input), from, to));
}

// Sample i lies at time i / sample_rate with phase 0 at the start, so sines of one frequency at
// two rates trace the same curve. The resampling test relies on this to compare a converted sine
// with a fresh one.
Floats sine(double frequency, int sample_rate, int frames) {
    Floats samples(frames);
    for (int i = 0; i < frames; ++i) samples[i] = 0.9 * std::sin(2 * std::numbers::pi * frequency * i / sample_rate);
    return samples;
}

// At the ends a resampling filter reaches past the signal, so samples there can't match an endless
// sine. The input must hold at least 2000 samples; the shortest here has 11025.
Floats without_ends(const Floats& samples) {
    return {samples.begin() + 1000, samples.end() - 1000};
}

struct SampleFormat {
    std::string name;  ///< The judge's.
    int bits;
    // Without Float or Unsigned the samples are signed integers, and without BigEndian they are
    // little-endian.
    int flags;
};

TEST(Pcm, SampleFormatsConvertAsTheJudgeDoes) {
    using namespace PcmFlags;
    const SampleFormat formats[] = {
        {"u8", 8, Unsigned},
        {"s8", 8, 0},
        {"s16le", 16, 0},
        {"u16be", 16, Unsigned | BigEndian},
        {"s24be", 24, BigEndian},
        {"u24le", 24, Unsigned},
        {"s32le", 32, 0},
        {"s32be", 32, BigEndian},
        {"f32be", 32, Float | BigEndian},
        {"f64le", 64, Float},
        {"f64be", 64, Float | BigEndian},
    };
    const TempDir dir;
    // The noise starts as 1000 integers, because random bits read directly as floats would include
    // NaNs and infinities.
    const std::string noise = dir.write("noise", random_bytes(4 * 1000));
    for (const SampleFormat& from : formats) {
        const Bytes input = ffmpeg("-f s32le -i " + noise + " -f " + from.name + " -");
        std::string arguments = "-f " + from.name + " -i " + dir.write("input", input);
        // One ffmpeg run writes every target format. The next source format reuses the same file
        // names, so the results must be compared before the outer loop moves on.
        for (const SampleFormat& to : formats) arguments += " -f " + to.name + " " + dir / to.name;
        ffmpeg(arguments);

        for (const SampleFormat& to : formats) {
            SCOPED_TRACE(from.name + " to " + to.name);
            // Rate and channel count are equal on both sides, so neither resampling nor mixing
            // touches the samples.
            const auto format = pcm(8000, 2, to.bits, to.flags);
            const Bytes ours = convert(input, pcm(8000, 2, from.bits, from.flags), format);
            const Bytes theirs = read_file(dir / to.name);
            // Samples pass through floats, whose 24 bits hold all but 32-bit integers, which doubles would keep.
            const bool through_floats = from.bits == 32 && !(from.flags & Float) && to.bits == 64;
            if (to.bits >= from.bits && !through_floats) {
                EXPECT_TRUE(ours == theirs);
            } else {
                // Both results take the same way to 32-bit integers, which puts the errors of
                // every target format on one scale.
                const auto widened = [&](const Bytes& bytes) {
                    return samples_of<int32_t>(convert(bytes, format, pcm(8000, 2, 32)));
                };
                // The tolerance is one step of the narrower format on the 32-bit scale: 1 << 16
                // for 16 bits, 1 << 24 for 8. From 24 bits up it stays at 1 << 8, the step of a
                // float's 24 bits.
                EXPECT_LE(max_error(widened(ours), widened(theirs)), 1 << (32 - std::min(to.bits, 24)));
            }
        }
    }
}

TEST(Pcm, FloatsRoundAwayFromZeroAndSaturate) {
    // Full scale is 32768, so 1 becomes 32768 and is held at 32767, while -1 fits as -32768. The
    // last two are ties: 2.5 steps give 3 and -2.5 give -3, where rounding to even would give 2
    // and -2.
    const Floats input = {1, -1, 0.5f, 7, -7, 2.5f / 32768, -2.5f / 32768};
    EXPECT_EQ(samples_of<int16_t>(convert(bytes_of(input), floats(8000, 1), pcm(8000, 1))),
              (std::vector<int16_t>{32767, -32768, 16384, 32767, -32768, 3, -3}));
}

TEST(Pcm, ChannelsAreMixedWithTheStatedWeights) {
    // The weights into one output add up to at most 1, so full-scale inputs can't overdrive it.
    // For 5.1 into stereo, the left output gets 0.2929 + 0.2071 + 0.2071 + 0.2929 = 1.
    constexpr float kFront = 0.29289322f, kCenter = 0.20710678f, kOwn = 0.58578644f, kSide = 0.41421356f;
    struct Case {
        int from_layout, to_layout;
        std::vector<Floats> weights;  // [input][output]
    };
    // Channels follow the ascending bits of their mask: in 0x603 the last two rows are 0x200 and
    // 0x400, which both feed 0x100, the third output. The last case has a pair of speakers that
    // takes nothing from the input, and expects silence, not a refusal.
    const Case cases[] = {
        {0x3, 0x4, {{0.5f}, {0.5f}}},
        {0x4, 0x3, {{1, 1}}},
        {0x3F, 0x3, {{kFront, 0}, {0, kFront}, {kCenter, kCenter}, {kCenter, kCenter}, {kFront, 0}, {0, kFront}}},
        {0x603, 0x103, {{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}, {0, 0, 0.5f}}},
        {0x633,
         0x33,
         {{kOwn, 0, 0, 0},
          {0, kOwn, 0, 0},
          {0, 0, kOwn, 0},
          {0, 0, 0, kOwn},
          {kSide, 0, kSide, 0},
          {0, kSide, 0, kSide}}},
        {0x100, 0x600, {{0.f, 0.f}}},
    };
    for (const auto& [from_layout, to_layout, weights] : cases) {
        // One frame for each input channel, in which it alone sounds.
        const int inputs = static_cast<int>(weights.size()), outputs = static_cast<int>(weights[0].size());
        Floats impulses(inputs * inputs), expected;
        for (int channel = 0; channel < inputs; ++channel) {
            impulses[channel * inputs + channel] = 1;
            // With equal rates no filter spreads one frame into the next, so output frame n is
            // exactly row n of the weights.
            expected.insert(expected.end(), weights[channel].begin(), weights[channel].end());
        }
        const Floats mixed = convert(impulses, floats(8000, inputs, from_layout), floats(8000, outputs, to_layout));
        EXPECT_LT(max_error(expected, mixed), 1e-7) << std::hex << from_layout << " to " << to_layout;
    }
}

// Samples of a form that it doesn't take are refused by that form.
TEST(Pcm, RefusesWhatItCannotConvert) {
    const Ref<AudioStreamInfo> odd_frames = pcm(8000, 3);
    odd_frames->setBytesPerFrame(2);  // as a WAV header whose channel count is damaged gives it
    // Layouts fail in different ways: 0x3F names six speakers for 2 channels, while 0x43 names
    // three for 3 channels, but 0x40 is none of those that the mixer takes.
    const std::tuple<Ref<AudioStreamInfo>, Ref<AudioStreamInfo>, int, std::string> cases[] = {
        {floats(8000, 5), floats(8000, 7), CodecError::InvalidParams,
         "Nothing here mixes 5 channels (speakers 0x0) into 7 channels (speakers 0x0): the mixer takes layouts that "
         "put each channel on a speaker of its own, of 7.1 and the back centre."},
        {floats(8000, 5), floats(8000, 2), CodecError::InvalidParams, "mixes 5 channels (speakers 0x0) into 2"},
        {floats(8000, 1), floats(8000, 9), CodecError::InvalidParams, "mixes 1 channel (speakers 0x"},
        {floats(8000, 2, 0x3F), floats(8000, 1), CodecError::InvalidParams, "mixes 2 channels (speakers 0x3F) into 1"},
        {floats(8000, 3, 0x43), floats(8000, 2), CodecError::InvalidParams, "mixes 3 channels (speakers 0x43) into 2"},
        {pcm(8000, 2, 32, PcmFlags::Unsigned), pcm(8000, 2), CodecError::Unsupported,
         "Nothing here converts PCM of 32-bit unsigned integers."},
        {pcm(8000, 2, 64), pcm(8000, 2), CodecError::Unsupported,
         "Nothing here converts PCM of 64-bit signed integers."},
        // Not as the 104 bits of the 13 bytes that hold it.
        {pcm(8000, 2, 99), pcm(8000, 2), CodecError::Unsupported,
         "Nothing here converts PCM of 99-bit signed integers."},
        {pcm(8000, 2), pcm(8000, 2, 16, PcmFlags::Float), CodecError::Unsupported,
         "Nothing here converts PCM of 16-bit floats."},
        {pcm(0, 2), pcm(8000, 2), CodecError::InvalidParams,
         "Sound of 0 samples a second can't be converted: the stream tells no sample rate."},
        {pcm(1, 2), pcm(48000, 2), CodecError::InvalidParams,
         "Sound of 1 samples a second can't be converted to 48000: the rates lie too far apart."},
        {odd_frames, pcm(8000, 2), CodecError::Unsupported,
         "Nothing here converts PCM of frames of 2 bytes for 3 channels."},
    };
    for (const auto& [from, to, code, refusal] : cases) {
        // No samples are supplied, so the formats alone must bring about the refusal.
        const Outcome outcome = run(host_socket({from}), host_socket({to}));
        EXPECT_TRUE(refused(outcome, codec_error(code), {refusal}));
    }
}

// Rates that share no large factor, as 44,100 and 600,001, whose filter of a row for each phase would take 1.2 GB and
// was refused, take the same care as any.
TEST(Pcm, ASineSurvivesResamplingThereAndBack) {
    // The first output lies on the first input.
    const auto outputs = [](size_t frames, int from, int to) { return (frames * to + from - 1) / from; };
    for (const auto& [rate, higher] : {std::pair(44100, 48000), std::pair(44100, 600'001)}) {
        SCOPED_TRACE(testing::Message() << rate << " to " << higher);
        const Floats original = sine(1000, rate, rate / 2);
        const Floats up = convert(original, floats(rate, 1), floats(higher, 1));
        const Floats back = convert(up, floats(higher, 1), floats(rate, 1));
        // The count is rounded up: 22050 frames at 44100 give exactly 24000 at 48000, but
        // 300000.5, hence 300001, at 600001.
        ASSERT_EQ(up.size(), outputs(original.size(), rate, higher));
        ASSERT_EQ(back.size(), outputs(up.size(), higher, rate));
        // Comparing with a fresh sine reveals a delay or a shift in pitch that the way back could
        // cancel out.
        EXPECT_GT(snr(without_ends(sine(1000, higher, static_cast<int>(up.size()))), without_ends(up)), 85);
        // Rounding up twice can leave an extra frame: 300001 frames at 600001 return as 22051, not
        // 22050, so the surplus is cut before comparing.
        EXPECT_GT(snr(without_ends(original), without_ends(Floats(back.begin(), back.begin() + original.size()))), 85);
    }
}

TEST(Pcm, ResamplingRemovesWhatTheLowerRateCannotHold) {
    // 22050 samples a second hold frequencies up to 11025 Hz. Unfiltered, 12000 Hz would fold back
    // to 10050 Hz, so the expected result is silence. The ends are dropped because the abrupt
    // start and stop of the sine contain lower frequencies too.
    const Floats aliased = without_ends(convert(sine(12000, 48000, 24000), floats(48000, 1), floats(22050, 1)));
    EXPECT_LT(max_error(Floats(aliased.size()), aliased), 1e-4);
}

TEST(Pcm, ResamplingDoesNotDependOnHowTheInputIsCut) {
    const Bytes input = bytes_of(tones({440, 1000}, 44100, 14700));
    // The input is stereo, so these counts cover mixing down, no mixing and mixing up together
    // with the resampler.
    for (const int channels : {1, 2, 6}) {
        const Bytes whole = convert(input, pcm(44100, 2), pcm(48000, channels));
        EXPECT_EQ(whole.size(), 16000u * 2 * channels);
        // Pieces of a single frame make the filter carry its history across every push; 4257
        // doesn't divide 14700, so the last piece is shorter. A frame is 4 bytes, two 16-bit
        // channels.
        for (const size_t frames : {1, 441, 4257}) {
            EXPECT_TRUE(convert(input, pcm(44100, 2), pcm(48000, channels), 4 * frames) == whole) << frames;
        }
    }
}

TEST(Pcm, ResamplesByExtremeRatios) {
    // One output stands for 40000 inputs here, and in the next line one input yields 480 outputs.
    EXPECT_EQ(convert(Floats(200000), floats(400000, 1), floats(10, 1)).size(), 5u);
    EXPECT_EQ(convert(Floats(50), floats(100, 1), floats(48000, 1)).size(), 24000u);
}

TEST(Pcm, HeaderlessAudioIsCutIntoTimedTwentiethsOfASecond) {
    const auto alaw = audio_of(StreamType::AlawPcm);
    alaw->setSampleRate(8000);
    alaw->setChannels(2);
    // A second takes 8000 * 2 = 16000 bytes, so the last byte is half a frame, which must not come
    // out.
    FallibleStream file(random_bytes(16001));
    const Socket input = stream_socket(file, StreamType::AlawPcm, {alaw});
    input->setSeekTime(0.25);
    Job job(input, host_socket({audio_of(StreamType::AlawPcm)}));
    ASSERT_TRUE(job->open());

    const std::vector<Packet> packets = job.pull_all();
    // Seeking by 0.25 s skips 4000 bytes; the 12000 left make 15 packets of 800 bytes, 0.05 s
    // each. The last ends at 0.75, so times count from the seek point and not from the start of
    // the file.
    ASSERT_EQ(packets.size(), 15u);
    EXPECT_EQ(joined(packets), Bytes(file.bytes.begin() + 4000, file.bytes.end() - 1));
    EXPECT_NEAR(packets.back().end_time, 0.75, 1e-9);
}

// A rate of 0 on an output pin leaves it to the library, which keeps the input's, pushed or read from a file.
TEST(Pcm, AnOutputPinOfNoRateKeepsTheInputsRate) {
    // The output is stereo, so 4410 frames give twice as many samples; any other rate would change
    // the count.
    EXPECT_EQ(convert(Floats(4410), floats(44100, 1), floats(0, 2)).size(), 2u * 4410);
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=f=440:r=22050:d=0.5 " + dir / "in.wav");
    ASSERT_EQ(run(file_socket(dir / "in.wav"), file_socket(dir / "out.wav", {pcm(0, 2)})), kSuccess);
    EXPECT_EQ(ffprobe("-show_entries stream=sample_rate,channels -of csv=p=0 " + dir / "out.wav"), "22050,2");
}

}  // namespace
}  // namespace jobs
