#include "media/systems/demux/mpeg2_pes_parser.h"

#include <climits>
#include <string>
#include <string_view>

#include "media/audio/opus/identification_header.h"
#include "media/audio/vorbis/vorbis_stream.h"
#include "media/h264/levels.h"
#include "media/h264/nal_unit.h"
#include "media/h264/pps.h"
#include "media/h264/rbsp.h"
#include "media/h264/slice_header.h"
#include "media/h264/sps.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "media/mpeg2/headers/start_codes.h"
#include "media/mpeg4/headers/start_codes.h"
#include "media/mpeg4/headers/video_object_layer.h"
#include "media/systems/demux/object_descriptor.h"
#include "primitives/bitstream/byte_text.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

using namespace systems;

/// ISO/IEC 13818-1 Table 2-45 and ETSI EN 300 468 Table 12
enum DescriptorTag : uint8_t {
    kVideoStreamTag = 0x02,
    kAudioStreamTag = 0x03,
    kRegistrationTag = 0x05,
    kIso639LanguageTag = 0x0A,
    kInitialObjectTag = 0x1D,
    kSyncLayerTag = 0x1F,
    kVbiDataTag = 0x45,
    kVbiTeletextTag = 0x46,
    kTeletextTag = 0x56,
    kAc3Tag = 0x6A,
    kEnhancedAc3Tag = 0x7A,
    kExtensionTag = 0x7F,
};

struct StreamKind {
    StreamType stream_type;
    TrackType track_type;
    AudioStreamType audio_type = AudioStreamType::kUndefined;  ///< Where the track type doesn't imply it
    std::string_view coding = {};  ///< Of a coding that nothing here reads, as its refusal names it
};

constexpr StreamKind kStreamKinds[] = {
    {StreamType::kMpeg1Video, TrackType::kMpeg1Video},
    {StreamType::kMpeg2Video, TrackType::kMpeg2Video},
    {StreamType::kMpeg1Audio, TrackType::kMpegAudio, AudioStreamType::kMpeg1},
    {StreamType::kMpeg2Audio, TrackType::kMpegAudio, AudioStreamType::kMpeg2},
    {StreamType::kAdtsAac, TrackType::kAac},
    {StreamType::kMpeg4Video, TrackType::kMpeg4Video},
    // Access units whose configuration the programme's object descriptor gives (ISO/IEC 14496-1); see `AddPmtTracks`.
    {StreamType::kLatmAac, TrackType::kAac, AudioStreamType::kAacMp4},
    {StreamType::kIpmp, TrackType::kH264},  // A draft of the standard gave this value to H.264.
    {StreamType::kH264, TrackType::kH264},
    {StreamType::kAc3, TrackType::kAc3},
    {StreamType::kLpcm, TrackType::kLpcm},
    {StreamType::kDts, TrackType::kDts},
    // Codings that nothing here reads still make streams, which a job that wants them can name.
    {StreamType::kHevc, TrackType::kOtherVideo, AudioStreamType::kUndefined, "HEVC"},
    {StreamType::kVc1, TrackType::kOtherVideo, AudioStreamType::kUndefined, "VC-1"},
    {StreamType::kEnhancedAc3, TrackType::kOtherAudio, AudioStreamType::kOther, "E-AC-3"},
};

StreamKind kind_of(StreamType type) {
    const auto found = std::ranges::find(kStreamKinds, type, &StreamKind::stream_type);
    return found != std::end(kStreamKinds) ? *found : StreamKind{type, TrackType::kUnknown};
}

bool is_registered_as(const std::vector<Descriptor>& descriptors, uint32_t format_identifier) {
    return std::ranges::any_of(descriptors, [&](const Descriptor& descriptor) {
        return descriptor.tag == kRegistrationTag && descriptor.body.size() >= 4 &&
               load_be<uint32_t>(descriptor.body.data()) == format_identifier;
    });
}

