#include "media/systems/frames/audio_header.h"

#include "media/audio/aac/decoder/adts_frame_check.h"
#include "media/audio/aac/headers/adts_header.h"
#include "media/audio/aac/headers/latm_config.h"
#include "media/audio/aac/headers/stream_subtype.h"
#include "media/audio/aac/headers/syntax_elements.h"
#include "media/audio/ac3/headers/sync_frame_header.h"
#include "media/audio/dts/core_header.h"
#include "media/audio/mpeg/headers/description.h"
#include "media/audio/mpeg/stream_channels.h"
#include "media/audio/opus/identification_header.h"
#include "media/audio/opus/packet_duration.h"
#include "media/systems/syntax/opus_access_unit.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx {
namespace {

constexpr int kDecodedSampleBits = 16;

enum class Verdict { kNoHeader, kUndecided, kHeader };

/// Each of these judges the start of `bytes`, and fills `record` when a header stands there.
using HeaderCheck = Verdict (*)(ByteSpan bytes, bool is_complete, AudioStreamRecord& record);

/// The verdict on a frame of `frame_size` bytes when `bytes` end before the header behind it does.
Verdict unconfirmed(ByteSpan bytes, size_t frame_size, bool is_complete) {
    if (!is_complete) return Verdict::kUndecided;
    return bytes.size() == frame_size ? Verdict::kHeader : Verdict::kNoHeader;
}

/// A free-format frame shows its size only in the distance to the next header of its stream; one without such a
/// header behind it ends the stream. The frames of a free-format stream keep one size, give or take their padding,
/// where chance patterns in other data that agree with a header lie at distances that vary: the frame behind confirms
/// the size.
Verdict check_free_format(ByteSpan bytes, const mpa::FrameHeader& header, bool is_complete) {
    if (const std::optional<size_t> size = mpa::free_format_frame_size(header, bytes)) {
        if (*size == 0) return Verdict::kNoHeader;
        const ByteSpan next = bytes.subspan(*size);
        const std::optional<mpa::FrameHeader> next_header = mpa::parse_frame_header(next);
        if (!next_header) return Verdict::kNoHeader;
        const size_t next_size = *size - header.padding_size() + next_header->padding_size();
        if (next_size + mpa::kComparedBytes > next.size()) return is_complete ? Verdict::kHeader : Verdict::kUndecided;
        return mpa::agrees(header, next.subspan(next_size), mpa::StreamFields::kFreeFormat) ? Verdict::kHeader
                                                                                            : Verdict::kNoHeader;
    }
    if (!is_complete) return Verdict::kUndecided;
    return bytes.size() <= mpa::kLargestFrameSize ? Verdict::kHeader : Verdict::kNoHeader;
}

Verdict check_mpeg_audio(ByteSpan bytes, bool is_complete, AudioStreamRecord& record) {
    const auto header = mpa::parse_frame_header(bytes);
    if (!header) return Verdict::kNoHeader;
    const size_t size = header->frame_size();
    if (header->is_free_format()) {
        if (const Verdict verdict = check_free_format(bytes, *header, is_complete); verdict != Verdict::kHeader)
            return verdict;
    } else if (size + mpa::kHeaderSize > bytes.size()) {
        if (const Verdict verdict = unconfirmed(bytes, size, is_complete); verdict != Verdict::kHeader) return verdict;
    } else if (const auto next = mpa::parse_frame_header(bytes.subspan(size)); !next || !next->continues(*header)) {
        return Verdict::kNoHeader;
    }
    const mpa::StreamChannels channels = *mpa::decoded_channels_of(bytes);
    record.channels = channels.count;
    record.channel_mask = channels.mask;
    record.sample_rate = header->sample_rate();
    record.bit_rate = header->bit_rate();
    record.crc_present = header->has_crc;
    record.mpeg_audio_header = header->word;
    record.stream_type = mpa::stream_type_of(*header);
    return Verdict::kHeader;
}

bool same_stream(const aac::AdtsHeader& a, const aac::AdtsHeader& b) {
    return a.mpeg2_id == b.mpeg2_id && a.layer == b.layer && a.profile == b.profile &&
           a.sampling_frequency_index == b.sampling_frequency_index;
}

Verdict check_adts(ByteSpan bytes, bool is_complete, AudioStreamRecord& record) {
    const auto header = aac::aac_read_adts_header(bytes);
    if (!header || header->layer != 0 || header->sample_rate() == 0) return Verdict::kNoHeader;
    const size_t size = header->frame_length;
    if (size + aac::AdtsHeader::kBytes > bytes.size()) {
        if (const Verdict verdict = unconfirmed(bytes, size, is_complete); verdict != Verdict::kHeader) return verdict;
    } else if (const auto next = aac::aac_read_adts_header(bytes.subspan(size));
               !next || !same_stream(*header, *next)) {
        return Verdict::kNoHeader;
    }
    // The speakers, as an ADTS file names them: where no count names a layout (five channels), nothing mixes the
    // sound without them.
    const auto config = aac::audio_specific_config_of_adts_frame(bytes.first(size));
    if (config) {
        const aac::ChannelLayout layout = aac::layout_of(*config);
        record.channels = layout.channels;
        record.channel_mask = layout.channel_mask;
    } else {
        record.channels = header->channels();
    }
    record.sample_rate = header->sample_rate();
    record.bit_rate = 0;
    record.crc_present = !header->protection_absent;
    return Verdict::kHeader;
}

/// What the first syncframe of E-AC-3 in `bytes` states, for a host: nothing here decodes it.
void describe_enhanced_ac3(ByteSpan bytes, AudioStreamRecord& record) {
    for (size_t at = 0; at + ac3::kSyncInfoSize < bytes.size(); ++at) {
        const std::optional<ac3::EnhancedSyncInfo> info = ac3::parse_enhanced_sync_info(bytes.subspan(at));
        if (!info) continue;
        record.sample_rate = info->sample_rate;
        record.channels = info->channels;
        record.channel_mask = info->channel_mask;
        record.bit_rate = info->bit_rate();
        return;
    }
}

/// What the first configuration that AAC in the LATM multiplex brings in `bytes`, which a frame opens, states, for a
/// host: nothing here decodes it. Its frames follow one another, each as long as its AudioSyncStream header says.
void describe_latm_aac(ByteSpan bytes, AudioStreamRecord& record) {
    for (std::optional<size_t> size; (size = aac::loas_frame_size(bytes)) && *size <= bytes.size();
         bytes = bytes.subspan(*size)) {
        const std::optional<aac::AudioSpecificConfig> config = aac::latm_stream_config(bytes);
        if (!config) continue;
        const aac::ChannelLayout layout = aac::layout_of(*config);
        record.sample_rate = aac::asc_output_sample_rate(*config);
        record.channels = layout.channels;
        record.channel_mask = layout.channel_mask;
        if (config->sbrPresentFlag.value_or(false)) record.stream_subtype |= aac::stream_subtype::kSbrFlag;
        return;
    }
}

/// E-AC-3 stands behind the labels of AC-3 in some files; the syncframe that follows confirms it.
Verdict check_enhanced_ac3(ByteSpan bytes, bool is_complete, AudioStreamRecord& record) {
    const auto size = ac3::enhanced_syncframe_size(bytes);
    if (!size) return Verdict::kNoHeader;
    if (*size + ac3::kSyncInfoSize + 1 > bytes.size()) {
        if (const Verdict verdict = unconfirmed(bytes, *size, is_complete); verdict != Verdict::kHeader) return verdict;
    } else if (!ac3::enhanced_syncframe_size(bytes.subspan(*size))) {
        return Verdict::kNoHeader;
    }
    record.stream_type = AudioStreamType::kOther;
    describe_enhanced_ac3(bytes, record);
    return Verdict::kHeader;
}

Verdict check_ac3(ByteSpan bytes, bool is_complete, AudioStreamRecord& record) {
    if (const Verdict verdict = check_enhanced_ac3(bytes, is_complete, record); verdict != Verdict::kNoHeader)
        return verdict;
    const auto info = ac3::parse_sync_info(bytes);
    if (!info) return Verdict::kNoHeader;
    BitReader bits(bytes.subspan(ac3::kSyncInfoSize));
    const ac3::BitStreamInfo coding = ac3::parse_coding_mode(bits);
    record.channels = coding.channels();
    record.channel_mask = coding.channel_mask();
    record.sample_rate = info->sample_rate();
    record.bit_rate = info->bit_rate();
    return Verdict::kHeader;
}

AudioHeaderSearch search(ByteSpan bytes, bool is_complete, size_t header_size, HeaderCheck check,
                         AudioStreamRecord& record) {
    size_t offset = 0;
    for (; offset + header_size <= bytes.size(); ++offset)
        if (const Verdict verdict = check(bytes.subspan(offset), is_complete, record); verdict != Verdict::kNoHeader)
            return {verdict == Verdict::kHeader, offset};
    return {false, offset};
}

// Only a core header at the very start is read.
AudioHeaderSearch parse_dts_header(ByteSpan bytes, bool is_complete, AudioStreamRecord& record) {
    if (bytes.size() < dts::kHeaderSize && !is_complete) return {};
    if (const std::optional<dts::CoreHeader> header = dts::parse_core_header(bytes)) {
        record.channels = header->channels;
        record.sample_rate = header->sample_rate;
        record.bit_rate = header->bit_rate;
    }
    return {true, 0};
}

AudioHeaderSearch parse_aac_header(ByteSpan bytes, bool is_complete, ByteSpan configuration, AudioStreamRecord& record,
                                   aac::AdtsPlayedFormat& played_format) {
    if (record.stream_type == AudioStreamType::kAac) {
        const AudioHeaderSearch found = search(bytes, is_complete, aac::AdtsHeader::kBytes, check_adts, record);
        // The header tells the core alone: SBR and parametric stereo in the frame make it play at twice its rate,
        // and one channel as two.
        const auto played = found.found ? played_format.search(bytes.subspan(found.offset)) : std::nullopt;
        // Where damage spoilt the first frames, the header waits for the frames behind them.
        if (found.found && !played && !is_complete && bytes.size() - found.offset < aac::kPlayedFormatBytes)
            return {false, found.offset};
        if (played) record.sample_rate = played->sample_rate;
        if (played && played->channels != record.channels) {
            record.channels = played->channels;
            record.channel_mask = aac::layout_of(aac::default_elements(played->channels)).channel_mask;
        }
        return found;
    }
    if (const auto config = aac::aac_read_audio_specific_config(configuration)) {
        record.channels = aac::asc_channel_count(*config);
        record.sample_rate = aac::asc_sample_rate(*config, false);
    }
    return {true, 0};
}

std::optional<AudioFrameExtent> mpeg_audio_extent(ByteSpan bytes, const AudioStreamRecord&) {
    const auto header = mpa::parse_frame_header(bytes);
    if (!header || header->is_free_format()) return std::nullopt;
    return AudioFrameExtent{header->frame_size(), header->samples_per_frame(), header->sample_rate()};
}

std::optional<AudioFrameExtent> adts_extent(ByteSpan bytes, const AudioStreamRecord&) {
    constexpr int kSamplesPerBlock = 1024;
    const auto header = aac::aac_read_adts_header(bytes);
    if (!header || header->layer != 0 || header->frame_length < aac::AdtsHeader::kBytes) return std::nullopt;
    return AudioFrameExtent{header->frame_length, kSamplesPerBlock * header->block_count(), header->sample_rate()};
}

std::optional<AudioFrameExtent> ac3_extent(ByteSpan bytes, const AudioStreamRecord&) {
    const auto info = ac3::parse_sync_info(bytes);
    if (!info) return std::nullopt;
    return AudioFrameExtent{info->frame_size(), ac3::kSamplesPerFrame, info->sample_rate()};
}

/// An access unit of Opus in a transport stream plays as long as the packets of its streams, each as long as the
/// others.
std::optional<AudioFrameExtent> opus_extent(ByteSpan bytes, const AudioStreamRecord&) {
    const auto unit = systems::parse_opus_access_unit(bytes);
    if (!unit) return std::nullopt;
    const int samples = opus::packet_samples(unit->packet[0], unit->packet.size() > 1 ? unit->packet[1] : 0);
    return AudioFrameExtent{unit->size, samples, opus::kDecodingRate};
}

/// A frame of AAC in the LATM multiplex holds one subframe, as broadcasts carry it (ETSI TS 101 154 has numSubFrames
/// 0), which plays 1024 samples of the core, twice as many at the rate that SBR doubles.
std::optional<AudioFrameExtent> latm_extent(ByteSpan bytes, const AudioStreamRecord& record) {
    const std::optional<size_t> size = aac::loas_frame_size(bytes);
    if (!size) return std::nullopt;
    const bool sbr = record.stream_subtype & aac::stream_subtype::kSbrFlag;
    return AudioFrameExtent{*size, (sbr ? 2 : 1) * aac::kFrameLength, record.sample_rate};
}

using ExtentReader = std::optional<AudioFrameExtent> (*)(ByteSpan, const AudioStreamRecord&);

ExtentReader extent_reader_of(const TrackInfo& track) {
    const AudioStreamRecord* const record = track.audio();
    const bool is_adts = record && record->stream_type == AudioStreamType::kAac;
    const bool is_opus = record && record->stream_type == AudioStreamType::kOpus;
    const bool is_latm = record && record->stream_type == AudioStreamType::kLatmAac;
    return track.type == TrackType::kMpegAudio        ? mpeg_audio_extent
           : track.type == TrackType::kAc3            ? ac3_extent
           : track.type == TrackType::kAac && is_adts ? adts_extent
           : is_opus                                  ? opus_extent
           : is_latm                                  ? latm_extent
                                                      : nullptr;
}

/// How long the whole frames in `bytes` play, from the first header that the next one confirms; headers of another
/// sample rate than `sample_rate` don't count, unless it is 0.
double seconds_of_frames(ByteSpan bytes, const TrackInfo& track, int sample_rate) {
    const auto extent_of = [&](ByteSpan from) {
        const auto frame = audio_frame_extent(from, track);
        return frame && (sample_rate == 0 || frame->sample_rate == sample_rate) ? frame : std::nullopt;
    };
    size_t at = 0;
    for (; at < bytes.size(); ++at) {
        const auto frame = extent_of(bytes.subspan(at));
        if (!frame) continue;
        const size_t next = at + frame->size;
        if (next == bytes.size() || (next < bytes.size() && extent_of(bytes.subspan(next)))) break;
    }
    double seconds = 0;
    for (auto frame = extent_of(bytes.subspan(at)); frame && at + frame->size <= bytes.size();
         at += frame->size, frame = at < bytes.size() ? extent_of(bytes.subspan(at)) : std::nullopt) {
        seconds += frame->seconds();
    }
    return seconds;
}

}  // namespace

