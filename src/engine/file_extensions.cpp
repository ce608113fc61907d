#include "engine/file_extensions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "api/stream_info.h"

namespace kovix::corvana {
namespace {

struct ExtensionRow {
    ContainerType container;
    std::array<std::u16string_view, 6> extensions;
};

constexpr ExtensionRow kExtensions[] = {
    {{StreamType::Wave}, {u".WAV"}},
    {{StreamType::Mp4}, {u".MP4", u".M4A", u".M4V", u".MPEG4", u".MOV"}},
    {{StreamType::MpegAudio}, {u".MP3", u".MP2", u".MPA", u".M2A"}},
    {{StreamType::UncompressedVideo}, {u".YUV"}},
    {{StreamType::Aac}, {u".AAC"}},
    {{StreamType::Ac3}, {u".AC3"}},
    {{StreamType::Dts}, {u".DTS"}},
    {{StreamType::Lpcm}, {u".PCM"}},
    {{StreamType::Ogg}, {u".OGG", u".OGM", u".OGV", u".OGA"}},
    {{StreamType::Avi}, {u".AVI"}},
    {{StreamType::Flv}, {u".FLV"}},
    {{StreamType::MpegPs}, {u".MPG", u".MPEG", u".MPE", u".DAT", u".MOD", u".VOB"}},
    {{StreamType::MpegTs}, {u".TS", u".M2T", u".TOD"}},
    {{StreamType::MpegTs, StreamSubType::MpegTsBdav}, {u".M2TS", u".MTS"}},
    {{StreamType::Mpeg2Video}, {u".M2V", u".MPV", u".M1V"}},
    {{StreamType::Asf}, {u".WMV", u".WMA", u".ASF"}},
    {{StreamType::H264, StreamSubType::AvcAnnexB}, {u".H264"}},
    {{StreamType::WebM}, {u".WEBM"}},
    {{StreamType::Jpeg}, {u".JPG", u".JPEG", u".JPE"}},
    {{StreamType::Png}, {u".PNG"}},
    {{StreamType::Bmp}, {u".BMP"}},
    {{StreamType::Tiff}, {u".TIFF", u".TIF"}},
    {{StreamType::Gif}, {u".GIF"}},
};

/// Names of files that are read as a type but not written as it, since what the writer of the type makes lacks what the
/// name promises: the brands of 3GPP and 3GPP2 (3GPP TS 26.244, 3GPP2 C.S0050), the chapters of an audio book, a
/// Broadcast Wave file's "bext" chunk (EBU Tech 3285). Broadcast recorders name their transport streams ".TRP" or
/// ".TP". VC-1 of the advanced profile is named ".VC1" as a stream of start codes (SMPTE 421M Annex E), the simple and
/// main profiles ".RCV" in the frames of that file form (Annex L); the writer takes each profile in its own form, so
/// neither name holds for all it writes. Elementary H.263 and H.261 go by their standard's number, which an output
/// takes from the type that the host names alone.
constexpr ExtensionRow kReadExtensions[] = {
    {{StreamType::Mp4}, {u".3GP", u".3G2", u".M4B", u".QT"}},
    {{StreamType::Wave}, {u".BWF"}},
    {{StreamType::MpegTs}, {u".TRP", u".TP"}},
    {{StreamType::Vc1}, {u".VC1", u".RCV"}},
    {{StreamType::H263}, {u".H263", u".263"}},
    {{StreamType::H261}, {u".H261", u".261"}},
};

/// Extensions of a container that also name an elementary stream, which a player knows by its bytes.
struct ElementaryName {
    std::u16string_view extension;
    int type;
};

constexpr ElementaryName kElementaryNames[] = {
    {u".M4V", StreamType::Mpeg4Video}, {u".MPEG4", StreamType::Mpeg4Video}, {u".MPG", StreamType::Mpeg1Video},
    {u".MPG", StreamType::Mpeg2Video}, {u".MPEG", StreamType::Mpeg1Video},  {u".MPEG", StreamType::Mpeg2Video},
};

/// Whether the bytes open with a start code of MPEG-4 Visual that begins a stream: of a visual object sequence or a
/// visual object, or of a video object or its layer (ISO/IEC 14496-2 6.2.1, Table 6-3).
bool opens_mpeg4_visual(std::span<const uint8_t> head) {
    constexpr uint8_t kVisualObjectSequence = 0xB0, kVisualObject = 0xB5, kLastVideoObjectLayer = 0x2F;
    if (head.size() < 4 || head[0] != 0 || head[1] != 0 || head[2] != 1) return false;
    return head[3] == kVisualObjectSequence || head[3] == kVisualObject || head[3] <= kLastVideoObjectLayer;
}

/// The elementary streams that a container's name may stand for, known by the bytes that open them.
struct ElementaryContent {
    int type;
    bool (*opens)(std::span<const uint8_t> head);
};

constexpr ElementaryContent kElementaryContents[] = {
    {StreamType::Mpeg4Video, opens_mpeg4_visual},
};

struct Signature {
    size_t at = 0;
    std::string_view bytes;  ///< Empty matches anything.
};

struct ContentRow {
    ContainerType container;
    Signature first;
    Signature second = {};
};

using namespace std::string_view_literals;

constexpr ContentRow kContents[] = {
    {{StreamType::Mp4}, {4, "ftyp"}},
    {{StreamType::Mp4}, {4, "moov"}},
    {{StreamType::Mp4}, {4, "mdat"}},
    {{StreamType::Mp4}, {4, "free"}},
    {{StreamType::Mp4}, {4, "wide"}},
    {{StreamType::Avi}, {0, "RIFF"}, {8, "AVI "}},
    {{StreamType::Wave}, {0, "RIFF"}, {8, "WAVE"}},
    {{StreamType::Ogg}, {0, "OggS"}},
    {{StreamType::WebM}, {0, "\x1A\x45\xDF\xA3"}},
    {{StreamType::MpegPs}, {0, "\0\0\1\xBA"sv}},
};

/// Containers that have a type here and no reader, by the bytes that open their files: the GUID of the ASF Header
/// Object, stored as its fields are (little-endian, then bytes), and the FLV header's signature and version 1.
constexpr ContentRow kUnreadContents[] = {
    {{StreamType::Asf}, {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv}},
    {{StreamType::Flv}, {0, "FLV\x01"}},
};

constexpr size_t kTransportPacket = 188, kTimeCodedPacket = 192, kTimeCode = 4;
/// The transport stream reader finds its first packets where damage or a recorder's header leaves up to this many
/// bytes in front of them.
constexpr size_t kMostBytesBeforePackets = 3072;

/// Three packets in a row from `first`, each opening with the sync byte.
bool has_transport_packets(std::span<const uint8_t> head, size_t first, size_t size) {
    return head.size() > first + 2 * size && head[first] == 0x47 && head[first + size] == 0x47 &&
           head[first + 2 * size] == 0x47;
}

/// From the last dot on, in upper case; empty without a dot.
std::u16string upper_case_extension(std::u16string_view file_name) {
    const size_t dot = file_name.rfind(u'.');
    if (dot == std::u16string_view::npos) return {};
    std::u16string extension(file_name.substr(dot));
    for (char16_t& letter : extension) {
        if (letter >= u'a' && letter <= u'z') letter -= u'a' - u'A';
    }
    return extension;
}

/// The container of the row that lists the name's extension; Unknown for none.
ContainerType container_named(std::span<const ExtensionRow> rows, std::u16string_view file_name) {
    const std::u16string extension = upper_case_extension(file_name);
    // The unused slots of a row are empty, which a name without an extension would match.
    if (extension.empty()) return {};
    for (const ExtensionRow& row : rows) {
        if (std::ranges::count(row.extensions, extension) > 0) return row.container;
    }
    return {};
}

}  // namespace

ContainerType containerOfInputName(std::u16string_view file_name) {
    const ContainerType written = containerFromExtension(file_name);
    return written.type != StreamType::Unknown ? written : container_named(kReadExtensions, file_name);
}

ContainerType containerOfInputFile(std::u16string_view file_name, std::span<const uint8_t> head) {
    const ContainerType named = containerOfInputName(file_name);
    if (named.type == StreamType::Unknown || containerFromContent(head).type == named.type) return named;
    const std::u16string extension = upper_case_extension(file_name);
    for (const ElementaryName& name : kElementaryNames) {
        if (name.extension != extension) continue;
        for (const ElementaryContent& content : kElementaryContents)
            if (content.type == name.type && content.opens(head)) return {content.type};
    }
    return named;
}

ContainerType containerFromExtension(std::u16string_view file_name) {
    return container_named(kExtensions, file_name);
}

namespace {

std::optional<ContainerType> row_opening(std::span<const ContentRow> rows, std::span<const uint8_t> head) {
    const auto has = [&](const Signature& signature) {
        const std::string_view bytes = signature.bytes;
        return bytes.empty() || (head.size() >= signature.at + bytes.size() &&
                                 std::memcmp(head.data() + signature.at, bytes.data(), bytes.size()) == 0);
    };
    for (const ContentRow& row : rows) {
        if (has(row.first) && has(row.second)) return row.container;
    }
    return std::nullopt;
}

}  // namespace

int unreadContainerFromContent(std::span<const uint8_t> head) {
    const std::optional<ContainerType> found = row_opening(kUnreadContents, head);
    return found ? found->type : StreamType::Unknown;
}

ContainerType containerFromContent(std::span<const uint8_t> head) {
    if (const std::optional<ContainerType> found = row_opening(kContents, head)) return *found;
    // The reader finds its packets behind a cut, damage or a header that leads them.
    for (size_t first = 0; first < kMostBytesBeforePackets; ++first) {
        if (has_transport_packets(head, first, kTransportPacket)) return {StreamType::MpegTs};
        if (has_transport_packets(head, first + kTimeCode, kTimeCodedPacket))
            return {StreamType::MpegTs, StreamSubType::MpegTsBdav};
    }
    return {};
}

namespace {

/// The least that a file of a container holds, and the bytes that it opens with, where '?' stands for any byte.
struct Opening {
    int type;
    size_t least;
    std::string_view what, bytes;
};
constexpr Opening kOpenings[] = {
    {StreamType::Avi, 12, "the RIFF header that opens an AVI file", "RIFF????AVI "},
    {StreamType::Wave, 12, "the RIFF header that opens a WAV file", "RIFF????WAVE"},
    // A box's size and type; nothing in them tells a cut file.
    {StreamType::Mp4, 8, "the header of the box that opens an MP4 file", ""},
    {StreamType::MpegTs, kTransportPacket + 1,
     "a transport packet and the sync byte behind it, by which the packets are found", "\x47"},
};

}  // namespace

std::string shortOfContainer(int container_type, std::span<const uint8_t> file) {
    for (const Opening& opening : kOpenings) {
        if (opening.type != container_type || file.size() >= opening.least) continue;
        // Each byte that the file holds is the opening's, where it names one ('?' for any).
        const size_t compared = std::min(file.size(), opening.bytes.size());
        const bool opens_so =
            !opening.bytes.empty() &&
            std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(compared), opening.bytes.begin(),
                       [](uint8_t held, char named) { return named == '?' || static_cast<uint8_t>(named) == held; });
        return "holds " + std::to_string(file.size()) + (file.size() == 1 ? " byte" : " bytes") + ", fewer than the " +
               std::to_string(opening.least) + " of " + std::string(opening.what) + (opens_so ? ": it is cut" : "");
    }
    return {};
}

