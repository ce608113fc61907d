// The chains of an open transcoder, and the order in which they move.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/chain.h"

namespace kovix::corvana {

class Graph {
public:
    /// Opens the blocks and positions the inputs. The outputs come last, so that no other failure leaves a file behind.
    explicit Graph(std::vector<Chain> chains);
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    /// Whether every chain has brought the end of its stream to its output.
    bool hasFinished() const { return active_.empty(); }
    /// How far reading has come, in seconds of the outputs: negative while it is still before their start.
    double currentTime() const {
        const double read = told_time_;
        // A chain that converts the frame rate counts by what its output has shown, from where the outputs start
        // presenting whatever time a seek has read from. Pictures that a decoder delays, as it orders B pictures, may
        // start there long after the first sample read.
        return latest_output_time_ > 0 ? std::max(read, latest_output_time_ - shown_origin_.value_or(0)) : read;
    }
    double totalDuration() const { return total_duration_; }

    /// One step of the chain that is furthest behind and can move. Never `Step::kStarved`.
    Step advance();

    /// Feeds a pushed input, or ends it with null. False if the host has to pull first.
    bool push(int input_index, codecs::MediaSample* sample);
    /// Whether the last push to the input ended at a repeat, which `resumePush` takes up.
    bool pushEndedAtRepeat(int input_index);
    /// Goes on with a push that ended at a repeat: the repeat's next step, or once nothing waits in the chain, the
    /// rest of the push. False if the host has to pull first.
    bool resumePush(int input_index, codecs::MediaSample& sample);
    /// The block whose sample the host is to pull next, or null.
    OutputBlock* findPendingOutput();
    /// The output socket that made the last step answer `Step::kOutputFull`.
    int blockedOutput() const { return blocked_output_; }

    /// What the host has pushed so far still goes to the outputs. A file or stream is read no further.
    void endInput(int input_index);
    void endAllInputs();
    /// Ends every input for a host that has given up on the job, which is then not asked to show for every stream.
    void stop();
    /// Once the host has ended every input that is still read, takes each chain to its end, as far as no pulled output
    /// holds it up: the job is then complete as `flush` completes it.
    void completeEndedInputs();
    /// A job that ends before its inputs do has written nothing of a stream that no sample has reached yet: the job
    /// fails by that stream.
    void requireSamples() const;

    /// Completes every output as it stands, and reports the first failure among them.
    void finishOutputs();
    /// The job has failed: the files that it created go.
    void discardOutputs();

private:
    Step step(Chain& chain);
    Step note(Chain& chain, Step result);
    std::vector<Chain*> chainsOf(int input_index);
    bool pushSample(Chain& chain, codecs::MediaSample& sample);
    bool pushBytes(int input_index, codecs::MediaSample* sample);
    /// After a stop: moves `stop_end_` on to where what `chain` has read ends.
    void extendTheStopEnd(const Chain& chain);
    /// Where the streams that are not pictures are read to, in the times of `chain`'s input.
    double stopEndIn(const Chain& chain) const;
    /// Whether a stopped job still reads `chain`'s pictures on to the stop.
    bool readsPicturesToTheStop(const Chain& chain) const;
    /// After a step of `chain` in a stopped job: the other streams are read on to where the last picture ends, and
    /// end there once every picture has been read.
    void followTheStop(const Chain& chain);
    /// Once every picture has been read after a stop: where they end short of the sound read beside them, decoded
    /// sound ends with them.
    void endDecodedSoundWithThePictures();

    std::vector<Chain> chains_;
    std::vector<Chain*> active_;
    double latest_time_ = 0;
    /// The latest time read, as far as the streams of files that are still read have followed it (see `note`).
    double told_time_ = 0;
    double latest_output_time_ = 0;
    /// The earliest time that an output has received, in the outputs' seconds.
    std::optional<double> shown_origin_;
    double total_duration_ = 0;
    int blocked_output_ = -1;
    bool stopped_ = false;
    /// After a stop: the time that the host was told, and where what has been read ends, as `currentTime` counts.
    double stop_told_ = 0;
    double stop_end_ = 0;
    bool cuts_sound_ = false;  ///< Whether the other streams end at `stop_end_`, every picture read.
};

}  // namespace kovix::corvana