TrackType coding_of_mpeg_audio_stream(ByteSpan payload) {
    AudioStreamRecord record;
    for (size_t at = 0; at + mpa::kHeaderSize <= payload.size(); ++at) {
        const ByteSpan from = payload.subspan(at);
        if (check_adts(from, true, record) == Verdict::kHeader) return TrackType::kAac;
        if (check_mpeg_audio(from, true, record) == Verdict::kHeader) return TrackType::kMpegAudio;
    }
    return TrackType::kUnknown;
}

TrackType coding_of_sound_file(ByteSpan bytes) {
    size_t at = 0;
    while (at < bytes.size() && bytes[at] == 0) ++at;
    const ByteSpan from = bytes.subspan(at);
    AudioStreamRecord record;
    if (const auto frame = ac3_extent(from, record); frame && check_ac3(from, true, record) == Verdict::kHeader) {
        if (frame->size == from.size() || (frame->size < from.size() && ac3_extent(from.subspan(frame->size), record)))
            return TrackType::kAc3;
    }
    return coding_of_mpeg_audio_stream(bytes);
}

bool frames_tell_extent(const TrackInfo& track) {
    return extent_reader_of(track) != nullptr;
}

std::optional<AudioFrameExtent> audio_frame_extent(ByteSpan bytes, const TrackInfo& track) {
    const ExtentReader read = extent_reader_of(track);
    const auto extent = read ? read(bytes, *track.audio()) : std::nullopt;
    return extent && extent->size > 0 && extent->sample_rate > 0 ? extent : std::nullopt;
}

