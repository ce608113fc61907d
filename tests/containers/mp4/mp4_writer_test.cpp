#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "containers/mp4/writer/file_layout.h"
#include "containers/mp4/writer/nal_converters.h"
#include "media/mp4/movie.h"
#include "support/fallible_stream.h"

namespace kovix::codecs::mp4 {
namespace {

using Runs = std::vector<TimingRun>;

TEST(Mp4Timing, PicturesAreDecodedJustEarlyEnough) {
    const TrackTiming timing = time_track(std::vector<int64_t>{0, 30, 10, 20}, 10);
    EXPECT_EQ(timing.time_to_sample, (Runs{{3, 10}, {1, 10}}));
    EXPECT_EQ(timing.composition_offsets, (Runs{{1, 10}, {1, 30}, {2, 0}}));
    EXPECT_EQ(timing.duration, 40u);
}

// Pictures that pause for 95 periods: the one shown first after the pause is decoded before the two B pictures shown
// last before it, which refer to it, and waits the pause. The others are decoded a period before they are shown, as
// they are where nothing pauses, not a pause before.
TEST(Mp4Timing, PicturesAroundAPauseAreDecodedJustEarlyEnoughForTheirOwnShowing) {
    const TrackTiming timing = time_track(std::vector<int64_t>{0, 30, 10, 20, 1000, 40, 50, 1030, 1010, 1020}, 10);
    EXPECT_EQ(timing.time_to_sample, (Runs{{6, 10}, {1, 950}, {2, 10}, {1, 10}}));
    EXPECT_EQ(timing.composition_offsets, (Runs{{1, 10}, {1, 30}, {2, 0}, {1, 970}, {2, 0}, {1, 30}, {2, 0}}));
    EXPECT_EQ(timing.duration, 1040u);
}

// Pictures that the source decodes ahead of their showing keep its decode times, and an edit takes the lead off: a
// lead of a picture throughout, and one that 3:2 pulldown makes 1.5 and 1 pictures by turns, whose last sample takes
// up the change so that the samples last as long as the track, and one that shrinks from two pictures to one, as
// where the pictures come faster at the end, whose last sample lasts as long as its picture: it had lasted a tick.
// Decode times that fall, or that lead by more than 16 pictures, are no order of decoding: the pictures are then timed
// as though the source told none.
TEST(Mp4Timing, ToldDecodeTimesAreKeptWhereTheyAreAnOrderOfDecoding) {
    struct Case {
        std::vector<int64_t> times, delays;
        int64_t last_duration;
        Runs time_to_sample, composition_offsets;
        std::tuple<bool, uint32_t, uint32_t, uint32_t> edit;  ///< edited, delay, media time, duration
    };
    for (const auto& [times, delays, last_duration, time_to_sample, composition_offsets, edit] :
         {Case{{0, 10, 20, 30}, {10, 10, 10, 10}, 0, {{3, 10}, {1, 10}}, {{4, 10}}, {true, 0, 10, 40}},
          Case{{0, 15, 25, 40},
               {10, 15, 10, 15},
               10,
               {{1, 10}, {1, 15}, {1, 10}, {1, 15}},
               {{1, 10}, {1, 15}, {1, 10}, {1, 15}},
               {true, 0, 10, 50}},
          Case{{0, 10, 20, 30},
               {20, 20, 10, 10},
               10,
               {{1, 10}, {1, 20}, {1, 10}, {1, 10}},
               {{2, 20}, {2, 10}},
               {true, 0, 20, 40}},
          Case{{0, 10, 20, 30}, {10, 30, 10, 10}, 0, {{3, 10}, {1, 10}}, {}, {false, 0, 0, 0}},
          Case{{0, 10}, {170, 170}, 0, {{1, 10}, {1, 10}}, {}, {false, 0, 0, 0}}}) {
        const TrackTiming timing = time_track(times, 10, 0, 0, 0, last_duration, std::nullopt, delays);
        EXPECT_EQ(timing.time_to_sample, time_to_sample) << testing::PrintToString(delays);
        EXPECT_EQ(timing.composition_offsets, composition_offsets) << testing::PrintToString(delays);
        EXPECT_EQ(std::tuple(timing.edited, timing.edit_delay, timing.edit_media_time, timing.edit_duration), edit)
            << testing::PrintToString(delays);
    }
}

TEST(Mp4Timing, RepeatedTimesDoNotAddUpToADrift) {
    const TrackTiming timing = time_track(std::vector<int64_t>{500, 510, 510, 505, 530}, 0);
    EXPECT_EQ(timing.time_to_sample, (Runs{{1, 10}, {2, 1}, {1, 18}, {1, 18}}));
    EXPECT_EQ(timing.composition_offsets, (Runs{{5, 500}}));
}

// The edit starts the presentation at the first picture or after the lead-in, once a late track has waited, or at the
// movie's start for a track that starts before, and ends it before the lead-out, or where the presentation ends before
// that.
TEST(Mp4Timing, AnEditTakesBackWhatIsNotPresented) {
    struct Case {
        std::vector<int64_t> times;
        int64_t picture_duration, lead_in, lead_out;
        int reorder_depth;
        std::tuple<bool, uint32_t, uint32_t, uint32_t> edit;  ///< edited, delay, media time, duration
        std::optional<int64_t> presented_end = std::nullopt;
    };
    for (const auto& [times, picture_duration, lead_in, lead_out, reorder_depth, edit, presented_end] :
         {Case{{0, 30, 10, 20}, 10, 0, 0, 0, {true, 0, 10, 40}}, Case{{0, 10, 20, 30}, 10, 0, 0, 2, {true, 0, 20, 40}},
          Case{{50, 80, 60, 70}, 10, 0, 0, 0, {true, 50, 10, 40}},
          Case{{0, 1024, 2048}, 0, 2048, 500, 0, {true, 0, 2048, 524}},
          Case{{500, 1524}, 0, 100, 0, 0, {true, 500, 100, 1948}}, Case{{0, 1024}, 0, 0, 24, 0, {true, 0, 0, 2024}},
          Case{{500, 1524}, 0, 0, 0, 0, {false, 0, 0, 0}},
          // The picture at 30 is decoded for the one at 20, and not presented.
          Case{{0, 30, 10, 20}, 10, 0, 0, 0, {true, 0, 10, 25}, 25},
          Case{{50, 80, 60, 70}, 10, 0, 0, 0, {true, 50, 10, 25}, 75},
          Case{{0, 1024, 2048}, 0, 2048, 500, 0, {true, 0, 2048, 452}, 2500},
          Case{{500, 1524}, 0, 0, 0, 0, {true, 500, 0, 1300}, 1800},
          // An end beyond the samples' ends nothing.
          Case{{500, 1524}, 0, 0, 0, 0, {false, 0, 0, 0}, 5000},
          // What comes before the movie's start at 0 is decoded and not presented.
          Case{{-1024, 0, 1024}, 0, 0, 0, 0, {true, 0, 1024, 2048}},
          Case{{-600, 424}, 0, 100, 0, 0, {true, 0, 700, 1348}},
          Case{{-20, 10, -10, 0}, 10, 0, 0, 0, {true, 0, 30, 20}}}) {
        const TrackTiming timing =
            time_track(times, picture_duration, lead_in, reorder_depth, lead_out, 0, presented_end);
        EXPECT_EQ(std::tuple(timing.edited, timing.edit_delay, timing.edit_media_time, timing.edit_duration), edit)
            << testing::PrintToString(times) << " ending at " << presented_end.value_or(-1);
    }
}

TEST(Mp4Layout, DataPastFourGibibytesGetsLongSizesAndOffsets) {
    support::FallibleStream stream;
    stream.kept_bytes = 40;
    StreamWriter writer(stream);
    FileLayout file(writer);
    ASSERT_EQ(file.start({}), CodecError::Success);
    TrackIndex track{kvx::VideoStreamRecord{}, {{.format = kvx::fourcc("mp4v")}}};
    const support::Bytes sample(1 << 24);
    while (track.samples.size() < 257) {
        track.samples.push_back({file.data_size(), static_cast<uint32_t>(sample.size()), 0, true});
        ASSERT_EQ(file.append(sample), CodecError::Success);
    }
    ASSERT_EQ(file.finish({&track, 1}), CodecError::Success);
    EXPECT_EQ(kvx::load_be<uint32_t>(&stream.bytes[24]), 1u);
    EXPECT_EQ(kvx::load_be<uint64_t>(&stream.bytes[32]), file.data_size() + 16);

    // In front of the data, the box's own size is what takes the last offset past 32 bits.
    track.samples.back().offset = UINT32_MAX - 100;
    for (const bool in_front : {false, true}) {
        const support::Bytes box = build_movie_box({&track, 1}, 40, in_front);
        kvx::mp4::SampleTables tables = kvx::mp4::parse_movie(ByteSpan(box).subspan(8))->tracks[0].tables;
        EXPECT_EQ(tables.chunk_offset_size, in_front ? 8u : 4u);
        EXPECT_EQ(tables.chunk_offsets.entries.be(tables.chunk_offset_size), 40 + (in_front ? box.size() : 0));
    }
}

// A recording longer than 2^32 ticks, a day at 48 kHz, gives its durations and the times of its edit in version 1 of
// their boxes, and so does one made from February 2040 on, whose time of creation takes 64 bits; one of neither keeps
// version 0, which every reader knows. The time had been cut to 32 bits, so that a file made in March 2041 said January
// 1905.
TEST(Mp4Layout, TimesPastThirtyTwoBitsTakeVersion1OfTheirBoxes) {
    constexpr uint64_t k2027 = 3'881'606'400, k2041 = 4'328'553'600;  // 1 January 2027 and 1 March 2041, from 1904
    for (const auto& [duration, created] : {std::pair{uint64_t{48000} * 3600, k2027},
                                            {uint64_t{48000} * 90000, k2027},
                                            {uint64_t{48000} * 3600, k2041}}) {
        SCOPED_TRACE(std::to_string(duration) + " ticks, made at " + std::to_string(created));
        const bool wide = duration > UINT32_MAX || created > UINT32_MAX;
        TrackIndex track{kvx::VideoStreamRecord{}, {{.format = kvx::fourcc("mp4v")}}};
        track.samples.push_back({0, 100, 0, true});
        track.timing.time_to_sample = {{1, 1000}};
        track.timing.duration = duration;
        track.timing.edited = true;
        track.timing.edit_delay = duration / 2;
        track.timing.edit_media_time = duration / 2;
        track.timing.edit_duration = duration / 2;
        const support::Bytes box = build_movie_box({&track, 1}, 40, false, false, created);
        const std::optional<kvx::mp4::Movie> movie = kvx::mp4::parse_movie(ByteSpan(box).subspan(8));
        ASSERT_TRUE(movie && movie->tracks.size() == 1 && movie->tracks[0].edit);
        EXPECT_EQ(movie->timing.duration, duration);
        EXPECT_EQ(movie->tracks[0].timing.duration, duration);
        const kvx::mp4::Edit& edit = *movie->tracks[0].edit;
        EXPECT_EQ(std::tuple(edit.delay, edit.media_time, edit.duration),
                  std::tuple(duration / 2, static_cast<int64_t>(duration / 2), duration / 2));
        for (const std::string_view type : {"mvhd", "tkhd", "elst", "mdhd"}) {
            const auto at = std::ranges::search(box, type).begin();
            ASSERT_NE(at, box.end()) << type;
            EXPECT_EQ(at[4], (type == "elst" ? duration > UINT32_MAX : wide) ? 1 : 0) << type;
            if (type == "elst") continue;
            for (const int field : {0, 1}) {  // creation_time, then modification_time
                const uint64_t time =
                    wide ? kvx::load_be<uint64_t>(&at[8 + 8 * field]) : kvx::load_be<uint32_t>(&at[8 + 4 * field]);
                EXPECT_EQ(time, created) << type;
            }
        }
    }
}

// A stream of NAL units behind their lengths, as MP4 files hold it, gives the samples and the record of the stream of
// start codes made from it: a start code within a unit begins another, and trailing zeros go.
TEST(Mp4AvcSamples, LengthPrefixedUnitsGiveTheSamplesOfTheirStartCodeStream) {
    using support::Bytes;
    const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5}, pps = {0x68, 0xCE, 0x3C, 0x80};
    const Bytes other_sps = {0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01, 0x40, 0x16, 0xE4};
    Bytes record = {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, static_cast<uint8_t>(sps.size())};
    record.insert(record.end(), sps.begin(), sps.end());
    record.insert(record.end(), {1, 0, static_cast<uint8_t>(pps.size())});
    record.insert(record.end(), pps.begin(), pps.end());
    const auto access_unit = [](std::initializer_list<Bytes> units) {
        Bytes bytes;
        for (const Bytes& unit : units) {
            bytes.insert(bytes.end(), {0, 0, 0, static_cast<uint8_t>(unit.size())});
            bytes.insert(bytes.end(), unit.begin(), unit.end());
        }
        return bytes;
    };
    const std::vector<Bytes> stream = {
        access_unit({{0x06, 0x05, 0x01, 0x02, 0x80}, {0x65, 0x88, 0x80, 0x10, 0, 0}}),
        access_unit({{0x41, 0x9A, 0x22, 0, 0, 1, 0x41, 0x9B, 0x33}}),
        access_unit({{0x65, 0x88, 0x84, 0x21}}),
        access_unit({other_sps, pps, {}, {0x41, 0x9A, 0x44}}),
        access_unit({{0x41, 0x9A, 0x55}, {0x41, 0x9B, 0x66}}),
    };

