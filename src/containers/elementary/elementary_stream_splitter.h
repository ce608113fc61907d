// The demultiplexer of files that hold one elementary stream and nothing else. A reader knows the format and cuts the
// stream into frames; the splitter measures the duration, seeks and reports errors.
#pragma once

#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "api/demuxer.h"
#include "api/stream_reader.h"

namespace kovix::codecs {

/// A reader serves one pass from the start of the stream. It parses what `StreamReader::peek` shows it, and needn't
/// tell a failing stream from one that ends.
class ElementaryStreamReader {
public:
    virtual ~ElementaryStreamReader() = default;

    /// Checks the first frame without consuming it, and describes the stream. Null if there is no such frame, or if
    /// it is of a form that nothing here reads, which `refusal` then tells.
    virtual Ref<StreamInfo> open(StreamReader& source) = 0;
    const std::string& refusal() const { return refusal_; }
    /// After a null `open`: what damage of the stream left no first frame, where the reader can tell; after a failed
    /// `readFrame`: what damage ended the stream.
    const std::string& damage() const { return damage_; }

    /// Moves the next frame into `sample`, with times counted from the first frame. Gives a `CodecError`, which is
    /// `EndOfStream` also for a frame that doesn't parse.
    virtual int readFrame(StreamReader& source, MediaSample& sample) = 0;

    /// Whether decoding can begin with the frame that was read last.
    virtual bool isAtEntryPoint() const { return true; }
    /// Decoding begins with the next frame, an entry point, as after a seek: what predicts from frames before it can't
    /// be shown.
    virtual void enterAtNextFrame() {}
    /// After `open`: seconds at the start that are not sound, where a note beside the stream tells.
    virtual double leadIn() const { return 0; }
    virtual double leadOut() const { return 0; }
    /// After `open`: a frame in front of the stream that holds no sound but an encoder's note on it.
    virtual std::span<const uint8_t> headerFrame() const { return {}; }
    /// After the last frame: where the frame shown last ends, for a reader whose frames' end times don't tell it, as
    /// a picture's is its decode time; else `kNoTime`.
    virtual double shownEnd() const { return kNoTime; }
    /// After the last frame: whether the frames came at bit rates that differ, and no header frame told their mean,
    /// so that the rate of the first, which `open` described, is not the stream's; or whether the headers state only a
    /// bound of a variable rate.
    virtual bool ratesVary() const { return false; }
    /// The highest rate that the stream's headers may state for `bits` that are shown for `seconds`: one beyond it is
    /// damage, and the mean stands in for it as for a rate that varies.
    virtual double highestRate(double /*bits*/, double /*seconds*/) const {
        return std::numeric_limits<double>::infinity();
    }
    /// Whether a copy of the reader, made between two frames, reads on from there as the reader itself does: all that
    /// it knows of the frames before is in its own members.
    virtual bool resumesFromACopy() const { return false; }

protected:
    /// For `readFrame`: moves the next `size` bytes into `sample`, if they are all there, or with `may_be_cut` as many
    /// of them as the stream still holds.
    static int takeFrame(StreamReader& source, size_t size, double start_time, double end_time, MediaSample& sample,
                         bool may_be_cut = false);
    /// The same for a frame whose bytes the reader mended: `bytes` stand in for as many of the source's.
    static int takeFrame(StreamReader& source, std::span<const uint8_t> bytes, double start_time, double end_time,
                         MediaSample& sample);

    std::string refusal_;
    std::string damage_;
};

/// All of `ElementaryStreamSplitter` that doesn't depend on the reader's class. A stream that can't seek is read once
/// from where it stands, and can't be sought.
class ElementaryStreamSplitterBase : public Component<Demuxer> {
public:
    /// Reads the whole stream once, for its duration, where it can seek.
    bool open(Stream* stream, const DemuxerParams* params) override;
    void close() override;
    bool isOpen() const override { return info_.has_value(); }
    /// Reads from the start, or from the last place before `seconds` at which the opening kept the reader's state. The
    /// first frame that reaches `seconds` is the next to be pulled, or else the entry point from which it is decoded.
    bool seek(double seconds) override;
    bool pull(MediaSample* sample, int stream_index) override;
    const SplitterInfo* splitterInfo() const override { return requireOpen() ? &*info_ : nullptr; }
    bool enableStream(int index, bool enabled) override;

protected:
    using Component::Component;

