#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "media/vc1/syntax/sequence_header.h"
#include "primitives/bitstream/start_code.h"
#include "random_stream.h"
#include "streams.h"
#include "support/damage.h"
#include "support/judge.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kvx {
namespace {

using namespace support;

using namespace vc1_test;

TEST(Vc1, TheDefaultsKeepEveryPicture) {
    for (const int count : {1, 2, 6, 12, 13, 100}) {
        SCOPED_TRACE(count);
        expect_exact(moving_clip(64, 48, count), VideoEncoderParams(), 35);
    }
}

TEST(Vc1, SizesNeedNotBeWholeMacroblocks) {
    expect_exact(moving_clip(16, 16, 7), VideoEncoderParams(), 35);
    expect_exact(moving_clip(350, 286, 7), VideoEncoderParams(), 33);
}

TEST(Vc1, EveryProfileAndQuantiserIsExact) {
    for (const int profile : {VC1EncoderParams::kSimple, VC1EncoderParams::kMain, VC1EncoderParams::kAdvanced}) {
        for (int quantizer = 0; const int step : {24, 2, 9, 62}) {
            SCOPED_TRACE(testing::Message() << "profile " << profile << ", step " << step);
            const bool deblocking = profile == VC1EncoderParams::kAdvanced;
            expect_exact(moving_clip(96, 64, 14), settings(profile, step, deblocking, quantizer++), 20);
        }
    }
}

// SMPTE 421M 8.6.4: the main profile filters the edges inside 8x4 and 4x8 transform blocks too. The judge leaves out
// the profile's two exceptions (8.6.4.1, which hand_checked_test.cpp covers), so these are cases where neither arises.
TEST(Vc1, MainProfileDeblockingFiltersTheTransformEdges) {
    struct Case {
        Clip clip;
        int step;
    };
    for (const Case& test_case :
         {Case{moving_clip(96, 64, 8), 6}, {moving_clip(96, 64, 8), 62}, {noise_clip(64, 48, 4), 62}}) {
        SCOPED_TRACE(testing::Message() << "step " << test_case.step);
        VC1EncoderParams params = settings(VC1EncoderParams::kMain, test_case.step, true);
        params.VSTtransform = true;
        expect_exact(test_case.clip, std::move(params), 10);
    }
}

TEST(Vc1, NoiseTakesTheEscapes) {
    for (const int step : {2, 4, 16})
        expect_exact(noise_clip(64, 48, 4), settings(VC1EncoderParams::kAdvanced, step), 25);
}

TEST(Vc1, AChangeOfColourAloneIsCoded) {
    Clip clip{32, 32, Bytes(32 * 32 * 3 / 2 * 7, 100)};
    for (int index = 0; index < 7; ++index) std::fill_n(clip.plane(index, 1).data, 16 * 16, 60 + 20 * index);
    expect_exact(clip, VideoEncoderParams(), 40);
}

TEST(Vc1, ARepeatedSequenceHeaderLosesNoPicture) {
    Encoded twice = encode(moving_clip(48, 32, 8), VideoEncoderParams());
    for (Bytes* bytes : {&twice.stream, &twice.reconstruction}) {
        const Bytes once = *bytes;
        bytes->insert(bytes->end(), once.begin(), once.end());
    }
    EXPECT_TRUE(decode(twice.stream, 4).pictures == twice.reconstruction);
}

/// Puts user data behind each sequence header, entry point, frame, field and slice of a stream of start codes, at the
/// level of each (SMPTE 421M Annex E), and closes the stream with an end-of-sequence code.
Bytes with_user_data(const Bytes& stream) {
    Bytes result;
    for (const Bytes& unit : units_of(stream)) {
        result.insert(result.end(), unit.begin(), unit.end());
        if (const uint8_t code = unit[kStartCodePrefixSize]; code >= vc1::kSliceCode) {
            const std::string_view text = "user data";
            result.insert(result.end(), {0, 0, 1, static_cast<uint8_t>(code + 0x10)});  // 0x1B to 0x1F
            result.insert(result.end(), text.begin(), text.end());
            result.push_back(0x80);  // The flushing byte
        }
    }
    result.insert(result.end(), {0, 0, 1, vc1::kEndOfSequenceCode});
    return result;
}

// User data, of every level, and an end-of-sequence code change no picture. A frame's fields and slices stay with it,
// also behind the user data of the frame or of a field.
TEST(Vc1, UserDataAndTheEndOfTheSequenceChangeNoPicture) {
    using vc1::random_syntax::RandomStream;
    using vc1::random_syntax::Tools;
    std::vector<std::pair<Bytes, Bytes>> streams;  // With the judge's pictures, or the encoder's
    for (const Tools& tools : {Tools{.name = "slices", .loopfilter = true, .most_slices = 4},
                               Tools{.name = "field_slices", .most_slices = 3, .b_pictures = true, .fields = true}}) {
        const Bytes stream = RandomStream(tools, 2).write(6);
        streams.emplace_back(stream, judge(stream));
    }
    const Encoded encoded = encode(moving_clip(48, 32, 8), VideoEncoderParams());
    streams.emplace_back(encoded.stream, encoded.reconstruction);
    for (const auto& [plain, pictures] : streams) {
        const Bytes marked = with_user_data(plain);
        for (const int threads : {1, 3}) EXPECT_TRUE(decode(marked, threads, true).pictures == pictures) << threads;
    }
}

/// Gives an RCV stream (Annex L) the rough rate FRMRTQ_POSTPROC `frmrtq` in place of the rate of its STRUCT_B.
Bytes with_rough_rate(Bytes rcv, int frmrtq) {
    rcv[8] = static_cast<uint8_t>((rcv[8] & ~0x0E) | frmrtq << 1);
    std::fill_n(rcv.begin() + 20 + load_le<uint32_t>(rcv.data() + 4) + 8, 4, 0);  // FRAMERATE
    return rcv;
}

// Picture n in display order is shown at the first unit's time and n frame periods. The rate is that of the display
// extension or STRUCT_B, and without them 4 FRMRTQ_POSTPROC + 2 frames a second.
TEST(Vc1, PicturesAreTimedFromTheFirstUnitAtTheStreamsRate) {
    struct Case {
        int profile;
        int frmrtq;  ///< Or -1 for the rate that the encoder wrote.
        double rate;
    };
    for (const Case& test_case : {Case{VC1EncoderParams::kAdvanced, -1, kRate},
                                  {VC1EncoderParams::kMain, -1, kRate},
                                  {VC1EncoderParams::kMain, 3, 14},
                                  {VC1EncoderParams::kSimple, 7, 30}}) {
        SCOPED_TRACE(testing::Message() << "profile " << test_case.profile << ", FRMRTQ " << test_case.frmrtq);
        Bytes stream = encode(moving_clip(48, 32, 7), settings(test_case.profile, 8)).stream;
        if (test_case.frmrtq >= 0) stream = with_rough_rate(std::move(stream), test_case.frmrtq);
        const std::vector<double> times = decode(stream, 2, false, 7.5).times;
        ASSERT_EQ(times.size(), 7u);
        for (size_t i = 0; i < times.size(); ++i) EXPECT_DOUBLE_EQ(times[i], 7.5 + i / test_case.rate) << i;
    }
}

TEST(Vc1, ACutFrameIsConcealedAndReported) {
    Bytes stream = encode(noise_clip(48, 32, 1), VideoEncoderParams()).stream;
    stream.resize(stream.size() / 2);
    EXPECT_EQ(decode(stream, 1).damaged, 1);
}

/// The first bits of a frame of an RCV stream, read from `frame` and written anew to `copy`.
using FrameStart = std::function<void(size_t index, BitReader& frame, BitWriter& copy)>;

/// Copies an RCV stream (Annex L) with the STRUCT_C bits that `struct_c` sets, and each frame's first bits rewritten
/// by `rewrite`; the rest of each frame follows unchanged.
Bytes with_frame_starts(const Bytes& rcv, uint32_t struct_c, const FrameStart& rewrite) {
    const auto word = [&](size_t offset) { return load_le<uint32_t>(rcv.data() + offset); };
    const size_t struct_c_size = word(4), header_size = 20 + struct_c_size + word(16 + struct_c_size);
    Bytes result(rcv.begin(), rcv.begin() + static_cast<ptrdiff_t>(header_size));
    for (int byte = 0; byte < 4; ++byte) result[8 + byte] |= static_cast<uint8_t>(struct_c >> (24 - 8 * byte));
    for (size_t at = header_size, index = 0; at + vc1::kRcvFrameHeaderSize <= rcv.size(); ++index) {
        const size_t size = word(at) & 0x0FFFFFFF;
        BitReader bits(ByteSpan(rcv).subspan(at + vc1::kRcvFrameHeaderSize, size));
        BitWriter frame;
        rewrite(index, bits, frame);
        for (size_t left = 8 * size - bits.position(); left > 0; left -= std::min<size_t>(left, 16)) {
            const int count = static_cast<int>(std::min<size_t>(left, 16));
            frame.write(bits.read(count), count);
        }
        const uint32_t flags = word(at) & ~0x0FFFFFFFu;
        for (const uint32_t value : {static_cast<uint32_t>(frame.bytes().size()) | flags, word(at + 4)})
            for (int shift = 0; shift < 32; shift += 8) result.push_back(static_cast<uint8_t>(value >> shift));
        result.insert(result.end(), frame.bytes().begin(), frame.bytes().end());
        at += vc1::kRcvFrameHeaderSize + size;
    }
    return result;
}

/// Sets RANGERED in the STRUCT_C of an RCV stream (Annex J), and RANGEREDFRM in the frames that `reduced` names.
Bytes with_range_reduction(const Bytes& rcv, const std::vector<bool>& reduced) {
    return with_frame_starts(rcv, 1u << 7, [&](size_t index, BitReader& frame, BitWriter& copy) {
        copy.write(frame.read(2), 2);  // FRMCNT
        copy.write_flag(index < reduced.size() && reduced[index]);
    });
}

// Annex J.2: a reduced picture is shown at twice its distance from 128. A picture that is not reduced predicts from a
// reduced reference at twice the distance, and a reduced one from a full reference at half the distance.
TEST(Vc1, RangeReductionScalesPicturesAndReferences) {
    // Flat 8x8 blocks survive intra coding unchanged, so the P pictures of a still clip are copies of the first.
    Clip clip{48, 32, {}};
    clip.bytes.resize(3 * clip.frame_size());
    for (int component = 0; component < 3; ++component) {
        const Plane<uint8_t> first = clip.plane(0, component);
        for (int y = 0; y < first.height; ++y)
            for (int x = 0; x < first.width; ++x)
                first.at(x, y) = static_cast<uint8_t>(40 + 37 * (x / 8 + 3 * (y / 8)) % 180);
    }
    std::copy_n(clip.bytes.begin(), clip.frame_size(), clip.bytes.begin() + clip.frame_size());
    std::copy_n(clip.bytes.begin(), clip.frame_size(), clip.bytes.begin() + 2 * clip.frame_size());
    VC1EncoderParams params = settings(VC1EncoderParams::kMain, 2);
    params.BFramesLength = 0;
    const Encoded encoded = encode(clip, std::move(params));
    const Bytes plain = decode(encoded.stream, 1).pictures;
    ASSERT_EQ(plain.size(), 3 * clip.frame_size());
    ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + clip.frame_size(), plain.begin() + clip.frame_size()));

    const auto expanded = [](uint8_t sample) { return static_cast<uint8_t>(std::clamp(2 * sample - 128, 0, 255)); };
    Bytes expected(plain.begin(), plain.begin() + clip.frame_size());
    std::ranges::transform(expected, expected.begin(), expanded);
    for (int copy = 0; copy < 2; ++copy)
        expected.insert(expected.end(), expected.begin(), expected.begin() + clip.frame_size());
    EXPECT_TRUE(decode(with_range_reduction(encoded.stream, {true, false, false}), 1).pictures == expected);

    // Halved and doubled, a reference loses its lowest bit.
    expected.assign(plain.begin(), plain.end());
    for (size_t i = clip.frame_size(); i < expected.size(); ++i) expected[i] &= ~1;
    EXPECT_TRUE(decode(with_range_reduction(encoded.stream, {false, true, true}), 1).pictures == expected);
    EXPECT_TRUE(decode(with_range_reduction(encoded.stream, {}), 1).pictures == plain);
}

