#include "engine/descriptions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <sstream>

#include "api/audio_format.h"
#include "api/stream_info.h"
#include "api/stream_text.h"
#include "api/uncompressed_form.h"
#include "api/video_frame.h"
#include "media/core/stream_records.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// The rate of a sequence of pictures, which has none of its own.
constexpr double kPictureFrameRate = 25;
constexpr double kFrameRateTolerance = 1e-6;
constexpr int kDecodedSampleBits = 16;

/// Of a stream as it is stored. For the transform codecs that says nothing, and the decoded size stands in.
int stored_sample_bits(const AudioStreamInfo& audio) {
    const int64_t samples_per_second = int64_t{audio.sampleRate()} * audio.channels();
    switch (audio.streamType()) {
        case StreamType::Lpcm: return audio.bitsPerSample();
        case StreamType::AlawPcm:
        case StreamType::MulawPcm: return 8;
        case StreamType::G726Adpcm:
            if (audio.bitrate() <= 0 || samples_per_second <= 0) return audio.bitsPerSample();
            return static_cast<int>(audio.bitrate() / samples_per_second);
        default: return kDecodedSampleBits;
    }
}

void inherit_bitrate(StreamInfo& output, const StreamInfo& input) {
    if (output.bitrate() == 0) {
        output.setBitrate(input.bitrate());
        set_bitrate_estimate(output, bitrate_is_estimate(input));
        set_bitrate_bound(output, bitrate_bound(input));
    }
    if (output.bitrateMode() == BitrateMode::Unknown) output.setBitrateMode(input.bitrateMode());
}

/// The first of `carried` that holds `wanted`, else the last.
int fitting_size(std::span<const int> carried, int wanted) {
    const auto fits = std::ranges::find_if(carried, [&](int size) { return size >= wanted; });
    return fits != carried.end() ? *fits : carried.back();
}

void complete_pcm(AudioStreamInfo& output, const AudioStreamInfo& input, const PcmForms& forms, bool coded_anew) {
    if (output.bitsPerSample() == 0) {
        const bool from_pcm = input.streamType() == StreamType::Lpcm;
        output.setBitsPerSample(from_pcm ? input.bitsPerSample() : kDecodedSampleBits);
        if (from_pcm && output.pcmFlags() == 0) output.setPcmFlags(input.pcmFlags());
        // A format that carries PCM in signed integers of a few sizes only, as the discs code it, takes the smallest
        // of them that holds the input's samples for a new coding. A copy keeps its samples.
        if (coded_anew && !forms.sample_bits.empty()) {
            output.setBitsPerSample(fitting_size(forms.sample_bits, output.bitsPerSample()));
            output.setPcmFlags(0);
        }
    }
    if (forms.form_by_size) {
        output.setPcmFlags(output.bitsPerSample() == 8 ? PcmFlags::Unsigned : output.pcmFlags() & PcmFlags::Float);
        output.setBytesPerFrame(0);
    }
    output.setBytesPerFrame(pcm_frame_bytes(output));
}

/// The rate of a coding whose rate is left open. A format that carries PCM at a few rates only takes the lowest of them
/// that keeps all of the sound's band for a new coding into PCM. A copy keeps its rate.
int open_sample_rate(const AudioStreamInfo& output, const AudioStreamInfo& input, const PcmForms& forms,
                     bool coded_anew) {
    if (!coded_anew || output.streamType() != StreamType::Lpcm || forms.sample_rates.empty()) return input.sampleRate();
    int lowest = 0;
    for (const int carried : forms.sample_rates)
        if (carried >= input.sampleRate() && (lowest == 0 || carried < lowest)) lowest = carried;
    return lowest != 0 ? lowest : input.sampleRate();
}

void complete_audio(AudioStreamInfo& output, const AudioStreamInfo& input, const PcmForms& forms, bool coded_anew) {
    if (output.sampleRate() == 0) output.setSampleRate(open_sample_rate(output, input, forms, coded_anew));
    if (output.channels() == 0) output.setChannels(input.channels());
    // A copy keeps its speakers, and so does a new coding of channels that have no usual speakers.
    const int usual_layout = default_channel_layout(output.channels());
    const bool names_its_speakers = std::popcount(static_cast<unsigned>(input.channelLayout())) == input.channels();
    const bool keeps_speakers =
        output.channels() == input.channels() &&
        (usual_layout == 0 || (output.streamType() == input.streamType() && names_its_speakers));
    if (output.channelLayout() == 0) output.setChannelLayout(keeps_speakers ? input.channelLayout() : usual_layout);
    // The input's rate paid for its own samples. Where the output has more of them a second, each would get fewer bits
    // than the input gave it: the 5 kbit/s that a quiet stereo recording averages codes 96 kHz or 5.1 as silence.
    const bool fewer_bits_a_sample =
        int64_t{output.sampleRate()} * output.channels() > int64_t{input.sampleRate()} * input.channels();
    if (output.streamType() == input.streamType() && !fewer_bits_a_sample) inherit_bitrate(output, input);
    if (output.streamType() == StreamType::Lpcm) complete_pcm(output, input, forms, coded_anew);
}

