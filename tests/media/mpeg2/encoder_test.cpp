#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "codec_runs.h"
#include "media/mpeg2/encoder/mpeg2_video_encoder.h"
#include "support/judge.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kvx::mpeg2 {
namespace {

using Params = MPEG2EncoderParams;
using support::Clip;

constexpr double kFrameRate = 25;

Params params_for(const Clip& clip, int bit_rate = 0) {
    Params params;
    params.info.width = clip.width;
    params.info.height = clip.height;
    params.info.frame_rate = kFrameRate;
    params.info.bit_rate = bit_rate;
    return params;
}

/// A frame of the clip, with its chroma repeated up to `format`.
void load_frame(Clip& clip, int index, ColorFormat format, VideoData& frame) {
    frame.InitForColorFormat(clip.width, clip.height, format);
    frame.AllocImage();
    for (int component = 0; component < 3; ++component) {
        const Plane<uint8_t> from = clip.plane(index, component), to = frame.GetPlane(component);
        for (int y = 0; y < to.height; ++y)
            for (int x = 0; x < to.width; ++x)
                to.at(x, y) = from.at(x * from.width / to.width, y * from.height / to.height);
    }
    frame.SetTimeStamps(index / kFrameRate, kNoTime);
}

/// The odd rows come from the next frame.
Clip interlaced_clip(int width, int height, int frame_count) {
    Clip fields = support::moving_clip(width, height, 2 * frame_count),
         clip = support::moving_clip(width, height, frame_count);
    for (int index = 0; index < frame_count; ++index)
        for (int component = 0; component < 3; ++component)
            for (int y = 0; y < clip.plane(index, component).height; ++y)
                std::ranges::copy(fields.plane(2 * index + y % 2, component).samples(y),
                                  clip.plane(index, component).row(y));
    return clip;
}

struct Encoded {
    Bytes stream;
    std::string types;  ///< In coding order, like `sizes`.
    std::vector<size_t> sizes;
    std::vector<Bytes> sources;
    std::map<size_t, Bytes> references;  ///< As the encoder reconstructed them, by display index.
    Params actual;
};

/// With `lends`, frames come in the pictures that the encoder lends, as a file's frames read ahead do: each in a block
/// lent beyond the one for the frame before, but every third in a block of its own while a picture is lent.
Encoded encode(Clip clip, Params params, bool lends = false) {
    MPEG2VideoEncoder encoder;
    Encoded encoded;
    EXPECT_EQ(encoder.Init(&params), Status::kOk);
    encoder.GetInfo(&encoded.actual);
    MediaData out(encoded.actual.suggested_output_size);
    const auto step = [&](VideoData* frame) {
        out.Reset();
        const Status status = encoder.ProcessFrame(frame, &out);
        EXPECT_TRUE(status == Status::kOk || status == Status::kNeedMoreInput) << static_cast<int>(status);
        encoded.stream.insert(encoded.stream.end(), out.Data().begin(), out.Data().end());
        if (out.frame_type == FrameType::kNone) return status == Status::kOk;
        encoded.types += " IPB"[static_cast<int>(out.frame_type)];
        encoded.sizes.push_back(out.DataSize());
        VideoData reference;
        encoder.GetReconstruction(reference);
        if (out.frame_type != FrameType::kB)
            encoded.references[std::lround(out.StartTime() * kFrameRate)] = bytes_of(reference);
        return true;
    };
    std::span<uint8_t> ahead;
    for (int index = 0; index < clip.frame_count(); ++index) {
        VideoData frame, made;
        load_frame(clip, index, params.info.color_format, frame);
        encoded.sources.push_back(bytes_of(frame));
        if (!lends || index % 3 == 2) {
            const std::span<uint8_t> lent = lends ? encoder.LendFrame(frame, false) : std::span<uint8_t>();
            step(&frame);
            if (lends) {
                EXPECT_EQ(encoder.LendFrame(frame, false).data(), lent.data());
            }
            continue;
        }
        made.InitForColorFormat(clip.width, clip.height, params.info.color_format);
        const std::span<uint8_t> block = ahead.empty() ? encoder.LendFrame(made, false) : std::exchange(ahead, {});
        EXPECT_GE(block.size(), made.ImageSize());
        if (index % 3 == 0) {
            ahead = encoder.LendFrame(made, true);
            EXPECT_NE(ahead.data(), block.data());
        }
        EXPECT_EQ(made.SetBuffer(block.data(), block.size()), Status::kOk);
        for (int component = 0; component < 3; ++component) {
            const Plane<uint8_t> from = frame.GetPlane(component), to = made.GetPlane(component);
            for (int y = 0; y < to.height; ++y) std::copy_n(from.row(y), to.width, to.row(y));
        }
        made.SetTimeStamps(frame.StartTime(), kNoTime);
        step(&made);
    }
    while (step(nullptr)) {
    }
    return encoded;
}

/// ffmpeg decodes it without complaint to the encoder's own references, and to something like the source.
void expect_sound(const Encoded& encoded, double least_psnr) {
    const std::vector<Bytes> decoded = judge_decode(encoded.stream, encoded.references.begin()->second.size());
    ASSERT_EQ(decoded.size(), encoded.sources.size());
    for (size_t i = 0; i < decoded.size() && !testing::Test::HasFailure(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        if (encoded.references.contains(i)) expect_same_picture(encoded.references.at(i), decoded[i]);
        if (least_psnr > 0) {
            EXPECT_GE(support::psnr(encoded.sources[i], decoded[i]), least_psnr);
        }
    }
}

std::string probe(const Encoded& encoded, const std::string& entries) {
    const support::TempDir dir;
    return support::ffprobe("-show_entries stream=" + entries + " -of default=nw=1:nk=1 " +
                            dir.write("s.m2v", encoded.stream));
}

void make_interlaced(Params& params, InterlaceType order = InterlaceType::kTopFieldFirst) {
    params.info.interlace_type = order;
    params.framePredFrameDct = {};
}

TEST(Mpeg2Encoder, EveryToolDecodesToTheReconstruction) {
    const std::pair<const char*, std::function<void(Params&)>> cases[] = {
        {"defaults", [](Params&) {}},
        {"4:2:2, finest", [](Params& p) { p.info.color_format = ColorFormat::kYuv422, p.quantI = p.quantP = 1; }},
        {"4:4:4", [](Params& p) { p.info.color_format = ColorFormat::kYuv444; }},
        {"field modes", [](Params& p) { make_interlaced(p); }},
        {"field modes, 4:2:2", [](Params& p) { make_interlaced(p), p.info.color_format = ColorFormat::kYuv422; }},
        {"top fields first", [](Params& p) { make_interlaced(p), p.fieldPictures = true; }},
        {"bottom fields first",
         [](Params& p) { make_interlaced(p, InterlaceType::kBottomFieldFirst), p.fieldPictures = true; }},
        {"matrices",
         [](Params& p) {
             p.customIntraMatrix = p.customNonIntraMatrix = true, std::swap(p.intraMatrix, p.nonIntraMatrix);
         }},
        {"wide search", [](Params& p) { p.motionSearchMode = Params::kWideSearch, p.adaptiveSearchRange = false; }},
        {"exhaustive search", [](Params& p) { p.motionSearchMode = Params::kExhaustiveSearch; }},
        {"MPEG-1, finest", [](Params& p) { p.info.stream_type = VideoStreamType::kMpeg1, p.quantI = p.quantP = 1; }},
    };
    for (const auto& [name, adjust] : cases) {
        SCOPED_TRACE(name);
        Params params = params_for({200, 152, {}});
        params.gopSize = 9;
        adjust(params);
        const bool progressive = params.info.interlace_type == InterlaceType::kProgressive;
        const Encoded encoded = encode((progressive ? support::moving_clip : interlaced_clip)(200, 152, 12), params);
        expect_sound(encoded, 35);
        if (params.info.color_format == ColorFormat::kYuv444) continue;
        const Decoded decoded = decode_all(encoded.stream);
        ASSERT_EQ(decoded.frames.size(), 12u);
        for (const auto& [index, reference] : encoded.references)
            EXPECT_TRUE(decoded.frames[index] == reference) << index;
    }
}

Encoded encode_longest_mpeg1_group(const Clip& clip) {
    Params params = params_for(clip);
    params.info.stream_type = VideoStreamType::kMpeg1;
    params.gopSize = 200;
    params.IPDistance = 1;
    return encode(clip, params);
}

TEST(Mpeg2Encoder, Mpeg1IsReconstructedAsADecoderWill) {
    const Encoded encoded = encode_longest_mpeg1_group(support::moving_clip(96, 64, 133));
    EXPECT_EQ(encoded.types, "I" + std::string(131, 'P') + "I");
    EXPECT_EQ(encoded.actual.info.stream_type, VideoStreamType::kMpeg1);
    EXPECT_TRUE(decode_all(encoded.stream).frames.at(131) == encoded.references.at(131));
}

TEST(Mpeg2Encoder, Mpeg1DoesNotDriftFromTheJudgeOverTheLongestGroup) {
    const auto path = support::corpus_file("clips/foreman-cif.h264");
    if (!path) GTEST_SKIP() << "needs the corpus";
    const Encoded encoded =
        encode_longest_mpeg1_group({352, 288, support::ffmpeg("-i " + *path + " -frames:v 132 -f rawvideo -")});
    expect_sound(encoded, 35);
    // Where macroblocks went unrefreshed through the group, the last P pictures lay 6 levels and 52.8 dB from the
    // judge.
    const std::vector<Bytes> decoded = judge_decode(encoded.stream, encoded.sources.front().size());
    for (const auto& [index, reference] : encoded.references) {
        EXPECT_LE(support::max_error(reference, decoded.at(index)), 4) << index;
        EXPECT_GE(support::psnr(reference, decoded.at(index)), 57) << index;
    }
}

TEST(Mpeg2Encoder, Mpeg1KeepsSharpEdgesUnderTheFinestQuantiser) {
    // Stripes from black to red in Cr give levels of about 800 at the finest quantiser, which MPEG-1 can't code. They
    // fill the left half, so that the macroblocks to their right return to the finest quantiser, and in the second
    // picture they move by half a period.
    Clip clip = support::moving_clip(64, 48, 2);
    for (int index = 0; index < clip.frame_count(); ++index) {
        const Plane<uint8_t> cr = clip.plane(index, 2);
        for (int y = 0; y < cr.height; ++y)
            for (int x = 0; x < cr.width / 2; ++x) cr.at(x, y) = (x + 2 * index) / 4 % 2 ? 240 : 16;
    }
    Params params = params_for(clip);
    params.info.stream_type = VideoStreamType::kMpeg1;
    params.quantI = params.quantP = 1;
    const Encoded encoded = encode(clip, params);
    expect_sound(encoded, 0);

    Clip decoded{clip.width, clip.height, judge_decode(encoded.stream, clip.frame_size()).at(0)};
    for (int component = 0; component < 3; ++component) {
        SCOPED_TRACE(testing::Message() << "component " << component);
        const auto samples = [component](Clip& c) {
            const Plane<uint8_t> plane = c.plane(0, component);
            return std::span<const uint8_t>(plane.row(0), plane.width * plane.height);
        };
        EXPECT_GE(support::psnr(samples(clip), samples(decoded)), 35);
    }
}

TEST(Mpeg2Encoder, CodesEveryFrameHoweverFew) {
    const char* const orders[] = {"I", "IP", "IPB", "IPBB", "IPBBP", "IPBBPB", "IPBBPBB"};
    for (int count = 1; count <= 7; ++count) {
        const Clip clip = support::moving_clip(50, 34, count);
        const Encoded encoded = encode(clip, params_for(clip));
        EXPECT_EQ(encoded.types, orders[count - 1]);
        expect_sound(encoded, 35);
    }
}

TEST(Mpeg2Encoder, StartsGroupsOnScheduleAndAtSceneCuts) {
    Clip clip = support::moving_clip(96, 64, 17);
    Params params = params_for(clip);
    params.gopSize = 6;
    EXPECT_EQ(encode(clip, params).types, "IPBBIBBPBBIBBPBBP");
    params.closedGop = true;
    params.gopSize = 7;
    const Encoded closed = encode(clip, params);
    EXPECT_EQ(closed.types, "IPBBPBBIPBBPBBIPB");
    expect_sound(closed, 35);

    std::fill(clip.bytes.begin() + 5 * clip.frame_size(), clip.bytes.end(), 90);
    const Encoded cut = encode(clip, params_for(clip));
    EXPECT_EQ(cut.types.substr(0, 10), "IPBBIBBPBB");
    expect_sound(cut, 35);
}

TEST(Mpeg2Encoder, HeadersDescribeTheStream) {
    const Clip clip = support::moving_clip(720, 576, 1);
    Params params = params_for(clip, 5'000'000);
    params.info.interlace_type = InterlaceType::kBottomFieldFirst;
    params.info.aspect_width = 16;
    params.info.aspect_height = 9;
    EXPECT_EQ(probe(encode(clip, params), "codec_name,profile,display_aspect_ratio,level,field_order"),
              "mpeg2video\nMain\n16:9\n8\nbb");
    params.info.stream_type = VideoStreamType::kMpeg1;
    params.info.color_format = ColorFormat::kYuv422;
    EXPECT_EQ(probe(encode(clip, params), "codec_name,pix_fmt"), "mpeg1video\nyuv420p");
}

TEST(Mpeg2Encoder, CodesPicturesTooTallForPlainSliceCodes) {
    const Clip clip = support::moving_clip(32, 2880, 2);
    const Encoded encoded = encode(clip, params_for(clip));
    expect_sound(encoded, 35);
    expect_decodes_like_the_judge(encoded.stream);
}

/// Replays the decoder's buffer from the first picture's vbv_delay.
void expect_buffer_holds(const Encoded& encoded) {
    const double rate = encoded.actual.info.bit_rate, size = encoded.actual.vbvBufferSize * kVbvSizeUnit;
    const ByteSpan first_picture = behind_start_code(encoded.stream, start_code::kPicture);
    BitReader bits(first_picture);
    const double header_bits = 8.0 * static_cast<double>(encoded.stream.size() - first_picture.size());
    double fullness = header_bits + parse_picture_header(bits)->vbv_delay * rate / 90000;
    const double delay_rounding = rate / 90000;
    for (const size_t bytes : encoded.sizes) {
        ASSERT_LE(fullness, size);
        fullness -= 8.0 * static_cast<double>(bytes);
        ASSERT_GE(fullness, -delay_rounding);
        fullness += rate / kFrameRate;
    }
}

TEST(Mpeg2Encoder, HoldsItsRateAndItsBuffer) {
    // Easy, then hopeless, then still.
    Clip clip = support::moving_clip(96, 64, 500);
    std::ranges::copy(support::noise_clip(96, 64, 60).bytes, clip.bytes.begin() + 200 * clip.frame_size());
    std::fill(clip.bytes.begin() + 400 * clip.frame_size(), clip.bytes.end(), 90);
    for (const auto& [mode, mpeg1, fields] : {std::tuple(1, false, false), std::tuple(3, false, false),
                                              std::tuple(1, true, false), std::tuple(1, false, true)}) {
        SCOPED_TRACE(testing::Message() << mode << mpeg1 << fields);
        Params params = params_for(clip, 100'000);
        params.rateControlMode = mode;
        params.vbvBufferSize = 3;
        if (mpeg1) params.info.stream_type = VideoStreamType::kMpeg1;
        if (fields) make_interlaced(params), params.fieldPictures = true;
        const Encoded encoded = encode(clip, params);
        EXPECT_NEAR(8.0 * static_cast<double>(encoded.stream.size()) / 20, 100'000, 10'000);
        if (!fields) expect_buffer_holds(encoded);
        expect_sound(encoded, 0);
    }
}

TEST(Mpeg2Encoder, StreamDoesNotDependOnTheThreads) {
    const Clip clip = support::moving_clip(96, 288, 7);
    Params params = params_for(clip, 400'000);
    const Bytes expected = encode(clip, params).stream;
    params.thread_count = 8;
    EXPECT_TRUE(encode(clip, params).stream == expected);
}

TEST(Mpeg2Encoder, CodesAFrameMadeInItsLentPictureAsOneThatItCopies) {
    const Clip clip = support::moving_clip(128, 64, 10);
    for (const int bit_rate : {0, 400'000}) {
        const Params params = params_for(clip, bit_rate);
        const Encoded copied = encode(clip, params), lent = encode(clip, params, true);
        EXPECT_TRUE(lent.stream == copied.stream) << bit_rate;
        EXPECT_EQ(lent.types, copied.types);
        EXPECT_TRUE(lent.references == copied.references);
    }
    // Rows that don't follow each other in the picture, or a frame that ends inside macroblocks, don't lie in one.
    for (const auto& [width, height] : {std::pair{96, 64}, {128, 60}}) {
        const Clip other = {width, height};
        Params params = params_for(other);
        MPEG2VideoEncoder encoder;
        ASSERT_EQ(encoder.Init(&params), Status::kOk);
        VideoData layout;
        ASSERT_EQ(layout.InitForColorFormat(width, height, ColorFormat::kYuv420), Status::kOk);
        EXPECT_TRUE(encoder.LendFrame(layout, false).empty()) << width << "x" << height;
    }
}

TEST(Mpeg2Encoder, LosesNoFrameToASmallBuffer) {
    Clip clip = support::noise_clip(96, 64, 1);
    Params params = params_for(clip, 8000);
    params.rateControlMode = Params::kConstantQuantisers;
    MPEG2VideoEncoder encoder;
    ASSERT_EQ(encoder.Init(&params), Status::kOk);
    VideoData frame;
    load_frame(clip, 0, ColorFormat::kYuv420, frame);
    MediaData tiny(8), small(100), large(100'000);
    EXPECT_EQ(encoder.ProcessFrame(&frame, &tiny), Status::kBufferTooSmall);
    EXPECT_EQ(encoder.ProcessFrame(&frame, &small), Status::kBufferTooSmall);
    while (encoder.ProcessFrame(nullptr, &large) == Status::kOk) {
    }
    EXPECT_EQ(decode_all(large.Data()).types, "I");
}

TEST(Mpeg2Encoder, TakesTheCallersPictureTypesAndUserData) {
    Clip clip = support::moving_clip(96, 64, 4);
    Params params = params_for(clip);
    params.gopFlags = 0;
    params.userDataText = "sequence";
    MPEG2VideoEncoder encoder;
    ASSERT_EQ(encoder.Init(&params), Status::kOk);
    MediaData out(100'000);
    const Bytes note = {'a', 'b', 0, 0, 1, 'c'};
    MediaData user_data(note);
    ASSERT_EQ(encoder.ProcessFrame(&user_data, &out), Status::kOk);
    for (const auto& [index, type] :
         {std::pair(0, FrameType::kI), {3, FrameType::kP}, {1, FrameType::kB}, {2, FrameType::kB}}) {
        VideoData frame;
        load_frame(clip, index, ColorFormat::kYuv420, frame);
        EXPECT_EQ(encoder.ProcessFrame(&frame, &out), Status::kOutOfRange);
        frame.frame_type = type;
        EXPECT_EQ(encoder.ProcessFrame(&frame, &out), Status::kOk);
    }

    MPEG2VideoDecoder decoder;
    ASSERT_EQ(open_decoder(decoder, out.Data().first(22)), Status::kOk);
    const Decoded decoded = decode_all(decoder, out.Data());
    ASSERT_EQ(decoded.types, "IBBP");
    for (int index = 0; index < 4; ++index) EXPECT_GE(support::psnr(clip.frame(index), decoded.frames[index]), 35);
    std::vector<std::string> texts;
    for (MediaData unit; decoder.GetUserData(&unit) == Status::kOk;)
        texts.emplace_back(unit.Data().begin() + 4, unit.Data().end());
    EXPECT_EQ(texts, (std::vector<std::string>{"sequence", "ab"}));
}

}  // namespace
}  // namespace kvx::mpeg2