// An RCV file smaller than any read of the splitter opens; a stream of one frame keeps it.
TEST(Vc1, AOneFrameRcvFileIsDecoded) {
    for (const int profile : {VC1EncoderParams::kSimple, VC1EncoderParams::kMain}) {
        SCOPED_TRACE(profile);
        expect_exact(moving_clip(16, 16, 1), settings(profile, 8), 30);
    }
}

/// Sets MULTIRES in the STRUCT_C of a main-profile RCV stream without B frames, and writes RESPIC `respic` into its I
/// and P frames.
Bytes with_reduced_resolution(const Bytes& rcv, int respic) {
    vc1::Sequence sequence;
    size_t header_size = 0;
    EXPECT_EQ(vc1::parse_rcv_header(rcv, sequence, header_size), Status::kOk);
    // The frames' first bits are then FRMCNT, PTYPE, BF (of I frames), PQINDEX and HALFQP.
    EXPECT_TRUE(!sequence.finterpflag && !sequence.rangered && sequence.maxbframes == 0 && !sequence.extended_mv &&
                sequence.quantizer != vc1::QuantiserMode::kExplicit);
    return with_frame_starts(rcv, 1u << 17, [&](size_t, BitReader& frame, BitWriter& copy) {
        if (frame.bits_left() < 16) return;  // Skipped
        copy.write(frame.read(2), 2);
        const bool is_p = frame.read_flag();
        copy.write_flag(is_p);
        if (!is_p) copy.write(frame.read(7), 7);
        const uint32_t pqindex = frame.read(5);
        copy.write(pqindex, 5);
        if (pqindex <= 8) copy.write(frame.read(1), 1);
        copy.write(respic, 2);
    });
}

