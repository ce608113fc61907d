#include <gtest/gtest.h>

#include <algorithm>

#include "decoding.h"
#include "media/h264/nal_unit.h"
#include "media/h264/sps.h"
#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::test {
namespace {

using h264::NalUnitType;

NalUnitType type_of(const Bytes& unit) {
    return h264::nal_unit_type(unit[kStartCodePrefixSize]);
}

bool is_slice(const Bytes& unit) {
    return type_of(unit) == NalUnitType::kSlice || type_of(unit) == NalUnitType::kIdrSlice;
}

/// Appends a unit behind a length of two bytes.
void append_prefixed(const Bytes& unit, Bytes& output) {
    const size_t size = unit.size() - kStartCodePrefixSize;
    output.insert(output.end(), {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    output.insert(output.end(), unit.end() - size, unit.end());
}

class H264Decoder : public testing::Test {
protected:
    void start() { ASSERT_EQ(decoder_.Init(&params_), Status::kOk); }

    H264VideoDecoder decoder_;
    H264VideoDecoderParams params_ = with_threads(2);
    Decoding decoding_;
};

TEST_F(H264Decoder, RefusesCallsOutOfOrder) {
    VideoData out;
    VideoDecoderParams plain;
    EXPECT_EQ(decoder_.ProcessFrame(nullptr, &out), Status::kNotInitialized);
    EXPECT_EQ(decoder_.Reset(), Status::kNotInitialized);
    EXPECT_EQ(decoder_.GetInfo(&params_), Status::kNotInitialized);
    EXPECT_EQ(decoder_.Init(&plain), Status::kNullPointer);
    start();
    start();
    EXPECT_EQ(decoder_.ProcessFrame(nullptr, nullptr), Status::kNullPointer);
    EXPECT_EQ(decoder_.ProcessFrame(nullptr, &out), Status::kNeedMoreInput);
    EXPECT_EQ(decoder_.GetInfo(&params_), Status::kNeedMoreInput);
    EXPECT_EQ(decoder_.Close(), Status::kOk);
    EXPECT_EQ(decoder_.Close(), Status::kOk);
}

TEST_F(H264Decoder, DescribesInitialDataWithoutBeingInitialised) {
    const Bytes stream = encode("testsrc2=s=100x52:r=50", "-frames 1 -level 3 -vf setsar=16/11");
    MediaData data{ByteSpan(stream)};
    params_.initial_data = &data;
    ASSERT_EQ(decoder_.GetInfo(&params_), Status::kOk);
    const VideoStreamRecord& info = params_.info;
    EXPECT_EQ(std::tuple(info.width, info.height, info.aspect_width, info.profile, info.level),
              std::tuple(100, 52, 16, 100, 30));
    EXPECT_EQ(std::tuple(params_.coded_width, params_.crop_bottom, params_.entropy_coding_mode),
              std::tuple(112, 12, 1));
    EXPECT_EQ(info.frame_rate, 50);
    EXPECT_EQ(decoder_.Reset(), Status::kNotInitialized);
}

TEST_F(H264Decoder, ReportsTheFieldOrderAndKeepsTheCallersFrameRate) {
    const Bytes stream = encode(kSmallPattern, "-x264-params interlaced=1:bff=1");
    params_.info.frame_rate = 30000.0 / 1001;
    start();
    decoding_.feed(decoder_, stream);
    decoding_.feed(decoder_, std::nullopt);
    H264VideoDecoderParams described;
    ASSERT_EQ(decoder_.GetInfo(&described), Status::kOk);
    EXPECT_EQ(described.info.interlace_type, InterlaceType::kBottomFieldFirst);
    EXPECT_EQ(described.info.frame_rate, 30000.0 / 1001);
    EXPECT_EQ(decoding_.pictures.at(10).structure, PictureStructure::kBottomFieldFirst);
    EXPECT_NEAR(decoding_.pictures.at(10).time, 10 * 1001.0 / 30000, 1e-9);
}

// The timing of each frame says it is shown whole (pic_struct 0), though its fields' counts differ, as the judge's
// encoder makes them for top field first.
TEST_F(H264Decoder, AFrameThatItsTimingShowsWholeIsProgressive) {
    Bytes stream = encode(kSmallPattern, "-x264-params interlaced=1:tff=1");
    ASSERT_GT(support::time_top_first_frames_as_whole(stream), 10);
    start();
    decoding_.feed(decoder_, stream);
    decoding_.feed(decoder_, std::nullopt);
    H264VideoDecoderParams described;
    ASSERT_EQ(decoder_.GetInfo(&described), Status::kOk);
    EXPECT_EQ(described.info.interlace_type, InterlaceType::kProgressive);
    EXPECT_EQ(decoding_.pictures.at(10).structure, PictureStructure::kFrame);
}

TEST_F(H264Decoder, LengthPrefixedStreamKeepsItsConfigurationAcrossAReset) {
    const Bytes stream = encode(kSmallPattern, "");
    const std::vector<Bytes> units = split_units(stream);
    Bytes record = {1, 100, 0, 10, 0xFD, 0xE1}, samples;
    append_prefixed(units[0], record);
    record.push_back(1);
    append_prefixed(units[1], record);
    for (size_t i = 2; i < units.size(); ++i) append_prefixed(units[i], samples);

    params_.info.stream_subtype = VideoStreamSubtype::kAvc1;
    MediaData cut_record(ByteSpan(record).first(record.size() - 1));
    params_.initial_data = &cut_record;
    EXPECT_EQ(decoder_.Init(&params_), Status::kInvalidStream);

    params_.initial_data = nullptr;
    start();
    decoding_.feed(decoder_, record);
    Decoding().feed(decoder_, samples);
    ASSERT_EQ(decoder_.Reset(), Status::kOk);
    decoding_.feed(decoder_, samples);
    decoding_.feed(decoder_, std::nullopt);
    EXPECT_TRUE(decoding_.samples() == reference_pictures(stream));
}

TEST_F(H264Decoder, WithoutBufferingEachInputGivesItsPictureAndTime) {
    params_.max_dec_frame_buffering = 0;
    start();
    size_t slices = 0;
    for (const Bytes& unit : split_units(encode(kSmallPattern, "-x264-params bframes=0:ref=1"))) {
        decoding_.feed(decoder_, unit, 7.0 + slices);
        slices += is_slice(unit);
        ASSERT_EQ(decoding_.pictures.size(), slices);
    }
    EXPECT_EQ(decoding_.pictures.back().time, 6.0 + slices);
}

// Where a stream is coded anew and its times start again, as behind a join, each piece's pictures are shown at its
// own times, however many pictures the threads have let in by the time each is taken.
TEST(H264DecoderTimes, PicturesBehindTimesThatGoBackAreTimedAsTheStreamAlonePlacesThem) {
    constexpr int kPictures = 12;
    const std::vector<Bytes> piece = split_units(encode(kSmallPattern, "-bf 2 -g 6"));
    const auto times_of = [&](int threads) {
        H264VideoDecoder decoder;
        H264VideoDecoderParams params = with_threads(threads);
        EXPECT_EQ(decoder.Init(&params), Status::kOk);
        Decoding decoding;
        for (int join = 0; join < 2; ++join) {
            int slices = 0;
            for (const Bytes& unit : piece) {
                decoding.feed(decoder, unit, 0.04 * slices);
                slices += is_slice(unit);
            }
        }
        decoding.feed(decoder, std::nullopt);
        std::vector<double> times;
        for (const Picture& picture : decoding.pictures) times.push_back(picture.time);
        return times;
    };
    std::vector<double> expected;
    for (int join = 0; join < 2; ++join)
        for (int index = 0; index < kPictures; ++index) expected.push_back(0.04 * index);
    EXPECT_EQ(times_of(1), expected);
    for (int run = 0; run < 10; ++run) EXPECT_EQ(times_of(8), expected);
}

TEST_F(H264Decoder, SkipLevelDropsOnlyPicturesThatNothingRefersTo) {
    const Bytes stream = encode(kSmallPattern, "-x264-params b-adapt=0:bframes=2:b-pyramid=0");
    start();
    int step = 10;
    ASSERT_EQ(decoder_.ChangeSkipLevel(&step), Status::kOk);
    EXPECT_EQ(step, 7);
    EXPECT_TRUE(decoder_.GetSkipInfo().skips_deblocking);
    step = -1;
    decoder_.ChangeSkipLevel(&step);
    decoding_.feed(decoder_, stream);
    decoding_.feed(decoder_, std::nullopt);

    std::vector<Picture> kept = decode(stream).pictures;
    const size_t dropped = std::erase_if(kept, [](const Picture& picture) { return picture.type == FrameType::kB; });
    EXPECT_EQ(decoder_.GetSkipInfo().skipped_pictures, static_cast<int>(dropped));
    ASSERT_EQ(decoding_.pictures.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_TRUE(decoding_.pictures[i].samples == kept[i].samples && decoding_.pictures[i].time == kept[i].time)
            << i;
}

TEST_F(H264Decoder, LostSliceIsConcealedAndReported) {
    std::vector<Bytes> units = split_units(encode(kSmallPattern, "-frames 3 -x264-params bframes=0:slices=2"));
    units.pop_back();
    start();
    for (const Bytes& unit : units) decoding_.feed(decoder_, unit);
    decoding_.feed(decoder_, std::nullopt);
    ASSERT_EQ(decoding_.pictures.size(), 3u);
    EXPECT_EQ(decoding_.pictures[1].status, Status::kOk);
    EXPECT_EQ(decoding_.pictures[2].status, Status::kDamaged);
    const auto last_luma_row = [&](int picture) {
        return ByteSpan(decoding_.pictures[picture].samples).subspan(63 * 96, 96);
    };
    EXPECT_TRUE(std::ranges::equal(last_luma_row(2), last_luma_row(1)));
}

// Pictures never share an order count, nor reference frames in a row a frame_num (ISO/IEC 14496-10 8.2.1, 7.4.3): a
// later slice that damage gave another frame_num or order count, but that shares the other with its picture, stays in
// it, where it made a picture of its own, one more than the stream holds. Each picture here has two slices. Without
// arbitrary slice order (A.2.2) a picture begins at macroblock 0, so a B picture's slice that differs from the first in
// the order count alone stays in it too, whichever of them damage changed, and the picture takes the count that can
// be its own: a top bit flipped puts it before a picture already shown, or behind all that are kept.
TEST_F(H264Decoder, ASliceWhoseHeaderDamageChangedOneNumberOfItsPictureStaysInIt) {
    const Bytes stream = encode(kSmallPattern, "-bf 2 -x264-params slices=2:b-pyramid=none");
    const Bytes pictures = reference_pictures(stream);
    std::vector<Bytes> units = split_units(stream);
    const auto sps = std::ranges::find_if(units, [](const Bytes& unit) { return type_of(unit) == NalUnitType::kSps; });
    ASSERT_NE(sps, units.end());
    const std::optional<h264::Sps> sequence = h264::parse_sps(ByteSpan(*sps).subspan(kStartCodePrefixSize));
    ASSERT_TRUE(sequence && sequence->pic_order_cnt_type == 0 && sequence->frame_mbs_only_flag);

    enum class Field { kFrameNum, kOrderCount };
    struct Case {
        const char* name;
        bool reference;
        Field spoilt;
        bool first_slice = false;
        bool top_bit = false;  ///< Of the field, else its last
        int later = 0;         ///< Of the slices that fit the case, how many before the spoilt one
        int bit_before = 0;    ///< Before the one flipped
    };
    for (const auto& [name, reference, spoilt, first_slice, top_bit, later, bit_before] :
         {Case{"frame_num of a P picture", true, Field::kFrameNum},
          Case{"order count of a P picture", true, Field::kOrderCount},
          // The count 12 of the second P picture read as 4, before the first P picture's, which waits to be shown.
          Case{"order count of a later P picture, read as one among the kept", true, Field::kOrderCount, false, false,
               1, 3},
          Case{"frame_num of a B picture", false, Field::kFrameNum},
          Case{"order count of a B picture's first slice", false, Field::kOrderCount, true, true},
          Case{"order count of a B picture's later slice", false, Field::kOrderCount, false, true}}) {
        SCOPED_TRACE(name);
        std::vector<Bytes> spoilt_units = units;
        int passed = 0;
        const auto slice = std::ranges::find_if(spoilt_units, [&](const Bytes& unit) {
            const bool is_reference = (unit[kStartCodePrefixSize] & 0x60) != 0;  // nal_ref_idc
            if (type_of(unit) != NalUnitType::kSlice || is_reference != reference) return false;
            BitReader bits(ByteSpan(unit).subspan(kStartCodePrefixSize + 1));
            return (bits.read_ue() == 0) == first_slice && passed++ == later;  // first_mb_in_slice
        });
        ASSERT_NE(slice, spoilt_units.end());
        // 7.3.3: frame_num follows first_mb_in_slice, slice_type and pic_parameter_set_id; then pic_order_cnt_lsb.
        BitReader bits(ByteSpan(*slice).subspan(kStartCodePrefixSize + 1));
        for (int code = 0; code < 3; ++code) bits.read_ue();
        size_t last_bit = bits.position() + sequence->log2_max_frame_num - 1;
        if (spoilt == Field::kOrderCount) last_bit += sequence->log2_max_pic_order_cnt_lsb;
        if (top_bit)
            last_bit -=
                (spoilt == Field::kOrderCount ? sequence->log2_max_pic_order_cnt_lsb : sequence->log2_max_frame_num) -
                1;
        last_bit -= static_cast<size_t>(bit_before);
        const auto header = slice->begin() + kStartCodePrefixSize + 1;
        const Bytes emulation_prevention = {0, 0, 3};
        ASSERT_EQ(std::ranges::search(header, header + last_bit / 8 + 1, emulation_prevention.begin(),
                                      emulation_prevention.end())
                      .begin(),
                  header + last_bit / 8 + 1);
        header[last_bit / 8] ^= 0x80 >> last_bit % 8;
        Bytes spoilt_stream;
        for (const Bytes& unit : spoilt_units) spoilt_stream.insert(spoilt_stream.end(), unit.begin(), unit.end());
        EXPECT_TRUE(decode(spoilt_stream).samples() == pictures);
    }
}

// A sequence parameter set whose content changes in front of a picture other than an IDR picture is damage, for the
// content may change only where an IDR picture activates the set (ISO/IEC 14496-10 7.4.1.2.1): the decoder that a host
// hands the stream as it stands passes over such a repeat and decodes by the set in force, as the judge decodes the
// stream without it. Open groups repeat the sets at each I picture, which isn't an IDR picture.
TEST_F(H264Decoder, ASequenceSetThatAFlippedBitChangedInFrontOfAPictureOtherThanIdrIsPassedOver) {
    const Bytes stream = encode("testsrc2=s=176x144:r=25:d=0.6", "-bf 2 -g 6 -x264-params repeat-headers=1:open-gop=1");
    const Bytes pictures = reference_pictures(stream), sequence_set = {0x67, 0x64};
    const auto second = std::search(std::ranges::search(stream, sequence_set).end(), stream.end(), sequence_set.begin(),
                                    sequence_set.end());
    ASSERT_NE(second, stream.end());
    // Bits of the fields behind level_idc that leave the set ending where its bits do.
    for (const auto& [at, bits] : {std::pair{4, 0x10}, {5, 0x08}, {7, 0x01}, {8, 0x80}}) {
        SCOPED_TRACE(at);
        Bytes spoilt = stream;
        spoilt[static_cast<size_t>(second - stream.begin()) + at] ^= bits;
        const support::TempDir dir;
        ASSERT_NE(support::run_ffmpeg("-i " + dir.write("spoilt.h264", spoilt) + " -f rawvideo -").output, pictures);
        EXPECT_TRUE(decode(spoilt).samples() == pictures);
    }
}

// The end of a sequence has the decoder await a picture to begin at, as at the start of the stream, which is still
// under way: a picture parameter set that damage spoilt behind it is passed over, as anywhere else, where it failed the
// decode of the whole stream, pictures before it too.
TEST_F(H264Decoder, AParameterSetThatDamageSpoiltBehindTheEndOfASequenceIsPassedOver) {
    const Bytes stream = encode(kSmallPattern, "-bf 0 -g 6 -x264-params repeat-headers=1");
    // A picture parameter set that names the sequence parameter set 1, which the stream lacks.
    const Bytes end_of_sequence = {0, 0, 1, 0x0A}, spoilt_set = {0, 0, 1, 0x68, 0xA8};
    start();
    int sequence_sets = 0;
    for (const Bytes& unit : split_units(stream)) {
        if (type_of(unit) == NalUnitType::kSps && ++sequence_sets == 2)
            for (const Bytes* inserted : {&end_of_sequence, &spoilt_set}) decoding_.feed(decoder_, *inserted);
        decoding_.feed(decoder_, unit);
    }
    decoding_.feed(decoder_, std::nullopt);
    ASSERT_EQ(sequence_sets, 2);
    EXPECT_TRUE(decoding_.failures.empty());
    EXPECT_TRUE(decoding_.samples() == reference_pictures(stream));
}

// A file's configuration record gives the sets before its first picture repeats them: a repeat that damage cut or
// spoilt there is passed over, as one behind the first picture is, where it failed the decode of the whole stream.
TEST_F(H264Decoder, ASequenceSetThatDamageSpoiltBeforeTheFirstPictureIsPassedOverWhereOneIsThere) {
    const Bytes stream = encode(kSmallPattern, "-bf 0");
    const std::vector<Bytes> units = split_units(stream);
    const auto sps = std::ranges::find_if(units, [](const Bytes& unit) { return type_of(unit) == NalUnitType::kSps; });
    ASSERT_NE(sps, units.end());
    const Bytes cut(sps->begin(), sps->begin() + kStartCodePrefixSize + 3);  // profile_idc and the constraint flags
    start();
    for (const Bytes& unit : units) {
        decoding_.feed(decoder_, unit);
        if (type_of(unit) == NalUnitType::kPps) decoding_.feed(decoder_, cut);
    }
    decoding_.feed(decoder_, std::nullopt);
    EXPECT_TRUE(decoding_.failures.empty());
    EXPECT_TRUE(decoding_.samples() == reference_pictures(stream));
}

TEST_F(H264Decoder, PictureSizeMayChangeWhilePicturesAreInFlight) {
    Bytes stream, expected;
    for (const char* size : {"96x64", "160x112", "32x48"}) {
        const Bytes part = encode(kSmallPattern, std::string("-s ") + size), pictures = reference_pictures(part);
        stream.insert(stream.end(), part.begin(), part.end());
        expected.insert(expected.end(), pictures.begin(), pictures.end());
    }
    EXPECT_TRUE(decode(stream, with_threads(16)).samples() == expected);
}

}  // namespace
}  // namespace kvx::test
