/*
 * Keeps the values of audio, video and other stream descriptions in plain structs, to which one
 * class template gives the shared getters, setters, reset and copying. The setters go through
 * `assign` or `change`, so a frozen description answers false and keeps its values. Some fields
 * have no place in the public interfaces. The free functions at the end reach those by telling the
 * object's exact class from its type_info and then casting statically, and they give a fixed
 * answer for a description that a host made.
 */
#include "api/stream_info.h"

#include <type_traits>
#include <typeinfo>

namespace kovix::codecs {
namespace {

// The initialisers are also the values that `reset` goes back to, since it assigns a fresh struct.
struct CommonFields {
    int stream_type = 0;
    int stream_sub_type = 0;
    double duration = 0;
    int stream_id = 0;
    int program_number = 0;
    int bitrate = 0;
    int bitrate_mode = 0;
    bool bitrate_is_estimate = false;  ///< Unseen by hosts: no slot of the public description has it.
    int bitrate_bound = 0;             ///< Unseen by hosts, as `bitrate_is_estimate` is.
};

// Extends the common fields by inheritance, so that one assignment of the struct copies or resets
// both parts.
struct AudioFields : CommonFields {
    int pcm_flags = 0;
    int channels = 0;
    int channel_layout = 0;
    int sample_rate = 0;
    int bits_per_sample = 0;
    int bytes_per_frame = 0;
};

struct VideoFields : CommonFields {
    int frame_width = 0;
    int frame_height = 0;
    int display_ratio_width = 0;
    int display_ratio_height = 0;
    double frame_rate = 0;
    int color_format = 0;
    int stride = 0;
    int scan_type = 0;
    int bottom_up = 0;
    bool full_range = false;                       ///< Unseen by hosts: no slot of the public description has it.
    std::optional<kvx::ColourDescription> colour;  ///< Unseen by hosts, as `full_range` is.
};

/// The operations that all descriptions have. `Concrete` is the class that derives from this one.
template <typename Interface, typename Fields, typename Concrete>
class StreamInfoImp : public Freezable<Interface> {
public:
    explicit StreamInfoImp(int media_type) : media_type_(media_type) {}

    int mediaType() const override { return media_type_; }
    int streamType() const override { return fields_.stream_type; }
    bool setStreamType(int value) override { return this->assign(fields_.stream_type, value); }
    int streamSubType() const override { return fields_.stream_sub_type; }
    bool setStreamSubType(int value) override { return this->assign(fields_.stream_sub_type, value); }
    double duration() const override { return fields_.duration; }
    bool setDuration(double value) override { return this->assign(fields_.duration, value); }
    int streamId() const override { return fields_.stream_id; }
    bool setStreamId(int value) override { return this->assign(fields_.stream_id, value); }
    int programNumber() const override { return fields_.program_number; }
    bool setProgramNumber(int value) override { return this->assign(fields_.program_number, value); }
    int bitrate() const override { return fields_.bitrate; }
    // The mark goes in the same change as the rate, so a frozen description keeps both. Whoever
    // stores an estimate must set the rate first and the mark second, or the mark is lost. The
    // bound is left alone: after a bound of 9000, setting a rate of 6000 still leaves 9000 there.
    bool setBitrate(int value) override {
        return this->change([&] {
            fields_.bitrate = value;
            fields_.bitrate_is_estimate = false;
        });
    }
    int bitrateMode() const override { return fields_.bitrate_mode; }
    bool setBitrateMode(int value) override { return this->assign(fields_.bitrate_mode, value); }
    // Clears the fields that hosts can't see as well, but not the media type, which lies outside
    // the struct.
    bool reset() override { return this->assign(fields_, Fields()); }

    bool bitrateIsEstimate() const { return fields_.bitrate_is_estimate; }
    bool setBitrateEstimate(bool value) { return this->assign(fields_.bitrate_is_estimate, value); }
    int bitrateBound() const { return fields_.bitrate_bound; }
    bool setBitrateBound(int value) { return this->assign(fields_.bitrate_bound, value); }

    // The cast picks the copy constructor of the concrete class, so the fields of audio or video
    // come along. The copy starts with a count of one and not frozen, and `detach` hands that one
    // reference to the caller, as `clone_of` expects when it adopts the result. If memory is short
    // the answer is null.
    StreamInfo* clone() const override {
        return without_throwing([&] { return make_ref<Concrete>(static_cast<const Concrete&>(*this)).detach(); });
    }