/// Blu-ray LPCM has a stream type of the user's range, which a registration for the discs' format claims.
bool is_bdav_lpcm(const ProgramMap& map, const ProgramMapEntry& entry) {
    constexpr uint32_t kHdmv = 0x48444D56;  // "HDMV"
    return entry.stream_type == StreamType::kBdavLpcm &&
           (is_registered_as(map.descriptors, kHdmv) || is_registered_as(entry.descriptors, kHdmv));
}

void apply_video_descriptor(uint8_t flags, TrackInfo& track) {
    constexpr uint8_t kMpeg1Only = 0x04;
    // Some writers put this descriptor on other video too.
    if (is_mpeg_video(track.type))
        set_track_type(track, flags & kMpeg1Only ? TrackType::kMpeg1Video : TrackType::kMpeg2Video);
    if (track.video()) track.video()->frame_rate = mpeg2::frame_rate_of_code(flags >> 3 & 15);
}

void apply_audio_descriptor(uint8_t flags, TrackInfo& track) {
    using enum AudioStreamType;
    constexpr AudioStreamType kByIdAndLayer[] = {kMpeg2, kMpeg2Layer3, kMpeg2Layer2, kMpeg2Layer1,
                                                 kMpeg1, kMpeg1Layer3, kMpeg1Layer2, kMpeg1Layer1};
    if (track.type == TrackType::kMpegAudio) track.audio()->stream_type = kByIdAndLayer[flags >> 4 & 7];
}

/// Private data tells its kind by descriptors alone. Opus registers its own format identifier, and its stream is
/// sound that nothing here decodes, as E-AC-3 is; each is still described by its frames.
void apply_private_data_descriptor(const Descriptor& descriptor, TrackInfo& track) {
    constexpr uint32_t kOpus = 0x4F707573;  // "Opus"
    const ByteSpan body = descriptor.body;
    const bool is_opus =
        descriptor.tag == kRegistrationTag && body.size() >= 4 && load_be<uint32_t>(body.data()) == kOpus;
    if (descriptor.tag == kAc3Tag) {
        set_track_type(track, TrackType::kAc3);
    } else if (descriptor.tag == kEnhancedAc3Tag || is_opus) {
        set_track_type(track, TrackType::kOtherAudio);
        track.refusal = refusal_of_codec(is_opus ? "Opus" : "E-AC-3");
        track.audio()->stream_type = is_opus ? AudioStreamType::kOpus : AudioStreamType::kOther;
        if (is_opus) track.audio()->sample_rate = opus::kDecodingRate;
    } else if (descriptor.tag == kVbiDataTag) {
        set_track_type(track, kVbiTrack);
    } else if ((descriptor.tag == kTeletextTag || descriptor.tag == kVbiTeletextTag) && body.size() >= 5) {
        track.type = TrackType::kData;
        track.record = DataStreamRecord{.language = load_le<uint32_t>(body.data()) & 0xFFFFFF,
                                        .page = static_cast<uint16_t>(load_be<uint16_t>(&body[3]) & 0x7FF),
                                        .type = static_cast<uint8_t>(body[3] >> 3)};
    }
}

void apply_object_descriptor(const ProgramMap& map, int es_id, TrackInfo& track) {
    constexpr size_t kLabelsSize = 2;  // Scope_of_IOD_label, IOD_label
    const auto descriptor = std::ranges::find(map.descriptors, kInitialObjectTag, &Descriptor::tag);
    if (descriptor == map.descriptors.end() || descriptor->body.size() <= kLabelsSize) return;
    const auto info = parse_initial_object_descriptor(ByteSpan(descriptor->body).subspan(kLabelsSize), es_id);
    if (!info) return;
    track.header.assign(info->decoder_specific_info.begin(), info->decoder_specific_info.end());
    const auto bit_rate = static_cast<int>(std::min<uint32_t>(info->average_bit_rate, INT_MAX));
    if (track.video()) track.video()->bit_rate = bit_rate;
    if (track.audio()) track.audio()->bit_rate = bit_rate;
}

