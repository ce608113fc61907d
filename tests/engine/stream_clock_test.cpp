#include "engine/stream_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "api/media_sample.h"
#include "api/stream_info.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// What the filler gives of a second of a tone at 0 s and the second at `resumes`, in pieces.
struct Filled {
    double start = 0;
    int64_t bytes = 0;
    bool silent = true;
};

std::vector<Filled> fill_behind_second(double resumes, std::optional<double> input_end) {
    const Ref<AudioStreamInfo> format = create_audio_stream_info();
    format->setStreamType(StreamType::Lpcm);
    format->setSampleRate(48000);
    format->setChannels(2);
    format->setBitsPerSample(16);
    AudioGapFiller filler(AudioGapFiller::Overlap::kDropped);
    if (input_end) filler.fillPausesUntil(*input_end);
    const auto second_at = [](double start) {
        const Ref<MediaSample> sample = create_media_sample();
        assign_data(*sample, std::vector<uint8_t>(48000 * 4, 0x11));
        sample->setStartTime(start);
        sample->setEndTime(start + 1);
        return sample;
    };
    filler.fill(*second_at(0), *format);
    std::vector<Filled> pieces;
    const Ref<MediaSample> sample = second_at(resumes);
    filler.fill(*sample, *format);
    do {
        const std::span<const uint8_t> bytes = bytes_of(sample.get());
        pieces.push_back({sample->startTime(), std::ssize(bytes), std::ranges::count(bytes, 0) == std::ssize(bytes)});
    } while (filler.handOn(*sample, *format));
    return pieces;
}

// Sound that pauses within the input, for longer than any gap that a recording loses, is silent through the pause, in
// pieces of no more than a mebibyte, one behind the other, and the sound after the pause comes behind the last. Where
// the input ends before the pause does, or its end isn't known, the pause is a new time base, and the sound keeps its
// time.
TEST(AudioGapFiller, APauseWithinTheInputIsSilenceGivenOutInPieces) {
    const std::vector<Filled> pieces = fill_behind_second(61, 100);
    ASSERT_GT(pieces.size(), 10u);
    double next = 1;
    int64_t silent = 0;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        EXPECT_TRUE(pieces[i].silent);
        EXPECT_LE(pieces[i].bytes, 1 << 20);
        EXPECT_NEAR(pieces[i].start, next, 1e-9);
        next += static_cast<double>(pieces[i].bytes) / (48000 * 4);
        silent += pieces[i].bytes;
    }
    const Filled& last = pieces.back();
    EXPECT_NEAR(last.start, next, 1e-9);
    EXPECT_EQ(silent + last.bytes, 60 * 48000 * 4 + 48000 * 4);

    for (const std::optional<double> input_end : {std::optional<double>(30), std::optional<double>()}) {
        const std::vector<Filled> kept = fill_behind_second(61, input_end);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].start, 61);
        EXPECT_FALSE(kept[0].silent);
    }
}

}  // namespace
}  // namespace kovix::corvana
