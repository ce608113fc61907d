#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>

#include "fuzz/choices.h"
#include "fuzz/outputs.h"
#include "fuzz/targets.h"
#include "jobs/support/job.h"
#include "primitives/bitstream/byte_cursor.h"

namespace fuzz {
namespace {

using namespace jobs;

/// A few bytes may rightly stand for hours of output, so each job is stopped after this much, and a write past so many
/// bytes fails: a transport stream carries its clock every 40 ms however long a picture is shown, so one that lasts
/// days takes gigabytes.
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
    output.write_budget = kMostBytes;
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
        default:
            // As a host's stream that can seek but doesn't know its size, as a file that is still being written, or
            // one that tells a size beyond the bytes it holds, as where a connection drops.
            if ((bytes.size() / kContainerJobs) % 2 == 0) {
                file.tells_size = false;
            } else {
                file.claimed_size = 2 * std::ssize(bytes) + kMostBytes;
            }
            return pull(file, type, copied_outputs(), 0, 10 * kMostSamples);
    }
}

/// The names that a named file takes, by its length: none, which tells no container, and some that tell one which the
/// bytes may not be.
constexpr const char* kNamedExtensions[kContainerJobs] = {"", ".ts", ".mp4", ".webm", ".wav", ".mpg"};

/// A file that a host names, as a job opens it: by the type that its name tells, or by none. A refusal says what the
/// file's first bytes look like.
void open_named(Input bytes) {
    const std::string path =
        "/tmp/fuzz-named-" + std::to_string(getpid()) + kNamedExtensions[bytes.size() % kContainerJobs];
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    {
        Job job({file_socket(path)}, decoded_outputs());
        if (job->open()) pull_some(job, kMostSamples);
    }
    std::error_code error;
    std::filesystem::remove(path, error);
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

/// A host's decoder configuration for the first pin of a pushed input, where the target's bytes give one.
void give_configuration(const Socket& input, Input config) {
    if (config.empty()) return;
    const auto buffer = adopt(crv_create_media_buffer(0));
    buffer->append(config.data(), static_cast<int>(config.size()));
    input->pins()->at(0)->params()->addMediaBuffer(Param::DecoderConfig, buffer.get());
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
    give_configuration(input, take_piece(rest));

    FallibleStream output;
    output.write_budget = kMostBytes;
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

/// Pictures of a coding that only a host gives, as a host pushes them into an MP4 copy: the input is that of a decoder
/// target, and each packet is a sample at 25 a second, so that what its units say of their parameter sets reaches the
/// writer's sample descriptions.
void push_pictures(int type, Input bytes) {
    Input rest = bytes;
    kvx::ByteCursor fields(take_piece(rest));
    const Ref<VideoStreamInfo> pictures = video_of(type, fields.be16());
    pictures->setFrameWidth(fields.be16());
    pictures->setFrameHeight(fields.be16());
    pictures->setFrameRate(25);
    const Socket input = host_socket({pictures}, type);
    give_configuration(input, take_piece(rest));
    FallibleStream output;
    output.write_budget = kMostBytes;
    Job job(input, stream_socket(output, StreamType::Mp4, {video_of(StreamType::Unknown)}));
    if (!job->open()) return;
    for (int index = 0; !rest.empty() && index < 10 * kMostSamples; ++index)
        if (!push_whole(job, sample_of(take_piece(rest), index / 25.0).get(), false)) return;
    push_whole(job, nullptr, false);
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

/// The file kinds of the container targets, in the order that a recoded input's first byte picks them; fuzz/make-seeds
/// names them in the same order.
constexpr int kRecodedInputs[] = {
    StreamType::Aac,       StreamType::Ac3,  StreamType::Avi,        StreamType::Dts,        StreamType::H261,
    StreamType::H263,      StreamType::H264, StreamType::Mpeg2Video, StreamType::Mpeg4Video, StreamType::Mp4,
    StreamType::MpegAudio, StreamType::Ogg,  StreamType::MpegPes,    StreamType::MpegPs,     StreamType::MpegTs,
    StreamType::Vc1,       StreamType::Wave, StreamType::WebM,
};

struct Kind {
    int type;
    int subtype = StreamSubType::Unknown;
};

/// The kinds that something here writes.
constexpr Kind kRecodedOutputs[] = {
    {StreamType::Mp4},        {StreamType::MpegTs},     {StreamType::MpegTs, StreamSubType::MpegTsBdav},
    {StreamType::MpegPs},     {StreamType::Mpeg4Video}, {StreamType::WebM},
    {StreamType::Ogg},        {StreamType::Wave},       {StreamType::H264},
    {StreamType::Mpeg2Video}, {StreamType::Aac},        {StreamType::MpegAudio},
};

/// Outputs that a job may write into a file of its own, where it goes back over what it wrote at the end: an MPEG-2
/// video file states its measured rate, an MPEG audio file completes its header frame, an MP4 file its index. The
/// others stay in a host's stream, which bounds what a job writes: a transport stream clocks every 40 ms of a picture
/// that lasts days.
bool writes_own_file(const Kind& output) {
    return output.type == StreamType::Mpeg2Video || output.type == StreamType::MpegAudio ||
           output.type == StreamType::Mp4;
}

/// The codecs that something here encodes. The first row of each asks for no stream, the second for a copy.
constexpr Kind kRecodedVideo[] = {
    {-1},
    {StreamType::Unknown},
    {StreamType::H264},
    {StreamType::Mpeg2Video},
    {StreamType::Mpeg4Video},
    {StreamType::Vp8},
    {StreamType::H263},
    {StreamType::Mpeg1Video},
    {StreamType::H261},
    {StreamType::Vc1},
};
constexpr Kind kRecodedAudio[] = {
    {-1},
    {StreamType::Unknown},
    {StreamType::Aac},
    {StreamType::MpegAudio, StreamSubType::MpegAudioLayer2},
    {StreamType::MpegAudio, StreamSubType::MpegAudioLayer3},
    {StreamType::Vorbis},
    {StreamType::Lpcm},
    {StreamType::MpegAudio, StreamSubType::MpegAudioLayer1},
    {StreamType::AlawPcm},
    {StreamType::MulawPcm},
    {StreamType::G726Adpcm, StreamSubType::G726MsbFirst},
};

// What a host asks for; the first row of each leaves the field to the input. Sizes stay small, so that a run is fast.
constexpr std::array<int, 2> kRecodedSizes[] = {{0, 0},   {16, 16}, {32, 24}, {48, 32},   {64, 48},
                                                {34, 18}, {17, 9},  {96, 64}, {176, 144}, {2, 2}};
constexpr double kRecodedRates[] = {0, 25, 30, 29.97, 24, 50, 60, 10, 12.5, 23.976, 5, 1};
constexpr int kRecodedBitRates[] = {0, 100000, 500000, 20000, 2000000};
constexpr int kRecodedChannels[] = {0, 1, 2, 6};
constexpr int kRecodedSampleRates[] = {0, 8000, 16000, 22050, 44100, 48000, 11025, 32000};
constexpr int kRecodedSoundRates[] = {0, 32000, 64000, 128000, 192000};
constexpr double kRecodedSeeks[] = {0, 0.04, 0.1, 0.2, 0.5, 1, 5};
/// Closes a job that has `succeeded` so far and answers whether it still has. A failure must name its error.
bool closed(Job& job, bool succeeded) {
    if (succeeded) job->close(), succeeded = job.outcome() == kSuccess;
    if (!succeeded && !*job->error()->message()) {
        std::fprintf(stderr, "a failure without an error: %s\n", job.outcome().text.c_str());
        std::abort();
    }
    return succeeded;
}

constexpr double kRecodedDurations[] = {std::numeric_limits<double>::infinity(), 0.04, 0.1, 0.2, 0.3, 1};

/// Stops a job once it has shown the duration that the host asked for, or after a bound of calls whatever it has.
class Duration final : public TranscoderCallback {
public:
    explicit Duration(double seconds) : seconds_(seconds) {}

    bool onContinue(double time) override {
        stopped_ = stopped_ || ++calls_ >= kMostRecodedCalls || time >= seconds_;
        return !stopped_;
    }
    bool stopped() const { return stopped_; }

private:
    static constexpr int kMostRecodedCalls = 64;
    double seconds_;
    int calls_ = 0;
    bool stopped_ = false;
};

/// What a host asks of the streams that it has re-encoded: 0 leaves a field to the input.
struct AskedShape {
    bool video = false, audio = false;
    int width = 0, height = 0;
    int channels = 0, sample_rate = 0;
};

/// Whether each stream that a finished output describes has the size, channels and sample rate that the host asked
/// for, where it asked. Not the frame rate: a reader measures it from the pictures' times, in which a re-encoding at
/// the input's own rate keeps the input's gaps.
bool described_as_asked(const Bytes& output, int type, const AskedShape& asked) {
    FallibleStream file(output);
    const auto info = adopt(crv_create_media_info());
    info->setInputStream(&file);
    info->setInputStreamType(type);
    if (!info->open()) return true;
    for (int index = 0; index < info->streams()->count(); ++index) {
        const StreamInfo* stream = info->streams()->at(index);
        if (const auto* video = dynamic_cast<const VideoStreamInfo*>(stream); video && asked.video) {
            if (asked.width > 0 && (video->frameWidth() != asked.width || video->frameHeight() != asked.height))
                return false;
        }
        if (const auto* audio = dynamic_cast<const AudioStreamInfo*>(stream); audio && asked.audio) {
            if (asked.channels > 0 && audio->channels() != asked.channels) return false;
            if (asked.sample_rate > 0 && audio->sampleRate() != asked.sample_rate) return false;
        }
    }
    return true;
}

/// A file re-encoded as a host asks: twelve bytes choose its kind, the output's kind and whether the job writes it into
/// a file of its own (the top bit, where writes_own_file), each stream's codec with its size, rate and bit rate or its
/// channels, sample rate and bit rate, a seek and a duration; the rest is the file.
/// What may never happen is a failure without an error that says why, or a success of a job that ran to its end
/// whose output lacks a stream that was re-encoded into it, or describes one otherwise than the host asked.
void recode(Input bytes) {
    constexpr size_t kChoices = 12;
    Choices choose(bytes.first(std::min(kChoices, bytes.size())));
    const int type = choose.pick(kRecodedInputs);
    const uint8_t output_choice = choose.byte();
    const Kind& output_kind = kRecodedOutputs[output_choice % std::size(kRecodedOutputs)];
    const bool into_file = output_choice & 0x80 && writes_own_file(output_kind);
    const Kind& video_codec = choose.pick(kRecodedVideo);
    const auto [width, height] = choose.pick(kRecodedSizes);
    const double frame_rate = choose.pick(kRecodedRates);
    const int video_rate = choose.pick(kRecodedBitRates);
    const Kind& audio_codec = choose.pick(kRecodedAudio);
    const int channels = choose.pick(kRecodedChannels);
    const int sample_rate = choose.pick(kRecodedSampleRates);
    const int audio_rate = choose.pick(kRecodedSoundRates);
    const double seek = choose.pick(kRecodedSeeks);
    Duration duration(choose.pick(kRecodedDurations));

    Pins pins;
    bool copies = false;
    if (video_codec.type >= 0) {
        const Ref<VideoStreamInfo> video = video_of(video_codec.type, video_codec.subtype);
        if (width > 0) video->setFrameWidth(width), video->setFrameHeight(height);
        if (frame_rate > 0) video->setFrameRate(frame_rate);
        if (video_rate > 0) video->setBitrate(video_rate);
        pins.push_back(video);
        copies = copies || video_codec.type == StreamType::Unknown;
    }
    if (audio_codec.type >= 0) {
        const Ref<AudioStreamInfo> audio = audio_of(audio_codec.type, audio_codec.subtype);
        if (channels > 0) audio->setChannels(channels);
        if (sample_rate > 0) audio->setSampleRate(sample_rate);
        if (audio_rate > 0) audio->setBitrate(audio_rate);
        pins.push_back(audio);
        copies = copies || audio_codec.type == StreamType::Unknown;
    }
    if (pins.empty()) return;

    FallibleStream file(Bytes(bytes.begin() + static_cast<ptrdiff_t>(std::min(kChoices, bytes.size())), bytes.end()));
    FallibleStream output;
    output.write_budget = kMostBytes;
    const Socket input = stream_socket(file, type);
    if (seek > 0) input->setSeekTime(seek);
    const std::string path = "/tmp/fuzz-recode-" + std::to_string(getpid());
    const Socket socket =
        into_file ? file_socket(path, pins, output_kind.type) : stream_socket(output, output_kind.type, pins);
    socket->setStreamSubType(output_kind.subtype);
    // A pin of the input's own codec may be copied where its fields allow; a host that asks for a stream anew says so.
    for (int index = 0; index < socket->pins()->count(); ++index) {
        MediaPin* pin = socket->pins()->at(index);
        if (pin->streamInfo()->streamType() != StreamType::Unknown) pin->params()->addInt(Param::ReencodeStream, 1);
    }
    bool succeeded = false;
    {
        Job job(input, socket);
        job->setCallback(&duration);
        succeeded = closed(job, job->open() && job->run());
        job->setCallback(nullptr);
    }
    if (into_file) {
        std::ifstream written(path, std::ios::binary);
        output.bytes.assign(std::istreambuf_iterator<char>(written), {});
        std::error_code error;
        std::filesystem::remove(path, error);
    }
    // A copy of a damaged stream may carry a configuration that rightly can't be read back, so only re-encoded
    // streams are sought in the output; and a job that the host stops keeps what it has, a stream that has yet to
    // start too.
    if (!succeeded || copies || duration.stopped()) return;
    std::map<int, int> samples = samples_in(output.bytes, output_kind.type);
    if ((video_codec.type >= 0 && samples[MediaType::Video] == 0) ||
        (audio_codec.type >= 0 && samples[MediaType::Audio] == 0)) {
        std::fprintf(stderr, "a success without the re-encoded streams\n");
        std::abort();
    }
    const AskedShape asked{video_codec.type >= 0, audio_codec.type >= 0, width, height, channels, sample_rate};
    if (!described_as_asked(output.bytes, output_kind.type, asked)) {
        std::fprintf(stderr, "a success whose re-encoded streams are not as asked\n");
        std::abort();
    }
}

/// What a pushed job asks of a stream. A codec that is only asked for is copied while the stream comes in it, and
/// coded anew from where a later table changes the stream's coding; one asked for anew is coded anew throughout.
struct Asked {
    Kind codec;
    bool anew = false;
};

/// The containers that a job takes pushed, in the order that a pushed recode's first byte picks them.
constexpr int kPushedInputs[] = {StreamType::MpegTs, StreamType::MpegPs, StreamType::H264};
/// Row 0 is pulled by the host; the others are written.
constexpr Kind kPushedOutputs[] = {
    {StreamType::Unknown}, {StreamType::MpegTs}, {StreamType::Mp4},
    {StreamType::MpegPs},  {StreamType::H264},   {StreamType::MpegTs, StreamSubType::MpegTsBdav},
};
constexpr Asked kPushedVideo[] = {
    {{-1}},
    {{StreamType::Unknown}},
    {{StreamType::H264}},
    {{StreamType::Mpeg2Video}},
    {{StreamType::H264}, true},
    {{StreamType::Mpeg2Video}, true},
    {{StreamType::Mpeg4Video}, true},
};
constexpr Asked kPushedAudio[] = {
    {{-1}},
    {{StreamType::Unknown}},
    {{StreamType::Aac}},
    {{StreamType::MpegAudio, StreamSubType::MpegAudioLayer2}},
    {{StreamType::Ac3}},
    {{StreamType::Aac}, true},
    {{StreamType::MpegAudio, StreamSubType::MpegAudioLayer2}, true},
    {{StreamType::MpegAudio, StreamSubType::MpegAudioLayer3}, true},
};
constexpr size_t kPushedPieces[] = {188, kPushedPiece, 4096, 65536, 61, 192};
constexpr double kPushedDurations[] = {std::numeric_limits<double>::infinity(), 0.1, 0.3};

/// A container's bytes pushed by a host in pieces: six bytes choose its kind, the output's kind or a pull, what each
/// stream is asked to become, the size of the pieces and a duration; the rest is the container. As for a file's
/// recode, a failure must say why, and a written output of a job that ran to its end must hold each stream coded
/// anew throughout.
void push_recode(Input bytes) {
    constexpr size_t kChoices = 6;
    Choices choose(bytes.first(std::min(kChoices, bytes.size())));
    const int type = choose.pick(kPushedInputs);
    const Kind& output_kind = choose.pick(kPushedOutputs);
    const Asked& video = choose.pick(kPushedVideo);
    const Asked& audio = choose.pick(kPushedAudio);
    const size_t piece = choose.pick(kPushedPieces);
    Duration duration(choose.pick(kPushedDurations));

    Pins pins;
    if (video.codec.type >= 0) pins.push_back(video_of(video.codec.type, video.codec.subtype));
    if (audio.codec.type >= 0) pins.push_back(audio_of(audio.codec.type, audio.codec.subtype));
    if (pins.empty()) return;
    const bool pulls = output_kind.type == StreamType::Unknown;
    FallibleStream output;
    output.write_budget = kMostBytes;
    std::vector<Socket> outputs;
    if (pulls) {
        for (const Ref<StreamInfo>& pin : pins) outputs.push_back(host_socket({pin}));
    } else {
        outputs.push_back(stream_socket(output, output_kind.type, pins));
        outputs.back()->setStreamSubType(output_kind.subtype);
    }
    for (const Socket& socket : outputs) {
        for (int index = 0; index < socket->pins()->count(); ++index) {
            MediaPin* pin = socket->pins()->at(index);
            const bool anew = pin->streamInfo()->mediaType() == MediaType::Video ? video.anew : audio.anew;
            if (anew) pin->params()->addInt(Param::ReencodeStream, 1);
        }
    }

    bool succeeded = false;
    {
        Job job({host_socket({}, type)}, outputs);
        job->setCallback(&duration);
        succeeded = job->open();
        for (const Packet& packet : pieces_of(bytes.subspan(std::min(kChoices, bytes.size())), piece)) {
            if (!succeeded) break;
            succeeded = push_whole(job, sample_of(packet.bytes).get(), pulls);
        }
        if (succeeded) succeeded = push_whole(job, nullptr, pulls);
        if (succeeded && pulls) pull_some(job, 10 * kMostSamples);
        if (succeeded && !pulls) succeeded = job->flush();
        succeeded = closed(job, succeeded);
        job->setCallback(nullptr);
    }
    if (!succeeded || pulls || duration.stopped()) return;
    std::map<int, int> samples = samples_in(output.bytes, output_kind.type);
    if ((video.anew && samples[MediaType::Video] == 0) || (audio.anew && samples[MediaType::Audio] == 0)) {
        std::fprintf(stderr, "a success without the re-encoded streams\n");
        std::abort();
    }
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
        {"pushed-hevc", std::bind_front(push_pictures, H265)},
        {"named", open_named},
        {"recode", recode},
        {"pushed-recode", push_recode},
    };
}

}  // namespace fuzz
