#include <cmath>
#include <utility>

#include "frames.h"

namespace kovix::codecs {
namespace {

/// Pairs of an input frame's number and the output's start in milliseconds.
using Emitted = std::vector<std::pair<int, long>>;

/// Drives the filter with frames of one byte, which is their number.
class Retiming {
public:
    Retiming(double input_rate, double output_rate, const CodecParams* params = nullptr,
             Ref<Codec> filter = create_frame_rate_filter())
        : filter_(std::move(filter)) {
        const auto input = video(1, 1, ColorFormat::GRAY), output = video(1, 1, ColorFormat::GRAY);
        input->setFrameRate(input_rate);
        output->setFrameRate(output_rate);
        EXPECT_TRUE(filter_->open(input.get(), output.get(), params));
    }

    /// Every output is kept to the end, to see that none is overwritten.
    Emitted feed(const std::vector<double>& times) {
        std::vector<Ref<MediaSample>> outputs;
        for (const double time : times) {
            const Ref<MediaSample> input = create_media_sample();
            assign_data(*input, Bytes{frame_count_++});
            input->setStartTime(time);
            while (has_data(input.get()) && outputs.size() < 100) {
                outputs.push_back(create_media_sample());
                outputs.back()->setBuffer(create_media_buffer(1).get());
                EXPECT_TRUE(filter_->process(input.get(), outputs.back().get()));
            }
        }
        return emitted_by(outputs);
    }

    /// What the filter gives at the end of the stream.
    Emitted drain() {
        std::vector<Ref<MediaSample>> outputs;
        do {
            outputs.push_back(create_media_sample());
            outputs.back()->setBuffer(create_media_buffer(1).get());
            EXPECT_TRUE(filter_->process(nullptr, outputs.back().get()));
        } while (has_data(outputs.back().get()) && outputs.size() < 100);
        return emitted_by(outputs);
    }

private:
    static Emitted emitted_by(const std::vector<Ref<MediaSample>>& outputs) {
        Emitted emitted;
        for (const auto& output : outputs)
            if (has_data(output.get()))
                emitted.emplace_back(bytes_of(output.get())[0], std::lround(output->startTime() * 1000));
        return emitted;
    }

    Ref<Codec> filter_;
    uint8_t frame_count_ = 0;
};

TEST(FrameRateFilter, DropsAndRepeatsFramesOnTheGrid) {
    EXPECT_EQ(Retiming(50, 25).feed({0, 0.02, 0.04, 0.06, 0.08}), (Emitted{{0, 0}, {2, 40}, {4, 80}}));
    EXPECT_EQ(Retiming(25, 50).feed({0, 0.04, 0.08}), (Emitted{{0, 0}, {0, 20}, {1, 40}, {1, 60}, {2, 80}}));
    EXPECT_EQ(Retiming(25, 25).feed({10, 10.039, 10.16}),
              (Emitted{{0, 10000}, {1, 10040}, {1, 10080}, {1, 10120}, {2, 10160}}));
    // Off the grid, a slot shows the frame that the input shows at the slot's middle: at 120 ms the one of 133 ms, 13
    // ms early, rather than the one of 100 ms, 20 ms late.
    EXPECT_EQ(Retiming(30, 25).feed({0, 1 / 30., 2 / 30., 3 / 30., 4 / 30., 5 / 30., 6 / 30.}),
              (Emitted{{0, 0}, {1, 40}, {2, 80}, {4, 120}, {5, 160}, {6, 200}}));
    EXPECT_EQ(Retiming(30, 24).feed({0, 1 / 30., 2 / 30., 3 / 30., 4 / 30., 5 / 30.}),
              (Emitted{{0, 0}, {1, 42}, {3, 83}, {4, 125}, {5, 167}}));
}

TEST(FrameRateFilter, TheLastFrameFillsItsPeriodAtTheEnd) {
    const struct {
        double input_rate, output_rate;
        std::vector<double> times;
        Emitted at_end;
    } cases[] = {
        {25, 50, {0, 0.04, 0.08}, {{2, 100}}},
        {25, 100, {0}, {{0, 10}, {0, 20}, {0, 30}}},
        {50, 25, {0, 0.02, 0.04, 0.06, 0.08, 0.10}, {}},
        {25, 25, {0, 0.04}, {}},
        {25, 30, {0, 0.04, 0.08}, {{2, 100}}},
        // The input ends at 208 ms: a slot at 200 ms would make the output 58 ms longer.
        {24, 15, {0, 1 / 24., 2 / 24., 3 / 24., 4 / 24.}, {}},
    };
    for (const auto& [input_rate, output_rate, times, at_end] : cases) {
        Retiming retiming(input_rate, output_rate);
        retiming.feed(times);
        EXPECT_EQ(retiming.drain(), at_end) << input_rate << " to " << output_rate;
        EXPECT_EQ(retiming.drain(), Emitted{});
    }
    EXPECT_EQ(Retiming(25, 50).drain(), Emitted{});
}

TEST(FrameRateFilter, AWildTimeStartsANewGrid) {
    EXPECT_EQ(Retiming(25, 25).feed({0, 1e6, 0.08, 0.12}), (Emitted{{0, 0}, {1, 1000000000}, {2, 80}, {3, 120}}));
}

TEST(FrameRateFilter, FramesWithoutATimeFollowAtTheInputRate) {
    EXPECT_EQ(Retiming(25, 50).feed({kNoTime, kNoTime, NAN}), (Emitted{{0, 0}, {0, 20}, {1, 40}, {1, 60}, {2, 80}}));
}

TEST(FrameRateFilter, InRealTimeALateOutputSkipsAhead) {
    const auto params = make_ref<FrameRateParams>();
    params->realTime = true;
    double now = 100;
    Retiming retiming(1000, 1000, params.get(), create_frame_rate_filter([&now] { return now; }));
    retiming.feed({0});
    now += 0.010;
    EXPECT_EQ(retiming.feed({0.001, 0.05}), (Emitted{{1, 1}, {2, 50}}));
}

TEST(FrameRateFilter, RefusesAnUnsetRateAndAChangeOfFormat) {
    Frame input(video(2, 2, ColorFormat::GRAY)), output(video(2, 2, ColorFormat::YUV420));
    EXPECT_FALSE(create_frame_rate_filter()->open(input.info.get(), input.info.get(), nullptr));
    output.info->setFrameRate(25);
    EXPECT_EQ(run_filter(create_frame_rate_filter(), input, output), CodecError::InvalidParams);
}

}  // namespace
}  // namespace kovix::codecs
