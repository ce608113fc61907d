#include "media/mpeg4/decoder/mpeg4_video_decoder.h"
#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/bitstream/start_code.h"
#include "primitives/video/mpeg4/coefficients.h"
#include "support/damage.h"
#include "support/video_codecs.h"

namespace {

using namespace kvx;
using namespace support;

Bytes mpeg4_stream(int width, int height, const std::string& options, int frame_count = 26) {
    return judge_encode(width, height, "-c:v mpeg4 -f m4v " + options, frame_count);
}

DecodedVideo decode(const Bytes& stream, int thread_count = 0) {
    return decode_stream(mpeg4_video_decoder_new(), stream, {}, thread_count);
}

/// On four threads several pictures are decoded at once, each behind the rows of its references.
void expect_same_on_one_thread_and_four(const Bytes& stream) {
    const DecodedVideo one = decode(stream, 1), four = decode(stream, 4);
    EXPECT_TRUE(one.clip.bytes == four.clip.bytes);
    EXPECT_EQ(one.times, four.times);
    EXPECT_EQ(one.damaged_count, four.damaged_count);
    EXPECT_EQ(one.failure, four.failure);
}

void expect_as_judge(const Bytes& stream, const std::string& format = "m4v") {
    const DecodedVideo decoded = decode(stream);
    EXPECT_EQ(decoded.failure, Status::kOk);
    EXPECT_EQ(decoded.damaged_count, 0);
    expect_same_pictures(decoded.clip, judge_decode(stream, format));
}

/// Where the header of the VOP with this number begins, behind its start code.
size_t vop_offset(const Bytes& stream, int number) {
    size_t at = 0;
    while ((at = find_start_code(stream, at) + 4) < stream.size() && (stream[at - 1] != 0xB6 || number-- > 0)) continue;
    return at;
}

TEST(Mpeg4Decoder, EveryToolDecodesAsTheJudgeDoes) {
    const std::tuple<int, int, const char*> kCases[] = {
        {200, 152, "-q:v 4 -flags +mv4+aic"},
        {352, 288, "-bf 2 -q:v 4 -flags +mv4+qpel -mpeg_quant 1"},
        {352, 288, "-bf 2 -b:v 600k -lumi_mask 0.2 -ps 300 -data_partitioning 1"},
        {352, 288, "-bf 2 -b:v 600k -lumi_mask 0.2 -flags +aic -ps 100"},
        {352, 288, "-bf 2 -q:v 4 -ps 300 -motion_est zero"},
        {720, 576, "-q:v 4 -flags +ildct+ilme -top 1 -alternate_scan 1"},
        {176, 144, "-vf tinterlace=interleave_bottom -q:v 4 -flags +ildct+ilme -top 0"},
        {16, 48, "-q:v 1 -qmin 1 -flags +mv4"},
    };
    for (const auto& [width, height, options] : kCases) {
        SCOPED_TRACE(options);
        expect_as_judge(mpeg4_stream(width, height, options, width > 352 ? 14 : 26));
    }
}

// On several threads the judge's decoder strays from its own encoder here, down to 24 dB, so the source is the measure.
TEST(Mpeg4Decoder, InterlacedBVopsComeCloseToTheirSource) {
    for (const std::string order : {"top -top 1", "bottom -top 0"}) {
        const std::string fields = "-vf tinterlace=interleave_" + order;
        const Clip clip = decode(mpeg4_stream(176, 144, fields + " -bf 2 -q:v 4 -flags +ildct+ilme", 13)).clip;
        const Bytes source = judge_encode(176, 144, fields + " -f rawvideo", 13);
        EXPECT_GT(worst_frame_psnr(source, clip.bytes, clip.frame_size()), 35);
    }
}

// Direct prediction from field vectors scales each by distances that count fields (7.7.2.2). On one thread the judge
// decodes these B-VOPs as its encoder made them.
TEST(Mpeg4Decoder, InterlacedBVopsDecodeAsTheJudgeDoesOnOneThread) {
    for (const std::string order : {"top -top 1", "bottom -top 0"}) {
        SCOPED_TRACE(order);
        const Bytes stream =
            mpeg4_stream(176, 144, "-vf tinterlace=interleave_" + order + " -bf 2 -q:v 4 -flags +ildct+ilme", 13);
        expect_same_pictures(decode(stream).clip, judge_decode(stream, "m4v", "-threads 1"));
    }
}

// The judge filters a field as two blocks 8 wide, not as one of 16, and so differs next to the seam.
TEST(Mpeg4Decoder, QuarterSampleFieldsComeCloseToTheJudge) {
    const Bytes stream =
        mpeg4_stream(176, 144, "-vf tinterlace=interleave_bottom -q:v 4 -flags +ildct+ilme+qpel -top 0");
    const Clip clip = decode(stream).clip;
    EXPECT_GE(worst_frame_psnr(judge_decode(stream, "m4v"), clip.bytes, clip.frame_size()), 52);
}

TEST(Mpeg4Decoder, GlobalMotionDecodesAsTheJudgeDoes) {
    expect_as_judge(
        ffmpeg("-f lavfi -i mandelbrot=s=352x288:r=25:start_scale=1:end_pts=60 -frames:v 26 -pix_fmt yuv420p "
               "-c:v libxvid -g 12 -q:v 4 -gmc 1 -me_quality 6 -f m4v -"));
}

TEST(Mpeg4Decoder, ShortVideoHeaderIsBaselineH263) {
    expect_as_judge(judge_encode(176, 144, "-r 30000/1001 -c:v h263 -q:v 4 -f h263"), "h263");
    EXPECT_EQ(decode(judge_encode(176, 144, "-c:v h263p -f h263", 2)).failure, Status::kUnsupported);
}

TEST(Mpeg4Decoder, UntimedInputIsTimedByItsVops) {
    const DecodedVideo decoded = decode(mpeg4_stream(32, 32, "-bf 2", 60));
    ASSERT_EQ(decoded.times.size(), 60u);
    for (size_t n = 0; n < decoded.times.size(); ++n) EXPECT_NEAR(decoded.times[n], n / 25.0, 1e-9);
}

// Threads may hold a picture while they decode the next ones, but not once the input is seconds past it: the sound
// beside a slideshow would run that far ahead of its pictures.
TEST(Mpeg4Decoder, APictureLeavesOnceTheInputHasPassedItBySeconds) {
    constexpr int kPictures = 8;
    const Bytes stream = mpeg4_stream(1280, 720, "-bf 0", kPictures);
    const auto decoder = mpeg4_video_decoder_new();
    ASSERT_EQ(init_decoder(*decoder, {}, 4), Status::kOk);
    int delivered = 0;
    for (int n = 0; n < kPictures; ++n) {
        const size_t begin = n == 0 ? 0 : vop_offset(stream, n) - kStartCodeSize;
        const size_t end = n + 1 == kPictures ? stream.size() : vop_offset(stream, n + 1) - kStartCodeSize;
        MediaData in(std::span<const uint8_t>(stream).subspan(begin, end - begin));
        in.SetTimeStamps(4.0 * n);
        for (size_t offered = SIZE_MAX; offered != in.DataSize();) {
            offered = in.DataSize();
            VideoData picture;
            if (!failed(decoder->ProcessFrame(&in, &picture))) ++delivered;
        }
        EXPECT_GE(delivered, n) << "with the picture at " << 4 * n << " s in";
    }
}

TEST(Mpeg4Decoder, FollowsAChangeOfSize) {
    Bytes stream = mpeg4_stream(48, 32, "-bf 1", 5), expected = decode(stream).clip.bytes;
    const Bytes larger = mpeg4_stream(96, 80, "-data_partitioning 1", 5), more = decode(larger).clip.bytes;
    stream.insert(stream.end(), larger.begin(), larger.end());
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(decode(stream).clip.bytes, expected);
}

TEST(Mpeg4Decoder, DamageCostsOnePacketAndIsReported) {
    Bytes stream = mpeg4_stream(176, 144, "-q:v 4 -ps 200", 1);
    const Clip sound = decode(stream).clip;
    std::fill_n(stream.begin() + stream.size() / 3, 4, 0);
    const DecodedVideo decoded = decode(stream);
    EXPECT_EQ(decoded.damaged_count, 1);
    const size_t last_row = 176 * 128;
    EXPECT_TRUE(std::equal(&sound.bytes[last_row], &sound.bytes[176 * 144], &decoded.clip.bytes[last_row]));
}

TEST(Mpeg4Decoder, AVopOfATypeThatTheLayerLacksIsReportedAsLost) {
    Bytes stream = mpeg4_stream(48, 32, "", 5);
    stream[vop_offset(stream, 3)] |= 0xC0;
    const DecodedVideo decoded = decode(stream);
    EXPECT_EQ(decoded.clip.frame_count(), 5);
    EXPECT_EQ(decoded.damaged_count, 1);
}

TEST(Mpeg4Decoder, SkipsEveryOtherBVopAndWaitsForAnIntraVopAfterReset) {
    const Bytes stream = mpeg4_stream(48, 32, "-bf 5 -sc_threshold 1000000000", 19);
    MPEG4VideoDecoder decoder;
    ASSERT_EQ(init_decoder(decoder), Status::kOk);
    decoder.SetSkipMode(3);
    EXPECT_EQ(decode_all(decoder, stream).clip.frame_count(), 16);
    EXPECT_EQ(decoder.SkippedFrameCount(), 3);
    decoder.Reset();
    EXPECT_EQ(decode_all(decoder, ByteSpan(stream).subspan(vop_offset(stream, 1) - 4)).clip.frame_count(), 7);
}

TEST(Mpeg4Decoder, PostFilterImprovesCoarsePicturesOnlyInTheChosenPlanes) {
    const Clip source = moving_clip(96, 64, 1);
    const TempDir folder;
    const Bytes stream =
        ffmpeg("-f rawvideo -s 96x64 -i " + folder.write("in.yuv", source.bytes) + " -q:v 24 -f m4v -");
    const Bytes plain = decode(stream).clip.bytes;
    for (const bool deblocks : {true, false}) {
        MPEG4VideoDecoder decoder;
        ASSERT_EQ(init_decoder(decoder), Status::kOk);
        deblocks ? decoder.SetPostFilter(true, false, false, 2, 6) : decoder.SetDeringing(true, false, false);
        const Bytes filtered = decode_all(decoder, stream).clip.bytes;
        EXPECT_GT(psnr(source.bytes, filtered), psnr(source.bytes, plain));
        EXPECT_TRUE(std::equal(plain.begin() + 96 * 64, plain.end(), filtered.begin() + 96 * 64));
    }
}

/// Syntax that the judge's encoder never writes: NEWPRED's VOP identifiers (ISO/IEC 14496-2 6.2.5) and the header
/// extension of video packets (6.2.5.2), in a hand-made layer of 48x32 samples. An I-VOP of intra DC values is
/// followed by a P-VOP and a B-VOP that copy it, each cut into packets at macroblocks 2 and 5.
struct LayerSyntax {
    bool newpred = false;
    bool header_extension = false;
};

Bytes hand_made_layer(LayerSyntax syntax) {
    constexpr int kTimeIncrementBits = 5, kVopIdBits = kTimeIncrementBits + 3, kQuant = 8;
    BitWriter bits;
    const auto start_code = [&](uint8_t value) {
        bits.write(0x000001, 24);
        bits.write(value, 8);
    };
    const auto stuffing = [&] {  // next_start_code() and next_resync_marker()
        bits.write_flag(false);
        bits.align(true);
    };
    start_code(0xB0);
    bits.write(0x08, 8);  // profile_and_level_indication
    start_code(0xB5);
    bits.write(0b0'0001'0, 6);  // is_visual_object_identifier, visual_object_type (video), video_signal_type
    stuffing();
    start_code(0x00);
    start_code(0x20);
    // random_accessible_vol, video_object_type_indication (simple), is_object_layer_identifier, verid 2, priority,
    // aspect_ratio_info (square), vol_control_parameters with 4:2:0, low_delay 0 for the B-VOP and no VBV,
    // video_object_layer_shape (rectangular), marker
    bits.write(0b0'00000001'1'0010'001'0001'1'01'0'0'00'1, 29);
    bits.write(25, 16);      // vop_time_increment_resolution
    bits.write(0b1'0'1, 3);  // marker, fixed_vop_rate, marker
    bits.write(48, 13);
    bits.write_flag(true);
    bits.write(32, 13);
    // marker, interlaced, obmc_disable, sprite_enable (2 bits), not_8_bit, quant_type, quarter_sample,
    // complexity_estimation_disable, resync_marker_disable, data_partitioned
    bits.write(0b1'0'1'00'0'0'0'1'0'0, 11);
    bits.write_flag(syntax.newpred);
    if (syntax.newpred) bits.write(0b10'1, 3);  // requested_upstream_message_type, newpred_segment_type
    bits.write(0b0'0, 2);                       // reduced_resolution_vop_enable, scalability
    stuffing();

    const auto vop_ids = [&](int vop_id) {
        bits.write(vop_id, kVopIdBits);
        bits.write_flag(vop_id > 1);  // vop_id_for_prediction_indication
        if (vop_id > 1) bits.write(vop_id - 1, kVopIdBits);
        bits.write_flag(true);
    };
    using enum mpeg4::VopCodingType;
    for (const mpeg4::VopCodingType type : {kI, kP, kB}) {
        const int time = type == kI ? 0 : type == kP ? 2 : 1, vop_id = static_cast<int>(type) + 1;
        const auto time_stamp = [&] {
            bits.write(0b0'1, 2);  // modulo_time_base, marker
            bits.write(time, kTimeIncrementBits);
            bits.write_flag(true);
        };
        // vop_fcode_forward 1 and, for the B-VOP, vop_fcode_backward 2; the resync marker has 16 + the larger bits
        // (6.3.5.2).
        const auto fcodes = [&] { bits.write(type == kB ? 0b001'010 : 0b001, type == kI ? 0 : type == kP ? 3 : 6); };
        const int resync_marker_length = type == kB ? 18 : 17;
        start_code(0xB6);
        bits.write(static_cast<int>(type), 2);
        time_stamp();
        bits.write_flag(true);  // vop_coded
        if (syntax.newpred) vop_ids(vop_id);
        if (type == kP) bits.write_flag(false);  // vop_rounding_type
        bits.write(0, 3);                        // intra_dc_vlc_thr
        bits.write(kQuant, 5);
        fcodes();
        for (int macroblock = 0; macroblock < 6; ++macroblock) {
            if (macroblock == 2 || macroblock == 5) {
                stuffing();
                bits.write(1, resync_marker_length);
                bits.write(macroblock, 3);
                bits.write(kQuant, 5);
                bits.write_flag(syntax.header_extension);
                if (syntax.header_extension) {
                    time_stamp();
                    bits.write(static_cast<int>(type), 2);
                    bits.write(0, 3);
                    fcodes();
                }
                if (syntax.newpred) vop_ids(vop_id);
            }
            if (type == kP) {
                bits.write(0b0'1'11'1'1, 6);  // coded, mcbpc of inter without chroma, cbpy of no luma, a zero vector
                continue;
            }
            if (type == kB) {
                bits.write(0b01'0001'1'1, 8);  // modb without cbpb, forward, a zero vector
                continue;
            }
            bits.write(0b1'0'0011, 6);  // mcbpc of intra without chroma, ac_pred_flag, cbpy of no luma
            for (int block = 0; block < 6; ++block)
                encode_intra_dc_mpeg4((macroblock * 6 + block) % 7 * 3 - 9, bits, block >= 4);
        }
        stuffing();
    }
    return bits.to_vector();
}

// The judge decodes the identifiers with a notice that it doesn't act on them.
TEST(Mpeg4Decoder, VopIdentifiersAndPacketHeaderExtensionsChangeNoPicture) {
    const Bytes plain = hand_made_layer({});
    const DecodedVideo reference = decode(plain);
    ASSERT_EQ(reference.times.size(), 3u);
    const Bytes judged = judge_decode(plain, "m4v");
    expect_same_pictures(reference.clip, judged);
    const LayerSyntax kCases[] = {{.newpred = true}, {.header_extension = true}, {true, true}};
    for (const LayerSyntax syntax : kCases) {
        SCOPED_TRACE(testing::Message() << "newpred " << syntax.newpred << " extension " << syntax.header_extension);
        const Bytes stream = hand_made_layer(syntax);
        const DecodedVideo decoded = decode(stream);
        EXPECT_EQ(decoded.failure, Status::kOk);
        EXPECT_EQ(decoded.damaged_count, 0);
        EXPECT_EQ(decoded.clip.bytes, reference.clip.bytes);
        const TempDir folder;
        const CommandResult judge = run_ffmpeg("-flags +bitexact -idct simple -err_detect explode -f m4v -i " +
                                               folder.write("stream", stream) + " -f rawvideo -");
        EXPECT_EQ(judge.exit_status, 0);
        EXPECT_EQ(judge.output, judged);
    }
}

TEST(Mpeg4Decoder, SurvivesDamagedStreams) {
    for (const char* options : {"-bf 2 -flags +mv4+qpel+aic -mpeg_quant 1 -ps 60", "-bf 1 -ps 60 -data_partitioning 1",
                                "-bf 2 -flags +ildct+ilme", "-c:v libxvid -gmc 1 -me_quality 6"})
        for (const Bytes& copy : damaged_copies(mpeg4_stream(64, 48, options, 8), 100)) decode(copy);
}

TEST(Mpeg4Decoder, DamagedStreamsDecodeTheSameOnOneThreadAndOnFour) {
    for (const char* options : {"-bf 2 -flags +mv4+qpel -ps 200 -me_range 40", "-g 4 -ps 300 -data_partitioning 1",
                                "-bf 1 -flags +ildct+ilme+mv4", "-c:v libxvid -gmc 1 -me_quality 6"}) {
        SCOPED_TRACE(options);
        const Bytes stream = mpeg4_stream(352, 288, options, 10);
        expect_same_on_one_thread_and_four(stream);
        for (const Bytes& copy : damaged_copies(stream, 12)) expect_same_on_one_thread_and_four(copy);
    }
}

/// Where the video packets of the VOP at `vop` begin: their resync markers stand on bytes, and have 16 zeros.
std::vector<size_t> packet_offsets(const Bytes& stream, size_t vop) {
    std::vector<size_t> offsets;
    for (size_t at = vop; at + 2 < stream.size() && !(stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1);
         ++at)
        if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] > 1) offsets.push_back(at);
    return offsets;
}

// A later picture must not start from rows of its reference that a packet further on writes again.
TEST(Mpeg4Decoder, APacketThatLeadsBackDecodesTheSameOnOneThreadAndOnFour) {
    const Bytes original = mpeg4_stream(352, 288, "-g 100 -ps 400 -q:v 3", 8);
    const size_t vop = vop_offset(original, 3), next_vop = vop_offset(original, 4);
    const std::vector<size_t> packets = packet_offsets(original, vop),
                              next_packets = packet_offsets(original, next_vop);
    ASSERT_GE(packets.size(), 10u);
    ASSERT_GE(next_packets.size(), 3u);
    // The second packet of the next VOP goes before the last of this one, when the rows above it are long decoded.
    Bytes stream(original.begin(), original.begin() + packets.back());
    stream.insert(stream.end(), original.begin() + next_packets[1], original.begin() + next_packets[2]);
    stream.insert(stream.end(), original.begin() + packets.back(), original.end());
    ASSERT_FALSE(decode(stream, 1).clip.bytes == decode(original, 1).clip.bytes);
    expect_same_on_one_thread_and_four(stream);
}

}  // namespace