    auto units = kvx::h264::LengthPrefixedUnits::from_record(record);
    ASSERT_TRUE(units);
    AvcSampleConverter prefixed(true), start_codes(false);
    SampleQueue from_prefixed, from_start_codes;
    ASSERT_TRUE(prefixed.convert(record, kvx::kNoTime, from_prefixed));
    for (size_t i = 0; i < stream.size(); ++i) {
        ASSERT_TRUE(units->split(stream[i]));
        Bytes annex_b;
        for (const kvx::ByteSpan unit : units->units()) {
            annex_b.insert(annex_b.end(), {0, 0, 0, 1});
            annex_b.insert(annex_b.end(), unit.begin(), unit.end());
        }
        const double time = 0.04 * static_cast<double>(i);
        ASSERT_TRUE(start_codes.convert(annex_b, time, from_start_codes));
        ASSERT_TRUE(prefixed.convert(stream[i], time, from_prefixed));
    }

    ASSERT_EQ(from_prefixed.size(), stream.size());
    ASSERT_EQ(from_start_codes.size(), stream.size());
    for (size_t i = 0; i < stream.size(); ++i) {
        EXPECT_EQ(Bytes(from_prefixed[i].data().begin(), from_prefixed[i].data().end()),
                  Bytes(from_start_codes[i].data().begin(), from_start_codes[i].data().end()))
            << i;
        EXPECT_EQ(from_prefixed[i].sync, from_start_codes[i].sync) << i;
        EXPECT_EQ(from_prefixed[i].time, from_start_codes[i].time) << i;
    }
    // The SEI stays in front of its picture; the slice's trailing zeros go.
    EXPECT_EQ(from_prefixed[0].bytes,
              (Bytes{0, 0, 0, 5, 0x06, 0x05, 0x01, 0x02, 0x80, 0, 0, 0, 4, 0x65, 0x88, 0x80, 0x10}));
    EXPECT_EQ(from_prefixed[1].bytes, (Bytes{0, 0, 0, 3, 0x41, 0x9A, 0x22, 0, 0, 0, 3, 0x41, 0x9B, 0x33}));
    // A sample that is its access unit as it stands is not copied.
    EXPECT_EQ(from_prefixed[4].data().data(), stream[4].data());
    EXPECT_EQ(prefixed.describe().front().configuration, start_codes.describe().front().configuration);

