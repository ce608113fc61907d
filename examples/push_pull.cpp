// push_pull [CODEC]: draws frames, pushes them into a transcoder and pulls the coded packets, without any file.
#include <corvana/corvana.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "host_options.h"
#include "names.h"

using namespace example;
using namespace kovix::codecs;
using namespace kovix::corvana;

namespace {

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kFrameCount = 50;
/// The one rate that H.261 codes (ITU-T H.261 4.1), which each of the other codecs codes too.
constexpr double kFrameRate = 30000.0 / 1001;

/// A socket with neither file nor stream is pushed to or pulled from.
void add_video_socket(MediaSocketList& sockets, int stream_type) {
    const auto video = adopt(crv_create_video_stream_info());
    video->setStreamType(stream_type);
    video->setFrameWidth(kWidth);
    video->setFrameHeight(kHeight);
    video->setFrameRate(kFrameRate);
    video->setColorFormat(ColorFormat::YUV420);
    video->setScanType(ScanType::Progressive);

    const auto pin = adopt(crv_create_media_pin());
    pin->setStreamInfo(video.get());
    const auto socket = adopt(crv_create_media_socket());
    socket->setStreamType(stream_type);
    socket->pins()->add(pin.get());
    sockets.add(socket.get());
}

/// Grey stripes that move. A frame without a time gets one from the frame rate.
Ref<MediaSample> draw_frame(int number) {
    auto frame = adopt(crv_create_media_sample());
    const int size = frame->videoFrameSize(kWidth, kHeight, ColorFormat::YUV420);
    const auto buffer = adopt(crv_create_media_buffer(size));
    std::fill_n(buffer->start(), size, 128);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) buffer->start()[y * kWidth + x] = static_cast<uint8_t>(x + y + 2 * number);
    }
    buffer->setData(0, size);
    frame->setBuffer(buffer.get());
    return frame;
}

bool has_error(const Transcoder& transcoder, int facility, int code) {
    return transcoder.error()->facility() == facility && transcoder.error()->code() == code;
}

/// Pulls until the transcoder has nothing more to give for now, or for good.
bool pull_packets(Transcoder& transcoder) {
    const auto packet = adopt(crv_create_media_sample());
    int output_index = 0;
    while (transcoder.pull(output_index, packet.get())) {
        std::cout << "packet at " << packet->startTime() << " s: " << packet->buffer()->dataSize() << " bytes\n";
    }
    return has_error(transcoder, ErrorFacility::Transcoder, TranscoderError::InputNeeded) ||
           has_error(transcoder, ErrorFacility::Codec, CodecError::EndOfStream);
}

bool encode(Transcoder& transcoder, int stream_type) {
    add_video_socket(*transcoder.inputs(), StreamType::UncompressedVideo);
    add_video_socket(*transcoder.outputs(), stream_type);
    if (!transcoder.open()) return false;

    // With everything pulled after each push, the input is never full.
    for (int number = 0; number < kFrameCount; ++number) {
        if (!transcoder.push(0, draw_frame(number).get()) || !pull_packets(transcoder)) return false;
    }
    return transcoder.endOfInput(0) && pull_packets(transcoder);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    std::string usage = "usage: push_pull [CODEC]\n  CODEC              codes the frames (h264 where none is given):";
    for (const Name& name : kVideoCodecs) usage += " " + std::string(name.word);
    usage += "\n  --help, --version  this text, or the library's version\n";
    if (const auto status = answer_help_or_version("push_pull", arguments, usage.c_str())) return *status;
    const Name* codec = find_word(kVideoCodecs, argc > 1 ? argv[1] : "h264");
    if (!codec || argc > 2) {
        if (argc == 2) {
            std::cerr << "push_pull: '" << argv[1] << "' is not one of the codecs";
            for (const Name& name : kVideoCodecs) std::cerr << ' ' << name.word;
            std::cerr << '\n';
        }
        std::cerr << "usage: push_pull [CODEC]\n";
        return 2;
    }
    if (!crv_initialize()) {
        std::cerr << "push_pull: the library can't run on this machine\n";
        return 1;
    }

    const auto transcoder = adopt(crv_create_transcoder());
    const bool succeeded = encode(*transcoder, codec->code);
    if (!succeeded) std::cerr << "push_pull: " << describe(*transcoder->error()) << '\n';
    transcoder->close();
    crv_shutdown();
    return having_written_output("push_pull", succeeded ? 0 : 1);
}
