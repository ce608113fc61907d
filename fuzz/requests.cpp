// The request targets: their bytes describe a job as a host would (an output type, pins with codecs and fields, a few
// parameters with values at and just outside their ranges, a seek; or parameters of any name and value, as numbers or
// as texts), which runs through the public interface on small clips made at the start, or on pictures of any form that
// the video filters make into another. What may never happen is a crash, a failure without a named error, or a success
// whose output lacks a stream that was asked for; the fuzzer's own limits (fuzz/run) bound each run's memory and time.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/parameter_table.h"
#include "api/video_frame.h"
#include "fuzz/choices.h"
#include "fuzz/outputs.h"
#include "fuzz/targets.h"
#include "jobs/support/job.h"

namespace fuzz {
namespace {

using namespace jobs;

constexpr int kWidth = 64, kHeight = 48, kPictures = 5;
constexpr double kFrameRate = 25;
constexpr int kSampleRate = 16000, kChannels = 2, kSoundSamples = kSampleRate / 5;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

struct Codec {
    int type;
    int subtype = StreamSubType::Unknown;
};

/// The first row of each asks for no stream, the second for a copy.
constexpr Codec kVideoCodecs[] = {
    {-1},
    {StreamType::Unknown},
    {StreamType::UncompressedVideo},
    {StreamType::H264},
    {StreamType::Mpeg1Video},
    {StreamType::Mpeg2Video},
    {StreamType::Mpeg4Video},
    {StreamType::H263},
    {StreamType::H261},
    {StreamType::Vc1},
    {StreamType::Vp8},
    {StreamType::Mjpeg},
};
constexpr Codec kAudioCodecs[] = {
    {-1},
    {StreamType::Unknown},
    {StreamType::Lpcm},
    {StreamType::Aac},
    {StreamType::MpegAudio, StreamSubType::MpegAudioLayer1},
    {StreamType::MpegAudio, StreamSubType::MpegAudioLayer2},
    {StreamType::MpegAudio, StreamSubType::MpegAudioLayer3},
    {StreamType::Vorbis},
    {StreamType::AlawPcm},
    {StreamType::MulawPcm},
    {StreamType::G726Adpcm, StreamSubType::G726MsbFirst},
    {StreamType::Ac3},
};
constexpr Codec kOutputTypes[] = {
    {StreamType::Mp4},        {StreamType::MpegTs}, {StreamType::MpegTs, StreamSubType::MpegTsBdav},
    {StreamType::MpegPs},     {StreamType::Avi},    {StreamType::WebM},
    {StreamType::Ogg},        {StreamType::Wave},   {StreamType::H264},
    {StreamType::Mpeg2Video}, {StreamType::Aac},    {StreamType::MpegAudio},
    {StreamType::Unknown},
};

// Common values first, then the edges and what lies beyond them.
constexpr int kSides[] = {64, 48, 32, 16, 176, 144,  352,  288,  100,   720,  2,
                          1,  17, 33, 0,  -16, 4096, 8192, 8200, 16384, 65536};
// A rate just beyond the highest that is carried anywhere is refused; the highest rates that are carried would give
// a fraction of a second so many pictures that a run takes minutes, and are left out.
constexpr double kFrameRates[] = {25, 30, 24, 29.97, 50, 60, 12.5, 1, 120, 1000, 0.001, 10000, 1000001, 1e9, -25, kNan};
constexpr int kBitRates[] = {0, 64000, 500000, 2000000, 128000, 1000, 1, 50000000, 1000000000, -1};
constexpr int kChannelCounts[] = {1, 2, 6, 8, 0, 3, 5, 9, 255, -1};
constexpr int kSampleRates[] = {44100, 48000, 16000, 8000, 22050, 32000, 11025, 96000, 7999, 192000, 1, 0, -8000};
constexpr int kSampleBits[] = {16, 8, 24, 32, 0, 4, 12, 64, -16};
constexpr double kSeekTimes[] = {-2, 0, 0.04, 0.1, 0.19, 0.5, -1};  // -2: none

enum class Where { kVideo, kAudio, kSocket };

struct Parameter {
    const char* name;
    int lowest;
    int highest;
    Where where = Where::kVideo;
};

/// From docs/parameters.md.
constexpr Parameter kParameters[] = {
    {Param::EncoderH264ProfileIdc, 0, 100},
    {Param::EncoderH264LevelIdc, 0, 52},
    {Param::EncoderH264EntropyCodingMode, 0, 1},
    {Param::EncoderH264Transform8x8, 0, 1},
    {Param::EncoderH264PicCodingType, 0, 1},
    {Param::EncoderH264NumRefFrames, 1, 16},
    {Param::EncoderH264NumBFrames, 0, 16},
    {Param::EncoderH264DirectPredMode, 0, 2},
    {Param::EncoderH264KeyFrameInterval, 1, 300},
    {Param::EncoderH264NumSlices, 0, 16},
    {Param::EncoderH264RateControlMethod, 0, 5},
    {Param::EncoderH264RateControlQuantI, 0, 51},
    {Param::EncoderH264QualitySpeed, 0, 6},
    {Param::EncoderH264MeMethod, 0, 11},
    {Param::EncoderH264MeRangeSearchX, 0, 64},
    {Param::EncoderH264MeSplitMode, 0, 3},
    {Param::EncoderH264DeblockingFilterIdc, 0, 2},
    {Param::EncoderH264DeblockingFilterAlpha, -6, 6},
    {Param::EncoderMpeg2VideoGopSize, 1, 15},
    {Param::EncoderMpeg2VideoIpDistance, 1, 3},
    {Param::EncoderMpeg2VideoVbvBufferSize, 0, 1000000},
    {Param::EncoderVp8KeyFrameMaxDistance, 0, 100},
    {Param::CropLeft, 0, 16},
    {Param::PadTop, 0, 16},
    {Param::ResizeInterpolationMethod, 1, 16},
    {Param::DeinterlacingMethod, 1, 6},
    {Param::VideoFrameRateFilter, 0, 2},
    {Param::EncoderAacStereoMode, 2, 4, Where::kAudio},
    {Param::EncoderMpegAudioStereoMode, 2, 4, Where::kAudio},
    {Param::EncoderMpegAudioForceV1, 0, 1, Where::kAudio},
    {Param::MuxerMp4FastStart, 0, 1, Where::kSocket},
    {Param::ReencodeStream, 0, 1, Where::kSocket},
};

/// One end of the parameter's range, or a value just beyond one.
int64_t edge_of(const Parameter& parameter, Choices& choose) {
    return std::array{int64_t{parameter.lowest}, int64_t{parameter.highest}, parameter.lowest - int64_t{1},
                      parameter.highest + int64_t{1}}[choose.byte() % 4];
}

Bytes raw_pictures() {
    Bytes bytes;
    for (int picture = 0; picture < kPictures; ++picture) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) bytes.push_back(static_cast<uint8_t>(x * 3 + y * 2 + picture * 7));
        bytes.insert(bytes.end(), kWidth * kHeight / 2, static_cast<uint8_t>(100 + picture * 9));
    }
    return bytes;
}

