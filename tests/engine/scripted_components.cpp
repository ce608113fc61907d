/*
 * Plays a job's demultiplexers, codecs, filters and multiplexers from the shared `script`, and
 * defines the functions of kovix::corvana that make them or answer questions about containers and
 * streams. A unit of `script.units` is pulled from a demuxer, passes through codecs that hand its
 * bytes on unless `script.decode` takes over, and ends in `script.written`. The script must be
 * filled before the components open, as a demuxer takes its streams and count of units then.
 * Codecs also leave their traces in it, so it holds both the orders and the record of a run. The
 * functions behind the factories mostly give fixed answers that ignore their arguments.
 */
#include "engine/scripted_components.h"

#include <cmath>

#include "adapters/bridge/pending_frame.h"
#include "adapters/filters/filters.h"
#include "adapters/mpeg2/mpeg2_codecs.h"
#include "adapters/pcm/channel_mixer.h"
#include "adapters/pcm/pcm_converter.h"
#include "adapters/pictures/picture_sequence.h"
#include "api/media_sample.h"
#include "api/muxer_base.h"
#include "api/uncompressed_form.h"
#include "api/video_frame.h"
#include "engine/components/components.h"

namespace jobs {
namespace {

// One cursor, `next_`, runs through the units of all streams, and `available_` is the bound that
// it stops at. Pulling moves it forward; a seek is what takes it back.
class ScriptedDemuxer final : public Component<Demuxer> {
public:
    explicit ScriptedDemuxer(bool pushed) : Component("scripted-demuxer"), pushed_(pushed) {}

    bool open(Stream*, const DemuxerParams*) override {
        info_.streams = script.streams;
        // A pushed demuxer has nothing to give until pushSample raises this.
        available_ = pushed_ ? 0 : script.units.size();
        return is_open_ = true;
    }
    void close() override { is_open_ = false; }
    bool isOpen() const override { return is_open_; }
    const SplitterInfo* splitterInfo() const override { return &info_; }
    int flags() const override { return pushed_ ? DemuxerFlags::Pushed : DemuxerFlags::SelectsStreams; }
    /// As AVI and H.264 declare it.
    bool timesPicturesByDecoding(int) const override {
        return info_.containerType == StreamType::Avi || info_.containerType == StreamType::H264;
    }
    // Kept apart from the streams in `info_`, so a type set before open() is still there after it.
    void setContainerType(int type) override { info_.containerType = type; }
    bool enableStream(int index, bool enabled) override {
        info_.streams[index].isEnabled = enabled;
        return true;
    }

    bool pushSample(MediaSample* sample) override {
        // What the bytes say doesn't matter, just their number: a push of 3 bytes releases the
        // next three units. The script therefore needs a unit for each byte that is pushed.
        available_ += bytes_of(sample).size();
        if (sample) sample->clear();
        return true;
    }

    // The cursor lands on the first unit that isn't earlier than the key time, whichever stream it
    // belongs to. With a key interval of 2, a seek to 5.5 s gives floor(2.75) * 2 = 4, and units
    // at 0 to 3 s are passed over. A unit with a negative time ends the search where it stands.
    bool seek(double seconds) override {
        const double key_time = std::floor(seconds / script.key_interval) * script.key_interval;
        // The search begins at the front each time, so that a seek can go back as well as forward.
        next_ = 0;
        while (next_ < available_ && script.units[next_].time >= 0 && script.units[next_].time < key_time) ++next_;
        // Drops what an earlier pull reported, such as the end of the stream, which no longer
        // holds once the cursor has moved.
        error().reset();
        return !script.refuses_seeks;
    }

