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
/// A layer III frame may take its main data from as far as 511 bytes back (ISO/IEC 11172-3 2.4.3.4.1): eight frames at
/// the lowest rates.
constexpr int kReservoirFrames = 8;

/// An encoder's frames end; a copy's come with no end, and last `length` samples.
double duration_of(const MediaSample& sample, double length, int sample_rate) {
    if (sample.endTime() > sample.startTime()) return sample.endTime() - sample.startTime();
    return sample_rate > 0 ? length / sample_rate : 0;
}

}  // namespace

double SoundLeadInTrimmer::leadBeforeSeek(const StreamInfo& stream) {
    constexpr int kLongestFrameSamples = 1152;
    const AudioStreamInfo* audio = as_audio(&stream);
    if (stream.streamType() != StreamType::MpegAudio || stream.streamSubType() != StreamSubType::MpegAudioLayer3 ||
        !audio || audio->sampleRate() <= 0)
        return 0;
    const int samples =
        kvx::mpa::kLongestTaggedDelay + kvx::mpa::kDecoderDelay + kReservoirFrames * kLongestFrameSamples;
    return static_cast<double>(samples) / audio->sampleRate();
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
        has_kept_ = start + 2 * duration > lead_in_end + kTolerance;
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

// The synthesis filter bank of MPEG audio windows 512 subband samples, of this frame and the one before (ISO/IEC
// 11172-3 annex A.2), and layer III overlaps each granule with the one before in its hybrid filter bank too, and takes
// main data from the frames before. Layer I frames hold 384 samples, those of layer II 1152, and those of layer III
// 1152, or 576 below 32 kHz (ISO/IEC 13818-3 2.4.2.3); a layer that the description leaves open is taken for layer III.
double MpegAudioFramesToDecodeBy::secondsBefore(const StreamInfo& stream) {
    constexpr int kOverlappedFrames = 1, kLowRates = 32000;
    const AudioStreamInfo* audio = as_audio(&stream);
    if (stream.streamType() != StreamType::MpegAudio || !audio || audio->sampleRate() <= 0) return 0;
    const int layer = stream.streamSubType(), rate = audio->sampleRate();
    const double samples = layer == StreamSubType::MpegAudioLayer1 ? kOverlappedFrames * 384
                           : layer == StreamSubType::MpegAudioLayer2
                               ? kOverlappedFrames * 1152
                               : (kOverlappedFrames + kReservoirFrames) * (rate < kLowRates ? 576 : 1152);
    return samples / rate;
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
    std::vector<kvx::ByteSpan> frames;
    for (const Ref<MediaSample>& held : held_) frames.push_back(bytes_of(held.get()));
    // Of layers I and II, the synthesis filter bank takes the subband samples of the frame before alone.
    const std::optional<kvx::mpa::FrameHeader> last =
        frames.empty() ? std::nullopt : kvx::mpa::parse_frame_header(frames.back());
    const size_t left_out = last && last->layer != 3 ? frames.size() - 1 : kvx::mpa::frames_not_needed(frames);
    std::vector<Ref<MediaSample>> needed = std::move(held_);
    needed.erase(needed.begin(), needed.begin() + static_cast<std::ptrdiff_t>(left_out));
    held_.clear();
    return needed;
}

}  // namespace kovix::codecs
