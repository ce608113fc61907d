#include "media/mp4/sample_entry.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/audio/aac/headers/audio_specific_config.h"
#include "media/mp4/box.h"
#include "primitives/bitstream/byte_text.h"

namespace kvx::mp4 {
namespace {

/// The payload of the first descriptor with this tag. Writers get the lengths wrong, so these are cut to fit.
std::optional<ByteCursor> find_descriptor(ByteCursor descriptors, DescriptorTag wanted) {
    while (!descriptors.empty()) {
        const auto tag = static_cast<DescriptorTag>(descriptors.u8());
        size_t length = 0;
        for (int count = 0, byte = 0x80; count < 4 && byte & 0x80; ++count) {
            byte = descriptors.u8();
            length = length << 7 | (byte & 0x7F);
        }
        const ByteCursor payload = descriptors.child(std::min(length, descriptors.remaining()));
        if (tag == wanted) return payload;
    }
    return std::nullopt;
}

/// Whether an objectTypeIndication (ISO/IEC 14496-1 Table 5) names a coding of sound: one of the registered codings,
/// read here or not, or one of the user private range, which an agreement beyond the standard names. One that names
/// none, as 0, which is forbidden, 0xFF, "no object type specified", or one of pictures or of the systems layer, in an
/// "mp4a" entry whose decoder configuration is a sound AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1), had its value
/// from damage or a careless writer: the configuration names MPEG-4 audio.
bool names_sound_coding(ObjectType type) {
    using enum ObjectType;
    constexpr uint8_t kFirstPrivate = 0xC0, kLastPrivate = 0xFE;
    constexpr ObjectType kSound[] = {
        kMpeg4Audio, kMpeg2AacMain, kMpeg2AacLowComplexity, kMpeg2AacScalableRate, kMpeg2Audio, kMpeg1Audio, kAc3,
        kDts,        kEac3,         kDtsHighResolution,     kDtsMasterAudio,       kDtsExpress, kOpus,       kAc4};
    const auto value = static_cast<uint8_t>(type);
    return std::ranges::find(kSound, type) != std::end(kSound) || (value >= kFirstPrivate && value <= kLastPrivate);
}

// ISO/IEC 14496-1, 7.2.6.5 and 7.2.6.6
void parse_esds(ByteCursor esds, SampleEntry& entry) {
    constexpr uint8_t kStreamDependenceFlag = 0x80, kUrlFlag = 0x40, kOcrStreamFlag = 0x20;
    const FullBox box(esds);
    std::optional<ByteCursor> stream = find_descriptor(esds, DescriptorTag::kElementaryStream);
    if (!stream) return;
    stream->skip(2);  // ES_ID
    const uint8_t flags = stream->u8();
    if (flags & kStreamDependenceFlag) stream->skip(2);
    if (flags & kUrlFlag) stream->skip(stream->u8());
    if (flags & kOcrStreamFlag) stream->skip(2);

    std::optional<ByteCursor> decoder = find_descriptor(*stream, DescriptorTag::kDecoderConfig);
    if (!decoder) return;
    const auto object_type = static_cast<ObjectType>(decoder->u8());
    if (entry.object_type == ObjectType::kNone) entry.object_type = object_type;
    decoder->skip(8);  // streamType, bufferSizeDB, maxBitrate
    entry.average_bit_rate = decoder->be32();
    if (const auto info = find_descriptor(*decoder, DescriptorTag::kDecoderSpecificInfo))
        entry.configuration = info->rest();
}

// 12.1.5, and QuickTime's "nclc", which has no range. A profile ("rICC", "prof") tells no numbers, and is passed over.
// Some writers end an "nclx" box after the three numbers, as an "nclc" one ends: its numbers stand, and the range is
// left to the stream's own headers.
std::optional<ColourDescription> parse_colour(ByteCursor payload) {
    constexpr uint8_t kFullRange = 0x80;
    const uint32_t colour_type = payload.be32();
    if (colour_type != fourcc("nclx") && colour_type != fourcc("nclc")) return std::nullopt;
    ColourDescription colour;
    colour.colour_primaries = payload.be16();
    colour.transfer_characteristics = payload.be16();
    colour.matrix_coefficients = payload.be16();
    if (payload.overrun()) return std::nullopt;
    if (colour_type == fourcc("nclx") && payload.remaining() > 0) colour.full_range = (payload.u8() & kFullRange) != 0;
    return colour;
}

/// The ALACSpecificConfig of Apple Lossless, behind the version and flags of its box: frameLength, compatibleVersion,
/// bitDepth, pb, mb, kb, numChannels, maxRun, maxFrameBytes, avgBitRate, sampleRate. Nothing here decodes it, and the
/// fields of the sound description may be another coding's defaults.
void take_lossless_configuration(ByteCursor payload, SampleEntry& entry) {
    payload.skip(4 + 4 + 1);
    payload.skip(1 + 3);  // bitDepth and the tuning, which describe nothing that a host is told
    const int channels = payload.u8();
    payload.skip(2 + 4 + 4);
    const uint32_t sample_rate = payload.be32();
    if (payload.overrun() || channels == 0 || sample_rate == 0 || sample_rate > INT32_MAX) return;
    entry.channels = channels;
    entry.sample_rate = static_cast<int>(sample_rate);
}

/// FLAC's "dfLa" box holds its metadata blocks behind its version and flags, STREAMINFO first (RFC 9639 8.2): the rate
/// in 20 bits, which a sound description's 16.16 field can't hold above 65535 Hz, and the channels less one in 3.
/// Nothing here decodes FLAC.
void take_flac_configuration(ByteCursor payload, SampleEntry& entry) {
    constexpr uint8_t kStreamInfo = 0;
    payload.skip(4);
    if ((payload.u8() & 0x7F) != kStreamInfo) return;  // BLOCK_TYPE, behind the flag of the last block
    payload.skip(3 + 2 + 2 + 3 + 3);                   // the block's length, the block and frame sizes
    const uint32_t fields = payload.be32();
    const auto sample_rate = static_cast<int>(fields >> 12);
    if (payload.overrun() || sample_rate == 0) return;
    entry.sample_rate = sample_rate;
    entry.channels = static_cast<int>(fields >> 9 & 7) + 1;
}

/// A "fiel" box states 1 field for a frame, or 2, and then of two fields which is shown first and which is stored
/// first: 1 the top field both, 6 the bottom field both. Fields stored in the other order than they are shown (9 and
/// 14) are not told apart from a frame.
std::optional<InterlaceType> parse_field_order(ByteCursor payload) {
    constexpr uint8_t kFrame = 1, kFields = 2, kTopFirst = 1, kBottomFirst = 6;
    const uint8_t fields = payload.u8(), detail = payload.u8();
    if (payload.overrun() || (fields != kFrame && fields != kFields)) return std::nullopt;
    if (fields == kFrame) return InterlaceType::kProgressive;
    if (detail == kTopFirst) return InterlaceType::kTopFieldFirst;
    if (detail == kBottomFirst) return InterlaceType::kBottomFieldFirst;
    return std::nullopt;
}

void take_configuration(uint32_t type, ByteCursor payload, SampleEntry& entry) {
    constexpr int kLittleEndian = 1;
    if (type == fourcc("dfLa") && entry.format == fourcc("fLaC")) take_flac_configuration(payload, entry);
    if (type == fourcc("alac") && entry.format == fourcc("alac")) take_lossless_configuration(payload, entry);
    if (type == fourcc("colr") && !entry.colour) entry.colour = parse_colour(payload);
    if (type == fourcc("pasp") && payload.remaining() >= 8) {
        const uint32_t h_spacing = payload.be32(), v_spacing = payload.be32();
        if (h_spacing > 0 && v_spacing > 0) entry.pixel_aspect = {h_spacing, v_spacing};
    }
    if (type == fourcc("fiel")) entry.field_order = parse_field_order(payload);
    if (type == fourcc("enda") && payload.remaining() >= 2) entry.big_endian = payload.be16() != kLittleEndian;
    if (type == fourcc("esds")) parse_esds(payload, entry);
    if (type == fourcc("avcC") || type == fourcc("hvcC") || type == fourcc("damr") || type == fourcc("dac3"))
        entry.configuration = payload.rest();
}

/// Entries often end in padding that is no box, so what was found before a bad child stands. QuickTime puts the
/// decoder configuration of sound into a "wave" box, among boxes of its own.
/// A box among them whose size damage shrank, as a decoder configuration cut short, ends where the boxes behind it
/// begin.
void parse_children(ByteCursor children, SampleEntry& entry) {
    for_each_box(
        children,
        [&](uint32_t type, ByteCursor& payload) {
            if (type != fourcc("wave")) {
                take_configuration(type, payload, entry);
                return true;
            }
            for_each_box(
                payload,
                [&](uint32_t inner_type, ByteCursor& inner) {
                    take_configuration(inner_type, inner, entry);
                    return true;
                },
                nullptr, {}, nullptr, {}, true);
            return true;
        },
        nullptr, {}, nullptr, {}, true);
}

bool parse_visual_entry(ByteCursor payload, ObjectType implied_type, SampleEntry& entry) {
    entry.object_type = implied_type;
    payload.skip(16);
    entry.width = payload.be16();
    entry.height = payload.be16();
    payload.skip(50);  // resolution, frame_count, compressorname, depth
    parse_children(payload, entry);
    return !payload.overrun();
}

/// Whether a box begins `children`: a header of four printable characters, of a size that its parent holds.
bool opens_with_box(ByteCursor children) {
    const uint32_t size = children.be32();
    const ByteSpan type = children.take(4);
    const auto printable = [](uint8_t c) { return c >= 0x20 && c <= 0x7E; };
    return !children.overrun() && std::ranges::all_of(type, printable) && size >= BoxHeader::kSize &&
           size - BoxHeader::kSize <= children.remaining();
}

/// The version of a sound description whose fields end where its boxes begin, from `after_version_0`, the end of the
/// fields of version 0. Damage to the version field, to 0 or to one that QuickTime never had, read the fields of
/// another version as boxes, and lost the decoder configuration: where the stated version leaves no box behind its
/// fields and another's does, the other is the version.
int sound_description_version(ByteCursor after_version_0, int stated) {
    constexpr size_t kAddedBytes[] = {0, 16, 36};  // by versions 1 and 2
    const auto children_of = [&](int version) {
        ByteCursor children = after_version_0;
        children.skip(kAddedBytes[version]);
        return children;
    };
    if (stated <= 2) {
        const ByteCursor children = children_of(stated);
        if (!children.overrun() && (children.empty() || opens_with_box(children))) return stated;
    }
    for (const int version : {0, 1, 2})
        if (opens_with_box(children_of(version))) return version;
    return stated;
}

// ISO/IEC 14496-12 12.2.3 reserves the first field, which QuickTime uses for the version of a sound description:
// version 1 adds four fields of packet sizes, and version 2, for rates beyond 16 bits and more channels, the rate as a
// double and the counts as 32-bit fields. The decoder configuration then often sits in a "wave" box.
bool parse_sound_entry(ByteCursor payload, SampleEntry& entry) {
    const int stated_version = payload.be16();
    payload.skip(6);  // revision level, vendor
    entry.channels = payload.be16();
    entry.sample_size = payload.be16();
    payload.skip(4);  // compression ID, packet size
    entry.sample_rate = static_cast<int>(payload.be32() >> 16);
    const int quicktime_version = sound_description_version(payload, stated_version);
    if (quicktime_version == 1) {
        entry.frames_per_packet = payload.be32();
        payload.skip(4);                          // bytesPerPacket, of one channel
        entry.bytes_per_packet = payload.be32();  // bytesPerFrame, of all channels
        payload.skip(4);                          // bytesPerSample
    }
    if (quicktime_version == 2) {
        constexpr uint32_t kIsFloat = 1, kIsBigEndian = 2;
        payload.skip(4);  // sizeOfStructOnly
        const double rate = std::bit_cast<double>(payload.be64());
        entry.sample_rate = rate >= 1 && rate <= INT32_MAX ? static_cast<int>(rate) : 0;
        entry.channels = static_cast<int>(std::min<uint32_t>(payload.be32(), UINT16_MAX));
        payload.skip(4);  // always 0x7F000000
        entry.sample_size = static_cast<int>(std::min<uint32_t>(payload.be32(), 64));
        const uint32_t flags = payload.be32();
        if (entry.format == fourcc("lpcm")) {
            entry.is_float = flags & kIsFloat;
            entry.big_endian = flags & kIsBigEndian;
        }
        entry.bytes_per_packet = payload.be32();
        entry.frames_per_packet = payload.be32();
    }
    // These name their sample size, which the field before them may not.
    if (entry.format == fourcc("in24")) entry.sample_size = 24;
    if (entry.format == fourcc("in32")) entry.sample_size = 32;
    if (entry.format == fourcc("fl32") || entry.format == fourcc("fl64")) {
        entry.sample_size = entry.format == fourcc("fl32") ? 32 : 64;
        entry.is_float = true;
    }
    if (entry.format == fourcc("sowt")) entry.big_endian = false;
    if (entry.format == fourcc("raw ")) entry.is_offset_binary = true;
    // Companded samples take a byte each, whatever the field before said of the expanded ones.
    if (entry.is_companded()) entry.sample_size = 8;
    // A version that QuickTime never had is damage to the field where whole boxes follow the fields of version 0.
    const bool boxes_follow = for_each_box(payload, [](uint32_t, ByteCursor&) { return true; });
    parse_children(payload, entry);
    if (entry.format == fourcc("mp4a") && !names_sound_coding(entry.object_type) &&
        aac::aac_read_audio_specific_config(entry.configuration) && aac::asc_fault(entry.configuration).empty())
        entry.object_type = ObjectType::kMpeg4Audio;
    return (quicktime_version <= 2 || boxes_follow) && !payload.overrun();
}

/// The QuickTime entries of the MPEG-2 video that editors and cameras write (HDV, XDCAM, XDCAM EX and HD422, IMX):
/// three letters for the family, and a fourth for the size, rate and bit rate. As with "m2v1", each sample is a
/// picture of the elementary stream, and the sequence header opens the first.
struct EntryFamily {
    std::string_view family, members;
};
constexpr EntryFamily kEditorsMpeg2Video[] = {
    {"hdv", "123456789a"},
    {"xdv", "123456789abcdef"},
    {"xd5", "123456789abcdef"},
    {"xdh", "d2"},
    {"mx3", "np"},
    {"mx4", "np"},
    {"mx5", "np"},
};

bool is_editors_mpeg2_video(uint32_t format) {
    const std::string name = fourcc_text(format);
    return std::ranges::any_of(kEditorsMpeg2Video, [&](const EntryFamily& row) {
        return name.substr(0, 3) == row.family && row.members.find(name[3]) != std::string_view::npos;
    });
}

/// The types of the boxes that an entry holds behind its fields, and those that a "wave" box among them holds.
std::vector<uint32_t> child_types(ByteCursor children) {
    std::vector<uint32_t> types;
    for_each_box(children, [&](uint32_t type, ByteCursor& payload) {
        types.push_back(type);
        if (type == fourcc("wave")) {
            for_each_box(payload, [&](uint32_t inner_type, ByteCursor&) {
                types.push_back(inner_type);
                return true;
            });
        }
        return true;
    });
    return types;
}

/// An entry whose format names no coding, as where damage changed the name, is known by the decoder configuration
/// that it holds, which names the coding itself: the objectTypeIndication of an "esds" (ISO/IEC 14496-1 7.2.6.6), or
/// an "avcC" or a "dac3", which only the entries of AVC (ISO/IEC 14496-15 5.4.2.1) and of AC-3 (ETSI TS 102 366 F.4)
/// hold. The entries of a protected or restricted track hold them too, behind the "sinf" or "rinf" that hides the
/// coding (8.12, 8.15), and aren't read. `payload` follows data_reference_index.
bool parse_entry_by_its_configuration(ByteCursor payload, bool is_video_track, SampleEntry& entry) {
    constexpr size_t kVisualFields = 70, kSoundFields = 20;  // VisualSampleEntry, AudioSampleEntry (12.1.3, 12.2.3)
    constexpr size_t kQuickTimeSoundFields[] = {0, 16, 36};  // added by the versions of a sound description
    const int version = payload.remaining() >= 2 ? payload.rest()[0] << 8 | payload.rest()[1] : 0;
    if (!is_video_track && version > 2) return false;
    const size_t fields = is_video_track ? kVisualFields : kSoundFields + kQuickTimeSoundFields[version];
    if (payload.remaining() <= fields) return false;
    const std::vector<uint32_t> types = child_types(ByteCursor(payload.rest().subspan(fields)));
    const auto holds = [&](uint32_t type) { return std::ranges::count(types, type) > 0; };
    const bool hidden = entry.format == fourcc("encv") || entry.format == fourcc("enca") ||
                        entry.format == fourcc("resv") || holds(fourcc("sinf")) || holds(fourcc("rinf"));
    if (hidden) return false;
    SampleEntry told = entry;
    bool parsed = false;
    if (is_video_track && holds(fourcc("avcC"))) {
        parsed = parse_visual_entry(payload, ObjectType::kAvc, told);
    } else if (is_video_track && holds(fourcc("esds"))) {
        parsed = parse_visual_entry(payload, ObjectType::kNone, told) && told.object_type != ObjectType::kNone;
    } else if (!is_video_track && holds(fourcc("dac3"))) {
        told.object_type = ObjectType::kAc3;
        parsed = parse_sound_entry(payload, told);
    } else if (!is_video_track && holds(fourcc("esds"))) {
        parsed = parse_sound_entry(payload, told) && told.object_type != ObjectType::kNone;
    }
    if (parsed) entry = told;
    return parsed;
}

bool parse_entry(ByteCursor payload, bool is_video_track, SampleEntry& entry) {
    payload.skip(8);  // reserved, data_reference_index
    if (is_editors_mpeg2_video(entry.format)) return parse_visual_entry(payload, ObjectType::kMpeg2VideoMain, entry);
    switch (entry.format) {
        case fourcc("mp4a"):
        case fourcc("drms"):
        case fourcc("raw "):
        case fourcc("alaw"):
        case fourcc("ulaw"):
        case fourcc("twos"):
        case fourcc("sowt"):
        case fourcc("in24"):
        case fourcc("in32"):
        case fourcc("fl32"):
        case fourcc("fl64"):
        case fourcc("lpcm"):
        // 3GPP TS 26.244 6.5: the two AMR speech entries, each with a "damr" box.
        case fourcc("samr"):
        case fourcc("sawb"): return parse_sound_entry(payload, entry);
        case fourcc("ac-3"): entry.object_type = ObjectType::kAc3; return parse_sound_entry(payload, entry);
        // QuickTime's MPEG audio, whose frames tell their layer and version.
        case fourcc(".mp2"):
        case fourcc(".mp3"): entry.object_type = ObjectType::kMpeg1Audio; return parse_sound_entry(payload, entry);
        case fourcc("mp4v"): return parse_visual_entry(payload, ObjectType::kNone, entry);
        // The names of MPEG-4 Part 2 in AVI, which a copy from AVI into MOV keeps: no "esds", and the VOL headers open
        // the first sample.
        case fourcc("XVID"):
        case fourcc("xvid"):
        case fourcc("DIVX"):
        case fourcc("divx"):
        case fourcc("DX50"):
        case fourcc("dx50"):
        case fourcc("3IV2"):
        case fourcc("FMP4"): return parse_visual_entry(payload, ObjectType::kMpeg4Visual, entry);
        // ISO/IEC 14496-15 5.4.2.1: "avc3" is "avc1" whose parameter sets may also, or only, come in the samples,
        // as live and broadcast writers keep them.
        case fourcc("avc1"):
        case fourcc("avc3"): return parse_visual_entry(payload, ObjectType::kAvc, entry);
        // The entry of 3GPP, and QuickTime's, which writers spell in either case.
        case fourcc("s263"):
        case fourcc("h263"):
        case fourcc("H263"): return parse_visual_entry(payload, ObjectType::kH263, entry);
        case fourcc("avs2"): return parse_visual_entry(payload, ObjectType::kAvs, entry);
        // HEVC (ISO/IEC 14496-15 8.4.1), which nothing here decodes, is described by its "hvcC" and "pasp".
        case fourcc("hvc1"):
        case fourcc("hev1"): return parse_visual_entry(payload, ObjectType::kNone, entry);
        // QuickTime's MPEG-1 and MPEG-2 video, whose sequence header opens the first sample.
        case fourcc("m1v "): return parse_visual_entry(payload, ObjectType::kMpeg1Video, entry);
        case fourcc("m2v1"): return parse_visual_entry(payload, ObjectType::kMpeg2VideoMain, entry);
        // QuickTime's Photo JPEG and Motion JPEG A, and the OpenDML name that a copy from AVI keeps: each sample is a
        // whole JPEG picture.
        case fourcc("jpeg"):
        case fourcc("mjpa"):
        case fourcc("dmb1"): return parse_visual_entry(payload, ObjectType::kJpeg, entry);
        default:
            if (parse_entry_by_its_configuration(payload, is_video_track, entry)) return true;
            // Every visual entry begins as VisualSampleEntry (8.5.2.2), and every sound entry as AudioSampleEntry
            // (12.2.3), whatever the coding, even one that a protection scheme hides (8.12): its size, or its rate
            // and channels, are told, though nothing here reads its payload.
            if (is_video_track) {
                payload.skip(16);  // pre_defined, reserved
                entry.width = payload.be16();
                entry.height = payload.be16();
            } else if (SampleEntry told = entry; parse_sound_entry(payload, told)) {
                entry = told;
            }
            return true;
    }
}

}  // namespace

std::optional<std::vector<SampleEntry>> parse_sample_descriptions(ByteCursor stsd, bool is_video_track) {
    const FullBox box(stsd);
    const uint32_t count = stsd.be32();
    if (count == 0) return std::vector<SampleEntry>(1);
    std::vector<SampleEntry> entries;
    while (entries.size() < std::min<size_t>(count, kMaxSampleEntries)) {
        const std::optional<BoxHeader> header = read_box_header(stsd);
        if (!header) break;
        SampleEntry& entry = entries.emplace_back();
        entry.format = header->type;
        // The last entry that the count names ends with the box: where its size runs past it, or short of it, damage
        // changed the size.
        const bool is_last = entries.size() == std::min<size_t>(count, kMaxSampleEntries);
        const ByteCursor payload = stsd.child(is_last ? stsd.remaining() : header->payload_size);
        if (payload.overrun() || !parse_entry(payload, is_video_track, entry)) {
            // The first entry describes the track; a damaged later one only loses its samples' configuration.
            if (entries.size() == 1) return std::nullopt;
            entries.pop_back();
            break;
        }
    }
    if (entries.empty()) return std::nullopt;
    return entries;
}

}  // namespace kvx::mp4