/// Opus states its channels in an extension descriptor of the user's tag 0x80 (ETSI EN 300 468), whose
/// channel_config_code 0 is a pair of mono channels and 1 to 8 count the channels of mapping family 0 or 1 (RFC 7845
/// 5.1.1), placed as Vorbis places them. Its packets alone can't tell stereo that its encoder coded in one channel
/// throughout from mono. Other codes describe the mapping in fields of their own, and leave the channels to the
/// packets.
void apply_opus_descriptor(const std::vector<Descriptor>& descriptors, Mpeg2TrackInfo& track) {
    constexpr uint8_t kOpusTag = 0x80, kDualMono = 0, kMostCounted = 8;
    AudioStreamRecord* const audio = track.audio();
    if (!audio || audio->stream_type != AudioStreamType::kOpus) return;
    for (const Descriptor& descriptor : descriptors) {
        const ByteSpan body = descriptor.body;
        if (descriptor.tag != kExtensionTag || body.size() < 2 || body[0] != kOpusTag || body[1] > kMostCounted)
            continue;
        const int code = body[1];
        audio->channels = code == kDualMono ? 2 : code;
        audio->channel_mask = code == kDualMono ? 0 : static_cast<uint32_t>(vorbis_channel_layout(code));
        track.channels_stated = true;
        return;
    }
}

void apply_descriptors(const ProgramMap& map, const ProgramMapEntry& entry, TrackInfo& track) {
    for (const Descriptor& descriptor : entry.descriptors) {
        const ByteSpan body = descriptor.body;
        if (entry.stream_type == StreamType::kPrivateData) apply_private_data_descriptor(descriptor, track);
        if (descriptor.tag == kVideoStreamTag && !body.empty()) apply_video_descriptor(body[0], track);
        if (descriptor.tag == kAudioStreamTag && !body.empty()) apply_audio_descriptor(body[0], track);
        // ISO_639_language_code then audio_type, for each language of the stream; the first is its own (ISO/IEC
        // 13818-1 2.6.18).
        if (descriptor.tag == kIso639LanguageTag && body.size() >= 4 && track.language.empty())
            track.language = language_code(std::string_view(reinterpret_cast<const char*>(body.data()), 3));
        if (descriptor.tag == kSyncLayerTag && body.size() >= 2)
            apply_object_descriptor(map, load_be<uint16_t>(body.data()), track);
    }
}

/// Gives `track` the kind, the program and what the descriptors tell of a stream of the map.
void describe_map_entry(const ProgramMap& map, const ProgramMapEntry& entry, Mpeg2TrackInfo& track) {
    const bool bdav_lpcm = is_bdav_lpcm(map, entry);
    const StreamKind kind = bdav_lpcm ? StreamKind{entry.stream_type, TrackType::kLpcm} : kind_of(entry.stream_type);
    set_track_type(track, kind.track_type);
    track.program_number = map.program_number;
    if (bdav_lpcm) track.lpcm_coding = LpcmCoding::kBdav;
    if (kind.audio_type != AudioStreamType::kUndefined) track.audio()->stream_type = kind.audio_type;
    apply_descriptors(map, entry, track);
    apply_opus_descriptor(entry.descriptors, track);
    // Without that configuration the sound is in the LOAS/LATM multiplex (ISO/IEC 14496-3 1.7), as broadcasts
    // carry it, which nothing here reads.
    if (entry.stream_type == StreamType::kLatmAac && track.header.empty()) {
        set_track_type(track, TrackType::kOtherAudio);
        track.audio()->stream_type = AudioStreamType::kLatmAac;
        track.refusal = refusal_of_codec("AAC in the LATM multiplex");
    }
    if (!kind.coding.empty()) track.refusal = refusal_of_codec(kind.coding);
}