void complete_video(VideoStreamInfo& output, const VideoStreamInfo& input) {
    inherit_bitrate(output, input);
    if (output.colorFormat() == ColorFormat::Unknown) copyColorLayout(output, input);
    if (output.displayRatioWidth() == 0) output.setDisplayRatioWidth(input.displayRatioWidth());
    if (output.displayRatioHeight() == 0) output.setDisplayRatioHeight(input.displayRatioHeight());
    if (output.frameWidth() == 0) output.setFrameWidth(input.frameWidth());
    if (output.frameHeight() == 0) output.setFrameHeight(input.frameHeight());
    if (output.frameRate() == 0) output.setFrameRate(input.frameRate());
    if (output.scanType() == ScanType::Unknown) output.setScanType(input.scanType());
}

/// The flags that make a difference to the bytes.
int effective_pcm_flags(const AudioStreamInfo& pcm) {
    const int ignored = (pcm.bitsPerSample() <= 8 ? PcmFlags::BigEndian : 0) |
                        (pcm.pcmFlags() & PcmFlags::Float ? PcmFlags::Unsigned : 0);
    return pcm.pcmFlags() & (PcmFlags::Unsigned | PcmFlags::Float | PcmFlags::BigEndian) & ~ignored;
}

bool audio_formats_match(const AudioStreamInfo& a, const AudioStreamInfo& b) {
    if (a.sampleRate() != b.sampleRate() || a.channels() != b.channels()) return false;
    if (a.streamType() == StreamType::Lpcm) {
        return a.bitsPerSample() == b.bitsPerSample() && pcm_frame_bytes(a) == pcm_frame_bytes(b) &&
               effective_pcm_flags(a) == effective_pcm_flags(b);
    }
    // The subtypes of these two, the layer and the order of the bits, are more than a framing.
    const bool subtype_counts = a.streamType() == StreamType::MpegAudio || a.streamType() == StreamType::G726Adpcm;
    if (subtype_counts && has_subtype(a) && has_subtype(b) && a.streamSubType() != b.streamSubType()) return false;
    return a.bitrate() == b.bitrate();
}

bool videoFormatsMatch(const VideoStreamInfo& a, const VideoStreamInfo& b) {
    if (!frame_rates_match(a, b) || !geometries_match(a, b) || a.scanType() != b.scanType()) return false;
    if (a.streamType() == StreamType::UncompressedVideo) return rawVideoLayoutEqual(a, b) && strides_match(a, b);
    return a.bitrate() == b.bitrate() && a.bitrateMode() == b.bitrateMode();
}

}  // namespace

Ref<StreamInfo> complete_input_description(const StreamInfo& pin_info) {
    Ref<StreamInfo> info = clone_of(&pin_info);
    if (AudioStreamInfo* audio = as_audio(info.get())) {
        audio->setBitsPerSample(stored_sample_bits(*audio));
        if (audio->channelLayout() == 0) audio->setChannelLayout(default_channel_layout(audio->channels()));
    } else if (VideoStreamInfo* video = as_video(info.get())) {
        if (!(video->frameRate() > 0 && std::isfinite(video->frameRate()))) {
            video->setFrameRate(isPictureType(video->streamType()) ? kPictureFrameRate
                                                                   : kvx::VideoStreamRecord::kDefaultFrameRate);
        }
    }
    return info;
}

Ref<StreamInfo> complete_demuxed_description(const StreamInfo& pin_info, const StreamInfo& found) {
    Ref<StreamInfo> info = completeOutputDescription(&pin_info, found, {});
    if (info->mediaType() == found.mediaType() && info->streamType() == found.streamType()) {
        if (!has_subtype(*info)) info->setStreamSubType(found.streamSubType());
        if (info->duration() <= 0) info->setDuration(found.duration());
    }
    return complete_input_description(*info);
}

Ref<StreamInfo> completeOutputDescription(const StreamInfo* pin_info, const StreamInfo& input,
                                          const PcmForms& pcm_forms) {
    Ref<StreamInfo> output = clone_of(pin_info ? pin_info : &input);
    const bool coded_anew = pin_info && pin_info->streamType() != StreamType::Unknown;
    if (output->streamType() == StreamType::Unknown) output->setStreamType(input.streamType());
    if (output->mediaType() != input.mediaType()) return output;

    if (AudioStreamInfo* audio = as_audio(output.get()))
        complete_audio(*audio, *as_audio(&input), pcm_forms, coded_anew);
    if (VideoStreamInfo* video = as_video(output.get())) complete_video(*video, *as_video(&input));
    return output;
}