size_t mostBytesBeforeTransportPackets() {
    return kMostBytesBeforePackets;
}

std::optional<size_t> transportPacketsOffset(std::span<const uint8_t> head) {
    for (size_t first = 0; first < head.size(); ++first) {
        if (has_transport_packets(head, first, kTransportPacket)) return first;
        if (first >= kTimeCode && has_transport_packets(head, first, kTimeCodedPacket)) return first - kTimeCode;
    }
    return std::nullopt;
}

std::u16string_view extensionOf(ContainerType container) {
    for (const ExtensionRow& row : kExtensions) {
        if (row.container.type == container.type && row.container.subtype == container.subtype) {
            return row.extensions[0];
        }
    }
    return {};
}

bool nameFitsType(std::u16string_view file_name, int type) {
    using namespace StreamType;
    const int named = containerFromExtension(file_name).type;
    if (named == Unknown || named == type || (codecs::is_mpeg_video(named) && codecs::is_mpeg_video(type))) return true;
    const std::u16string extension = upper_case_extension(file_name);
    if (std::ranges::any_of(kElementaryNames, [&](const ElementaryName& row) {
            return row.extension == extension && row.type == type;
        })) {
        return true;
    }
    // A PES file has no extension of its own, and raw sound of any coding none but that of PCM.
    return (named == MpegPs && type == MpegPes) ||
           (named == Lpcm && (type == AlawPcm || type == MulawPcm || type == G726Adpcm));
}

std::string fittingExtensionOf(ContainerType container) {
    std::u16string_view extension = extensionOf(container);
    for (const ElementaryName& row : kElementaryNames) {
        if (extension.empty() && row.type == container.type) extension = row.extension;
    }
    std::string lower;
    for (const char16_t letter : extension)
        lower += static_cast<char>(letter >= u'A' && letter <= u'Z' ? letter + (u'a' - u'A') : letter);
    return lower;
}

}  // namespace kovix::corvana
