#include "media/mp4/track_description.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>

#include "media/audio/aac/decoder/played_format.h"
#include "media/audio/aac/headers/audio_specific_config.h"
#include "media/audio/dts/core_header.h"
#include "media/audio/mpeg/headers/description.h"
#include "media/audio/mpeg/stream_channels.h"
#include "media/h264/avc_configuration.h"
#include "media/h264/description.h"
#include "media/h264/parameter_set_table.h"
#include "media/hevc/parameter_sets.h"
#include "media/index/index_splitter.h"
#include "media/jpeg/headers/description.h"
#include "media/mp4/ac3_specific_box.h"
#include "media/mpeg2/headers/description.h"
#include "media/mpeg4/headers/description.h"
#include "primitives/bitstream/byte_text.h"

namespace kvx::mp4 {
namespace {

/// Why nothing here reads a track of this sample entry, as a sentence.
std::string sample_entry_refusal(const SampleEntry& entry) {
    const std::string named = "Its sample entry is '" + fourcc_text(entry.format) + "'";
    // ISO/IEC 14496-12 8.12: a protected track hides its coding behind the scheme that protects it.
    if (entry.format == fourcc("encv") || entry.format == fourcc("enca")) return named + ", that of a protected track.";
    // The MPEG-4 entries name the coding by the objectTypeIndication of their decoder configuration (ISO/IEC 14496-1
    // 7.2.6.6).
    if (entry.format != fourcc("mp4a") && entry.format != fourcc("mp4v")) return named + ".";
    if (entry.object_type == ObjectType::kNone) return named + ", which names no object type.";
    char type[8];
    std::snprintf(type, sizeof type, "0x%02X", static_cast<unsigned>(entry.object_type));
    return named + " of object type " + type + ".";
}

int clamped_bit_rate(uint64_t bit_rate) {
    return static_cast<int>(std::min<uint64_t>(bit_rate, INT32_MAX));
}

void describe_aac(ByteSpan configuration, ByteSpan first_sample, const aac::NextAccessUnit& later_samples,
                  AudioStreamRecord& audio) {
    audio.stream_type = AudioStreamType::kAacMp4;
    const auto config = aac::aac_read_audio_specific_config(configuration);
    if (!config) {
        // Of object types that aren't read here, as the low-delay and other error-resilient ones, the fields that
        // open every configuration still tell the rate and the channels; a program_config_element would follow them.
        const auto common = aac::asc_read_common_fields(configuration);
        const int channels = common ? aac::channels_of_configuration(common->channelConfiguration) : 0;
        if (channels == 0 || aac::asc_output_sample_rate(*common) <= 0) return;
        audio.sample_rate = aac::asc_output_sample_rate(*common);
        audio.channels = channels;
        audio.channel_mask = aac::layout_of(aac::default_elements(channels)).channel_mask;
        return;
    }
    const aac::ChannelLayout layout = aac::layout_of(*config);
    audio.sample_rate = aac::asc_output_sample_rate(*config);
    // The sound plays as its decoder gives it: parametric stereo makes a pair of the one channel that is coded.
    const bool makes_a_pair = layout.channels == 1 && config->psPresentFlag.value_or(false);
    audio.channels = makes_a_pair ? 2 : layout.channels;
    audio.channel_mask = makes_a_pair ? aac::layout_of(aac::default_elements(2)).channel_mask : layout.channel_mask;
    if (config->lossless) {
        audio.channels = config->lossless->channels;
        audio.bits_per_sample = config->lossless->bits_per_sample();
        return;
    }
    // SBR and parametric stereo that the configuration leaves to the sound are found in it.
    if (const auto played = aac::played_format_of_access_units(configuration, first_sample, later_samples)) {
        audio.sample_rate = played->sample_rate;
        if (played->channels == audio.channels) return;
        audio.channels = played->channels;
        audio.channel_mask = aac::layout_of(aac::default_elements(played->channels)).channel_mask;
    }
}

void describe_mpeg_audio(ObjectType type, ByteSpan first_sample, AudioStreamRecord& audio) {
    audio.stream_type = type == ObjectType::kMpeg1Audio ? AudioStreamType::kMpeg1 : AudioStreamType::kMpeg2;
    for (; !first_sample.empty(); first_sample = first_sample.subspan(1)) {
        if (const auto header = mpa::parse_frame_header(first_sample)) {
            const mpa::StreamChannels channels = *mpa::decoded_channels_of(first_sample);
            audio.stream_type = mpa::stream_type_of(*header);
            audio.sample_rate = header->sample_rate();
            audio.channels = channels.count;
            audio.channel_mask = channels.mask;
            return;
        }
    }
}

void describe_ac3(ByteSpan configuration, AudioStreamRecord& audio) {
    audio.stream_type = AudioStreamType::kAc3;
    const std::optional<Ac3SpecificBox> box = parse_ac3_specific_box(configuration);
    if (!box) return;
    audio.sample_rate = box->sample_rate();
    audio.channels = box->channels();
    audio.channel_mask = box->channel_mask();
    audio.bit_rate = box->bit_rate();
}

void describe_enhanced_ac3(ByteSpan first_sample, AudioStreamRecord& audio) {
    const std::optional<ac3::EnhancedSyncInfo> sync = ac3::parse_enhanced_sync_info(first_sample);
    if (!sync) return;
    audio.sample_rate = sync->sample_rate;
    audio.channels = sync->channels;
    audio.channel_mask = sync->channel_mask;
    audio.bit_rate = sync->bit_rate();
}

void describe_dts(ByteSpan first_sample, AudioStreamRecord& audio) {
    const std::optional<dts::CoreHeader> core = dts::parse_core_header(first_sample);
    if (!core || core->channels == 0) return;
    audio.sample_rate = core->sample_rate;
    audio.channels = core->channels;
    audio.channel_mask = channel_mask_of_count(core->channels);
    if (core->bit_rate > 0) audio.bit_rate = core->bit_rate;
}

void describe_sound(const SampleEntry& entry, ByteSpan first_sample, const aac::NextAccessUnit& later_samples,
                    TrackInfo& info) {
    AudioStreamRecord& audio = info.record.emplace<AudioStreamRecord>(AudioStreamRecord{
        .channels = entry.channels,
        .sample_rate = entry.sample_rate,
        .bit_rate = clamped_bit_rate(entry.average_bit_rate),
        .bits_per_sample = 16,
        .channel_mask = channel_mask_of_count(entry.channels),
        .stream_id = info.stream_id,
        .crc_present = entry.format == fourcc("drms"),
    });
    const TrackType type = track_type_of(entry.object_type);
    if (is_audio(type)) info.type = type;

    if (entry.is_pcm()) {
        info.type = TrackType::kPcm;
        audio.stream_type = AudioStreamType::kLpcm;
        audio.bits_per_sample = entry.sample_size;
        audio.floating = entry.is_float;
        audio.bit_rate = clamped_bit_rate(uint64_t{1} * entry.sample_size * entry.channels * entry.sample_rate);
    } else if (entry.is_companded()) {
        info.type = TrackType::kSpeech;
        audio.stream_type = entry.format == fourcc("alaw") ? AudioStreamType::kAlaw : AudioStreamType::kMulaw;
        audio.bits_per_sample = entry.sample_size;
        audio.bit_rate = clamped_bit_rate(uint64_t{1} * entry.sample_size * entry.channels * entry.sample_rate);
    } else if ((entry.format == fourcc("samr") && !entry.configuration.empty()) || entry.format == fourcc("sawb")) {
        // AMR speech is mono at 8 kHz, and AMR-WB at 16 kHz (3GPP TS 26.171). Writers leave the "damr" box out of
        // the wide-band entry, which needs nothing from it to be described.
        const bool wide_band = entry.format == fourcc("sawb");
        info.type = TrackType::kSpeech;
        audio = {.channels = 1,
                 .sample_rate = wide_band ? 16000 : 8000,
                 .bits_per_sample = 16,
                 .stream_type = wide_band ? AudioStreamType::kAmrWideBand : AudioStreamType::kAmrNarrowBand,
                 .stream_id = info.stream_id};
    } else if (type == TrackType::kAac) {
        describe_aac(entry.configuration, first_sample, later_samples, audio);
        info.refusal = aac::asc_fault(entry.configuration);
    } else if (type == TrackType::kMpegAudio) {
        describe_mpeg_audio(entry.object_type, first_sample, audio);
    } else if (type == TrackType::kAc3) {
        info.header.clear();  // Each syncframe carries all that a decoder needs.
        describe_ac3(entry.configuration, audio);
        info.refusal = ac3::refusal_of_reduced_rate(first_sample);
    } else if (info.type == TrackType::kUnknown) {
        // Sound of a coding that nothing here decodes is a sound stream all the same, which a job that wants it can
        // name.
        info.type = TrackType::kOtherAudio;
        audio.stream_type = AudioStreamType::kOther;
        info.refusal = sample_entry_refusal(entry);
        // The "ec-3" entry states two channels, as "ac-3" does; each syncframe of E-AC-3 states what it holds (ATSC
        // A/52 E.1.2), and each frame of DTS its core's (ETSI TS 102 114 5.3.1).
        if (entry.format == fourcc("ec-3")) describe_enhanced_ac3(first_sample, audio);
        if (entry.object_type == ObjectType::kDts) describe_dts(first_sample, audio);
    }
}

void describe_avc(ByteSpan configuration, ByteSpan first_sample, VideoStreamRecord& video) {
    const auto record = h264::parse_avc_configuration(configuration);
    if (record && !record->sequence_parameter_sets.empty()) {
        if (const auto sps = h264::parse_sps(record->sequence_parameter_sets[0])) {
            h264::describe_sequence(*sps, video);
            video.interlace_type = h264::interlace_of(*record, first_sample).value_or(video.interlace_type);
        }
    }
    video.stream_subtype = VideoStreamSubtype::kAvc1;
}

/// HEVC, which nothing here decodes, is still described by the sequence parameter set of its configuration record
/// (ISO/IEC 14496-15 8.3.3.1): its pixels' shape is that of its video usability information.
void describe_hevc(const SampleEntry& entry, VideoStreamRecord& video) {
    if (entry.format != fourcc("hvc1") && entry.format != fourcc("hev1")) return;
    const ByteSpan sps = hevc::first_unit_of_record(entry.configuration, hevc::NalUnitType::kSps);
    if (const std::optional<hevc::SequenceDescription> sequence = hevc::describe_sequence(sps)) {
        video.color_format = sequence->color_format;
        video.aspect_width = sequence->sample_aspect.width;
        video.aspect_height = sequence->sample_aspect.height;
    }
}

/// The shape of a pixel that a "pasp" box states, which is how the container has the pictures shown, over what the
/// stream's own headers state where they do: Motion JPEG and H.263 have no field for it, H.264 may leave it
/// unspecified, and a copy that reshapes the pictures restates it in the container alone.
void take_pixel_aspect(const SampleEntry& entry, VideoStreamRecord& video) {
    if (!entry.pixel_aspect) return;
    const auto [h_spacing, v_spacing] = *entry.pixel_aspect;
    const uint32_t divisor = std::gcd(h_spacing, v_spacing);
    if (h_spacing / divisor > INT32_MAX || v_spacing / divisor > INT32_MAX) return;
    video.aspect_width = static_cast<int>(h_spacing / divisor);
    video.aspect_height = static_cast<int>(v_spacing / divisor);
}

void describe_mpeg_video(ByteSpan configuration, ByteSpan first_sample, VideoStreamRecord& video) {
    video.aspect_width = video.aspect_height = 0;  // That of the display, which only the sequence header tells.
    if (parse_mpeg2_sequence_header(configuration, video) != Status::kOk)
        parse_mpeg2_sequence_header(first_sample, video);
    if (video.interlace_type != InterlaceType::kProgressive) parse_mpeg2_picture_coding_extension(first_sample, video);
}

Status describe_video(const TrackBox& track, ByteSpan first_sample, TrackInfo& info) {
    const SampleEntry& entry = track.entry;
    const TrackType known = track_type_of(entry.object_type);
    const TrackType type = is_video(known) ? known : TrackType::kOtherVideo;
    info.SetType(type);
    VideoStreamRecord& video = *info.video();
    video.width = entry.width;
    video.height = entry.height;
    video.color_format = ColorFormat::kYuv420;
    video.aspect_width = video.aspect_height = 1;

    const bool mpeg_video = is_mpeg_video(type);
    if (mpeg_video) {
        info.header.clear();
        describe_mpeg_video(entry.configuration, first_sample, video);
    } else if (type == TrackType::kMpeg4Video && !entry.configuration.empty()) {
        if (parse_mpeg4_vol_header(entry.configuration, video, first_sample) != Status::kOk) return Status::kFailed;
    } else if (type == TrackType::kH264) {
        describe_avc(entry.configuration, first_sample, video);
    } else if (type == TrackType::kMjpeg) {
        // JPEG has no field for it: only the container tells whether a sample holds fields, and their order.
        video.interlace_type = entry.field_order.value_or(video.interlace_type);
        video.color_format = jpeg::image_color_format(first_sample).value_or(video.color_format);
        if (const auto shape = jpeg::pixel_aspect(first_sample)) {
            video.aspect_width = shape->width;
            video.aspect_height = shape->height;
        }
    } else if (type == TrackType::kAvs) {
        video.stream_type = VideoStreamType::kAvs;
    } else if (type == TrackType::kOtherVideo) {
        describe_hevc(entry, video);
    }

    // The aspect of MPEG-1 and MPEG-2 video is that of the display, as the sequence header states it.
    if (!mpeg_video) take_pixel_aspect(entry, video);
    if (type == TrackType::kOtherVideo && video.stream_type == VideoStreamType::kUndefined)
        info.refusal = sample_entry_refusal(entry);
    video.stream_id = info.stream_id;
    video.bit_rate = clamped_bit_rate(entry.average_bit_rate);
    const double duration = track.timing.duration_in_seconds();
    if (duration > 0 && track.tables.sample_count > 0 && !(mpeg_video && video.frame_rate > 0))
        video.frame_rate = track.tables.sample_count / duration;
    return Status::kOk;
}

}  // namespace

TrackType track_type_of(ObjectType type) {
    using enum ObjectType;
    if (type >= kMpeg2VideoSimple && type <= kMpeg2Video422) return TrackType::kMpeg2Video;
    if (type >= kMpeg2AacMain && type <= kMpeg2AacScalableRate) return TrackType::kAac;
    switch (type) {
        case kMpeg4Visual: return TrackType::kMpeg4Video;
        case kMpeg1Video: return TrackType::kMpeg1Video;
        case kJpeg: return TrackType::kMjpeg;
        case kAvc: return TrackType::kH264;
        case kH263: return TrackType::kH263;
        case kH261: return TrackType::kH261;
        case kAvs: return TrackType::kAvs;
        case kMpeg4Audio: return TrackType::kAac;
        case kMpeg1Audio:
        case kMpeg2Audio: return TrackType::kMpegAudio;
        case kAc3: return TrackType::kAc3;
        default: return TrackType::kUnknown;
    }
}

bool needs_first_sample(const SampleEntry& entry) {
    using enum TrackType;
    const TrackType type = track_type_of(entry.object_type);
    return type == kMpegAudio || type == kAc3 || type == kAac || type == kMpeg1Video || type == kMpeg2Video ||
           type == kMpeg4Video || type == kH264 || type == kMjpeg || entry.format == fourcc("ec-3") ||
           entry.object_type == ObjectType::kDts;
}

Status describe_track(const TrackBox& track, ByteSpan first_sample, TrackInfo& info,
                      const aac::NextAccessUnit& later_samples) {
    info.header.assign(track.entry.configuration.begin(), track.entry.configuration.end());
    if (track.kind == MediaKind::kSound) describe_sound(track.entry, first_sample, later_samples, info);
    return track.kind == MediaKind::kVideo ? describe_video(track, first_sample, info) : Status::kOk;
}

}  // namespace kvx::mp4