bool opens_mpeg2_sequence(ByteSpan unit) {
    if (unit[0] != mpeg2::start_code::kSequenceHeader) return false;
    // MPEG-4 gives this code to a group of VOPs, whose time code reads as no size or rate.
    BitReader bits(unit.subspan(1));
    const auto header = mpeg2::parse_sequence_header(bits);
    return header && header->horizontal_size_value > 0 && header->vertical_size_value > 0 &&
           mpeg2::frame_rate_of_code(header->frame_rate_code) > 0;
}

bool opens_mpeg4_sequence(ByteSpan unit) {
    using namespace mpeg4;
    if (unit[0] == start_code::kVisualObjectSequence) return true;
    if (!start_code::is_video_object_layer(unit[0])) return false;
    BitReader bits(unit.subspan(1));
    VideoObjectLayer layer;
    const LayerStatus status = parse_video_object_layer(bits, VisualObject{}, layer);
    return status == LayerStatus::kComplete || status == LayerStatus::kBrokenTools;
}

/// Whether the first unit in `units` other than SEI is the first slice of an IDR picture, an I slice whose header reads
/// against `sps` and `pps`, with frame_num 0 (ISO/IEC 14496-10 7.4.3).
bool opens_idr_picture(ByteSpan units, const h264::Sps& sps, const h264::Pps& pps) {
    using h264::NalUnitType;
    ByteSpan unit = next_start_code_unit(units);
    while (!unit.empty() && h264::nal_unit_type(unit[0]) == NalUnitType::kSei) unit = next_start_code_unit(units);
    if (unit.empty() || h264::nal_unit_type(unit[0]) != NalUnitType::kIdrSlice) return false;
    const h264::Rbsp rbsp(unit);
    BitReader bits = rbsp.reader();
    h264::SliceHeader slice;
    return h264::parse_slice_start(bits, unit[0], slice) && slice.first_mb_in_slice == 0 &&
           slice.slice_type == h264::SliceType::kI && slice.pic_parameter_set_id == pps.pic_parameter_set_id &&
           h264::parse_slice_picture_fields(bits, sps, pps, slice) && slice.frame_num == 0;
}

/// A sequence parameter set with values of the standard's profiles and levels, its reserved bits zero and a
/// nal_ref_idc other than 0 (7.4.1), followed by a picture parameter set of it. The slices of MPEG video take the same
/// codes, row by row, so the unit before must not be one that H.264 forbids: the row above an SPS's code reads as an
/// SEI unit whose nal_ref_idc isn't 0. A level_idc that names no level, as damage leaves one, is taken where the first
/// slice of an IDR picture follows the sets, for the rows of MPEG video would have to read as all three.
bool opens_h264_sequence(ByteSpan before, ByteSpan unit, ByteSpan after, ByteSpan further) {
    using namespace h264::profile;
    using h264::NalUnitType;
    constexpr uint8_t kForbiddenZeroBit = 0x80, kReservedZeroBits = 0x03;
    constexpr int kProfiles[] = {kCavlc444Intra, kBaseline, kMain,    kExtended,         kHigh,
                                 kHigh10,        kHigh422,  kHigh444, kHigh444Predictive};
    if (unit[0] & kForbiddenZeroBit || h264::nal_unit_type(unit[0]) != NalUnitType::kSps ||
        h264::nal_ref_idc(unit[0]) == 0)
        return false;
    if (!before.empty() && h264::nal_unit_type(before[0]) == NalUnitType::kSei && h264::nal_ref_idc(before[0]) != 0)
        return false;
    const auto sps = h264::parse_sps(unit);
    if (!sps || std::ranges::find(kProfiles, sps->profile_idc) == std::end(kProfiles) ||
        sps->constraint_flags & kReservedZeroBits || sps->width_in_mbs == 0)
        return false;
    if (after.empty() || h264::nal_unit_type(after[0]) != NalUnitType::kPps) return false;
    const auto pps = h264::parse_pps(after, *sps);
    if (!pps || pps->seq_parameter_set_id != sps->seq_parameter_set_id) return false;
    return h264::names_a_level(*sps) || opens_idr_picture(further, *sps, *pps);
}

}  // namespace