    // Units of disabled streams at the cursor are skipped for good, unless a seek goes back:
    // enabling their stream later doesn't bring them again.
    bool pull(MediaSample* sample, int stream_index) override {
        while (next_ < available_ && !info_.streams[script.units[next_].stream].isEnabled) ++next_;
        // More may still be pushed, so running out is a lack of output there; a demuxer with all
        // its units from the start is at its end.
        if (next_ == available_) return fail(pushed_ ? CodecError::NoOutput : CodecError::EndOfStream);
        const Unit& unit = script.units[next_];
        // The cursor stays on the unit, so it waits for a call that asks for its stream or for
        // any. A caller that asks for another stream gets nothing past it, which keeps the
        // script's order strict.
        if (stream_index != kAnyStream && stream_index != unit.stream) return fail(CodecError::NoOutput);
        ++next_;
        assign_data(*sample, Bytes(unit.bytes.begin(), unit.bytes.end()));
        sample->setStartTime(unit.time);
        sample->setStreamIndex(unit.stream);
        return report(CodecError::Success);
    }

private:
    bool pushed_;
    bool is_open_ = false;
    SplitterInfo info_;
    size_t available_ = 0;
    size_t next_ = 0;
};

// The name decides the part that process() plays: "decoder" runs `script.decode` if there is one,
// "encoder" notes the buffers its frames came in, and any other name passes samples on.
class ScriptedCodec final : public CodecBase {
public:
    /// A decoder is made for a `coded` type.
    explicit ScriptedCodec(const char* name, int coded = StreamType::Unknown)
        : CodecBase(name, nullptr, CodecFlags::ProvidesOutputBuffer), coded_(coded) {}

    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) override {
        script.opened.emplace_back(name());
        script.opened_with.emplace_back(const_cast<CodecParams*>(params));
        input_info_ = clone_of(input);
        // `script.decode` may change the format it is given, so it works on this clone and not on
        // the caller's object.
        output_info_ = clone_of(output);
        return true;
    }
    bool close() override { return true; }
    bool isOpen() const override { return true; }
    /// What the encoders here take.
    Ref<StreamInfo> inputFor(const StreamInfo& coded) const override {
        // The std::string makes this a comparison of text, not of addresses.
        if (name() != std::string("encoder")) return nullptr;
        return as_video(&coded) ? frame_form_of(coded, ColorFormat::YUV420) : pcm_16_bit_form_of(coded);
    }
    /// As the decoders of H.264 and AAC declare them.
    std::optional<InBandFraming> inBandFramingOf(const StreamInfo& input) const override {
        const int type = input.streamType(), subtype = input.streamSubType();
        if (type == StreamType::H264 && subtype == StreamSubType::Avc1)
            return InBandFraming{make_ref<ScriptedCodec>("annexb"), StreamSubType::AvcAnnexB};
        if (type == StreamType::Aac && subtype == StreamSubType::AacMp4)
            return InBandFraming{make_ref<ScriptedCodec>("adts"), StreamSubType::AacAdts, true};
        return std::nullopt;
    }
    /// As the decoders of H.264 and MPEG-4 video declare for a picture that brings no headers.
    std::vector<uint8_t> headersMissingFrom(std::span<const uint8_t>, std::span<const uint8_t> config) const override {
        // Encoders and filters keep the default `coded_` and so never ask for headers. For the two
        // types, the whole configuration is given back without a look at the picture.
        if (coded_ != StreamType::H264 && coded_ != StreamType::Mpeg4Video) return {};
        return {config.begin(), config.end()};
    }

    // Without `another`, the buffer is for the next frame to be taken, and asking again gives the
    // same one. With it, the index is one past the highest lent, but never below `taken_`: with 2
    // frames taken and 0 to 2 lent, it is 3.
    MediaBuffer* lendInputBuffer(bool another) override {
        const VideoStreamInfo* frames = as_video(input_info_.get());
        const std::optional<FrameLayout> layout = frames ? layout_frame(*frames) : std::nullopt;
        const size_t index = another ? std::max(taken_, lent_.empty() ? 0 : size_t(lent_.rbegin()->first) + 1) : taken_;
        // A refused index isn't entered in `lent_`, so with lends of {true, false, true} the
        // second request stays at 1, and is refused, until process() has taken enough frames to
        // move past it.
        if (!layout || index >= script.lends.size() || !script.lends[index]) return nullptr;
        // An entry that exists is kept, and a map doesn't move its elements, so the address stays
        // the same for process() to compare.
        Bytes& memory = script.lent.try_emplace(static_cast<int>(index), layout->total_size).first->second;
        const Ref<MediaBuffer>& buffer =
            lent_.try_emplace(static_cast<int>(index), create_media_buffer(0)).first->second;
        buffer->attach(memory.data(), static_cast<int>(memory.size()), false);
        return buffer.get();
    }