std::string out_of_range_field(const StreamInfo& pin_info) {
    const auto below_zero = [](const char* field, auto value) {
        return std::string(field) + " of " + std::to_string(value) + ", which is below 0";
    };
    const auto unknown_code = [](const char* field, int value) {
        return std::string(field) + " " + std::to_string(value) + ", which names none";
    };
    if (pin_info.streamType() != StreamType::Unknown && !*stream_type_text(pin_info.streamType()))
        return unknown_code("the stream type", pin_info.streamType());
    if (pin_info.bitrate() < 0) return below_zero("a bit rate", pin_info.bitrate());
    if (pin_info.bitrateMode() != BitrateMode::Unknown && !*bitrate_mode_text(pin_info.bitrateMode()))
        return unknown_code("the bit rate mode", pin_info.bitrateMode());
    if (const VideoStreamInfo* video = as_video(&pin_info)) {
        if (video->frameWidth() < 0) return below_zero("a frame width", video->frameWidth());
        if (video->frameHeight() < 0) return below_zero("a frame height", video->frameHeight());
        if (!(video->frameRate() >= 0) || !std::isfinite(video->frameRate())) {
            std::ostringstream text;
            text << "a frame rate of " << video->frameRate() << ", which is no finite number of 0 or more";
            return text.str();
        }
        if (video->displayRatioWidth() < 0 || video->displayRatioHeight() < 0) {
            return "a display ratio of " + std::to_string(video->displayRatioWidth()) + ":" +
                   std::to_string(video->displayRatioHeight()) + ", which has a term below 0";
        }
        // 0:0 leaves the aspect to the input; a single term of 0 would take the other from a ratio of its own.
        if ((video->displayRatioWidth() == 0) != (video->displayRatioHeight() == 0)) {
            return "a display ratio of " + std::to_string(video->displayRatioWidth()) + ":" +
                   std::to_string(video->displayRatioHeight()) + ", which has one term of 0 and so no aspect";
        }
        if (video->colorFormat() != ColorFormat::Unknown && !*color_format_text(video->colorFormat()))
            return unknown_code("the colour format", video->colorFormat());
        if (video->scanType() != ScanType::Unknown && !*scan_type_text(video->scanType()))
            return unknown_code("the scan type", video->scanType());
    }
    if (const AudioStreamInfo* audio = as_audio(&pin_info)) {
        if (audio->sampleRate() < 0) return below_zero("a sample rate", audio->sampleRate());
        if (audio->channels() < 0) return below_zero("a channel count", audio->channels());
        if (audio->bitsPerSample() < 0) return below_zero("a sample size in bits", audio->bitsPerSample());
    }
    return {};
}

std::string stream_title(std::string_view side, int socket_index, int stream_index, const StreamInfo& info,
                         std::string_view file) {
    const char* kind = as_video(&info) ? "video" : as_audio(&info) ? "audio" : "data";
    return std::string(side) + " #" + std::to_string(socket_index) +
           (file.empty() ? "" : " (" + std::string(file) + ")") + " stream #" + std::to_string(stream_index) + " (" +
           kind + " " + stream_type_text(info.streamType()) + ")";
}

Ref<StreamInfo> uncompressed_form_of(const StreamInfo& coded) {
    const VideoStreamInfo* video = as_video(&coded);
    if (!video) return pcm_16_bit_form_of(coded);
    // Pictures keep the chroma that their stream codes: planned as 4:2:0, a decoder's 4:2:2 or 4:4:4 pictures would
    // pass through 4:2:0 on their way to an output that takes them as they are.
    constexpr int kCodedSamplings[] = {ColorFormat::YUV420, ColorFormat::YUV422, ColorFormat::YUV444,
                                       ColorFormat::YUV411, ColorFormat::GRAY};
    const bool keeps_sampling = std::ranges::count(kCodedSamplings, video->colorFormat()) != 0;
    return frame_form_of(coded, keeps_sampling ? video->colorFormat() : ColorFormat::YUV420);
}

bool formatsMatch(const StreamInfo& a, const StreamInfo& b) {
    if (a.mediaType() != b.mediaType() || a.streamType() != b.streamType()) return false;
    if (as_audio(&a)) return audio_formats_match(*as_audio(&a), *as_audio(&b));
    if (as_video(&a)) return videoFormatsMatch(*as_video(&a), *as_video(&b));
    return a.mediaType() == MediaType::Text || a.mediaType() == MediaType::Data;
}

bool rawVideoLayoutEqual(const VideoStreamInfo& a, const VideoStreamInfo& b) {
    return a.colorFormat() == b.colorFormat() && is_bottom_up(a) == is_bottom_up(b) &&
           is_full_range(a) == is_full_range(b);
}

bool strides_match(const VideoStreamInfo& a, const VideoStreamInfo& b) {
    return a.stride() == b.stride() || layout_frame(a) == layout_frame(b);
}

void copyColorLayout(VideoStreamInfo& target, const VideoStreamInfo& source) {
    target.setColorFormat(source.colorFormat());
    target.setBottomUp(is_bottom_up(source));
    set_full_range(target, is_full_range(source));
}

bool frame_rates_match(const VideoStreamInfo& a, const VideoStreamInfo& b) {
    return std::abs(a.frameRate() - b.frameRate()) < kFrameRateTolerance;
}

bool geometries_match(const VideoStreamInfo& a, const VideoStreamInfo& b) {
    return a.frameWidth() == b.frameWidth() && a.frameHeight() == b.frameHeight() &&
           a.displayRatioWidth() == b.displayRatioWidth() && a.displayRatioHeight() == b.displayRatioHeight();
}

}  // namespace kovix::corvana