    // Without a record in front, the units have start codes.
    SampleQueue fallback;
    AvcSampleConverter without_record(true);
    EXPECT_TRUE(without_record.convert(Bytes{0, 0, 1, 0x65, 0x88, 0x84, 0x21}, 0, fallback));
    EXPECT_EQ(fallback.size(), 1u);
    // A later unit without a start code is then no fault of a record, but damage to the unit, which holds no picture
    // that can be told: it is left out, as a decoder passes over it.
    EXPECT_TRUE(without_record.convert(Bytes{0x41, 0x9A, 0x22}, 0.04, fallback));
    EXPECT_EQ(fallback.size(), 1u);
    EXPECT_TRUE(without_record.refusal().empty()) << without_record.refusal();
    // A stream of start codes whose first unit has none holds no unit at all.
    AvcSampleConverter no_start_code(false);
    EXPECT_FALSE(no_start_code.convert(Bytes{0x41, 0x9A, 0x22}, 0, fallback));
    EXPECT_TRUE(no_start_code.refusal().starts_with("A sample of H.264 holds no start code"))
        << no_start_code.refusal();
}

/// The units, each behind a start code of 4 bytes.
support::Bytes start_codes(std::initializer_list<support::Bytes> units) {
    support::Bytes bytes;
    for (const support::Bytes& unit : units) {
        bytes.insert(bytes.end(), {0, 0, 0, 1});
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    return bytes;
}

// Where the stream redefines its parameter sets, as where programmes are joined, the samples from there on take a
// description of their own, whose record holds the new sets, and the first of them keeps the sets in band too; a
// return to the first sets returns to the first description. Sets that are sent again unchanged stay in the record.
TEST(Mp4AvcSamples, RedefinedParameterSetsBeginADescriptionOfTheirOwn) {
    using support::Bytes;
    const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5}, pps = {0x68, 0xCE, 0x3C, 0x80};
    const Bytes other_sps = {0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01, 0x40, 0x16, 0xE4},
                other_pps = {0x68, 0xCE, 0x38, 0x80};
    const Bytes idr = {0x65, 0x88, 0x80, 0x10}, slice = {0x41, 0x9A, 0x22};
    const struct {
        Bytes access_unit;
        uint32_t description;
        bool sets_in_band;
    } cases[] = {
        {start_codes({sps, pps, idr}), 0, false}, {start_codes({slice}), 0, false},
        {start_codes({sps, pps, idr}), 0, false}, {start_codes({other_sps, other_pps, idr}), 1, true},
        {start_codes({slice}), 1, false},         {start_codes({other_sps, other_pps, idr}), 1, false},
        {start_codes({sps, pps, idr}), 0, true},  {start_codes({slice}), 0, false},
    };
    AvcSampleConverter converter(false);
    SampleQueue samples;
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(converter.convert(cases[i].access_unit, 0.04 * static_cast<double>(i), samples));
        ASSERT_EQ(samples.size(), i + 1);
        EXPECT_EQ(samples.back().description, cases[i].description) << i;
        const ByteSpan sample = samples.back().data();
        EXPECT_EQ(sample.size() > 4 && sample[4] == 0x67, cases[i].sets_in_band) << i;
    }
    const std::vector<SampleDescription> descriptions = converter.describe();
    ASSERT_EQ(descriptions.size(), 2u);
    const auto holds = [](const SampleDescription& description, const Bytes& unit) {
        return !std::ranges::search(description.configuration, unit).empty();
    };
    EXPECT_TRUE(holds(descriptions[0], sps) && holds(descriptions[0], pps));
    EXPECT_TRUE(holds(descriptions[1], other_sps) && holds(descriptions[1], other_pps));
    EXPECT_FALSE(holds(descriptions[1], sps) || holds(descriptions[1], pps));
}

