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

/// For each input with a seek time: the time at which its demultiplexer really stands.
using FirstTimes = std::map<const Input*, double>;

/// Finds out where an input's seek has arrived by reading on from there, and goes back.
double settle_seek(Input& input, const std::vector<const Chain*>& chains) {
    Ref<MediaSample> sample = create_media_sample();
    std::optional<double> first_time;
    bool all_ended = true;
    for (const Chain* chain : chains) {
        for (int attempt = 0; attempt < kMaxSamplesWithoutTime; ++attempt) {
            const ReadResult result = input.pull(sample, chain->input.streamIndex());
            if (result == ReadResult::kEnded) break;
            all_ended = false;
            if (result != ReadResult::kSample || sample->startTime() < 0) continue;
            first_time = std::min(first_time.value_or(sample->startTime()), sample->startTime());
            break;
        }
    }
    if (all_ended) fail_with_codec_error(CodecError::EndOfStream, "The seek time lies beyond the end of the input.");

    // In a stream without times a seek is a guess from the data rate. Counting decoded frames from the start is exact.
    if (!first_time && std::ranges::all_of(chains, &Chain::decodes)) {
        input.reposition(0);
        return 0;
    }
    input.reposition(input.seekTime());
    return first_time.value_or(input.seekTime());
}

FirstTimes settle_seeks(std::span<Chain> chains) {
    std::map<Input*, std::vector<const Chain*>> chains_by_input;
    for (const Chain& chain : chains) {
        Input& input = chain.input.input();
        if (input.seekTime() > 0 && chain.input.streamIndex() >= 0) chains_by_input[&input].push_back(&chain);
    }
    FirstTimes first_times;
    for (const auto& [input, its_chains] : chains_by_input) first_times[input] = settle_seek(*input, its_chains);
    return first_times;
}

/// Sets the offsets for outputs that start `lead` seconds before the seek times. Returns by how much that is too little
/// for the chains that can't trim.
double computeStartOffsets(std::span<Chain> chains, FirstTimes& first_times, double lead) {
    double untrimmed = 0;
    for (Chain& chain : chains) {
        if (chain.input.streamIndex() < 0) continue;
        const double first_time = first_times[&chain.input.input()];
        const double wanted_start = chain.input.input().seekTime() - lead;
        const double excess = std::max(0.0, wanted_start - first_time);
        chain.input.setStart(first_time, std::min(wanted_start, first_time));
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
    for (const auto& [input, first_time] : first_times) {
        largest_excess = std::max(largest_excess, input->seekTime() - first_time);
    }
    return largest_excess - lead;
}

}  // namespace kovix::corvana
