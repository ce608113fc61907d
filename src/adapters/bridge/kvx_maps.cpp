/*
 * Translates type, status and scan codes between kvx and the public interface. The types and
 * statuses sit in tables of rows, which are searched by either column, and the functions towards
 * kvx first reduce a public type to the fields that its rows state. Several codes of one side can
 * share one of the other, so going there and back need not return the code that went in. A search
 * without a match gives an empty optional towards the public side and a fallback value towards
 * kvx.
 */
#include "adapters/bridge/kvx_maps.h"

#include <algorithm>

namespace kovix::codecs {
namespace {

using Audio = kvx::AudioStreamType;
using System = kvx::SystemStreamType;
using Video = kvx::VideoStreamType;

template <typename Kvx, typename Public>
struct Row {
    Kvx kvx;
    Public code;
};

/// In each table, the first row that fits holds.
template <typename Kvx, typename Public, size_t kSize>
std::optional<Public> to_public(const Row<Kvx, Public> (&table)[kSize], Kvx kvx) {
    const auto* row = std::ranges::find(table, kvx, &Row<Kvx, Public>::kvx);
    return row != std::end(table) ? std::optional(row->code) : std::nullopt;
}

// With no `otherwise` passed, a code without a row gives the value-initialised enumerator, the one
// whose value is 0.
template <typename Kvx, typename Public, size_t kSize>
Kvx to_kvx(const Row<Kvx, Public> (&table)[kSize], const Public& code, Kvx otherwise = {}) {
    const auto* row = std::ranges::find(table, code, &Row<Kvx, Public>::code);
    return row != std::end(table) ? row->kvx : otherwise;
}

constexpr int kNone = StreamSubType::None;
constexpr int kLayer1 = StreamSubType::MpegAudioLayer1;
constexpr int kLayer2 = StreamSubType::MpegAudioLayer2;
constexpr int kLayer3 = StreamSubType::MpegAudioLayer3;

// kNeedMoreInput and kNoSync both become NoOutput, so neither reads as a broken stream. One pair
// is easily mixed up: kInvalidParams becomes InitFailed, while InvalidParams comes from
// kOutOfRange.
constexpr Row<kvx::Status, int> kStatuses[] = {
    {kvx::Status::kOk, CodecError::Success},
    {kvx::Status::kNotInitialized, CodecError::NotInitialized},
    {kvx::Status::kNeedMoreInput, CodecError::NoOutput},
    {kvx::Status::kNoSync, CodecError::NoOutput},
    {kvx::Status::kNullPointer, CodecError::NullPointer},
    {kvx::Status::kInvalidParams, CodecError::InitFailed},
    {kvx::Status::kBufferTooSmall, CodecError::NotEnoughBuffer},
    {kvx::Status::kEndOfStream, CodecError::EndOfStream},
    {kvx::Status::kAllocationFailed, CodecError::OutOfMemory},
    {kvx::Status::kInvalidStream, CodecError::InvalidStream},
    {kvx::Status::kUnsupported, CodecError::Unsupported},
    {kvx::Status::kNotImplemented, CodecError::NotImplemented},
    {kvx::Status::kOutOfRange, CodecError::InvalidParams},
};

// The rows of program and transport streams serve only the way to the public side, as
// `map_public_type_to_kvx_system_type` decides those two without a search.
constexpr Row<System, PublicType> kSystemTypes[] = {
    {System::kUndefined, {StreamType::Unknown}},
    {System::kAvi, {StreamType::Avi}},
    {System::kMp4, {StreamType::Mp4}},
    {System::kAsf, {StreamType::Asf}},
    {System::kWave, {StreamType::Wave}},
    {System::kFlv, {StreamType::Flv}},
    {System::kPes, {StreamType::MpegPes}},
    {System::kMpeg1Pes, {StreamType::MpegPes, kNone, 1}},
    {System::kMpeg2Pes, {StreamType::MpegPes, kNone, 2}},
    {System::kProgram, {StreamType::MpegPs}},
    {System::kMpeg1Program, {StreamType::MpegPs, StreamSubType::Mpeg1System, 1}},
    {System::kMpeg2Program, {StreamType::MpegPs, StreamSubType::Mpeg2System, 2}},
    {System::kTransport, {StreamType::MpegTs}},
    {System::kMpeg2Transport, {StreamType::MpegTs, StreamSubType::Mpeg2System, 2}},
    {System::kMpeg2TransportTimed, {StreamType::MpegTs, StreamSubType::MpegTsBdav, 2}},
    {System::kMpeg2TransportZeroTimed, {StreamType::MpegTs, StreamSubType::MpegTsBdav, 2}},
    {System::kMpegAudio, {StreamType::MpegAudio}},
    {System::kMpeg1Audio, {StreamType::MpegAudio, kNone, 1}},
    {System::kMpeg2Audio, {StreamType::MpegAudio, kNone, 2}},
    {System::kAdif, {StreamType::Aac, StreamSubType::AacAdif}},
    {System::kAdts, {StreamType::Aac, StreamSubType::AacAdts}},
    {System::kMpeg1Video, {StreamType::Mpeg1Video}},
    {System::kMpeg2Video, {StreamType::Mpeg2Video}},
    {System::kMpeg4Video, {StreamType::Mpeg4Video}},
    {System::kH261, {StreamType::H261}},
    {System::kH263, {StreamType::H263}},
    {System::kH264, {StreamType::H264}},
    {System::kHevc, {StreamType::H265}},
    {System::kVc1, {StreamType::Vc1}},
    {System::kAvs, {StreamType::Avs}},
};

// Both uncompressed kinds have one public type, and the way back finds the upper row,
// kUncompressed, so the order of the two matters.
constexpr Row<Video, int> kVideoTypes[] = {
    {Video::kUndefined, StreamType::Unknown},
    {Video::kUncompressed, StreamType::UncompressedVideo},
    {Video::kUncompressedPlanar, StreamType::UncompressedVideo},
    {Video::kMpeg1, StreamType::Mpeg1Video},
    {Video::kMpeg2, StreamType::Mpeg2Video},
    {Video::kMpeg4, StreamType::Mpeg4Video},
    {Video::kH261, StreamType::H261},
    {Video::kH263, StreamType::H263},
    {Video::kH264, StreamType::H264},
    {Video::kWmv, StreamType::Wmv},
    {Video::kMjpeg, StreamType::Mjpeg},
    {Video::kVc1, StreamType::Vc1},
    {Video::kAvs, StreamType::Avs},
    {Video::kHevc, StreamType::H265},
    {Video::kVp8, StreamType::Vp8},
};

// H.264 in a framing without a row here gets the public subtype None.
constexpr Row<kvx::VideoStreamSubtype, int> kH264Framings[] = {
    {kvx::VideoStreamSubtype::kAvc1, StreamSubType::Avc1},
    {kvx::VideoStreamSubtype::kAnnexB, StreamSubType::AvcAnnexB},
};

// kLpcm stands above kPcm so that public Lpcm goes back to kLpcm. The MPEG rows without a version
// are found only by their kvx code, since `map_public_audio_type_to_kvx` fills in a version before
// it searches.
constexpr Row<Audio, PublicType> kAudioTypes[] = {
    {Audio::kUndefined, {StreamType::Unknown}},
    {Audio::kLpcm, {StreamType::Lpcm}},
    {Audio::kPcm, {StreamType::Lpcm}},
    {Audio::kAc3, {StreamType::Ac3}},
    {Audio::kAlaw, {StreamType::AlawPcm}},
    {Audio::kMulaw, {StreamType::MulawPcm}},
    {Audio::kDts, {StreamType::Dts}},
    {Audio::kLayer1, {StreamType::MpegAudio, kLayer1}},
    {Audio::kLayer2, {StreamType::MpegAudio, kLayer2}},
    {Audio::kLayer3, {StreamType::MpegAudio, kLayer3}},
    {Audio::kMpeg1, {StreamType::MpegAudio, kNone, 1}},
    {Audio::kMpeg1Layer1, {StreamType::MpegAudio, kLayer1, 1}},
    {Audio::kMpeg1Layer2, {StreamType::MpegAudio, kLayer2, 1}},
    {Audio::kMpeg1Layer3, {StreamType::MpegAudio, kLayer3, 1}},
    {Audio::kMpeg2, {StreamType::MpegAudio, kNone, 2}},
    {Audio::kMpeg2Layer1, {StreamType::MpegAudio, kLayer1, 2}},
    {Audio::kMpeg2Layer2, {StreamType::MpegAudio, kLayer2, 2}},
    {Audio::kMpeg2Layer3, {StreamType::MpegAudio, kLayer3, 2}},
    {Audio::kMpeg, {StreamType::MpegAudio}},
    {Audio::kVorbis, {StreamType::Vorbis}},
    {Audio::kAmrNarrowBand, {StreamType::AmrNb}},
    {Audio::kAmrWideBand, {StreamType::AmrWb}},
    {Audio::kAac, {StreamType::Aac, StreamSubType::AacAdts}},
    {Audio::kAacMp4, {StreamType::Aac, StreamSubType::AacMp4}},
};

}  // namespace

int codec_error_of(kvx::Status status) {
    // A status that has no row is reported as Failed.
    return to_public(kStatuses, status).value_or(CodecError::Failed);
}

std::optional<PublicType> map_kvx_system_type_to_public(System type) {
    return to_public(kSystemTypes, type);
}

System map_public_type_to_kvx_system_type(PublicType type) {
    const auto [code, subtype, version] = type;
    switch (code) {
        case StreamType::MpegPs:
            // The version plays no part: whatever isn't marked Mpeg1System is taken as MPEG-2. A
            // kProgram that went out as plain MpegPs therefore comes back as kMpeg2Program.
            return subtype == StreamSubType::Mpeg1System ? System::kMpeg1Program : System::kMpeg2Program;
        case StreamType::MpegTs: {
            // The subtype MpegTsBdav counts only with version 2 or with none stated; with version
            // 1 the result is the plain transport. kMpeg2TransportZeroTimed comes back as
            // kMpeg2TransportTimed, because both have the same public form.
            const bool is_timed = subtype == StreamSubType::MpegTsBdav && (version == 0 || version == 2);
            return is_timed ? System::kMpeg2TransportTimed : System::kMpeg2Transport;
        }
        case StreamType::MpegAudio:
        case StreamType::MpegPes:
            // The rows of these two name no layer, so the subtype is dropped, and a version other
            // than 1 or 2 is looked up as 0. MpegAudio with MpegAudioLayer3 and version 1 thus
            // finds kMpeg1Audio.
            return to_kvx(kSystemTypes, {code, kNone, version == 1 || version == 2 ? version : 0});
        // Only AacAdif and AacAdts have rows among the system types; AacMp4, for one, gets the
        // fallback value.
        case StreamType::Aac: return to_kvx(kSystemTypes, {code, subtype});
        // The rows of the remaining types state a type alone, so subtype and version are left out.
        // H.264 with its Annex B subtype would otherwise miss its row.
        default: return to_kvx(kSystemTypes, {code});
    }
}

std::optional<PublicType> map_kvx_video_type_to_public(KvxVideoType type) {
    const auto code = to_public(kVideoTypes, type.type);
    // An unlisted type gives no result at all, whereas an unlisted framing below only loses the
    // subtype.
    if (!code) return std::nullopt;
    return PublicType{*code,
                      *code == StreamType::H264 ? to_public(kH264Framings, type.subtype).value_or(kNone) : kNone};
}

KvxVideoType map_public_video_type_to_kvx(PublicType type) {
    // None has no row among the framings, so a type other than H.264 gets the fallback subtype.
    // Passing its own subtype on could let a number from another format be read as a framing.
    return {to_kvx(kVideoTypes, type.type),
            to_kvx(kH264Framings, type.type == StreamType::H264 ? type.subtype : kNone)};
}

std::optional<PublicType> map_kvx_audio_type_to_public(Audio type) {
    return to_public(kAudioTypes, type);
}

Audio map_public_audio_type_to_kvx(PublicType type) {
    // The rows use None, so Unknown has to be turned into it before the search.
    const int subtype = type.subtype == StreamSubType::Unknown ? kNone : type.subtype;
    switch (type.type) {
        case StreamType::MpegAudio:
            // An unstated version is taken as MPEG-1: MpegAudio with MpegAudioLayer3 and version 0
            // gives kMpeg1Layer3. A kLayer3 sent to the public side and back therefore returns as
            // kMpeg1Layer3.
            return to_kvx(kAudioTypes, {type.type, subtype, type.mpeg_version ? type.mpeg_version : 1});
        case StreamType::Aac:
            // Neither of these subtypes has an AAC row in the audio table. Both give kAac, whose
            // public form is AacAdts, so AacAdif isn't restored on the way back.
            if (subtype == kNone || subtype == StreamSubType::AacAdif) return Audio::kAac;
            return to_kvx(kAudioTypes, {type.type, subtype});
        default: return to_kvx(kAudioTypes, {type.type});
    }
}

kvx::InterlaceType map_scan_type_to_kvx_interlace(int scan_type) {
    switch (scan_type) {
        case ScanType::TopFieldFirst: return kvx::InterlaceType::kTopFieldFirst;
        case ScanType::BottomFieldFirst: return kvx::InterlaceType::kBottomFieldFirst;
        // Any scan type but the two interlaced ones counts as progressive, an unknown number
        // included.
        default: return kvx::InterlaceType::kProgressive;
    }
}

int map_kvx_interlace_to_scan_type(kvx::InterlaceType interlace) {
    switch (interlace) {
        case kvx::InterlaceType::kTopFieldFirst: return ScanType::TopFieldFirst;
        case kvx::InterlaceType::kBottomFieldFirst: return ScanType::BottomFieldFirst;
        // Other values of the kvx enumeration end here too, and can't be told from progressive
        // afterwards.
        default: return ScanType::Progressive;
    }
}

kvx::PictureStructure map_scan_type_to_kvx_picture_structure(int scan_type) {
    switch (scan_type) {
        case ScanType::TopFieldFirst: return kvx::PictureStructure::kTopFieldFirst;
        case ScanType::BottomFieldFirst: return kvx::PictureStructure::kBottomFieldFirst;
        // The fallback is a whole frame, for the same scan types that
        // `map_scan_type_to_kvx_interlace` calls progressive. The two switches have to stay in
        // step, or one picture would get two conflicting descriptions.
        default: return kvx::PictureStructure::kFrame;
    }
}

}  // namespace kovix::codecs
