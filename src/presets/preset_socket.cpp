/*
 * Looks a name up in the preset table and builds a socket from the row found. The container's
 * types go on the socket itself, and add_stream makes one pin per stream: describe fills in the
 * fields peculiar to video or audio, and the shared ones are set afterwards. Fields of zero are
 * passed on as they are, with their meaning of not specified.
 */
#include "presets/preset_socket.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "api/audio_format.h"
#include "api/media_socket.h"
#include "api/stream_info.h"
#include "base/text.h"
#include "presets/preset.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

Ref<StreamInfo> describe(const VideoPreset& preset) {
    const Ref<VideoStreamInfo> video = create_video_stream_info();
    video->setFrameWidth(preset.size.width);
    video->setFrameHeight(preset.size.height);
    video->setDisplayRatioWidth(preset.aspect.width);
    video->setDisplayRatioHeight(preset.aspect.height);
    video->setFrameRate(preset.frameRate);
    video->setColorFormat(preset.colorFormat);
    video->setScanType(preset.scanType);
    return video;
}

Ref<StreamInfo> describe(const AudioPreset& preset) {
    const Ref<AudioStreamInfo> audio = create_audio_stream_info();
    audio->setSampleRate(preset.sampleRate);
    audio->setChannels(preset.channels);
    audio->setChannelLayout(default_channel_layout(preset.channels));
    audio->setBitsPerSample(preset.bitsPerSample);
    audio->setBytesPerFrame(preset.bytesPerFrame);
    return audio;
}

template <typename StreamPreset>
void add_stream(MediaSocket& socket, const StreamPreset& preset) {
    // Overload resolution on the preset's type selects the video or the audio version.
    const Ref<StreamInfo> info = describe(preset);
    info->setStreamType(preset.type);
    info->setStreamSubType(preset.subtype);
    info->setBitrate(preset.bitrate);
    info->setBitrateMode(preset.bitrateMode);

    MediaPin& pin = add_pin(socket, info.get());
    mark_as_offered(pin);
    ParameterList& params = *pin.params();
    for (const auto& [name, value] : preset.parameters) {
        // The alternative held by the variant decides the call, so a table value of 1 goes in as
        // an integer and 0.4 as a float.
        const bool added = std::holds_alternative<int>(value) ? params.addInt(name, std::get<int>(value))
                                                              : params.addFloat(name, std::get<double>(value));
        // The exception leaves through socketFromPreset, whose Ref lets go of the unfinished
        // socket.
        if (!added) throw std::bad_alloc();
    }
}

}  // namespace

Ref<MediaSocket> socketFromPreset(const char* name) {
    if (!name) return nullptr;
    for (const auto& [preset_name, output] : preset_table()) {
        if (!string_equal_ignoring_ascii_case(name, preset_name)) continue;
        Ref<MediaSocket> socket = create_media_socket();
        socket->setStreamType(output.container);
        socket->setStreamSubType(output.containerSubtype);
        if (output.video) add_stream(*socket, *output.video);
        // Audio has no test because an OutputPreset holds it unconditionally; added second, it
        // follows the video pin if there is one.
        add_stream(*socket, output.audio);
        return socket;
    }
    return nullptr;
}

}  // namespace kovix::corvana