// HEVC takes a description of its own where a parameter set is redefined under its id, and goes back to the first
// description where the sets return to its own. A set of another id beside it changes no description: a record holds
// one set of each type, the first.
TEST(Mp4HevcSamples, OnlyASetRedefinedUnderItsIdBeginsADescription) {
    using support::Bytes;
    // pps_pic_parameter_set_id and pps_seq_parameter_set_id lead the payload as ue(v) (H.265 7.3.2.3).
    const Bytes pps = {0x44, 0x01, 0xC0}, redefined = {0x44, 0x01, 0xC8}, second_pps = {0x44, 0x01, 0x50};
    const Bytes idr = {0x26, 0x01, 0xAF}, slice = {0x02, 0x01, 0xD0};
    const std::pair<Bytes, uint32_t> cases[] = {
        {start_codes({pps, idr}), 0}, {start_codes({second_pps, slice}), 0}, {start_codes({redefined, idr}), 1},
        {start_codes({slice}), 1},    {start_codes({pps, idr}), 0},          {start_codes({second_pps, slice}), 0},
    };
    kvx::VideoStreamRecord hevc;
    hevc.stream_type = kvx::VideoStreamType::kHevc;
    const std::unique_ptr<SampleConverter> converter = create_video_converter(hevc);
    SampleQueue samples;
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(converter->convert(cases[i].first, 0.04 * static_cast<double>(i), samples));
        EXPECT_EQ(samples.back().description, cases[i].second) << i;
    }
    const std::vector<SampleDescription> descriptions = converter->describe();
    ASSERT_EQ(descriptions.size(), 2u);
    const auto holds = [](const SampleDescription& description, const Bytes& unit) {
        return !std::ranges::search(description.configuration, unit).empty();
    };
    EXPECT_TRUE(holds(descriptions[0], pps) && !holds(descriptions[0], second_pps));
    EXPECT_TRUE(holds(descriptions[1], redefined) && !holds(descriptions[1], pps));
}