MendedFrame mend_shortened_frame(ByteSpan bytes, size_t stated, bool is_complete, const TrackInfo& track) {
    constexpr size_t kHeader = aac::AdtsHeader::kBytes, kLongest = aac::AdtsHeader::kMaxFrameBytes;
    if (extent_reader_of(track) != adts_extent) return {};
    if (bytes.size() < stated + kHeader) return {.waits = !is_complete};
    const auto header = aac::aac_read_adts_header(bytes);
    const auto of_stream = [&](ByteSpan from) {
        const auto other = aac::aac_read_adts_header(from);
        return header && other && same_stream(*header, *other) ? audio_frame_extent(from, track) : std::nullopt;
    };
    if (of_stream(bytes.subspan(stated))) return {};
    if (bytes.size() < kLongest + kHeader && !is_complete) return {.waits = true};
    if (aac::adts_frame_is_sound(bytes.first(stated))) return {};
    for (size_t end = stated + 1; end <= std::min(kLongest, bytes.size()); ++end) {
        const ByteSpan rest = bytes.subspan(end);
        const auto next = of_stream(rest);
        const bool goes_on =
            rest.empty() ||
            (next && (next->size == rest.size() || of_stream(rest.subspan(std::min(next->size, rest.size())))));
        if (!goes_on) continue;
        if (auto frame = aac::adts_frame_restated(bytes.first(end))) return {.frame = std::move(frame)};
    }
    return {};
}