Bytes raw_sound() {
    Bytes bytes;
    for (int i = 0; i < kSoundSamples * kChannels; ++i) {
        const auto value = static_cast<int16_t>(8000 * std::sin(i * 0.05) + (i * 7919 % 2001) - 1000);
        bytes.push_back(static_cast<uint8_t>(value));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    return bytes;
}

/// What a job reads: raw pictures and sound in two inputs, or one file.
struct Source {
    Bytes video;
    Bytes audio;
    int type = StreamType::Unknown;

    std::vector<Socket> sockets(std::vector<FallibleStream>& streams) const {
        if (type != StreamType::Unknown) {
            streams.emplace_back(video);
            return {stream_socket(streams.back(), type)};
        }
        streams.emplace_back(video);
        streams.emplace_back(audio);
        return {stream_socket(streams[0], StreamType::UncompressedVideo, {raw_video(kWidth, kHeight, kFrameRate)}),
                stream_socket(streams[1], StreamType::Lpcm, {pcm(kSampleRate, kChannels)})};
    }
};

Source encoded(const Source& raw, int type, const Pins& pins) {
    std::vector<FallibleStream> inputs;
    inputs.reserve(2);
    FallibleStream output;
    Job job(raw.sockets(inputs), {stream_socket(output, type, pins)});
    if (!job->open() || !job->run()) std::abort();
    job->close();
    return {std::move(output.bytes), {}, type};
}

const std::vector<Source>& sources() {
    static const std::vector<Source> made = [] {
        const Source raw{raw_pictures(), raw_sound()};
        return std::vector{
            raw,
            encoded(raw, StreamType::Mp4, {video_of(StreamType::H264), audio_of(StreamType::Aac)}),
            encoded(
                raw, StreamType::MpegTs,
                {video_of(StreamType::Mpeg2Video), audio_of(StreamType::MpegAudio, StreamSubType::MpegAudioLayer2)}),
        };
    }();
    return made;
}

[[noreturn]] void violated(const char* what, const std::string& job, const Outcome& outcome) {
    std::fprintf(stderr, "%s:%s (%s)\n", what, job.c_str(), outcome.text.c_str());
    std::abort();
}

/// Appends " key=value" to the job's description.
template <typename Value>
void note(std::string& text, const char* key, Value value) {
    text += ' ';
    text += key;
    text += '=';
    text += std::to_string(value);
}

Ref<StreamInfo> video_pin(Choices& choose, std::string& text) {
    const Codec& codec = choose.pick(kVideoCodecs);
    if (codec.type < 0) return nullptr;
    Ref<VideoStreamInfo> video = video_of(codec.type, codec.subtype);
    note(text, "video", codec.type);
    const uint8_t fields = choose.byte();
    if (fields & 1) {
        video->setFrameWidth(choose.pick(kSides));
        video->setFrameHeight(choose.pick(kSides));
        note(text, "width", video->frameWidth());
        note(text, "height", video->frameHeight());
    }
    if (fields & 2) video->setFrameRate(choose.pick(kFrameRates));
    if (fields & 4) video->setBitrate(choose.pick(kBitRates));
    if (fields & 6) note(text, "rate", video->frameRate()), note(text, "bitrate", video->bitrate());
    return video;
}

Ref<StreamInfo> audio_pin(Choices& choose, std::string& text) {
    const Codec& codec = choose.pick(kAudioCodecs);
    if (codec.type < 0) return nullptr;
    Ref<AudioStreamInfo> audio = audio_of(codec.type, codec.subtype);
    note(text, "audio", codec.type);
    note(text, "subtype", codec.subtype);
    const uint8_t fields = choose.byte();
    if (fields & 1) audio->setChannels(choose.pick(kChannelCounts));
    if (fields & 2) audio->setSampleRate(choose.pick(kSampleRates));
    if (fields & 4) audio->setBitsPerSample(choose.pick(kSampleBits));
    if (fields & 8) audio->setBitrate(choose.pick(kBitRates));
    if (fields & 15) {
        note(text, "channels", audio->channels());
        note(text, "samplerate", audio->sampleRate());
        note(text, "bits", audio->bitsPerSample());
        note(text, "bitrate", audio->bitrate());
    }
    return audio;
}

/// Runs the job, which may fail, with an error that says why, or succeed with a sample in each stream asked for.
void judge(std::vector<Socket> inputs, const Socket& output, const FallibleStream& written, const Codec& output_type,
           const Ref<StreamInfo>& video, const Ref<StreamInfo>& audio, const std::string& text) {
    Job job(std::move(inputs), {output});
    const bool succeeded = job->open() && job->run();
    const Outcome outcome = job.outcome();
    job->close();
    if (!succeeded) {
        const error::ErrorInfo& error = *job->error();
        if (outcome == kSuccess || !error.message() || !*error.message())
            violated("a failure without an error", text, outcome);
        return;
    }
    std::map<int, int> samples = samples_in(written.bytes, output_type.type);
    if ((video && samples[MediaType::Video] == 0) || (audio && samples[MediaType::Audio] == 0) || samples.empty())
        violated("a success without the samples that were asked for", text, outcome);
}

void run_request(Input bytes) {
    Choices choose(bytes);
    const size_t source_index = choose.byte() % sources().size();
    const Source& source = sources()[source_index];
    const Codec& output_type = choose.pick(kOutputTypes);
    std::string text;
    note(text, "source", source_index);
    note(text, "output", output_type.type);
    note(text, "subtype", output_type.subtype);

    const Ref<StreamInfo> video = video_pin(choose, text);
    const Ref<StreamInfo> audio = audio_pin(choose, text);
    Pins pins;
    for (const Ref<StreamInfo>& pin : {video, audio})
        if (pin) pins.push_back(pin);

    FallibleStream output;
    const Socket socket = stream_socket(output, output_type.type, pins);
    socket->setStreamSubType(output_type.subtype);
    for (int count = choose.byte() % 4; count > 0; --count) {
        const Parameter& parameter = choose.pick(kParameters);
        const int64_t value = edge_of(parameter, choose);
        const bool on_pin = (parameter.where == Where::kVideo && video) || (parameter.where == Where::kAudio && audio);
        const int pin = parameter.where == Where::kAudio && video ? 1 : 0;
        (on_pin ? socket->pins()->at(pin)->params() : socket->params())->addInt(parameter.name, value);
        note(text, parameter.name, value);
    }

    std::vector<FallibleStream> inputs;
    inputs.reserve(2);
    std::vector<Socket> input_sockets = source.sockets(inputs);
    if (const double seek = choose.pick(kSeekTimes); seek > -2) {
        for (const Socket& input : input_sockets) input->setSeekTime(seek);
        note(text, "seek", seek);
    }
    judge(std::move(input_sockets), socket, output, output_type, video, audio, text);
}

constexpr int64_t kIntegers[] = {0, 1, -1, 2, 16, 255, 65536, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN};
constexpr double kNumbers[] = {0, 0.5, 1, -1, 1e-300, 1e300, kNan, std::numeric_limits<double>::infinity()};

/// Parameters as a host gives them, by any name that the library knows and a few that it doesn't, each with a value of
/// the type that the library reads, of another, or as a text that the library reads by the name's type: after the
/// choices of the source, the output and its codecs, each takes a byte for its name, one for its place and kind, and
/// a text of up to 24 bytes that a line feed ends.
void run_parameters(Input bytes) {
    Choices choose(bytes);
    const size_t source_index = choose.byte() % sources().size();
    const Source& source = sources()[source_index];
    const Codec& output_type = choose.pick(kOutputTypes);
    std::string text;
    note(text, "source", source_index);
    note(text, "output", output_type.type);
    const Codec& video_codec = choose.pick(kVideoCodecs);
    const Codec& audio_codec = choose.pick(kAudioCodecs);
    const Ref<StreamInfo> video = video_codec.type < 0 ? nullptr : video_of(video_codec.type, video_codec.subtype);
    const Ref<StreamInfo> audio = audio_codec.type < 0 ? nullptr : audio_of(audio_codec.type, audio_codec.subtype);
    Pins pins;
    for (const Ref<StreamInfo>& pin : {video, audio})
        if (pin) pins.push_back(pin);
    note(text, "video", video_codec.type);
    note(text, "audio", audio_codec.type);

    FallibleStream output;
    const Socket socket = stream_socket(output, output_type.type, pins);
    const std::span<const corvana::ParameterRange> known = corvana::known_parameters();
    constexpr int kMostParameters = 8;
    for (int count = 0; count < kMostParameters && !choose.rest().empty(); ++count) {
        const std::string name = known[choose.byte() % known.size()].name;
        const uint8_t form = choose.byte();
        std::string value;
        for (uint8_t letter; value.size() < 24 && (letter = choose.byte()) != '\n' && !choose.rest().empty();)
            value += static_cast<char>(letter);
        ParameterList* list = form % 3 == 1 && video   ? socket->pins()->at(0)->params()
                              : form % 3 == 2 && audio ? socket->pins()->at(video ? 1 : 0)->params()
                                                       : socket->params();
        // A name misspelt, as a host may write it, is refused with the nearest known ones.
        const std::string given = form / 3 % 8 == 7 ? name + value.substr(0, 2) : name;
        switch (form / 24 % 4) {
            case 0: list->addInt(given.c_str(), kIntegers[value.size() % std::size(kIntegers)]); break;
            case 1: list->addFloat(given.c_str(), kNumbers[value.size() % std::size(kNumbers)]); break;
            default: {
                std::wstring wide;
                for (const char letter : value) wide += static_cast<wchar_t>(static_cast<uint8_t>(letter));
                list->addString(given.c_str(), wide.c_str());
            }
        }
        text += " " + given + "=" + value;
    }

    std::vector<FallibleStream> inputs;
    inputs.reserve(2);
    judge(source.sockets(inputs), socket, output, output_type, video, audio, text);
}

constexpr int kColorFormats[] = {ColorFormat::YUV420,
                                 ColorFormat::YV12,
                                 ColorFormat::NV12,
                                 ColorFormat::YUY2,
                                 ColorFormat::UYVY,
                                 ColorFormat::YUV411,
                                 ColorFormat::YUV422,
                                 ColorFormat::YUV444,
                                 ColorFormat::Y411,
                                 ColorFormat::Y41P,
                                 ColorFormat::BGR32,
                                 ColorFormat::BGR24,
                                 ColorFormat::BGR565,
                                 ColorFormat::BGR555,
                                 ColorFormat::BGR444,
                                 ColorFormat::GRAY,
                                 ColorFormat::YUV420A,
                                 ColorFormat::YUV422A,
                                 ColorFormat::YUV444A,
                                 ColorFormat::YVU9,
                                 ColorFormat::BGRA32,
                                 ColorFormat::Unknown,
                                 99};
constexpr int kScanTypes[] = {ScanType::Progressive, ScanType::TopFieldFirst, ScanType::BottomFieldFirst,
                              ScanType::Unknown};
// Rates of every kind of ratio between them, each at most ten times another, then the edges.
constexpr double kPictureRates[] = {25, 30, 29.97, 24, 23.976, 50, 60, 59.94, 12.5, 15, 10, 100, 0, -1, kNan};

/// The filters' parameters, from docs/parameters.md.
constexpr Parameter kFilterParameters[] = {
    {Param::ResizeInterpolationMethod, 1, 16},
    {Param::CropLeft, 0, 16},
    {Param::CropRight, 0, 15},
    {Param::CropTop, 0, 16},
    {Param::CropBottom, 0, 9},
    {Param::PadLeft, 0, 16},
    {Param::PadRight, 0, 7},
    {Param::PadTop, 0, 16},
    {Param::PadBottom, 0, 3},
    {Param::PadColor, 0, 0xFFFFFF},
    {Param::DeinterlacingMethod, 1, 6},
    {Param::DeinterlacingThreshold, 0, 255},
    {Param::VideoFrameRateFilter, 0, 2},
    {Param::VideoFrameRateFilterRealTime, 0, 1},
};

/// A description of uncompressed pictures, whose stated fields the bytes choose: all of them for the input, those
/// that a flag asks for on a pin. Sides are at most 255, or 510 where a flag asks for large pictures, of which a frame
/// may fill a block of a file: larger ones only make a run slower.
Ref<VideoStreamInfo> pictures(Choices& choose, uint8_t fields) {
    Ref<VideoStreamInfo> video = video_of(StreamType::UncompressedVideo);
    const int scale = fields & 128 ? 2 : 1;
    if (fields & 1) video->setFrameWidth(choose.byte() * scale), video->setFrameHeight(choose.byte() * scale);
    if (fields & 2) video->setColorFormat(choose.pick(kColorFormats));
    if (fields & 4) video->setFrameRate(choose.pick(kPictureRates));
    if (fields & 8) video->setScanType(choose.pick(kScanTypes));
    if (fields & 16) video->setStride(video->frameWidth() * 4 + choose.byte() % 64);
    if (fields & 32) video->setDisplayRatioWidth(choose.byte() % 17), video->setDisplayRatioHeight(choose.byte() % 10);
    if (fields & 64) video->setBottomUp(1);
    return video;
}

/// What a host's pictures may carry as times: the input's rate, none, the rate a little off, any within 2.56 s, or a
/// jump of minutes, which a frame-rate converter takes for a new time base: a gap that it fills costs a picture for
/// each period.
double picture_time(Choices& choose, int index, double rate) {
    const uint8_t kind = choose.byte();
    const double period = rate > 0 ? 1 / rate : 0.04;
    switch (kind % 4) {
        case 0: return index * period;
        case 1: return kNoTime;
        case 2: return (index + (kind / 4 - 32) / 128.0) * period;
        default: return kind & 4 ? static_cast<int8_t>(choose.byte()) / 50.0 : (index + 1) * 100.0;
    }
}

/// Pictures of a size, colour format, rate and scan type that the bytes choose, pushed into a job whose pin asks for
/// others and for a few of the filters' parameters: frame-rate conversion, deinterlacing, resizing (field by field
/// where the pictures stay interlaced), colour conversion; or read by a job from a file of them, and written into
/// another. After the two descriptions and the parameters, a byte tells the number of pictures and the way; then
/// each picture takes a byte for its time, where it is pushed, and one for how it is filled, from the rest or with
/// extremes. What may never happen is a crash, a failed call without an error that says why, or a picture of another
/// size than the pin states.
void run_filters(Input bytes) {
    Choices choose(bytes);
    const Ref<VideoStreamInfo> input = pictures(choose, 0x0F | choose.byte());
    const Ref<VideoStreamInfo> output = pictures(choose, choose.byte());
    const std::optional<FrameLayout> layout = layout_frame(*input);
    // Where the pin states the frame, every picture made fills it.
    const std::optional<FrameLayout> made =
        output->frameWidth() > 0 && output->frameHeight() > 0 && output->colorFormat() != ColorFormat::Unknown
            ? layout_frame(*output)
            : std::nullopt;
    std::vector<std::pair<const char*, int64_t>> parameters;
    for (int left = choose.byte() % 4; left > 0; --left) {
        const Parameter& parameter = choose.pick(kFilterParameters);
        parameters.emplace_back(parameter.name, edge_of(parameter, choose));
    }
    const uint8_t way = choose.byte();
    const int count = 1 + way % 4;
    const bool into_file = way & 4;
    const std::string path = "/tmp/fuzz-filters-" + std::to_string(getpid());
    const Socket socket =
        into_file ? file_socket(path, {output}, StreamType::UncompressedVideo) : host_socket({output});
    for (const auto& [name, value] : parameters) socket->pins()->at(0)->params()->addInt(name, value);
    if (!layout) return;

    Bytes picture(layout->total_size);
    if (into_file) {
        Bytes frames;
        for (int index = 0; index < count; ++index) {
            fill(picture, choose.rest(), choose.byte());
            frames.insert(frames.end(), picture.begin(), picture.end());
        }
        FallibleStream file(std::move(frames));
        Job job({stream_socket(file, StreamType::UncompressedVideo, {input})}, {socket});
        const bool done = job->open() && job->run();
        if (!done && !*job->error()->message()) std::abort();
        job->close();
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(path, error);
        std::filesystem::remove(path, error);
        if (done && made && made->total_size > 0 && size % made->total_size != 0) std::abort();
        return;
    }

    Job job({host_socket({input})}, {socket});
    const auto check = [&](bool done) {
        if (!done && !*job->error()->message()) std::abort();
        return done;
    };
    const auto sample = adopt(crv_create_media_sample());
    // Pulls what the job has; false once it has failed or ended.
    const auto pull_all = [&] {
        for (int index = 0; job->pull(index, sample.get());)
            if (made && sample->buffer()->dataSize() != made->total_size) std::abort();
        check(false);
        return job.outcome() == transcoder_error(TranscoderError::InputNeeded);
    };
    // Pushes a picture, or the end of the input, and pulls whenever the job is full.
    const auto push = [&](MediaSample* pushed) {
        while (true) {
            const bool done = job->push(0, pushed);
            if (!done && job.outcome() != transcoder_error(TranscoderError::InputFull)) return check(false);
            if (done && (!pushed || pushed->buffer()->dataSize() == 0)) return true;
            if (!done && !pull_all()) return false;
        }
    };
    if (!check(job->open())) return;
    for (int index = 0; index < count; ++index) {
        const double time = picture_time(choose, index, input->frameRate());
        fill(picture, choose.rest(), choose.byte());
        if (!push(sample_of(picture, time).get())) return;
    }
    if (push(nullptr)) pull_all();
    job->close();
}

/// What a job of calls reads: pushed bytes of a transport stream or of an H.264 stream, pushed pictures or sound, or
/// a transport stream file, which the job may seek in.
enum class Feed { kTransport, kH264, kPictures, kSound, kTransportFile };

struct FedInput {
    Feed feed;
    Socket socket;
    Bytes bytes;
    size_t offset = 0;
    int pushes = 0;
};

FedInput fed_input(Feed feed, std::vector<FallibleStream>& files) {
    static const Bytes h264 = encoded(sources()[0], StreamType::H264, {video_of(StreamType::H264)}).video;
    const Bytes& transport = sources()[2].video;
    switch (feed) {
        case Feed::kTransport: return {feed, host_socket({}, StreamType::MpegTs), transport};
        case Feed::kH264: return {feed, host_socket({}, StreamType::H264), h264};
        case Feed::kPictures: return {feed, host_socket({raw_video(kWidth, kHeight, kFrameRate)}), sources()[0].video};
        case Feed::kSound: return {feed, host_socket({pcm(kSampleRate, kChannels)}), sources()[0].audio};
        case Feed::kTransportFile:
            files.emplace_back(transport);
            return {feed, stream_socket(files.back(), StreamType::MpegTs)};
    }
    std::abort();
}

/// The next piece of an input, of a picture, or of a length that the bytes choose; past the end, none.
Ref<MediaSample> next_piece(FedInput& input, Choices& choose) {
    const size_t picture = kWidth * kHeight * 3 / 2;
    const size_t wanted = input.feed == Feed::kPictures ? picture
                          : input.feed == Feed::kSound  ? (choose.byte() + 1) * size_t{kChannels * 2 * 8}
                                                        : (choose.byte() + 1) * size_t{47};
    const uint8_t damage = choose.byte(), flip = damage & 1 ? choose.byte() | 1 : 0;
    if (input.offset >= input.bytes.size()) return nullptr;
    const size_t size = std::min(wanted, input.bytes.size() - input.offset);
    Bytes piece(input.bytes.begin() + static_cast<ptrdiff_t>(input.offset),
                input.bytes.begin() + static_cast<ptrdiff_t>(input.offset + size));
    input.offset += size;
    piece[damage % piece.size()] ^= flip;
    const double time = input.feed == Feed::kPictures ? input.pushes / kFrameRate
                        : input.feed == Feed::kSound
                            ? static_cast<double>(input.offset - size) / (kSampleRate * kChannels * 2)
                            : kNoTime;
    ++input.pushes;
    return sample_of(piece, time);
}

/// Outputs that a host pulls, or that a job writes into a file.
enum class Drain { kCopies, kDecodes, kPictures, kMp4, kTransport };

std::vector<Socket> drains(Drain drain, FallibleStream& file) {
    switch (drain) {
        case Drain::kCopies:
            return {host_socket({video_of(StreamType::Unknown)}), host_socket({audio_of(StreamType::Unknown)})};
        case Drain::kDecodes:
            return {host_socket({video_of(StreamType::UncompressedVideo), audio_of(StreamType::Lpcm)})};
        case Drain::kPictures: return {host_socket({video_of(StreamType::H264)})};
        case Drain::kMp4:
            return {stream_socket(file, StreamType::Mp4, {video_of(StreamType::H264), audio_of(StreamType::Aac)})};
        case Drain::kTransport:
            return {stream_socket(file, StreamType::MpegTs,
                                  {video_of(StreamType::Unknown), audio_of(StreamType::Unknown)})};
    }
    std::abort();
}

/// Acts once, at the call that the bytes chose: stops the job, closes it, or lets go of it, as a host may from a
/// callback.
class Meddler final : public TranscoderCallback {
public:
    enum class Act { kNothing, kStop, kClose, kRelease };

    Meddler(Ref<Transcoder>& job, Act act, int at) : job_(job), act_(act), at_(at) {}

    bool onContinue(double) override { return meddle(); }
    void onInputDetected(int) override { meddle(); }

private:
    bool meddle() {
        if (calls_++ != at_) return true;
        if (act_ == Act::kClose) job_->close();
        if (act_ == Act::kRelease) job_.reset();
        return act_ != Act::kStop;
    }

    Ref<Transcoder>& job_;
    Act act_;
    int at_;
    int calls_ = 0;
};

/// A job of one or two inputs, opened and then driven by calls in the order that the bytes choose, of which any may
/// come at the wrong time or name an input that isn't there: after the choices of the inputs, the outputs, a seek and
/// the callback, each call takes a byte, and an input's index and a piece's length and damage where it needs them. What
/// may never happen is a crash, or a failed call without an error that says why.
void run_calls(Input bytes) {
    Choices choose(bytes);
    constexpr Feed kFeeds[] = {Feed::kTransport, Feed::kH264, Feed::kPictures, Feed::kSound, Feed::kTransportFile};
    constexpr Drain kDrains[] = {Drain::kCopies, Drain::kDecodes, Drain::kPictures, Drain::kMp4, Drain::kTransport};
    std::vector<FallibleStream> files;
    files.reserve(2);
    std::vector<FedInput> inputs;
    for (int count = choose.byte() % 2 + 1; count > 0; --count) inputs.push_back(fed_input(choose.pick(kFeeds), files));
    if (const double seek = choose.pick(kSeekTimes); seek > -2)
        for (const FedInput& input : inputs) input.socket->setSeekTime(seek);
    FallibleStream written;
    const std::vector<Socket> outputs = drains(choose.pick(kDrains), written);

    Ref<Transcoder> job = adopt(crv_create_transcoder());
    for (const FedInput& input : inputs) job->inputs()->add(input.socket.get());
    for (const Socket& output : outputs) job->outputs()->add(output.get());
    const uint8_t meddling = choose.byte();
    Meddler meddler(job, static_cast<Meddler::Act>(meddling % 4), meddling / 4 % 8);
    job->setCallback(&meddler);

    const auto sample = adopt(crv_create_media_sample());
    if (!job->open() && !*job->error()->message()) std::abort();
    constexpr int kMostCalls = 64, kMostPulls = 16;
    for (int calls = 0; job && calls < kMostCalls && !choose.rest().empty(); ++calls) {
        const uint8_t call = choose.byte();
        const int index = call / 8 % (static_cast<int>(inputs.size()) + 1);  // one past the last: no such input
        const auto piece = [&] { return index < std::ssize(inputs) ? next_piece(inputs[index], choose) : nullptr; };
        bool done = true;
        switch (call % 8) {
            case 0:
            case 1: done = job->push(index, piece().get()); break;
            case 2: done = job->push(index, nullptr); break;
            case 3: done = job->endOfInput(index); break;
            case 4:
                for (int pulls = 0, output = 0; pulls < kMostPulls && (done = job->pull(output, sample.get()));
                     ++pulls) {
                }
                break;
            case 5: done = job->run(); break;
            case 6: done = job->flush(); break;
            default: done = call & 0x80 ? job->open() : (job->close(), true);
        }
        if (job && !done && !*job->error()->message()) std::abort();
    }
    if (job) job->close(), job->setCallback(nullptr);
}

}  // namespace

Targets requests() {
    crv_initialize();
    return {{"calls", run_calls}, {"filters", run_filters}, {"jobs", run_request}, {"parameters", run_parameters}};
}

}  // namespace fuzz