// Where the converter may rewrite a unit, the units that the sample keeps move to its front behind their lengths, in
// the room of start codes of 4 bytes or of the units that it leaves out, as parameter sets that key pictures repeat in
// band; the samples are those that a copy gives.
TEST(Mp4AvcSamples, UnitsRewrittenInPlaceGiveTheSamplesOfACopy) {
    using support::Bytes;
    const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5}, pps = {0x68, 0xCE, 0x3C, 0x80};
    const auto joined = [](std::initializer_list<Bytes> units) {
        Bytes bytes;
        for (const Bytes& unit : units) bytes.insert(bytes.end(), unit.begin(), unit.end());
        return bytes;
    };
    const auto with_length = [&joined](const Bytes& unit) {
        return joined({Bytes{0, 0, 0, static_cast<uint8_t>(unit.size())}, unit});
    };
    const Bytes code = {0, 0, 0, 1}, short_code = {0, 0, 1}, delimiter = {0x09, 0xF0}, sei = {0x06, 0x05, 0x01, 0x80};
    const Bytes idr = {0x65, 0x88, 0x80, 0x10}, slice = {0x41, 0x9A, 0x22}, other_slice = {0x41, 0x9B, 0x33};
    Bytes record = {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, static_cast<uint8_t>(sps.size())};
    record.insert(record.end(), sps.begin(), sps.end());
    record.insert(record.end(), {1, 0, static_cast<uint8_t>(pps.size())});
    record.insert(record.end(), pps.begin(), pps.end());
    struct Case {
        Bytes access_unit;
        bool in_place;
    };
    const struct {
        const char* name;
        bool length_prefixed;
        std::vector<Case> cases;
    } streams[] = {
        {"start codes",
         false,
         {
             {joined({code, delimiter, code, sps, code, pps, code, sei, code, idr}), true},
             {joined({code, delimiter, code, slice, code, other_slice}), true},
             {joined({code, slice, short_code, other_slice}), false},
             {joined({code, slice, {0}, code, other_slice}), true},  // a zero that the sample leaves out
             {joined({code, slice, code, delimiter, code, other_slice}), true},
             {joined({code, delimiter, code, slice, {0, 0}}), true},
             {joined({short_code, slice}), false},
             {joined({short_code, delimiter, short_code, slice}), true},
             {joined({short_code, slice, short_code, other_slice}), false},
         }},
        {"lengths",
         true,
         {
             {joined({with_length(sps), with_length(pps), with_length(sei), with_length(idr)}), true},
             {joined({with_length(delimiter), with_length(slice), with_length(other_slice)}), true},
             {joined({with_length(slice), with_length(pps), with_length(other_slice)}), true},
         }},
    };
    for (const auto& [name, length_prefixed, cases] : streams) {
        SCOPED_TRACE(name);
        AvcSampleConverter rewriting(length_prefixed), copying(length_prefixed);
        SampleQueue rewritten, copied;
        if (length_prefixed) {
            ASSERT_TRUE(rewriting.convert(record, kvx::kNoTime, rewritten));
            ASSERT_TRUE(copying.convert(record, kvx::kNoTime, copied));
        }
        for (size_t i = 0; i < cases.size(); ++i) {
            Bytes writable = cases[i].access_unit;
            ASSERT_TRUE(rewriting.convert_in_place(writable, 0.04 * static_cast<double>(i), rewritten));
            ASSERT_TRUE(copying.convert(cases[i].access_unit, 0.04 * static_cast<double>(i), copied));
            ASSERT_EQ(rewritten.size(), i + 1);
            ASSERT_EQ(copied.size(), i + 1);
            const ByteSpan sample = rewritten.back().data(), copy = copied.back().data();
            EXPECT_EQ(Bytes(sample.begin(), sample.end()), Bytes(copy.begin(), copy.end())) << i;
            EXPECT_EQ(rewritten.back().sync, copied.back().sync) << i;
            EXPECT_EQ(sample.data() >= writable.data() && sample.data() < writable.data() + writable.size(),
                      cases[i].in_place)
                << i;
        }
        EXPECT_EQ(rewriting.describe().front().configuration, copying.describe().front().configuration);
    }
}

}  // namespace
}  // namespace kovix::codecs::mp4