std::optional<double> lead_of_sent_frame(ByteSpan packet, const TrackInfo& track) {
    double seconds = 0;
    for (size_t at = 0;;) {
        const std::optional<AudioFrameExtent> extent = audio_frame_extent(packet.subspan(at), track);
        if (!extent) return std::nullopt;
        if (at + extent->size > packet.size()) return 0.0;
        if (at + extent->size == packet.size()) return seconds;
        at += extent->size;
        seconds += extent->seconds();
    }
}

std::optional<double> duration_of_frames(ByteSpan bytes, const TrackInfo& track) {
    if (!frames_tell_extent(track)) return std::nullopt;
    // The frames of a stream share its sample rate; a header of another rate is a pattern in some frame's data, as the
    // runs of 0xFF bytes of MPEG audio make them. Where no frame has the track's rate, the stream has changed it.
    // An ADTS header states the core's rate, which SBR in the frames doubles.
    const int sample_rate = track.audio() ? track.audio()->sample_rate : 0;
    for (const int stated : {sample_rate, track.type == TrackType::kAac ? sample_rate / 2 : 0}) {
        if (stated <= 0) continue;
        if (const double seconds = seconds_of_frames(bytes, track, stated); seconds > 0) return seconds;
    }
    return seconds_of_frames(bytes, track, 0);
}