    bool process(MediaSample* input, MediaSample* output) override {
        // The script gets each call as it comes, a null input included.
        if (script.decode && name() == std::string("decoder"))
            return report(script.decode(input, *output, *output_info_));
        if (has_data(input) && name() == std::string("encoder")) {
            // Counting the frame here is also what moves lendInputBuffer() on to the next index.
            // Samples without data aren't counted.
            const auto memory = script.lent.find(static_cast<int>(taken_++));
            // The address decides, not the content: a copy of the same picture in other memory is
            // an 'o', as is a frame that no buffer was lent for.
            script.taken += memory != script.lent.end() && bytes_of(input).data() == memory->second.data() ? 'L' : 'o';
        }
        if (input) {
            assign_data(*output, bytes_of(input));
            copy_properties(*input, *output);
            input->clear();
        }
        // A call without input succeeds too and leaves the output as it was.
        return report(CodecError::Success);
    }

private:
    int coded_;
    // Counts for this codec alone, while `script.lent` and `script.taken` are shared by all of
    // them.
    size_t taken_ = 0;
    std::map<int, Ref<MediaBuffer>> lent_;  ///< By the index of the frame that each is lent for.
};

class ScriptedMuxer final : public MuxerBase {
public:
    ScriptedMuxer() : MuxerBase("scripted-muxer") {}

private:
    /// As MP4 declares them, where it stands for MP4.
    bool keepsConfigApart(const StreamInfo& input, const StreamInfo& output) const override {
        // For H.264 the wish of the output counts too: asked for Annex B, the answer is no even in
        // MP4. For AAC the input alone decides.
        const int type = input.streamType(), subtype = input.streamSubType(), asked = output.streamSubType();
        return containerType() == StreamType::Mp4 &&
               ((type == StreamType::H264 && subtype == StreamSubType::Avc1 &&
                 (asked == StreamSubType::Unknown || asked == StreamSubType::None || asked == subtype)) ||
                (type == StreamType::Aac && subtype == StreamSubType::AacMp4));
    }
    bool ordersPictures(const StreamInfo& input) const override {
        return containerType() == StreamType::Mp4 && input.streamType() == StreamType::H264;
    }
    /// As WAV and transport streams declare them, where it stands for them or for an output of packets alone.
    bool hasTimeline() const override { return containerType() != StreamType::Wave; }
    bool isOfTransportPackets() const override {
        const int type = containerType();
        return type == StreamType::MpegTs || type == StreamType::MpegTsPackets || type == StreamType::MpegPsiPackets;
    }
    bool startOutput(const MuxerParams*, Metadata*) override { return true; }
    bool finishOutput() override { return true; }
    bool writeSample(MediaSample& sample, int input_index) override {
        const auto bytes = bytes_of(&sample);
        // The bytes are copied into the record, so it doesn't depend on the sample's later life.
        // Entries stand in the order of writing, across all inputs.
        script.written.push_back({input_index, sample.startTime(), std::string(bytes.begin(), bytes.end())});
        return true;
    }
};

Ref<Demuxer> create_demuxer(int container_type, bool pushed) {
    const auto demuxer = make_ref<ScriptedDemuxer>(pushed);
    demuxer->setContainerType(container_type);
    return demuxer;
}

}  // namespace
}  // namespace jobs