    /// Adds what else is known once the duration is: `stream_bytes` is the length of all frames together, or -1 where
    /// the stream can't seek and neither is known.
    virtual void completeSplitterInfo(SplitterInfo& /*info*/, int64_t /*stream_bytes*/) {}
    /// Of a stream that can't seek, before its reader sees it: takes a tag that opens it, which a stream that can seek
    /// shows its reader without.
    virtual void passLeadingTag(StreamReader& /*source*/) {}

private:
    /// Where the opening's pass stood before an entry point, and its reader's state there, from which a seek reads on.
    struct Resumption {
        int64_t position = 0;
        double entry_start = 0;  ///< Of the entry point
        /// Of the frames before: the latest of their times, and the latest end of their showing.
        double latest_before = 0, shown_before = 0;
        std::unique_ptr<ElementaryStreamReader> reader;
    };
    /// Resumptions lie at least this far apart, a step that doubles whenever there are twice as many.
    static constexpr size_t kMostResumptions = 1024;
    static_assert(kMostResumptions % 2 == 0);

    virtual std::unique_ptr<ElementaryStreamReader> createReader() const = 0;
    /// A copy of `reader`, of this splitter's kind; null where the kind can't be copied.
    virtual std::unique_ptr<ElementaryStreamReader> copyOf(const ElementaryStreamReader& reader) const = 0;

    /// Begins a pass from the start, and gives the stream's description; null on failure.
    Ref<StreamInfo> restart();
    /// Begins a pass where `source_` stands.
    Ref<StreamInfo> begin();
    /// What the reader tells at the start of a pass that gave `description`; nothing where that is null.
    std::optional<SplitterInfo> described(const Ref<StreamInfo>& description) const;
    bool readFrame(MediaSample& sample);
    /// Of a stream that can't seek: the next frame, read ahead of those whose sound may lie in the reader's lead-out.
    bool readBeforeLeadOut(MediaSample& sample);
    std::optional<SplitterInfo> scan();
    /// For `scan`, before each frame that the frames before, of which `latest` and `shown` tell, leave a step behind
    /// the last resumption: the reader's state there, to be kept if the frame is an entry point.
    std::optional<Resumption> resumptionDue(double latest, double shown) const;
    void keepResumption(Resumption resumption);
    /// The last resumption from which a seek to `seconds` reads what a pass from the start reads from there on: the
    /// frames before it don't end the search, and its entry point may be where decoding begins. Null where there is
    /// none, and the pass begins at the start.
    const Resumption* resumptionBefore(double seconds) const;
    /// Begins a pass at `from`, or from the start; false on failure.
    bool resume(const Resumption* from);

    Ref<Stream> stream_;
    int64_t start_position_ = 0;
    std::optional<StreamReader> source_;
    std::unique_ptr<ElementaryStreamReader> reader_;
    Ref<MediaSample> sought_frame_;
    std::deque<Ref<MediaSample>> held_;         ///< Read ahead by `readBeforeLeadOut`
    std::optional<ErrorInfoImpl> end_of_read_;  ///< How the reading ahead ended
    std::optional<double> first_start_;         ///< Of the first frame that it read
    std::optional<SplitterInfo> info_;
    std::vector<Resumption> resumptions_;  ///< In the order of the stream
    double resumption_step_ = 1;           ///< Seconds
};

template <typename Reader>
class ElementaryStreamSplitter : public ElementaryStreamSplitterBase {
public:
    explicit ElementaryStreamSplitter(const char* name) : ElementaryStreamSplitterBase(name) {}

private:
    std::unique_ptr<ElementaryStreamReader> createReader() const override { return std::make_unique<Reader>(); }
    std::unique_ptr<ElementaryStreamReader> copyOf(const ElementaryStreamReader& reader) const override {
        if constexpr (std::is_copy_constructible_v<Reader>) {
            return std::make_unique<Reader>(static_cast<const Reader&>(reader));
        } else {
            return nullptr;
        }
    }
};

}  // namespace kovix::codecs
