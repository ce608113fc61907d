// The interface through which the engine writes every container. `MuxerBase` implements its life cycle.
#pragma once

#include <span>
#include <string_view>

#include "api/component.h"
#include "api/stream_info.h"
#include "corvana/media_sample.h"
#include "corvana/metadata.h"
#include "corvana/stream.h"
#include "media/core/colour_description.h"
#include "media/core/display_matrix.h"

namespace kovix::codecs {

/// The root of the multiplexers' settings.
struct MuxerParams : ReferenceImp<Reference> {};

/// How a format stores PCM whose form a new coding leaves open.
struct PcmForms {
    /// The only sizes of integer samples that the format has codes for, ascending; empty for any.
    std::span<const int> sample_bits;
    /// Likewise the only rates, in any order.
    std::span<const int> sample_rates;
    /// Likewise the only layouts of speakers, of which the first with a number of channels is the one that a mix to
    /// that number goes to.
    std::span<const int> channel_layouts;
    /// Whether the size alone says the form, copied or not: unsigned at 8 bits, signed or float above, frames packed.
    bool form_by_size = false;
};

/// The container type and a description for each input are set before `open`, and stay after `close`.
class Muxer : public Reference {
public:
    /// Holds a reference to the stream, which is open. `params` and `metadata` may be null.
    virtual bool open(Stream* stream, const MuxerParams* params, Metadata* metadata) = 0;
    /// Finishes the output if that has not been done yet, and leaves a failure to do so in `errorInfo`.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual bool push(MediaSample* sample, int input_index) = 0;
    /// Ending the last input finishes the output: true then means that every byte has reached the stream. Ending an
    /// input again does nothing.
    virtual bool endOfInput(int input_index) = 0;

    /// Before `open`: the input's first seconds are decoded but not presented (see `SplitterStreamInfo::leadIn`).
    /// `exact`: whether they are known to the sample, as an encoder's delay is, or what a copy from the source's start
    /// leaves out of it: a format that can't mark them may then leave out MPEG audio by them (`LeadInTrimmer`). A
    /// format that marks them in an index that it writes at the end, as MP4 does, takes them until the input ends.
    virtual void setLeadIn(int input_index, double seconds, bool exact) = 0;
    /// Before the input ends: likewise its last seconds.
    virtual void setLeadOut(int input_index, double seconds) = 0;
    /// Before the input ends: its presentation ends at this time, as its samples count it (see
    /// `SplitterStreamInfo::presentedEnd`). The samples are all kept, for those that refer to what follows.
    virtual void setPresentedEnd(int input_index, double seconds) = 0;
    /// Before `open`: where the input's stream begins, in the times of its samples, where its source tells: earlier
    /// than the first sample where a copy starts within the stream, as after a seek. A format whose configuration of a
    /// stream counts its samples, as that of lossless audio does, counts those from the first sample on.
    virtual void setStreamStart(int input_index, double seconds) = 0;
    /// Before `open`: the presentation of every input starts at this time, as their samples count it. The samples
    /// before it are there to be decoded, as those of a copy from the key picture before a seek time; a format that
    /// has no way to leave them out presents them.
    virtual void setPresentedStart(double seconds) = 0;
    /// While the input is open: whether a sample of it is on its way, held upstream by a decoder that has taken
    /// coded data and not yet given out what it makes of it, as one that reorders pictures seconds apart does. A
    /// format that waits for the input's samples may then wait longer than it would for an input that has none.
    virtual void setSampleOnItsWay(int input_index, bool on_its_way) = 0;
    /// Before `open`: the input's pictures come with the times at which they are presented, as a container that stamps
    /// each picture gives them to a copy. A format that works out the order of pictures itself (`ordersPictures`)
    /// keeps those times, where the pictures' own counts of their order, which damage may have changed, say otherwise.
    virtual void setTimedByPresentation(int input_index) = 0;
    /// Before `open`: the input's language as an ISO 639-2 code, in lower case; empty where it isn't known.
    virtual void setLanguage(int input_index, std::string_view code) = 0;
    /// Before `open`: how the input's pictures are to be shown, turned or mirrored.
    virtual void setDisplayMatrix(int input_index, const kvx::DisplayMatrix& matrix) = 0;
    /// Before `open`: how the samples of the input's pictures are to be taken, where its source said.
    virtual void setColour(int input_index, const std::optional<kvx::ColourDescription>& colour) = 0;

    virtual const ErrorInfoImpl* errorInfo() const = 0;
    /// Such as "mp4-muxer".
    virtual const char* name() const = 0;
    virtual StreamInfoList* inputs() = 0;
    /// Fails with `Unsupported` as `open` does, naming the format and each input, where the format has no way to carry
    /// the codec of an input described so far, whatever else its description says. A job asks this before it makes
    /// any decoder or encoder, which would code for an output that refuses their stream.
    virtual bool carriesEveryCodec() = 0;

    /// These six are asked before `open`, of a multiplexer whose container type is set.
    virtual PcmForms pcmForms() const { return {}; }
    /// Whether the format keeps an input's decoder configuration apart from its samples, and takes the samples framed
    /// as that configuration has them, where the output's description (`output`) asks for no other framing: a copy
    /// then sends the configuration first and the samples as they come. Any other format gets them in a framing that
    /// carries what a decoder needs in band.
    virtual bool keepsConfigApart(const StreamInfo& /*input*/, const StreamInfo& /*output*/) const { return false; }
    /// Whether the format works out the order in which an input's pictures are presented itself, with the whole
    /// stream in hand, so that pictures without presentation times need not have them counted first.
    virtual bool ordersPictures(const StreamInfo& /*input*/) const { return false; }
    /// Whether the format places its samples on a timeline. One that has none, as a file of bare samples, takes what a
    /// decoder gives as it is, the lead-in that an encoder only noted too.
    virtual bool hasTimeline() const { return true; }
    /// Whether the format is made of transport packets, among which those of an input that consists of them can be
    /// chosen by programme and packet identifier, as a socket's `DemuxerMpegProgramNumber` and `DemuxerMpegPacketId`
    /// name them.
    virtual bool isOfTransportPackets() const { return false; }
    /// Whether the format lets pictures coded anew use the full range of their samples. One that allows video range
    /// alone has them converted to it.
    virtual bool takesFullRange() const { return true; }

    virtual int containerType() const = 0;
    virtual void setContainerType(int stream_type) = 0;
    virtual int containerSubType() const = 0;
    virtual void setContainerSubType(int subtype) = 0;

protected:
    ~Muxer() = default;
};

}  // namespace kovix::codecs