namespace kovix::corvana {

using namespace jobs;

Configured<Codec, CodecParams> createCodecForConversion(int input_type, int output_type, const ParameterList*) {
    // An uncompressed output means decoding, whatever the input is; anything else gets an encoder.
    const bool decodes = output_type == StreamType::Lpcm || output_type == StreamType::UncompressedVideo;
    if (decodes) return {make_ref<ScriptedCodec>("decoder", input_type)};
    return {make_ref<ScriptedCodec>("encoder")};
}

Ref<Codec> create_filter(FilterRole role) {
    // Indexed by the value of the role, so the names must stand in the order of FilterRole, and a
    // new role needs its entry at the matching place.
    constexpr const char* kNames[] = {"", "rate", "deinterlace", "resize", "color", "overlay", "order", "packets"};
    if (role == FilterRole::kPcmConverter) return create_pcm_converter();
    return make_ref<ScriptedCodec>(kNames[static_cast<int>(role)]);
}

// The scripted pictures are converted and mixed as the library's filters would, and written and cut as its own.
bool colorFilterConverts(int from_color_format, int to_color_format) {
    return converts_color_format(from_color_format, to_color_format);
}

bool pcmConverterMixes(int from_layout, int to_layout) {
    return Mixer7Point1::between(from_layout, to_layout).has_value();
}

// A null buffer or one of another kind fails the cast, and the answer is false with `runs`
// untouched.
bool lentPictureRuns(const MediaBuffer* buffer, std::vector<std::span<const uint8_t>>& runs) {
    const auto* frame = dynamic_cast<const PendingFrame*>(buffer);
    return frame && frame->runs(runs);
}

size_t firstPictureSize(std::span<const uint8_t> file) {
    return image::first_picture_size(file);
}

Ref<Demuxer> demuxerForContainer(int container_type) {
    // Raw frames are read without one, as in the library's own table.
    if (container_type == StreamType::UncompressedVideo) return nullptr;
    return create_demuxer(container_type, false);
}

// Each scripted demultiplexer reads one type alone.
Ref<Demuxer> demuxerForFoundContainer(int, int, bool) {
    return nullptr;
}

int containerFoundInStream(Stream&) {
    return StreamType::Unknown;
}

size_t mostBytesBeforeAFoundContainer() {
    return 0;
}

// The reader is ignored: the units come from the script, released by the bytes pushed.
Ref<Demuxer> create_push_demuxer(int container_type, PushReader) {
    return create_demuxer(container_type, true);
}

std::string pushed_types_text(PushReader) {
    return "the scripted types";
}

Configured<Muxer, MuxerParams> createMuxerForContainer(int container_type, int, const ParameterList*,
                                                       std::u16string_view) {
    // Raw frames are written without one too.
    if (container_type == StreamType::UncompressedVideo) return {};
    const auto muxer = make_ref<ScriptedMuxer>();
    muxer->setContainerType(container_type);
    return {muxer};
}

bool containerMarksLeadIn(int) {
    return false;
}

bool containerMarksSoundStart(int) {
    return false;
}

bool containerStampsEveryPicture(int) {
    return true;
}

std::unique_ptr<HeaderFrame> headerFrameOf(int, std::span<const uint8_t>) {
    return nullptr;
}

std::unique_ptr<HeaderFrameMaker> headerFrameMakerFor(int, std::optional<int>) {
    return nullptr;
}

SampleRestatement copyRestatementFor(int, const StreamInfo&, const std::optional<kvx::ColourDescription>&) {
    return nullptr;
}

std::unique_ptr<HeaderRewrite> measuredRateFor(int, const StreamInfo&) {
    return nullptr;
}

std::unique_ptr<LeadInTrimmer> leadInTrimmerFor(double, bool) {
    return nullptr;
}

std::unique_ptr<LeadInTrimmer> leadInTrimmerPresentingFrom(double) {
    return nullptr;
}

double leadBeforeSeek(const StreamInfo&) {
    return 0;
}

std::unique_ptr<FramesToDecodeBy> framesToDecodeBy(double) {
    return nullptr;
}

bool demuxerGivesWholeFrames(int, const StreamInfo&) {
    return false;
}

bool demuxerSeeksToAnyBlock(int, const StreamInfo&) {
    return false;
}

std::string documentTypeOf(int, std::span<const uint8_t>) {
    return {};
}

// Leaves the parameters as they are.
void stateNoFixedRate(int, CodecParams&) {}

bool decodesWithTheFrameBefore(const StreamInfo&) {
    return false;
}

double secondsToDecodeBefore(const StreamInfo&) {
    return 0;
}

// Scripted units may be any text, "x" by default, with no start codes to look for, so each counts
// as the beginning of a picture.
bool beginsPictureUnit(int, std::span<const uint8_t>) {
    return true;
}

bool leadingPictureIsReference(const StreamInfo&, std::span<const uint8_t>, std::span<const uint8_t>) {
    return false;
}

// The function returned is empty, so a caller has to test it before calling: an empty
// std::function throws when called.
std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t>)> pictureMendFromAKey(
    const StreamInfo&, std::span<const uint8_t>) {
    return {};
}

ShownPictureStarts::ShownPictureStarts(int) {}
ShownPictureStarts::~ShownPictureStarts() = default;

// Keeps no state between calls, so the answer doesn't depend on what came before.
bool ShownPictureStarts::begins(std::span<const uint8_t>) {
    return true;
}

}  // namespace kovix::corvana
