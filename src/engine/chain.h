// The way of one stream from an input pin to an output pin.
#pragma once

#include <algorithm>
#include <optional>

#include "api/stream_info.h"
#include "engine/filter.h"
#include "engine/input_block.h"
#include "engine/output_block.h"

namespace kovix::corvana {

/// Seconds of output that a repeat may still show once the job stops: the pictures that the blocks hold take less.
inline constexpr double kRepeatsAfterAStop = 1;

/// What came of moving a chain.
enum class Step {
    kAdvanced,
    kOutputFull,   ///< The host has to pull. What could not be delivered waits inside the chain.
    kStarved,      ///< Another chain of the same input has to move first.
    kInputNeeded,  ///< The host has to push.
};

/// A sample is pushed through the blocks as far as it goes. Only a full pull slot stops it; each block then keeps what
/// the next has not taken, and later steps move these remnants on, the one nearest the output first. The end of the
/// stream travels the same way, as a null sample that drains one block after another.
class Chain {
public:
    Chain(InputBlock input_block, OutputBlock output_block);

    /// Whether the stream passes through its uncompressed form, in which it can be cut anywhere.
    bool decodes() const;
    /// Whether an encoder codes the stream.
    bool encodes() const;
    /// Whether this thread reads the input's frames itself, where filters alone make frames of them here: one that it
    /// read itself is still in its core's cache, where one that a reader thread filled would have to cross over, and
    /// the copy into a buffer last read on another core costs more too. The reader thread pays where an encoder's
    /// threads would wait for this one, and where the frames go to the output as read.
    bool readsOwnFrames() const;
    /// Whether a block yields uncompressed data, which can be cut anywhere.
    bool trims() const;
    /// Has the first block that yields uncompressed data drop what lies before this time. After a seek, the outputs
    /// present from `sought_from` on, in the times after the cut. False if there is none.
    bool trimAt(double seconds, std::optional<double> sought_from = std::nullopt);
    /// Whether a decode from the start keeps a lead-in that is only noted (see `SplitterStreamInfo::leadInIsNoted`).
    bool keepsNotedLeadIn() const;
    /// Whether a decode keeps a lead-in that an encoder's note tells, by what the output does with one.
    bool keepsLeadInOfNote() const;
    /// Whether the stream comes without a reader in front that could tell its lead-in and its end, as the samples that
    /// a host pushes do: its decoder takes those that the stream itself tells.
    bool takesLeadToldByStream() const {
        return !input.input().demuxer() && codecs::as_audio(&input.info()) && input.leadIn() <= 0 &&
               !input.presentedEnd() && !filters.empty() && filters.front().kind() == BlockKind::kDecoder;
    }
    /// Seconds at the start of what reaches the output that are decoded but not presented. The filters are open.
    double leadInAtOutput() const;
    /// Likewise at the end of an encoder's output, once the filters are drained.
    double leadOutAtOutput() const;
    /// Where the presentation of a copy ends, in the times of what reaches the output: the samples beyond are kept
    /// for those that refer to them. None behind a decoder, which has dropped what it decoded from there on, nor
    /// behind an encoder, whose input ended there.
    std::optional<double> presentedEndAtOutput() const;
    /// Has the decoders drop what they decode from this time of the input on, and the converters behind them what
    /// they convert from where that ends their output.
    void endPresentationAt(double seconds);

    /// Moves the headers that the encoders have from the start toward the output, before any input, so that a
    /// multiplexer has them even for a stream that begins late. What a pulled output can't take yet waits in the chain.
    void sendHeaders();
    /// Moves a waiting sample or the end of the stream on, or else reads a new sample and does the same with that.
    Step step();
    /// Moves a sample of the host's through the chain, in which none may wait. What is not taken stays in `sample`.
    /// A repeat ends the push as it ends a step: its rest waits in the chain, or where the sample is what the block
    /// repeats toward, in the sample.
    Step push(codecs::MediaSample& sample);
    /// Whether the last step or push ended at a repeat, which the next step, or a push of the rest, takes up.
    bool repeats() const { return repeating_ != nullptr; }
    void forgetRepeat() { repeating_ = nullptr; }