    bool copyTo(StreamInfo* target) const override {
        // The cast asks for the same instantiation of the template, so audio to video fails, and
        // so do a null target and a description that a host made.
        auto* same_kind = dynamic_cast<StreamInfoImp*>(target);
        if (!same_kind) return false;
        // Two generic descriptions can differ in media type, so the fields alone would not make
        // the target equal.
        same_kind->media_type_ = media_type_;
        same_kind->fields_ = fields_;
        return true;
    }

protected:
    // All that `reset`, `clone` and `copyTo` need to carry: a field added to the struct is covered
    // by them without more code.
    Fields fields_;

private:
    // Not const, because `copyTo` overwrites it.
    int media_type_;
};

// The one class whose media type comes from its creator; the audio and video classes fix theirs in
// their constructors.
class GenericStreamInfo final : public StreamInfoImp<StreamInfo, CommonFields, GenericStreamInfo> {
public:
    using StreamInfoImp::StreamInfoImp;
};

// Each setter stores its value as given and derives nothing from it: 2 channels of 16 bits leave
// the bytes per frame at 0 until they are set too.
class AudioStreamInfoImpl final : public StreamInfoImp<AudioStreamInfo, AudioFields, AudioStreamInfoImpl> {
public:
    AudioStreamInfoImpl() : StreamInfoImp(MediaType::Audio) {}

    int pcmFlags() const override { return fields_.pcm_flags; }
    bool setPcmFlags(int value) override { return assign(fields_.pcm_flags, value); }
    int channels() const override { return fields_.channels; }
    bool setChannels(int value) override { return assign(fields_.channels, value); }
    int channelLayout() const override { return fields_.channel_layout; }
    bool setChannelLayout(int value) override { return assign(fields_.channel_layout, value); }
    int sampleRate() const override { return fields_.sample_rate; }
    bool setSampleRate(int value) override { return assign(fields_.sample_rate, value); }
    int bitsPerSample() const override { return fields_.bits_per_sample; }
    bool setBitsPerSample(int value) override { return assign(fields_.bits_per_sample, value); }
    int bytesPerFrame() const override { return fields_.bytes_per_frame; }
    bool setBytesPerFrame(int value) override { return assign(fields_.bytes_per_frame, value); }
    bool copyAudioTo(AudioStreamInfo* target) const override { return copyTo(target); }
};

class VideoStreamInfoImpl final : public StreamInfoImp<VideoStreamInfo, VideoFields, VideoStreamInfoImpl> {
public:
    VideoStreamInfoImpl() : StreamInfoImp(MediaType::Video) {}

    int frameWidth() const override { return fields_.frame_width; }
    bool setFrameWidth(int value) override { return assign(fields_.frame_width, value); }
    int frameHeight() const override { return fields_.frame_height; }
    bool setFrameHeight(int value) override { return assign(fields_.frame_height, value); }
    int displayRatioWidth() const override { return fields_.display_ratio_width; }
    bool setDisplayRatioWidth(int value) override { return assign(fields_.display_ratio_width, value); }
    int displayRatioHeight() const override { return fields_.display_ratio_height; }
    bool setDisplayRatioHeight(int value) override { return assign(fields_.display_ratio_height, value); }
    double frameRate() const override { return fields_.frame_rate; }
    bool setFrameRate(double value) override { return assign(fields_.frame_rate, value); }
    int colorFormat() const override { return fields_.color_format; }
    bool setColorFormat(int value) override { return assign(fields_.color_format, value); }
    int stride() const override { return fields_.stride; }
    bool setStride(int value) override { return assign(fields_.stride, value); }
    int scanType() const override { return fields_.scan_type; }
    bool setScanType(int value) override { return assign(fields_.scan_type, value); }
    int bottomUp() const override { return fields_.bottom_up; }
    bool setBottomUp(int value) override { return assign(fields_.bottom_up, value); }
    bool copyVideoTo(VideoStreamInfo* target) const override { return copyTo(target); }