TrackType video_coding_of(ByteSpan payload) {
    using namespace mpeg2::start_code;
    const ByteSpan whole = payload;
    bool in_picture_header = false;
    ByteSpan before, unit = next_start_code_unit(payload);
    for (ByteSpan after; !unit.empty(); before = unit, unit = after) {
        after = next_start_code_unit(payload);
        // The zero bytes that the scanner takes off the end of a unit may be the last bits of an MPEG header.
        const ByteSpan header = whole.subspan(static_cast<size_t>(unit.data() - whole.data()));
        if (opens_mpeg2_sequence(header) || (in_picture_header && unit[0] == kFirstSlice))
            return TrackType::kMpeg2Video;
        if (opens_mpeg4_sequence(header)) return TrackType::kMpeg4Video;
        if (opens_h264_sequence(before, unit, after, payload)) return TrackType::kH264;
        in_picture_header =
            unit[0] == kPicture || (in_picture_header && (unit[0] == kExtension || unit[0] == kUserData));
    }
    return TrackType::kUnknown;
}

TrackType TrackTypeOfStreamType(StreamType type) {
    return kind_of(type).track_type;
}

TrackType TrackTypeOfMapEntry(const ProgramMap& map, const ProgramMapEntry& entry) {
    Mpeg2TrackInfo track;
    track.stream_id = entry.id;
    describe_map_entry(map, entry, track);
    return track.type;
}

void Mpeg2PesParser::AddPmtTracks(const ProgramMap& map) {
    for (const ProgramMapEntry& entry : map.entries)
        if (FindTrack(entry.id) == kNoTrack) AddTrackOfEntry(map, entry);
}

int Mpeg2PesParser::AddTrackOfEntry(const ProgramMap& map, const ProgramMapEntry& entry) {
    const int track = add_track(entry.id, TrackType::kUnknown);
    describe_map_entry(map, entry, *tracks_[track]);
    if (tracks_.back()->type != TrackType::kUnknown) return track;
    tracks_.pop_back();
    return kNoTrack;
}

namespace {

/// Either format_sync of MLP, with the lowest bit set.
constexpr uint32_t kMlpSyncs = 0xF8726FBB;

}  // namespace

bool holds_mlp_major_sync(ByteSpan bytes) {
    constexpr uint16_t kSignature = 0xB752;
    constexpr size_t kSignatureAt = 8;
    for (size_t at = 0; at + kSignatureAt + 2 <= bytes.size(); ++at) {
        if (bytes[at] == kMlpSyncs >> 24 && (load_be<uint32_t>(&bytes[at]) | 1) == kMlpSyncs &&
            load_be<uint16_t>(&bytes[at + kSignatureAt]) == kSignature)
            return true;
    }
    return false;
}

void Mpeg2PesParser::strip_lpcm_header(Mpeg2TrackInfo& track, ByteSpan& payload, size_t header_size) {
    // Writers give MLP this stream type too. The access unit that opens a sequence of it has the major sync, 0xF8726FBA
    // or 0xF8726FBB, behind a length and a time of four bytes, where the DVD's header has its format: its quantisation
    // would be the reserved one.
    const size_t format = header_size - 2;
    if (!track.lpcm_format && track.lpcm_coding == LpcmCoding::kDvd && payload.size() >= format + 4 &&
        (load_be<uint32_t>(&payload[format]) | 1) == kMlpSyncs) {
        set_track_type(track, TrackType::kOtherAudio);
        track.refusal = refusal_of_codec("MLP");
        return;
    }
    // The DVD's format is the last byte but one.
    if (!track.lpcm_format && payload.size() >= header_size) {
        track.lpcm_format = track.lpcm_coding == LpcmCoding::kBdav ? parse_bdav_lpcm_header(payload)
                                                                   : parse_dvd_lpcm_format(payload[header_size - 2]);
    }
    payload = payload.subspan(std::min(header_size, payload.size()));
}

}  // namespace kvx