// Annex J: MULTIRES lets I and P frames be coded at half the width or height (RESPIC), and SYNCMARKER puts markers in
// the frames. Neither is supported: such streams are refused, not decoded wrongly. RESPIC 0 keeps the full size.
TEST(Vc1, ReducedResolutionAndSyncMarkersAreRefused) {
    VC1EncoderParams params = settings(VC1EncoderParams::kMain, 8);
    params.BFramesLength = 0;
    const Encoded encoded = encode(moving_clip(48, 32, 4), std::move(params));
    EXPECT_TRUE(decode(with_reduced_resolution(encoded.stream, 0), 1, true).pictures == encoded.reconstruction);
    for (const int respic : {1, 2, 3})
        EXPECT_EQ(decode(with_reduced_resolution(encoded.stream, respic), 2).complaint, Status::kUnsupported) << respic;
    Bytes synchronised = encoded.stream;
    synchronised[8 + 2] |= 1;  // SYNCMARKER, the 24th bit of STRUCT_C
    EXPECT_EQ(decode(synchronised, 2).complaint, Status::kUnsupported);
}

// A repeat of the sequence header that damage gave a size far beyond the stream's is told by the frame behind it: an
// intra frame too small to code that size, or a predicted one with no anchor of it. That frame is lost, and the
// sequence whose size the frames backed stays, where the stream was refused or its pictures left out up to the next
// intra frame.
TEST(Vc1, ARepeatedSequenceHeaderThatDamageGaveAnotherSizeCostsOneFrame) {
    VC1EncoderParams params = settings(VC1EncoderParams::kAdvanced, 8);
    params.GOPLength = 4;
    params.BFramesLength = 0;
    const Clip clip = moving_clip(48, 32, 8);
    const Encoded encoded = encode(clip, std::move(params));
    ASSERT_EQ(encoded.types, "IPPPIPPP");
    const std::vector<Bytes> units = units_of(encoded.stream);
    ASSERT_EQ(units.front()[kStartCodePrefixSize], vc1::kSequenceCode);
    Bytes spoilt_header = units.front();
    // The top bits of MAX_CODED_WIDTH and MAX_CODED_HEIGHT (6.1.6, 6.1.7): 4144x4128 pixels.
    spoilt_header[kStartCodeSize + 2] |= 0x80;
    spoilt_header[kStartCodeSize + 3] |= 0x08;
    const size_t picture_size = clip.bytes.size() / 8;
    for (const int frame : {2, 4}) {
        SCOPED_TRACE(testing::Message() << "in front of frame " << frame);
        Bytes stream;
        int frames = 0;
        bool is_inserted = false;
        for (const Bytes& unit : units) {
            const uint8_t code = unit[kStartCodePrefixSize];
            if (!is_inserted && frames == frame && (code == vc1::kEntryPointCode || code == vc1::kFrameCode)) {
                stream.insert(stream.end(), spoilt_header.begin(), spoilt_header.end());
                is_inserted = true;
            }
            frames += code == vc1::kFrameCode;
            stream.insert(stream.end(), unit.begin(), unit.end());
        }
        ASSERT_TRUE(is_inserted);
        const Decoded decoded = decode(stream, 2);
        EXPECT_FALSE(failed(decoded.complaint));
        ASSERT_EQ(decoded.pictures.size(), encoded.reconstruction.size());
        EXPECT_TRUE(std::equal(decoded.pictures.begin(), decoded.pictures.begin() + frame * picture_size,
                               encoded.reconstruction.begin()));
    }
}

TEST(Vc1, SurvivesDamage) {
    std::vector<Bytes> streams;
    for (const int profile : {VC1EncoderParams::kMain, VC1EncoderParams::kAdvanced})
        streams.push_back(encode(moving_clip(48, 32, 8), settings(profile, 8, true)).stream);
    for (const char* name :
         {"random-fields.vc1", "random-interlaced-frames.vc1", "random-progressive.vc1", "random-main.rcv"})
        if (const auto path = corpus_file(std::string("vc1/") + name)) streams.push_back(read_file(*path));
    for (const Bytes& stream : streams)
        for (const Bytes& copy : damaged_copies(stream, 24)) decode(copy, 2);
}

}  // namespace
}  // namespace kvx
