/*
 * Runs an MPEG audio encoder over layers, sample rates, bit rates and channel layouts, and checks
 * what its streams decode to and how they are framed. Tests describe a setting with params_of, and
 * encode turns samples into a stream, checking that each output is one frame. That stream then
 * goes to ffmpeg, the judge, which is told to fail on errors, and mostly to the project's own
 * decoder as well, whose samples may differ by one step. Other checks walk the stream from header
 * to header to compare its length with the stated rate or to read how far a frame points back.
 */
#include "media/audio/mpeg/decoder/mp3_decoder.h"
#include "media/audio/mpeg/encoder/framing/encoder_setup.h"
#include "media/audio/mpeg/encoder/mp3_encoder.h"
#include "support/audio_decoding.h"
#include "support/audio_fixtures.h"
#include "support/damage.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kvx::mpa {
namespace {

using namespace support;

// Samples per channel by which decoded sound trails the source, with the layer as index. Layers
// count from 1, so entry 0 only fills its place.
constexpr int kLagByLayer[] = {0, 545, 481, 1633};

MP3EncoderParams params_of(int layer, int sample_rate, int channels, int kbps, StereoMode mode = StereoMode::kLeftRight,
                           bool vbr = false) {
    MP3EncoderParams params;
    params.input = {.channels = channels, .sample_rate = sample_rate};
    params.output.bit_rate = 1000 * kbps;
    params.layer = layer;
    params.stereoMode = mode;
    params.vbr = vbr;
    return params;
}

// Failure messages show the settings as one tuple, in the order layer, rate, channels, bits per
// second, stereo mode, VBR.
std::string name_of(const MP3EncoderParams& p) {
    return testing::PrintToString(std::tuple(p.layer, p.input.sample_rate, p.input.channels, p.output.bit_rate,
                                             static_cast<int>(p.stereoMode), p.vbr));
}

/// Expects each output to be one whole frame.
Bytes encode(MP3EncoderParams params, const Pcm& pcm) {
    MP3Encoder encoder;
    EXPECT_EQ(encoder.Init(&params), Status::kOk);
    // The input unit and the output size are read from params only after this call has filled them
    // in for the initialised encoder.
    encoder.GetInfo(&params);
    const size_t unit = params.suggested_input_size;
    Bytes input = bytes_of(pcm), stream;
    // Zeros round the input up to whole units and add the encoder's delay, so that the last real
    // samples are pushed out. With a unit of 4608 bytes, 5000 bytes of input become two units,
    // 9216 bytes, plus DelayFrames() more.
    input.resize(((input.size() + unit - 1) / unit + encoder.DelayFrames()) * unit);
    MediaData in{ByteSpan(input)};
    for (MediaData out(params.suggested_output_size);; out.Reset()) {
        // A null input, given once the data is used up, asks for what the encoder still holds. A
        // call that needs more input gives no frame and is simply repeated; any other status but
        // kOk ends the stream, so the loop relies on the encoder reporting one after its last
        // frame.
        const Status status = encoder.ProcessFrame(in.DataSize() > 0 ? &in : nullptr, &out);
        if (status == Status::kNeedMoreInput) continue;
        if (status != Status::kOk) return stream;
        EXPECT_EQ(parse_frame_header(out.Data())->frame_size(), out.DataSize());
        stream.insert(stream.end(), out.Data().begin(), out.Data().end());
    }
}

Pcm judge_decode(ByteSpan stream) {
    const TempDir dir;
    // The layer of the first header is the index, so the stream must not be empty. The mp3 demuxer
    // takes all three layers, but the decoder has to be named to fit.
    const char* codecs[] = {"", "mp1float", "mp2float", "mp3float"};
    return ffmpeg_decode_audio(
        dir.write("stream.mpa", stream),
        std::string("-err_detect bitstream+buffer+explode -f mp3 -c:a ") + codecs[parse_frame_header(stream)->layer]);
}

/// Our decoder checks the CRC words too, and drops the frames in which they are wrong.
Pcm decode_both_ways(ByteSpan stream) {
    const Pcm pcm = judge_decode(stream);
    EXPECT_LE(max_error(pcm, decode_audio<MP3Decoder>(stream)), 1);
    return pcm;
}

TEST(MpegAudioEncoder, ReproducesTransientsAtItsLagUpToTheLastSample) {
    const TempDir dir;
    Pcm source = ffmpeg_decode_audio(transient_wav(dir));
    // This leaves 115200 samples per channel, exactly 100 frames of 1152 or 300 of layer I's 384.
    // The last samples therefore end on a frame border and come back whole only if the encoder's
    // delay is flushed.
    source.resize(2 * 1152 * 100);
    MP3EncoderParams exhaustive = params_of(3, 44100, 2, 128);
    exhaustive.exhaustiveHuffmanSearch = true;
    for (const MP3EncoderParams& params :
         {params_of(1, 44100, 2, 384), params_of(2, 44100, 2, 192), params_of(2, 44100, 2, 96, StereoMode::kJoint),
          params_of(3, 44100, 2, 128), params_of(3, 44100, 2, 128, StereoMode::kMidSide),
          params_of(3, 44100, 2, 128, StereoMode::kJoint, true), params_of(3, 22050, 2, 64, StereoMode::kJoint),
          exhaustive}) {
        SCOPED_TRACE(name_of(params));
        const Bytes stream = encode(params, source);
        const Pcm decoded = decode_both_ways(stream);
        // Samples are interleaved, so the lag counts twice in stereo: 3266 values for layer III.
        const size_t lag = 2 * kLagByLayer[params.layer];
        ASSERT_GE(decoded.size(), lag + source.size());
        // Joint stereo in layer II is intensity stereo, which shares one signal between the
        // channels in the upper subbands and so can't follow each waveform as closely.
        const bool intensity = params.layer == 2 && params.stereoMode == StereoMode::kJoint;
        EXPECT_GT(snr(source, std::span(decoded).subspan(lag, source.size())), intensity ? 12 : 15);
        // The rate reached, over the rate asked for. Three seconds of stereo at 44.1 kHz are
        // 264600 values, and in 48000 bytes they give 8 * 48000 / 264600 * 2 * 44100 = 128000
        // bit/s, a ratio of 1 at 128 kbit/s. The VBR setting has to average its target too.
        EXPECT_NEAR(8.0 * stream.size() / decoded.size() * 2 * params.input.sample_rate / params.output.bit_rate, 1,
                    0.05);
        for (const Bytes& copy : damaged_copies(std::span(stream).first(3000), 20)) decode_audio<MP3Decoder>(copy);
    }
}

TEST(MpegAudioEncoder, KeepsTheLevelAtEverySampleRate) {
    for (const int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        for (int layer = 1; layer <= 3; ++layer) {
            MP3EncoderParams params = params_of(layer, rate, 1, 160);
            params.forceMpeg1 = rate == 11025 || rate == 24000;
            const Bytes stream = encode(params, tones({1000}, rate, rate / 2));
            const int coded_rate = parse_frame_header(stream)->sample_rate();
            // The coded rate may differ from the input's: 8000, 11025 and 12000 Hz have to be
            // raised to at least 16000, and forceMpeg1 raises 11025 and 24000 to at least 32000.
            // The tone is therefore measured at the rate in the header.
            EXPECT_GE(coded_rate, params.forceMpeg1 ? 32000 : 16000);
            const Pcm pcm = decode_both_ways(stream);
            // The first 2000 samples are passed over, more than the longest lag of 1633, so that
            // the start of the tone stays out of the measurement.
            EXPECT_NEAR(tone_amplitude(std::span(pcm).subspan(2000, coded_rate / 4), 1, 0, 1000, coded_rate), 0.25,
                        0.01)
                << name_of(params);
        }
    }
}

TEST(MpegAudioEncoder, StaysWithinTheFormatAtExtremeRatesOnNoiseAndSilence) {
    Pcm source = samples_of<int16_t>(random_bytes(60000));
    // The 30000 random samples become 10000 of noise, 30000 of silence and 20000 of noise, so the
    // encoder meets both extremes and the sudden changes between them.
    source.insert(source.begin() + 10000, 30000, 0);
    for (const MP3EncoderParams& params :
         {params_of(1, 48000, 2, 64), params_of(1, 32000, 1, 448), params_of(2, 24000, 2, 8, StereoMode::kJoint),
          params_of(2, 48000, 2, 32), params_of(2, 32000, 2, 384), params_of(3, 24000, 2, 8), params_of(3, 8000, 1, 8),
          params_of(3, 24000, 2, 16, StereoMode::kJoint, true), params_of(3, 32000, 1, 320),
          params_of(3, 32000, 2, 320, StereoMode::kJoint, true), params_of(3, 48000, 2, 32, StereoMode::kMidSide)}) {
        SCOPED_TRACE(name_of(params));
        EXPECT_GE(decode_both_ways(encode(params, source)).size(), source.size());
    }
}

TEST(MpegAudioEncoder, EachToneReturnsInItsSpeaker) {
    struct Case {
        // Holds one bit for each tone: 0x107 has four bits set and comes with four tones.
        uint32_t mask;
        std::vector<double> tones;
        int procedure = 0, rate = 48000, kbps = 384;
    };
    for (const auto& [mask, hertz, procedure, rate, kbps] : {Case{0x3F, kSurroundTones},
                                                             {0x60F, kSurroundTones, 1, 44100, 160},
                                                             {0x3F, kSurroundTones, 0, 48000, 128},
                                                             {0x3F, kSurroundTones, 0, 44100, 128},
                                                             {0x60F, kSurroundTones, 1, 44100, 128},
                                                             {0x3F, kSurroundTones, 2},
                                                             {0x3F, kSurroundTones, 3},
                                                             {0x107, {300, 500, 700, 1100}, 2},
                                                             {0x33, {300, 500, 700, 1100}, 2},
                                                             {0x103, {300, 500, 700}}}) {
        const int channels = static_cast<int>(hertz.size());
        MP3EncoderParams params = params_of(2, rate, channels, kbps);
        params.input.channel_mask = mask;
        params.dematrixProcedure = procedure;
        const Bytes stream = encode(params, tones(hertz, rate, rate / 2, 0.25));
        const Pcm pcm = decode_audio<MP3Decoder>(stream);
        // The judge gives two channels whatever the layout, so its sample count is scaled to the
        // layout before the comparison.
        EXPECT_EQ(judge_decode(stream).size() / 2 * channels, pcm.size());
        // A fifth of a second holds whole periods of tones at multiples of 5 Hz, such as 60 of 300
        // Hz and 220 of 1100 Hz, so one tone doesn't leak into the measurement of another. Each
        // channel is checked for its own tone and for the absence of the others.
        const auto steady = std::span(pcm).subspan(2000 * channels, rate / 5 * channels);
        for (int ch = 0; ch < channels; ++ch)
            for (int tone = 0; tone < channels; ++tone)
                EXPECT_NEAR(tone_amplitude(steady, channels, ch, hertz[tone], rate), ch == tone ? 0.25 : 0, 0.025)
                    << mask << ' ' << rate << ' ' << kbps << ' ' << ch;
        for (const Bytes& copy : damaged_copies(std::span(stream).first(4000), 20)) decode_audio<MP3Decoder>(copy);
    }
}

// At 44.1 kHz and its halves a frame of the stated rate is no whole number of slots, and the padding slot keeps the
// stream at that rate (ISO/IEC 11172-3 2.4.2.3). Without it layer I at 128 kbit/s ran at 124.95 kbit/s, and the judge,
// which times such a stream by its rate, gave 2.94 s for the 3.01 s that it decodes.
TEST(MpegAudioEncoder, FramesTogetherKeepTheStatedBitRate) {
    const TempDir dir;
    const std::string source = transient_wav(dir);
    struct Case {
        int layer, rate, channels, kbps;
        StereoMode mode = StereoMode::kLeftRight;
    };
    for (const auto& [layer, rate, channels, kbps, mode] : {Case{1, 44100, 2, 128},
                                                            {1, 44100, 1, 448},
                                                            {1, 22050, 2, 256},
                                                            {2, 44100, 2, 128},
                                                            {2, 44100, 2, 224},
                                                            {2, 44100, 1, 56},
                                                            {2, 44100, 2, 64, StereoMode::kJoint},
                                                            {2, 22050, 2, 160},
                                                            {2, 48000, 2, 192},
                                                            {3, 44100, 2, 128},
                                                            {3, 44100, 2, 320, StereoMode::kJoint},
                                                            {3, 44100, 1, 32},
                                                            {3, 44100, 2, 64},
                                                            {3, 22050, 2, 64, StereoMode::kJoint},
                                                            {3, 11025, 1, 24},
                                                            {3, 32000, 2, 96, StereoMode::kMidSide}}) {
        const MP3EncoderParams params = params_of(layer, rate, channels, kbps, mode);
        SCOPED_TRACE(name_of(params));
        const std::string wav = dir / "source.wav";
        ffmpeg("-i " + source + " -t 3 -ar " + std::to_string(rate) + " -ac " + std::to_string(channels) + " " + wav);
        const Bytes stream = encode(params, ffmpeg_decode_audio(wav));

        size_t frames = 0;
        // Steps by the size that each header states, and comes out empty only if the frames lie
        // end to end with nothing left over.
        for (ByteSpan rest = stream; !rest.empty(); ++frames)
            rest = rest.subspan(parse_frame_header(rest)->frame_size());
        const FrameHeader header = *parse_frame_header(stream);
        const double seconds = static_cast<double>(frames * header.samples_per_frame()) / header.sample_rate();
        // The stream runs behind its rate by less than a slot, and never ahead.
        const double stated_bytes = seconds * header.bit_rate() / 8;
        // At 44.1 kHz and 128 kbit/s a layer III frame should be 417.96 bytes, so 100 frames
        // should be 41795.92. With slots of one byte only 41795 passes: 41796 would be ahead, and
        // 41794 more than a slot behind.
        EXPECT_LE(static_cast<double>(stream.size()), stated_bytes);
        EXPECT_GT(static_cast<double>(stream.size()), stated_bytes - static_cast<double>(header.slot_size()));

        const std::string coded = dir.write("stream.mpa", stream);
        EXPECT_NEAR(std::stod(ffprobe("-f mp3 -show_entries format=duration -of csv=p=0 " + coded)), seconds,
                    static_cast<double>(header.samples_per_frame()) / header.sample_rate());
        EXPECT_EQ(decode_both_ways(stream).size(), frames * header.samples_per_frame() * header.channels());
    }
}

// A decoder's input buffer holds a frame of the highest rate of the sampling frequency, 7680 bits at 48 kHz, and in it
// the main data that a frame points back to lies beside the frame: at 320 kbit/s and 48 kHz main_data_begin was up to
// 511 bytes beside frames of 960.
TEST(MpegAudioEncoder, PointsBackNoFurtherThanTheDecodersBufferHolds) {
    Pcm source = samples_of<int16_t>(random_bytes(120000));
    // Silence needs few bits, so a reservoir can fill there, and the 20000 samples of noise behind
    // it give reason to draw on it.
    source.insert(source.begin() + 40000, 40000, 0);
    for (const MP3EncoderParams& params :
         {params_of(3, 48000, 2, 320), params_of(3, 44100, 2, 256), params_of(3, 32000, 2, 224),
          params_of(3, 22050, 2, 144), params_of(3, 48000, 2, 320, StereoMode::kJoint, true),
          params_of(3, 44100, 1, 320, StereoMode::kLeftRight, true), params_of(3, 44100, 2, 128)}) {
        SCOPED_TRACE(name_of(params));
        const Bytes stream = encode(params, source);
        int most = 0, room = 0;
        for (ByteSpan rest = stream; !rest.empty();) {
            FrameHeader header = *parse_frame_header(rest);
            const size_t size = header.frame_size();
            const ByteSpan side_info = rest.subspan(audio_data_offset(header));
            // The field leads the side information, with eight bits in the low sampling
            // frequencies and nine in MPEG-1, where the ninth is the top bit of the second byte:
            // 0xFF and 0x80 give 511.
            const int main_data_begin = header.is_lsf() ? side_info[0] : side_info[0] << 1 | side_info[1] >> 7;
            most = std::max(most, main_data_begin);
            // The copied header now describes the largest unpadded frame at this sampling
            // frequency, which is taken as the buffer's size. At 48 kHz that is 960 bytes, so a
            // frame of 320 kbit/s has no room and must point back by 0. The real size was read
            // before this change.
            header.bitrate_index = kMaxBitrateIndex;
            header.padding_bit = false;
            EXPECT_LE(main_data_begin + size, header.frame_size());
            room = std::max(room, static_cast<int>(header.frame_size() - size));
            rest = rest.subspan(size);
        }
        EXPECT_EQ(most > 0, room > 0);  // The reservoir is used where there is room for it.
        EXPECT_EQ(judge_decode(stream).size(), decode_audio<MP3Decoder>(stream).size());
    }
}

TEST(MpegAudioEncoder, RefusesWhatTheFormatLacks) {
    MP3EncoderParams mismatched = params_of(2, 48000, 6, 384);
    // This mask has five bits set for six channels.
    mismatched.input.channel_mask = 0x37;
    // Each setting is copied, as Init takes a pointer to parameters that it may change. Among them
    // are a sample rate that MPEG audio lacks, a layer 0, and a layer II rate of 224 kbit/s, which
    // the format doesn't allow in mono.
    for (MP3EncoderParams params :
         {params_of(3, 44000, 2, 128), params_of(0, 44100, 2, 128), params_of(3, 22050, 2, 192),
          params_of(1, 44100, 2, 32), params_of(2, 44100, 1, 224), mismatched})
        EXPECT_EQ(MP3Encoder().Init(&params), Status::kInvalidParams) << name_of(params);
    // Three channels in layer III get a status of their own, apart from that for invalid
    // parameters.
    MP3EncoderParams three_channels = params_of(3, 44100, 3, 128);
    EXPECT_EQ(MP3Encoder().Init(&three_channels), Status::kUnsupported);
    EXPECT_TRUE(MP3Encoder().IsBitrateSupported(44100, 3, 320000, 2));
    EXPECT_FALSE(MP3Encoder().IsBitrateSupported(11025, 3, 32000, 1));
}

}  // namespace
}  // namespace kvx::mpa