    /// Marks a copy that was chosen because the stream comes in the coding that the output asks for, not one that
    /// the output asks for as such: where the stream changes to another coding, it goes on decoded and coded anew in
    /// that one, with the output pin's settings, so that the track keeps one coding.
    void recodeAtChangeOfCoding(const ParameterList* params) {
        recodes_at_change_ = true;
        recoding_params_.reset(params);
    }

    bool holdsWaitingSample() const;
    /// Whether a decoder holds pictures that are still to come out of the chain.
    bool holdsPictures() const {
        return std::ranges::any_of(filters, [](const Filter& filter) { return filter.holdsPictures(); });
    }
    /// Whether a decoder holds sound back behind the silence of a pause that it still gives out.
    bool fillsPause() const {
        return std::ranges::any_of(filters, [](const Filter& filter) { return filter.fillsPause(); });
    }
    bool hasFinished() const { return output.hasEnded(); }
    /// The job ends before its inputs do, and a stream may end without having given its output anything. `told` is
    /// how far the job had come, from `origin`, where the outputs began, if any had shown something by then; a repeat
    /// in this chain still fills it.
    void stopEarly(double told, std::optional<double> origin) {
        stopped_early_ = true;
        stop_told_ = told;
        stop_origin_ = origin;
        output_time_at_stop_ = output.time();
    }
    /// Once a stopped job has read its pictures, sound that is decoded or read as PCM ends at the input's stop time,
    /// and copied sound with the packet that ends nearest to it. A stream that has presented nothing yet is not cut.
    void cutSoundAtTheStop() {
        if (!presents_) return;
        input.cutAtTheStop(decodes());
        for (Filter& filter : filters) {
            if (filter.kind() == BlockKind::kDecoder) filter.endPresentationBy(input.stopTime());
        }
    }
    /// Whether the pictures shown are counted by the output's rate, not read: one read may last for many.
    bool convertsFrameRate() const {
        return std::ranges::any_of(filters, [](const Filter& filter) { return filter.convertsFrameRate(); });
    }

    /// Goes after the input, which may be reading a frame ahead into a buffer that the first of them lends.
    Filters filters;
    InputBlock input;
    OutputBlock output;

private:
    using Node = Filters::iterator;

    Step processInput();
    Step pushThroughChain(codecs::MediaSample* sample, Node node);
    Step drain(Node node);
    Step forward(Node node);
    /// The block that takes what `node` gives, if it is not the output.
    Filter* reader_of(Node node);
    Step adaptToDecodedFormat(Node decoder);
    /// Where the stream goes on in another coding: the decoder gives what it holds and one for the new coding takes
    /// over. A copy keeps one coding: it fails, unless it may go on coded anew.
    Step changeCoding();
    Step recodeFromChange();
    /// Ends a repeat that goes on after a stop: what waits for the repeating block, and all before it, is dropped.
    void cutRepeat();
    /// Where the job stopped, in the output's seconds. Where no output had shown anything by then, the outputs begin
    /// where this one does, which may be far from 0, as a transport stream's clock is.
    double stoppedAt() const;
    void requireOutput() const;

    bool stopped_early_ = false;
    double stop_told_ = 0;
    std::optional<double> stop_origin_;
    double output_time_at_stop_ = 0;
    /// Whether a sample has reached the encoder, or the output where nothing codes the stream: what a decoder drops,
    /// as the lead-in of sound, presents nothing.
    bool presents_ = false;
    /// The block that gave its last output without taking any of its input: it repeats what it holds, as a rate
    /// change repeats a picture, until its input's time comes. Each repeat is a step of its own.
    Filter* repeating_ = nullptr;
    bool recodes_at_change_ = false;
    Ref<const ParameterList> recoding_params_;
};

}  // namespace kovix::corvana
