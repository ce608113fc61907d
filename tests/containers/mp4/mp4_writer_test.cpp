#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "containers/mp4/writer/file_layout.h"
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

TEST(Mp4Timing, RepeatedTimesDoNotAddUpToADrift) {
    const TrackTiming timing = time_track(std::vector<int64_t>{500, 510, 510, 505, 530}, 0);
    EXPECT_EQ(timing.time_to_sample, (Runs{{1, 10}, {2, 1}, {1, 18}, {1, 18}}));
    EXPECT_EQ(timing.composition_offsets, (Runs{{5, 500}}));
}

// The edit starts the presentation at the first picture or after the lead-in, once a late track has waited, and ends
// it before the lead-out.
TEST(Mp4Timing, AnEditTakesBackWhatIsNotPresented) {
    struct Case {
        std::vector<int64_t> times;
        int64_t picture_duration, lead_in, lead_out;
        int reorder_depth;
        std::tuple<bool, uint32_t, uint32_t, uint32_t> edit;  ///< edited, delay, media time, duration
    };
    for (const auto& [times, picture_duration, lead_in, lead_out, reorder_depth, edit] :
         {Case{{0, 30, 10, 20}, 10, 0, 0, 0, {true, 0, 10, 40}}, Case{{0, 10, 20, 30}, 10, 0, 0, 2, {true, 0, 20, 40}},
          Case{{50, 80, 60, 70}, 10, 0, 0, 0, {true, 50, 10, 40}},
          Case{{0, 1024, 2048}, 0, 2048, 500, 0, {true, 0, 2048, 524}},
          Case{{500, 1524}, 0, 100, 0, 0, {true, 500, 100, 1948}}, Case{{0, 1024}, 0, 0, 24, 0, {true, 0, 0, 2024}},
          Case{{500, 1524}, 0, 0, 0, 0, {false, 0, 0, 0}}}) {
        const TrackTiming timing = time_track(times, picture_duration, lead_in, reorder_depth, lead_out);
        EXPECT_EQ(std::tuple(timing.edited, timing.edit_delay, timing.edit_media_time, timing.edit_duration), edit)
            << testing::PrintToString(times);
    }
}

TEST(Mp4Layout, DataPastFourGibibytesGetsLongSizesAndOffsets) {
    support::FallibleStream stream;
    stream.kept_bytes = 40;
    StreamWriter writer(stream);
    FileLayout file(writer);
    ASSERT_EQ(file.start({}), CodecError::Success);
    TrackIndex track{kvx::VideoStreamRecord{}, {.format = kvx::fourcc("mp4v")}};
    const support::Bytes sample(1 << 24);
    while (track.samples.size() < 257) {
        track.samples.push_back({file.data_size(), static_cast<uint32_t>(sample.size()), true});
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

}  // namespace
}  // namespace kovix::codecs::mp4