void describe_undecoded_sound(ByteSpan bytes, TrackInfo& track) {
    AudioStreamRecord* const record = track.audio();
    if (track.type != TrackType::kOtherAudio || !record || record->sample_rate != 0) return;
    if (record->stream_type == AudioStreamType::kOther) describe_enhanced_ac3(bytes, *record);
    if (record->stream_type == AudioStreamType::kLatmAac) describe_latm_aac(bytes, *record);
}

AudioHeaderSearch parse_audio_header(ByteSpan bytes, bool is_complete, TrackInfo& track,
                                     aac::AdtsPlayedFormat& played_format) {
    AudioStreamRecord* const record = track.audio();
    if (!record || track.type == TrackType::kPcm || track.type == TrackType::kLpcm) return {true, 0};
    record->bits_per_sample = kDecodedSampleBits;
    switch (track.type) {
        case TrackType::kMpegAudio: return search(bytes, is_complete, mpa::kHeaderSize, check_mpeg_audio, *record);
        case TrackType::kAc3: {
            const AudioHeaderSearch found = search(bytes, is_complete, ac3::kSyncInfoSize, check_ac3, *record);
            // Nothing here decodes E-AC-3, so a job that wants it must be refused by name.
            if (found.found && record->stream_type == AudioStreamType::kOther) track.type = TrackType::kOtherAudio;
            if (found.found) track.refusal = ac3::refusal_of_reduced_rate(bytes.subspan(found.offset));
            return found;
        }
        case TrackType::kAac: return parse_aac_header(bytes, is_complete, track.header, *record, played_format);
        case TrackType::kDts: return parse_dts_header(bytes, is_complete, *record);
        default: return {true, 0};
    }
}

}  // namespace kvx
