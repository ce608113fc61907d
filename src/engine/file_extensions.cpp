#include "engine/file_extensions.h"

#include <algorithm>
#include <array>
#include <string>

namespace kovix::corvana {
namespace {

struct ExtensionRow {
    ContainerType container;
    std::array<std::u16string_view, 6> extensions;
};

constexpr ExtensionRow kExtensions[] = {
    {{StreamType::Wave}, {u".WAV"}},
    {{StreamType::Mp4}, {u".M4A", u".M4V", u".MP4", u".MPEG4", u".MOV"}},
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
    {{StreamType::Mpeg2Video}, {u".M2V", u".MPV"}},
    {{StreamType::Asf}, {u".WMV", u".WMA", u".ASF"}},
    {{StreamType::H264, StreamSubType::AvcAnnexB}, {u".H264"}},
    {{StreamType::WebM}, {u".WEBM"}},
    {{StreamType::Jpeg}, {u".JPG", u".JPEG", u".JPE"}},
    {{StreamType::Png}, {u".PNG"}},
    {{StreamType::Bmp}, {u".BMP"}},
    {{StreamType::Tiff}, {u".TIFF", u".TIF"}},
    {{StreamType::Gif}, {u".GIF"}},
};

}  // namespace

ContainerType containerFromExtension(std::u16string_view file_name) {
    const size_t dot = file_name.rfind(u'.');
    if (dot == std::u16string_view::npos) return {};

    std::u16string extension(file_name.substr(dot));
    for (char16_t& letter : extension) {
        if (letter >= u'a' && letter <= u'z') letter -= u'a' - u'A';
    }
    for (const ExtensionRow& row : kExtensions) {
        if (std::ranges::count(row.extensions, extension) > 0) return row.container;
    }
    return {};
}

}  // namespace kovix::corvana