    // These override nothing, so they can't be called through the public interface. The free
    // functions below get at them by way of `our_video`.
    bool fullRange() const { return fields_.full_range; }
    bool setFullRange(bool value) { return assign(fields_.full_range, value); }
    const std::optional<kvx::ColourDescription>& colour() const { return fields_.colour; }
    bool setColour(const std::optional<kvx::ColourDescription>& value) { return assign(fields_.colour, value); }
};

}  // namespace

Ref<AudioStreamInfo> create_audio_stream_info() {
    return make_ref<AudioStreamInfoImpl>();
}

Ref<VideoStreamInfo> create_video_stream_info() {
    return make_ref<VideoStreamInfoImpl>();
}

// The media type does not choose the class: even with `MediaType::Audio` the result is a generic
// object, which `kind_of` calls kOther and `as_audio` answers with null.
Ref<StreamInfo> create_generic_stream_info(int media_type) {
    return make_ref<GenericStreamInfo>(media_type);
}

// The classes lie in an unnamed namespace, so their type_info objects are compared by address alone.
DescriptionKind kind_of(const StreamInfo& info) {
    // For a reference to a polymorphic object this is the type of the object itself, not of the
    // interface. Comparing for the exact class is enough because the three classes are final, so
    // nothing can derive from them and be missed.
    const std::type_info& type = typeid(info);
    if (type == typeid(AudioStreamInfoImpl)) return DescriptionKind::kAudio;
    if (type == typeid(VideoStreamInfoImpl)) return DescriptionKind::kVideo;
    if (type == typeid(GenericStreamInfo)) return DescriptionKind::kOther;
    return DescriptionKind::kForeign;
}

namespace {

/// `visit` of the description as the class of the library's own that it is; `otherwise` for one that a host made.
template <typename Info, typename Visit, typename Result>
Result visit_ours(Info& info, Visit visit, Result otherwise) {
    using Audio = std::conditional_t<std::is_const_v<Info>, const AudioStreamInfoImpl, AudioStreamInfoImpl>;
    using Video = std::conditional_t<std::is_const_v<Info>, const VideoStreamInfoImpl, VideoStreamInfoImpl>;
    using Generic = std::conditional_t<std::is_const_v<Info>, const GenericStreamInfo, GenericStreamInfo>;
    // The exact class is known by now, which is what makes the static casts valid. `visit` is
    // compiled for all three classes, so it can use only members that they share, and its result
    // must convert to the type of `otherwise`.
    switch (kind_of(info)) {
        case DescriptionKind::kAudio: return visit(static_cast<Audio&>(info));
        case DescriptionKind::kVideo: return visit(static_cast<Video&>(info));
        case DescriptionKind::kOther: return visit(static_cast<Generic&>(info));
        case DescriptionKind::kForeign: break;
    }
    return otherwise;
}

/// The description as the library's own video class; null for one that a host made.
const VideoStreamInfoImpl* our_video(const VideoStreamInfo& info) {
    return kind_of(info) == DescriptionKind::kVideo ? static_cast<const VideoStreamInfoImpl*>(&info) : nullptr;
}
// A second overload for the setters, which need an object that they can change.
VideoStreamInfoImpl* our_video(VideoStreamInfo& info) {
    return kind_of(info) == DescriptionKind::kVideo ? static_cast<VideoStreamInfoImpl*>(&info) : nullptr;
}

}  // namespace

bool bitrate_is_estimate(const StreamInfo& info) {
    return visit_ours(
        info, [](const auto& ours) { return ours.bitrateIsEstimate(); }, false);
}

// False has two causes that the caller can't tell apart: the description is frozen, or a host made
// it.
bool set_bitrate_estimate(StreamInfo& info, bool is_estimate) {
    return visit_ours(
        info, [&](auto& ours) { return ours.setBitrateEstimate(is_estimate); }, false);
}

int bitrate_bound(const StreamInfo& info) {
    return visit_ours(
        info, [](const auto& ours) { return ours.bitrateBound(); }, 0);
}

// Changes neither the bit rate nor the mark of an estimate.
bool set_bitrate_bound(StreamInfo& info, int bound) {
    return visit_ours(
        info, [&](auto& ours) { return ours.setBitrateBound(bound); }, false);
}

// False may also mean that the range can't be known, as for a host's description.
bool full_range_flag(const VideoStreamInfo& info) {
    const VideoStreamInfoImpl* ours = our_video(info);
    return ours && ours->fullRange();
}

bool set_full_range(VideoStreamInfo& info, bool full_range) {
    VideoStreamInfoImpl* ours = our_video(info);
    return ours && ours->setFullRange(full_range);
}

// Returns a copy, which outlives later changes to the description. No value stands both for
// colours never set and for a host's description.
std::optional<kvx::ColourDescription> colour_description(const VideoStreamInfo& info) {
    const VideoStreamInfoImpl* ours = our_video(info);
    return ours ? ours->colour() : std::nullopt;
}

// An empty `colour` takes back what was set before.
bool set_colour_description(VideoStreamInfo& info, const std::optional<kvx::ColourDescription>& colour) {
    VideoStreamInfoImpl* ours = our_video(info);
    return ours && ours->setColour(colour);
}

}  // namespace kovix::codecs
