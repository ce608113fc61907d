#include "engine/start_alignment.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "api/media_sample.h"
#include "engine/failure.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// Enough to get past the three header packets of Vorbis, which have no time.
constexpr int kMaxSamplesWithoutTime = 4;
/// A copy starts at the key frame before the seek time, so what follows it is read to see that the stream reaches
/// that time. Beyond this many samples it is taken to.
constexpr int kMaxSamplesToSeekTime = 256;
constexpr double kTimeTolerance = 1e-6;

/// Where an input's demultiplexer really stands after a seek.
struct SeekLanding {
    /// The input's start in its samples' own times, from which its seek time counts.
    double origin = 0;
    /// The first sample's time, counted like the seek time.
    double first_time = 0;
};

/// For each input with a seek time.
using FirstTimes = std::map<const Input*, SeekLanding>;

/// The time of an input's start in its samples' own times: a broadcast's clock doesn't start at 0.
double start_of(const Input& input) {
    const SplitterInfo* container = input.demuxer() ? input.demuxer()->splitterInfo() : nullptr;
    return container ? container->startTime : 0;
}

/// How long the demultiplexer says that a stream lasts; 0 when it doesn't know.
double stream_duration(const Input& input, int stream_index) {
    const SplitterInfo* container = input.demuxer() ? input.demuxer()->splitterInfo() : nullptr;
    if (!container || !container->hasStream(stream_index)) return 0;
    const StreamInfo* stream = container->streams[stream_index].streamInfo.get();
    return stream ? stream->duration() : 0;
}

/// Finds out where an input's seek has arrived by reading on from there, and goes back. Returns the first time counted
/// from the input's start, `origin`.
double settle_seek(Input& input, const std::vector<const Chain*>& chains, double origin) {
    Ref<MediaSample> sample = create_media_sample();
    std::optional<double> first_time;
    bool all_ended = true, overshot = false;
    for (const Chain* chain : chains) {
        bool ended = false, reached = false, timed = false, untimed = false;
        for (int pulled = 1; pulled <= kMaxSamplesToSeekTime && !ended && !reached; ++pulled) {
            const ReadResult result = input.pull(sample, chain->input.streamIndex());
            ended = result == ReadResult::kEnded;
            if (result != ReadResult::kSample) continue;
            if (sample->startTime() < 0) {
                untimed = true;
                reached = !timed && pulled >= kMaxSamplesWithoutTime;
                continue;
            }
            if (!timed) first_time = std::min(first_time.value_or(sample->startTime()), sample->startTime());
            timed = true;
            reached = std::max(sample->startTime(), sample->endTime()) >= origin + input.seekTime() - kTimeTolerance;
        }
        // Samples without any time may lie anywhere in the stream. A stream without times is sought by a guess from
        // its data rate, which can land behind its last entry point, such as the only sequence parameter set of an
        // elementary H.264 stream: the stream's duration tells.
        const bool found_nothing = ended && !timed && !untimed;
        const bool lasts_longer = stream_duration(input, chain->input.streamIndex()) > input.seekTime();
        overshot = overshot || (found_nothing && lasts_longer);
        all_ended = all_ended && ended && (timed || !untimed) && !(found_nothing && lasts_longer);
    }
    if (all_ended) fail_with_codec_error(CodecError::EndOfStream, "The seek time lies beyond the end of the input.");
    // The entry point before the seek time is the stream's start.
    if (overshot && !first_time) {
        input.reposition(0);
        return 0;
    }

    // In a stream without times a seek is a guess from the data rate. Counting decoded frames from the start is exact.
    if (!first_time && std::ranges::all_of(chains, &Chain::decodes)) {
        input.reposition(0);
        return 0;
    }
    input.reposition(input.seekTime());
    return first_time ? *first_time - origin : input.seekTime();
}

FirstTimes settle_seeks(std::span<Chain> chains) {
    std::map<Input*, std::vector<const Chain*>> chains_by_input;
    for (const Chain& chain : chains) {
        Input& input = chain.input.input();
        if (input.seekTime() > 0 && chain.input.streamIndex() >= 0) chains_by_input[&input].push_back(&chain);
    }
    FirstTimes first_times;
    for (const auto& [input, its_chains] : chains_by_input) {
        const double origin = start_of(*input);
        first_times[input] = {origin, settle_seek(*input, its_chains, origin)};
    }
    return first_times;
}

/// Sets the offsets for outputs that start `lead` seconds before the seek times. Returns by how much that is too little
/// for the chains that can't trim.
double computeStartOffsets(std::span<Chain> chains, FirstTimes& first_times, double lead) {
    double untrimmed = 0;
    for (Chain& chain : chains) {
        if (chain.input.streamIndex() < 0) continue;
        const auto [origin, first_time] = first_times[&chain.input.input()];
        const double wanted_start = chain.input.input().seekTime() - lead;
        const double excess = std::max(0.0, wanted_start - first_time);
        chain.input.setStart(origin + first_time, origin + std::min(wanted_start, first_time));
        if (!chain.trimAt(excess)) untrimmed = std::max(untrimmed, excess);
    }
    return untrimmed;
}

}  // namespace

double alignStartPositions(std::span<Chain> chains) {
    FirstTimes first_times = settle_seeks(chains);
    const double lead = computeStartOffsets(chains, first_times, 0);
    if (lead > 0) computeStartOffsets(chains, first_times, lead);

    double largest_excess = 0;
    for (const auto& [input, landing] : first_times) {
        largest_excess = std::max(largest_excess, input->seekTime() - landing.first_time);
    }
    return largest_excess - lead;
}

}  // namespace kovix::corvana
