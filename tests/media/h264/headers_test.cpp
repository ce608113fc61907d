/*
 * Checks the reading and rewriting of H.264 parameter sets. Units come either from a short libx264
 * encode, cut out of the stream by first_unit, or from baseline_sps, which writes a minimal
 * sequence set bit by bit so that single fields can be pushed to their limits. The tests parse
 * them, add timing or colours with stating and parse the result again, and find the sets that an
 * access unit lacks. Damaged and shortened copies have to be refused or still give sound values.
 */
#include <gtest/gtest.h>

#include "media/h264/avc_configuration.h"
#include "media/h264/levels.h"
#include "media/h264/nal_unit.h"
#include "media/h264/parameter_set_units.h"
#include "media/h264/pps.h"
#include "media/h264/sps.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/bitstream/start_code.h"
#include "support/damage.h"
#include "support/judge.h"

namespace kvx::h264 {
namespace {

using support::Bytes;

Bytes encode_one_picture(const std::string& options) {
    return support::ffmpeg("-f lavfi -i testsrc2=s=100x52:r=30000/1001 -frames 1 -c:v libx264 " + options +
                           " -f h264 -");
}

Bytes first_unit(ByteSpan stream, NalUnitType type) {
    // next_start_code_unit moves stream past each unit it returns, and an empty unit ends the
    // search. The result has no start code, and is empty if the type doesn't occur.
    for (ByteSpan unit; !(unit = next_start_code_unit(stream)).empty();)
        if (nal_unit_type(unit[0]) == type) return {unit.begin(), unit.end()};
    return {};
}

// The picture is one macroblock high. crop_right counts pairs of luma samples, as 4:2:0 requires,
// so a width of 2 macroblocks with 15 cropped is 32 - 30 = 2 samples. width_in_mbs must be at
// least 1, because the field holds the width minus 1.
Bytes baseline_sps(uint32_t width_in_mbs, uint32_t crop_right) {
    BitWriter bits;
    bits.write_bytes(Bytes{nal_unit_header(NalUnitType::kSps, 3), profile::kBaseline, 0, 30});
    for (const uint32_t value : {0, 0, 2, 1}) bits.write_ue(value);  // id, frame_num, order type, references
    bits.write_flag(false);
    bits.write_ue(width_in_mbs - 1);
    bits.write_ue(0);
    bits.write(0b111, 3);  // frames only, 8x8 inference, cropping
    for (const uint32_t offset : {0u, crop_right, 0u, 0u}) bits.write_ue(offset);
    bits.write(0b01, 2);  // no VUI, stop bit
    Bytes unit;
    // Runs of zero bits, as a large width or a small id can give, might imitate a start code, so
    // the escape bytes go in last, over the finished payload.
    append_with_emulation_prevention(bits.bytes(), unit);
    return unit;
}

TEST(H264Headers, ParameterSetsSayWhatTheEncoderWasAsked) {
    // Each option shows up in one field below: interlaced=1 as macroblock-adaptive coding, cqm=jvt
    // as the default matrices, nal-hrd=cbr as the HRD. psy=0 keeps x264 from shifting the chroma
    // offset for its psychovisual tuning, so the 3 arrives as given.
    const Bytes stream = encode_one_picture(
        "-pix_fmt yuv422p10le -level 3.1 -vf setsar=40/33 -b:v 640k -maxrate 640k -bufsize 1024k "
        "-x264-params interlaced=1:nal-hrd=cbr:cqm=jvt:psy=0:chroma-qp-offset=3");
    const auto sps = parse_sps(first_unit(stream, NalUnitType::kSps));
    ASSERT_TRUE(sps);
    EXPECT_EQ(sps->profile_idc, profile::kHigh422);
    EXPECT_EQ(sps->level_idc, 31);
    EXPECT_EQ(sps->chroma_format, ChromaFormat::k422);
    EXPECT_EQ(sps->bit_depth_chroma, 10);
    EXPECT_TRUE(sps->mb_adaptive_frame_field_flag);
    // 100x52 isn't a multiple of 16 either way, so these sizes come out right only if cropping is
    // applied.
    EXPECT_EQ(std::pair(sps->width(), sps->height()), std::pair(100, 52));
    EXPECT_EQ(sps->vui.sample_aspect_ratio, (SampleAspectRatio{40, 33}));
    EXPECT_DOUBLE_EQ(sps->vui.frame_rate(), 30000.0 / 1001);
    ASSERT_TRUE(sps->vui.hrd());
    EXPECT_EQ(sps->vui.hrd()->cpb[0].bit_rate, 640000u);

    const auto pps = parse_pps(first_unit(stream, NalUnitType::kPps), *sps);
    ASSERT_TRUE(pps);
    EXPECT_TRUE(pps->transform_8x8_mode_flag);
    EXPECT_EQ(pps->chroma_qp_index_offset[1], 3);
    // Lists 3 to 5 of the 4x4 ones are for inter blocks; 5 is the last of them.
    EXPECT_EQ(pps->scaling_lists.list4x4[5], kDefault4x4Inter);
    EXPECT_EQ(pps->scaling_lists.list8x8[0], kDefault8x8Intra);
}

TEST(H264Headers, SequenceNeedsAPlausibleSize) {
    EXPECT_EQ(parse_sps(baseline_sps(2, 15)).value().width(), 2);
    // Cropping 16 pairs would leave 32 - 32 = 0 samples. The width below is 2^28 * 16 = 2^32,
    // which a 32-bit product would turn into 0.
    EXPECT_FALSE(parse_sps(baseline_sps(2, 16)));
    EXPECT_FALSE(parse_sps(baseline_sps(1u << 28, 0)));
}

TEST(H264Headers, CutOrDamagedSequenceIsRefusedOrStaysSound) {
    const Bytes unit = first_unit(encode_one_picture(""), NalUnitType::kSps);
    // The cut falls in the VUI, behind the timing. The parser keeps what it has read and leaves
    // the rest unset, while a cut to 6 bytes, in the fields a sequence can't do without, is
    // refused.
    const auto without_vui_tail = parse_sps(ByteSpan(unit).first(unit.size() - 3));
    ASSERT_TRUE(without_vui_tail);
    EXPECT_TRUE(without_vui_tail->vui.timing_info_present_flag);
    EXPECT_FALSE(without_vui_tail->vui.bitstream_restriction_flag);
    EXPECT_FALSE(parse_sps(ByteSpan(unit).first(6)));
    for (const Bytes& copy : support::damaged_copies(unit, 400)) {
        const auto sps = parse_sps(copy);
        EXPECT_TRUE(!sps || (sps->width() > 0 && sps->height() > 0));
    }
}

// A sequence that states no timing is made to state a rate with every other field as it was; one that states timing,
// and one cut or damaged, stays as it is. 1001 units a tick and 48000 ticks a second put 00 00 03 into the payload.
TEST(H264Headers, TimingIsStatedInASequenceOnlyWhereItStatesNone) {
    const Bytes untimed = baseline_sps(2, 15);
    const auto stated = stating(untimed, {.frame_rate = 24000.0 / 1001});
    ASSERT_TRUE(stated);
    const auto sps = parse_sps(*stated);
    ASSERT_TRUE(sps);
    EXPECT_DOUBLE_EQ(sps->picture_rate(), 24000.0 / 1001);
    EXPECT_TRUE(sps->vui.fixed_frame_rate_flag);
    // The expected set starts from the parsed original, so the comparison also catches a field
    // that was changed by mistake.
    Sps expected = parse_sps(untimed).value();
    expected.vui_parameters_present_flag = true;
    expected.vui.timing_info_present_flag = expected.vui.fixed_frame_rate_flag = true;
    expected.vui.num_units_in_tick = 1001;
    // A frame lasts two ticks: 48000 / (2 * 1001) = 24000 / 1001.
    expected.vui.time_scale = 48000;
    EXPECT_EQ(*sps, expected);

    const Bytes timed =
        first_unit(encode_one_picture("-x264-params nal-hrd=vbr -b:v 100k -bufsize 200k"), NalUnitType::kSps);
    EXPECT_FALSE(stating(timed, {.frame_rate = 25}));
    for (const Bytes& copy : support::damaged_copies(untimed, 400)) {
        const auto restated = stating(copy, {.frame_rate = 25});
        EXPECT_TRUE(!restated || parse_sps(*restated));
    }
}

// Colours are stated in the group of the VUI where a set states none, with every other field as it was: in a VUI of
// their own behind a set without one, beside the timing of one without a signal type, behind the range of one that
// states a range alone. A set that states colours keeps its own, and numbers that 8 bits can't hold go as unstated.
TEST(H264Headers, ColoursAreStatedInASequenceOnlyWhereItStatesNone) {
    const ColourDescription pal{
        .colour_primaries = 5, .transfer_characteristics = 5, .matrix_coefficients = 5, .full_range = true};
    struct Case {
        Bytes unit;
        bool full_range;
    };
    for (const auto& [unit, full_range] : {
             Case{baseline_sps(2, 15), true},
             Case{first_unit(encode_one_picture(""), NalUnitType::kSps), true},
             Case{first_unit(encode_one_picture("-x264-params videoformat=pal"), NalUnitType::kSps), false},
         }) {
        const auto stated = stating(unit, {.frame_rate = 25, .colour = pal});
        ASSERT_TRUE(stated);
        const auto sps = parse_sps(*stated);
        ASSERT_TRUE(sps);
        Sps expected = parse_sps(unit).value();
        SCOPED_TRACE(expected.vui_parameters_present_flag ? "VUI" : "no VUI");
        expected.vui_parameters_present_flag = true;
        // The third set states a range of its own, which stays limited although pal asks for full
        // range.
        expected.vui.video_full_range_flag = full_range;
        expected.vui.colour_description_present_flag = true;
        expected.vui.colour_primaries = expected.vui.transfer_characteristics = expected.vui.matrix_coefficients = 5;
        // Only the handwritten set has no timing; for it 25 frames a second become 50 ticks. The
        // encoder's sets keep theirs.
        if (!expected.vui.timing_info_present_flag) {
            expected.vui.timing_info_present_flag = expected.vui.fixed_frame_rate_flag = true;
            expected.vui.num_units_in_tick = 1;
            expected.vui.time_scale = 50;
        }
        EXPECT_EQ(*sps, expected);
        // Moving the fields behind the VUI shifts the stop bit, and no stale bytes may follow it.
        EXPECT_TRUE(ends_at_its_trailing_bits(*stated));
    }
    const Bytes pal_unit = first_unit(
        encode_one_picture("-colorspace bt470bg -color_primaries bt470bg -color_trc gamma28"), NalUnitType::kSps);
    // With colours and timing both present there is nothing to add, so no unit comes back.
    EXPECT_FALSE(stating(pal_unit, {.colour = ColourDescription{.colour_primaries = 1}}));
    const auto unstated = stating(
        baseline_sps(2, 15), {.colour = ColourDescription{.colour_primaries = 300, .transfer_characteristics = 1}});
    ASSERT_TRUE(unstated);
    // 2 is the code for unspecified. Only the number that is too large is replaced; the transfer
    // code of 1 beside it is kept.
    EXPECT_EQ(parse_sps(*unstated).value().vui.colour_primaries, 2);
    EXPECT_EQ(parse_sps(*unstated).value().vui.transfer_characteristics, 1);
}

TEST(H264Headers, ConfigurationRecordMustHoldTheSetsItAnnounces) {
    // The low two bits of 0xFD are the length size minus 1, giving 2, and the low five bits of
    // 0xE1 announce one sequence set. Its length 0, 2 covers 0x67 0xAA. The next 2 announces two
    // picture sets, of 1 and 2 bytes.
    const Bytes record = {1, 77, 0x40, 30, 0xFD, 0xE1, 0, 2, 0x67, 0xAA, 2, 0, 1, 0x68, 0, 2, 0x68, 0xBB};
    const auto configuration = parse_avc_configuration(record);
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->length_size, 2);
    EXPECT_EQ(configuration->sequence_parameter_sets.at(0).back(), 0xAA);
    EXPECT_EQ(configuration->picture_parameter_sets.at(1).back(), 0xBB);
    // Each shorter record breaks off before something it has announced, down to the empty one.
    for (size_t size = 0; size < record.size(); ++size)
        EXPECT_FALSE(parse_avc_configuration(ByteSpan(record).first(size))) << size;
}

TEST(H264Headers, OnlyTheSetsThatAnAccessUnitLacksArePutInFrontOfIt) {
    // Breaks off after the two ids, which is enough to tell sets apart. For id 1 the bits 010, 1
    // and the stop bit 1 give the single payload byte 0x58.
    const auto picture_set = [](uint32_t id) {
        BitWriter bits;
        bits.write(nal_unit_header(NalUnitType::kPps, 3), 8);
        bits.write_ue(id);
        bits.write_ue(0);    // seq_parameter_set_id
        bits.write(0b1, 1);  // rbsp_stop_one_bit
        return bits.to_vector();
    };
    const auto stream = [](std::initializer_list<Bytes> units, Bytes start_code = {0, 0, 0, 1}) {
        Bytes bytes;
        for (const Bytes& unit : units) {
            bytes.insert(bytes.end(), start_code.begin(), start_code.end());
            bytes.insert(bytes.end(), unit.begin(), unit.end());
        }
        return bytes;
    };
    const Bytes sps = baseline_sps(2, 0), other_sps = baseline_sps(3, 0), pps0 = picture_set(0), pps1 = picture_set(1),
                slice = {nal_unit_header(NalUnitType::kIdrSlice, 3), 0x88, 0x80};
    const Bytes sets = stream({sps, pps0, pps1});
    const struct {
        const char* name;
        Bytes access_unit, missing;
    } cases[] = {
        {"none of its own", stream({slice}), sets},
        {"the same ones", stream({sps, pps0, pps1, slice}), {}},
        {"other sets of the same ids, behind short start codes", stream({other_sps, pps1, pps0, slice}, {0, 0, 1}), {}},
        {"a sequence set", stream({other_sps, slice}), stream({pps0, pps1})},
        {"the second picture set", stream({pps1, slice}), stream({sps, pps0})},
    };
    // Sets are matched by type and id, so another sequence set with id 0 counts as present
    // whatever its width. What is missing keeps the order it has in sets, with 4-byte start codes.
    for (const auto& [name, access_unit, missing] : cases)
        EXPECT_EQ(sets_missing_from(access_unit, sets), missing) << name;
}

}  // namespace
}  // namespace kvx::h264
