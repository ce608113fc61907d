#include <array>

#include "fuzz/targets.h"
#include "jobs/support/job.h"
#include "primitives/bitstream/byte_cursor.h"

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

/// A pushed sample may be taken in parts, and an input that is full takes more only after pulls. A null sample ends
/// the input.
bool push_whole(Job& job, MediaSample* sample, bool pulls) {
    constexpr int kMostPushes = 16;
    for (int pushes = 0; pushes < kMostPushes; ++pushes) {
        if (job->push(0, sample)) {
            if (pulls) pull_some(job, kMostSamples);
            if (!sample || sample->buffer()->dataSize() == 0) return true;
        } else if (pulls && job.outcome() == transcoder_error(TranscoderError::InputFull)) {
            pull_some(job, kMostSamples);
        } else {
            return false;
        }
    }
    return false;
}

/// The times that a host gives, or doesn't give, its pushed sound.
enum class Timing { kNone, kFirst, kEach, kSame };

struct SoundJob {
    Timing timing;
    bool states_rates;
    int output;  ///< 0, 1: a copy into the target's first or second container; 2: a decode that is pulled
};

/// A decode converts the sound to the rate that the pin states. One that shares few factors with the sound's takes a
/// filter of as many phases, seconds to design, so the decode states none, but of Vorbis, whose decoder takes only the
/// sound that the pin describes.
constexpr SoundJob kSoundJobs[kContainerJobs] = {
    {Timing::kNone, true, 0},  {Timing::kNone, false, 1}, {Timing::kFirst, true, 0},
    {Timing::kEach, false, 1}, {Timing::kNone, false, 2}, {Timing::kSame, true, 0},
};

/// Elementary sound as a host pushes it, packet by packet, into a copy or a decode. The input is that of a decoder
/// target: a description, the configuration, the packets.
void push_sound(int type, std::array<int, 2> copy_types, Input bytes) {
    const SoundJob& chosen = kSoundJobs[bytes.size() % kContainerJobs];
    Input rest = bytes;
    kvx::ByteCursor fields(take_piece(rest));
    const Ref<AudioStreamInfo> sound = audio_of(type, fields.be16());
    const int sample_rate = fields.be16(), channels = fields.be16();
    if (chosen.states_rates || (chosen.output == 2 && type == StreamType::Vorbis)) {
        sound->setSampleRate(sample_rate);
        sound->setChannels(channels & 0xFF);
        sound->setBitrate((channels >> 8) * 8000);
    }
    const Socket input = host_socket({sound});
    if (const Input config = take_piece(rest); !config.empty()) {
        const auto buffer = adopt(crv_create_media_buffer(0));
        buffer->append(config.data(), static_cast<int>(config.size()));
        input->pins()->at(0)->params()->addMediaBuffer(Param::DecoderConfig, buffer.get());
    }

    FallibleStream output;
    const bool decodes = chosen.output == 2;
    Job job(input, decodes ? host_socket({audio_of(StreamType::Lpcm)})
                           : stream_socket(output, copy_types[chosen.output], {audio_of(StreamType::Unknown)}));
    if (!job->open()) return;
    for (int index = 0; !rest.empty() && index < 10 * kMostSamples; ++index) {
        // Longer than a packet of these codings lasts at 8 kHz, so that each timed packet follows the one before.
        constexpr double kPacketSeconds = 0.2;
        const double time =
            std::array{kNoTime, index == 0 ? 0 : kNoTime, index * kPacketSeconds, 1.0}[static_cast<int>(chosen.timing)];
        if (!push_whole(job, sample_of(take_piece(rest), time).get(), decodes)) return;
    }
    push_whole(job, nullptr, decodes);
}

/// A host may push an input into a media info, until its streams are known, where a job takes no such input.
void describe_pushed(int type, Input bytes) {
    const auto info = adopt(crv_create_media_info());
    info->setInputStreamType(type);
    if (!info->open()) return;
    for (const Packet& piece : pieces_of(bytes, kPushedPiece))
        if (!info->push(0, sample_of(piece.bytes).get()) || info->isOpen()) break;
    if (info->isOpen()) info->streams()->count();
}

/// One job in each kContainerJobs is a media info instead.
void push(int type, Input bytes) {
    if (bytes.size() % kContainerJobs == 0) return describe_pushed(type, bytes);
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
    const auto described = [](int type) { return std::bind_front(describe_pushed, type); };
    const auto sound = [](int type, int first, int second) {
        return std::bind_front(push_sound, type, std::array{first, second});
    };
    crv_initialize();
    return {
        {"adts", file(Aac, Mp4)},
        {"ac3", file(Ac3, MpegTs)},
        {"avi", file(Avi, Mp4)},
        {"dts", file(Dts, MpegTs)},
        {"h261", file(H261, Mp4)},
        {"h263", file(H263, Mp4)},
        {"h264", file(H264, Mp4)},
        {"m2v", file(Mpeg2Video, MpegPs)},
        {"m4v", file(Mpeg4Video, Mp4)},
        {"mp4", file(Mp4, MpegTs)},
        {"mpa", file(MpegAudio, Mp4)},
        {"ogg", file(Ogg, WebM)},
        {"pes", file(MpegPes, MpegTs)},
        {"ps", file(MpegPs, MpegTs)},
        {"ts", file(MpegTs, Mp4)},
        {"vc1", file(Vc1, Mp4)},
        {"wav", file(Wave, MpegPs)},
        {"webm", file(WebM, Ogg)},
        {"pushed-h264", pushed(H264)},
        {"pushed-m2v", described(Mpeg2Video)},
        {"pushed-mpa", described(MpegAudio)},
        {"pushed-ps", pushed(MpegPs)},
        {"pushed-ts", pushed(MpegTs)},
        {"pushed-aac", sound(Aac, Mp4, MpegTs)},
        {"pushed-ac3", sound(Ac3, Mp4, MpegTs)},
        {"pushed-mpeg-audio", sound(MpegAudio, Mp4, MpegTs)},
        {"pushed-vorbis", sound(Vorbis, Ogg, WebM)},
    };
}

}  // namespace fuzz
