#include "fuzz/targets.h"
#include "jobs/support/job.h"

namespace fuzz {
namespace {

using namespace jobs;

/// A few bytes may rightly stand for hours of output, so each job is stopped after this much.
constexpr int kMostSamples = 24;
constexpr int kMostBytes = 2 << 20;
constexpr size_t kPushedPiece = 1500;

class Limit final : public TranscoderCallback {
public:
    bool onContinue(double) override { return ++calls_ < kMostSamples; }

private:
    int calls_ = 0;
};

Pins copies() {
    return {video_of(StreamType::Unknown), audio_of(StreamType::Unknown)};
}

std::vector<Socket> decoded_outputs() {
    return {host_socket({video_of(StreamType::UncompressedVideo)}), host_socket({audio_of(StreamType::Lpcm)})};
}

std::vector<Socket> copied_outputs() {
    return {host_socket({copies()[0]}), host_socket({copies()[1]})};
}

void pull_some(Job& job, int most) {
    const auto sample = adopt(crv_create_media_sample());
    int64_t bytes = 0;
    for (int count = 0, index = 0; count < most && bytes < kMostBytes && job->pull(index, sample.get()); ++count)
        bytes += sample->buffer()->dataSize();
}

void describe(Stream& file, int type) {
    const auto info = adopt(crv_create_media_info());
    info->setInputStream(&file);
    info->setInputStreamType(type);
    info->open();
}

void pull(Stream& file, int type, const std::vector<Socket>& outputs, double seek_time, int most) {
    const Socket input = stream_socket(file, type);
    input->setSeekTime(seek_time);
    Job job({input}, outputs);
    if (job->open()) pull_some(job, most);
}

/// What a damaged file says of its streams reaches the multiplexers too.
void copy(Stream& file, int type, int output_type) {
    FallibleStream output;
    Limit limit;
    Job job(stream_socket(file, type), stream_socket(output, output_type, copies()));
    job->setCallback(&limit);
    if (job->open()) job->run();
}

void run_job(int type, int copy_type, Input bytes) {
    FallibleStream file(Bytes(bytes.begin(), bytes.end()));
    switch (bytes.size() % kContainerJobs) {
        case 0: return describe(file, type);
        case 1: return pull(file, type, decoded_outputs(), 0, kMostSamples);
        case 2: return pull(file, type, copied_outputs(), 0.2, 10 * kMostSamples);
        case 3: return copy(file, type, copy_type);
        case 4: return copy(file, type, type);
        default: return pull(file, type, copied_outputs(), 0, 10 * kMostSamples);
    }
}

void push(int type, Input bytes) {
    Job job({host_socket({}, type)}, copied_outputs());
    if (!job->open()) return;
    for (const Packet& piece : pieces_of(bytes, kPushedPiece)) {
        job->push(0, sample_of(piece.bytes).get());
        pull_some(job, kMostSamples);
    }
    job->push(0, nullptr);
    pull_some(job, kMostSamples);
}

}  // namespace

Targets containers() {
    using namespace StreamType;
    const auto file = [](int type, int copy_type) { return std::bind_front(run_job, type, copy_type); };
    const auto pushed = [](int type) { return std::bind_front(push, type); };
    crv_initialize();
    return {
        {"adts", file(Aac, Mp4)},          {"ac3", file(Ac3, MpegTs)},     {"avi", file(Avi, Mp4)},
        {"h261", file(H261, Mp4)},         {"h263", file(H263, Mp4)},      {"h264", file(H264, Mp4)},
        {"m2v", file(Mpeg2Video, MpegPs)}, {"m4v", file(Mpeg4Video, Mp4)}, {"mp4", file(Mp4, MpegTs)},
        {"mpa", file(MpegAudio, Mp4)},     {"ogg", file(Ogg, WebM)},       {"ps", file(MpegPs, MpegTs)},
        {"ts", file(MpegTs, Mp4)},         {"vc1", file(Vc1, Mp4)},        {"wav", file(Wave, MpegPs)},
        {"webm", file(WebM, Ogg)},         {"pushed-h264", pushed(H264)},  {"pushed-ps", pushed(MpegPs)},
        {"pushed-ts", pushed(MpegTs)},
    };
}

}  // namespace fuzz
