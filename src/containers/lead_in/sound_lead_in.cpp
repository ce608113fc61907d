#include "containers/lead_in/sound_lead_in.h"

#include <cmath>

#include "api/media_sample.h"
#include "api/stream_info.h"
#include "media/audio/mpeg/headers/info_header.h"

namespace kovix::codecs {
namespace {

/// Sample frames in an AAC access unit at the core rate (ISO/IEC 14496-3 4.5.1.1); the 960 of some configurations
/// would only make a frame seem longer, and so leave one more in the lead-in.
constexpr double kAacFrameLength = 1024;
/// Times this close are one time that was rounded in two ways.
constexpr double kTolerance = 1e-6;
/// Below this, frames of layer III hold 576 samples (ISO/IEC 13818-3 2.4.2.3), and 1152 from it on.
constexpr int kLowRates = 32000;

/// An encoder's frames end; a copy's come with no end, and last `length` samples.
double duration_of(const MediaSample& sample, double length, int sample_rate) {
    if (sample.endTime() > sample.startTime()) return sample.endTime() - sample.startTime();
    return sample_rate > 0 ? length / sample_rate : 0;
}

}  // namespace

double SoundLeadInTrimmer::leadBeforeSeek(const StreamInfo& stream) {
    const AudioStreamInfo* audio = as_audio(&stream);
    if (stream.streamType() != StreamType::MpegAudio || stream.streamSubType() != StreamSubType::MpegAudioLayer3 ||
        !audio || audio->sampleRate() <= 0)
        return 0;
    const int rate = audio->sampleRate(), frame_samples = rate < kLowRates ? 576 : 1152;
    const int samples = kvx::mpa::kLongestTaggedDelay + kvx::mpa::kDecoderDelay +
                        kvx::mpa::reservoir_frames(rate, audio->channels()) * frame_samples;
    return static_cast<double>(samples) / rate;
}

bool SoundLeadInTrimmer::leavesOut(const MediaSample& sample, const StreamInfo& stream) {
    // The type first: the cast looks through the classes.
    const int type = stream.streamType();
    const bool trimmed = type == StreamType::Aac || (type == StreamType::MpegAudio && trims_mpeg_audio_);
    if (lead_in_ <= 0 || has_kept_ || sample.startTime() < 0 || !trimmed) return false;
    const AudioStreamInfo* audio = as_audio(&stream);
    if (!audio) return false;
    const std::optional<kvx::mpa::FrameHeader> frame =
        type == StreamType::MpegAudio ? kvx::mpa::parse_frame_header(bytes_of(&sample)) : std::nullopt;
    if (type == StreamType::MpegAudio && !frame) return false;
    const int sample_rate = frame ? frame->sample_rate() : audio->sampleRate();
    const double start = sample.startTime(),
                 duration = duration_of(sample, frame ? frame->samples_per_frame() : kAacFrameLength, sample_rate);
    if (duration <= 0) return false;
    if (first_start_ < 0) first_start_ = start;
    const double lead_in_end = first_start_ + lead_in_;
    if (!frame || frame->layer != 3) {
        // Kept from the last frame whose sound, and that of the frames that its decoder decodes behind it to make
        // its own whole, doesn't lie wholly within the lead-in.
        const int decoded_before = frame ? kvx::mpa::frames_decoded_before(frame->layer, frame->is_lsf()) : 1;
        has_kept_ = start + (decoded_before + 1) * duration > lead_in_end + kTolerance;
        return !has_kept_;
    }
    const double longest_delay = double(kvx::mpa::kLongestTaggedDelay + kvx::mpa::kDecoderDelay) / sample_rate;
    has_kept_ = lead_in_end - start <= longest_delay + kTolerance;
    if (!has_kept_) {
        reservoir_.leave_out(*frame, bytes_of(&sample));
        return true;
    }
    first_frame_ = reservoir_.carried_by(*frame, bytes_of(&sample));
    // The tag's delay counts from the decoder's own, which a lead-in this short leaves nothing to tell beside.
    const auto delay = static_cast<int>(std::lround((lead_in_end - start) * sample_rate)) - kvx::mpa::kDecoderDelay;
    if (delay >= 0) delay_ = delay;
    return false;
}

// Layer I frames hold 384 samples, those of layer II 1152, and those of layer III 1152, or 576 at the lower rates;
// a layer that the description leaves open is taken for layer III.
double MpegAudioFramesToDecodeBy::secondsBefore(const StreamInfo& stream) {
    const AudioStreamInfo* audio = as_audio(&stream);
    if (stream.streamType() != StreamType::MpegAudio || !audio || audio->sampleRate() <= 0) return 0;
    const int subtype = stream.streamSubType(), rate = audio->sampleRate();
    const int layer = subtype == StreamSubType::MpegAudioLayer1 ? 1 : subtype == StreamSubType::MpegAudioLayer2 ? 2 : 3;
    const bool is_lsf = rate < kLowRates;
    int frames = kvx::mpa::frames_decoded_before(layer, is_lsf);
    if (layer == 3) frames += kvx::mpa::reservoir_frames(rate, audio->channels());
    const int frame_samples = layer == 1 ? 384 : layer == 3 && is_lsf ? 576 : 1152;
    return static_cast<double>(frames) * frame_samples / rate;
}

bool MpegAudioFramesToDecodeBy::holds(const MediaSample& sample) {
    const std::optional<kvx::mpa::FrameHeader> frame = kvx::mpa::parse_frame_header(bytes_of(&sample));
    if (!frame || sample.startTime() < 0 || frame->sample_rate() <= 0 ||
        sample.startTime() + static_cast<double>(frame->samples_per_frame()) / frame->sample_rate() >
            until_ + kTolerance)
        return false;
    const Ref<MediaSample> held = create_media_sample();
    if (!assign_data(*held, bytes_of(&sample))) return false;
    copy_properties(sample, *held);
    held_.push_back(held);
    return true;
}

std::vector<Ref<MediaSample>> MpegAudioFramesToDecodeBy::takeNeeded() {
    std::vector<Ref<MediaSample>> needed = std::exchange(held_, {});
    std::vector<kvx::ByteSpan> frames;
    for (const Ref<MediaSample>& held : needed) frames.push_back(bytes_of(held.get()));
    const auto left_out = static_cast<std::ptrdiff_t>(kvx::mpa::frames_not_needed(frames));
    needed.erase(needed.begin(), needed.begin() + left_out);
    frames.erase(frames.begin(), frames.begin() + left_out);
    // Of layer III, the frames ahead of those that decode with the first that plays give them only main data, which
    // at the lowest rates lies many frames back: the last of them carries it all (`kvx::mpa::ReservoirTail`), so
    // that a copy starts no more than a frame before those, and a player needn't decode far ahead of the time that it
    // presents from.
    const std::optional<kvx::mpa::FrameHeader> last =
        frames.empty() ? std::nullopt : kvx::mpa::parse_frame_header(frames.back());
    if (!last || last->layer != 3) return needed;
    const auto decoded = static_cast<size_t>(kvx::mpa::frames_decoded_before(last->layer, last->is_lsf()));
    if (frames.size() <= decoded + 1) return needed;
    const size_t carrier_at = frames.size() - decoded - 1;
    kvx::mpa::ReservoirTail tail;
    for (size_t i = 0; i < carrier_at; ++i) {
        const std::optional<kvx::mpa::FrameHeader> header = kvx::mpa::parse_frame_header(frames[i]);
        if (!header) return needed;
        tail.leave_out(*header, frames[i]);
    }
    const std::optional<kvx::mpa::FrameHeader> header = kvx::mpa::parse_frame_header(frames[carrier_at]);
    const std::optional<std::vector<uint8_t>> carrier =
        header ? tail.carried_by(*header, frames[carrier_at]) : std::nullopt;
    const Ref<MediaSample> carrying = create_media_sample();
    if (!carrier || !assign_data(*carrying, *carrier)) return needed;
    copy_properties(*needed[carrier_at], *carrying);
    needed.erase(needed.begin(), needed.begin() + static_cast<std::ptrdiff_t>(carrier_at));
    needed.front() = carrying;
    return needed;
}

}  // namespace kovix::codecs
