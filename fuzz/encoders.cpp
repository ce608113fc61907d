// The encoders' own inputs are pictures, sound and settings: these targets choose the size, pitch, colour format, rates
// and parameters from the first bytes, and fill the pictures or the sound from the rest or with extreme values.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "api/audio_format.h"
#include "api/component_params.h"
#include "api/media_sample.h"
#include "api/parameters.h"
#include "api/stream_info.h"
#include "api/video_frame.h"
#include "corvana/corvana.h"
#include "corvana/parameter_names.h"
#include "engine/components/components.h"
#include "fuzz/choices.h"
#include "fuzz/targets.h"
#include "media/h26x/encoding/motion_search.h"
#include "media/mpeg2/encoder/mpeg2_video_encoder.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "media/mpeg4/encoder/encoder_params.h"
#include "media/mpeg4/encoder/mpeg4_video_encoder.h"
#include "media/vc1/encoder/estimation/motion_estimator.h"
#include "media/vc1/encoder/vc1_video_encoder.h"

namespace fuzz {
namespace {

using namespace kovix;
using namespace kovix::codecs;
using namespace kovix::corvana;

constexpr int kMostPictures = 4;
constexpr int kMostBlocks = 6;
/// Settings files may ask for any size: larger pictures only make a run slow.
constexpr int64_t kMostSettingsPixels = 720 * 576;
/// A full or a spiral search measures every point of its window for each block, and a window may reach 1024 samples:
/// pictures times windows of at most a full search of 16 samples each way over the largest picture.
constexpr int64_t kMostSearchedPoints = kMostSettingsPixels * 33 * 33;
/// An H.264 picture too large for its output is coded again at each coarser quantiser, up to 50 times, and under the
/// sanitizers one coding at a fine quantiser takes some 100 times as long: 468 x 478 samples of full-swing blocks took
/// ten codings of 0.7 s each.
constexpr int kMostH264Pixels = 1 << 16;

/// Drives an encoder as the engine does, and stops at its first failure.
void encode(Codec& encoder, Choices& choose, int frame_bytes, int blocks) {
    const Ref<MediaSample> output = create_media_sample();
    const Input samples = choose.rest();
    const auto process = [&](MediaSample* input) {
        output->clear();
        const int size = encoder.outputBufferSize();
        if (size > 0 && (!output->buffer() || output->buffer()->capacity() < size))
            output->setBuffer(create_media_buffer(size).get());
        return encoder.process(input, output.get());
    };
    for (int block = 0; block < blocks; ++block) {
        const Ref<MediaSample> input = create_media_sample();
        input->setBuffer(create_media_buffer(frame_bytes).get());
        input->buffer()->setData(0, frame_bytes);
        fill(bytes_of(input.get()), samples.subspan(std::min(samples.size(), size_t(block) * 64)), choose.byte());
        input->setStartTime(block * 0.04);
        for (int calls = 0; has_data(input.get()) && calls < 4; ++calls)
            if (!process(input.get())) return;
    }
    for (int calls = 0; calls < kMostPictures + 40 && process(nullptr) && has_data(output.get()); ++calls) {
    }
}

struct Setting {
    const char* name;
    int lowest;
    int highest;
};

/// The H.264 encoder's settings, with values at and beyond the ends of their ranges.
constexpr Setting kH264Settings[] = {
    {Param::EncoderH264ProfileIdc, 0, 144},
    {Param::EncoderH264LevelIdc, 0, 62},
    {Param::EncoderH264EntropyCodingMode, 0, 1},
    {Param::EncoderH264Transform8x8, 0, 1},
    {Param::EncoderH264PicCodingType, 0, 1},
    {Param::EncoderH264NumRefFrames, 0, 17},
    {Param::EncoderH264NumBFrames, 0, 33},
    {Param::EncoderH264TreatBFramesAsReference, 0, 2},
    {Param::EncoderH264DirectPredMode, 0, 3},
    {Param::EncoderH264KeyFrameInterval, 0, 3},
    {Param::EncoderH264KeyFrameIdrInterval, 0, 2},
    {Param::EncoderH264NumSlices, 0, 40},
    {Param::EncoderH264RateControlMethod, 0, 6},
    {Param::EncoderH264RateControlQuantI, -13, 52},
    {Param::EncoderH264RateControlQuantP, -13, 52},
    {Param::EncoderH264RateControlQuantB, -13, 52},
    {Param::EncoderH264QualitySpeed, 0, 7},
    {Param::EncoderH264MeMethod, 0, 32},
    {Param::EncoderH264MeRangeSearchX, 0, 300},
    {Param::EncoderH264MeRangeSearchY, 0, 300},
    {Param::EncoderH264MeSplitMode, 0, 4},
    {Param::EncoderH264DeblockingFilterIdc, 0, 3},
    {Param::EncoderH264DeblockingFilterAlpha, -7, 7},
    {Param::EncoderH264DeblockingFilterBeta, -7, 7},
    {Param::EncoderH264AccessUnitDelimiters, 0, 1},
    {Param::EncoderH264FixedFramerate, 0, 1},
    {Param::EncoderMpeg2VideoGopSize, 0, 100},
    {Param::EncoderMpeg2VideoIpDistance, 0, 20},
    {Param::EncoderMpeg2VideoVbvBufferSize, 0, 1 << 24},
    {Param::EncoderVp8KeyFrameMaxDistance, 0, 1000},
    {Param::EncoderVp8KeyFrameMinDistance, 0, 1000},
};

constexpr int kVideoCodecs[] = {StreamType::H264,       StreamType::Mpeg2Video, StreamType::Mpeg1Video,
                                StreamType::Mpeg4Video, StreamType::H263,       StreamType::H261,
                                StreamType::Vc1,        StreamType::Vp8,        StreamType::Mjpeg};
constexpr int kColorFormats[] = {ColorFormat::YUV420, ColorFormat::YUV420, ColorFormat::YV12,   ColorFormat::NV12,
                                 ColorFormat::YUY2,   ColorFormat::UYVY,   ColorFormat::YUV422, ColorFormat::YUV444,
                                 ColorFormat::BGR24,  ColorFormat::BGR32,  ColorFormat::GRAY};
constexpr int kScanTypes[] = {ScanType::Progressive, ScanType::Progressive, ScanType::TopFieldFirst,
                              ScanType::BottomFieldFirst};
constexpr double kFrameRates[] = {25, 30, 29.97, 24, 23.976, 50, 60, 15, 1, 0.5, 120, 240, 1000, 0, -1};
constexpr int kBitRates[] = {0, 1, 1000, 20000, 100000, 500000, 2000000, 20000000, 200000000, -1};

/// Picture sizes up to 511 x 511, odd ones included; for H.264 at most kMostH264Pixels.
void encode_pictures(Input bytes) {
    Choices choose(bytes);
    const int type = choose.pick(kVideoCodecs);
    const Ref<VideoStreamInfo> input = create_video_stream_info();
    input->setStreamType(StreamType::UncompressedVideo);
    input->setFrameWidth(choose.be16() % 512);
    input->setFrameHeight(choose.be16() % 512);
    if (type == StreamType::H264 && input->frameWidth() * input->frameHeight() > kMostH264Pixels) return;
    input->setColorFormat(choose.pick(kColorFormats));
    input->setScanType(choose.pick(kScanTypes));
    input->setFrameRate(choose.pick(kFrameRates));
    const int padding = choose.byte();
    if (padding % 2) input->setStride(input->frameWidth() * (padding % 8 < 4 ? 1 : 4) + padding / 2);
    const Ref<VideoStreamInfo> output = clone_of(input.get());
    output->setStreamType(type);
    output->setBitrate(choose.pick(kBitRates));

    const Ref<ParameterList> list = create_parameter_list();
    for (int count = choose.byte() % 6; count > 0; --count) {
        const Setting& setting = choose.pick(kH264Settings);
        const int choice = choose.byte();
        const int value = choice < 128 ? setting.lowest + choice % (setting.highest - setting.lowest + 1)
                                       : std::array{setting.lowest - 1, setting.highest + 1}[choice % 2];
        list->addInt(setting.name, value);
    }
    const std::optional<FrameLayout> layout = layout_frame(*input);
    const auto [encoder, params] = createCodecForConversion(StreamType::UncompressedVideo, type, list.get());
    if (!layout || !encoder || !encoder->open(input.get(), output.get(), params.get())) return;
    encode(*encoder, choose, layout->total_size, 1 + choose.byte() % kMostPictures);
}

constexpr int kInterpolations[] = {InterpolationMethod::Cubic,
                                   InterpolationMethod::Nearest,
                                   InterpolationMethod::Linear,
                                   InterpolationMethod::SuperSampling,
                                   InterpolationMethod::Lanczos,
                                   0,
                                   3,
                                   -1};
/// Crops and bars, in pixels: small ones, odd ones, and ones that leave nothing.
constexpr int kMargins[] = {0, 1, 2, 7, 16, 63, 255, 511, -1, 1 << 30};

/// Pictures converted to another colour format, or resized in their own with crops and bars, as the engine feeds an
/// encoder: both descriptions, up to 511 x 511, and the resizer's settings come from the input.
void convert_pictures(Input bytes) {
    Choices choose(bytes);
    const Ref<VideoStreamInfo> input = create_video_stream_info();
    input->setStreamType(StreamType::UncompressedVideo);
    input->setFrameWidth(choose.be16() % 512);
    input->setFrameHeight(choose.be16() % 512);
    input->setColorFormat(choose.pick(kColorFormats));
    input->setFrameRate(25);
    if (const int padding = choose.byte(); padding % 2)
        input->setStride(input->frameWidth() * (padding % 8 < 4 ? 1 : 4) + padding / 2);
    const Ref<VideoStreamInfo> output = clone_of(input.get());
    output->setStride(0);

    Ref<Codec> filter;
    Ref<ResizeParams> params;
    if (choose.byte() % 2) {
        output->setFrameWidth(choose.be16() % 512);
        output->setFrameHeight(choose.be16() % 512);
        params = make_ref<ResizeParams>();
        params->interpolationMethod = choose.pick(kInterpolations);
        const uint8_t margins = choose.byte();
        int bit = 0;
        for (int* margin : {&params->cropLeft, &params->cropRight, &params->cropTop, &params->cropBottom,
                            &params->padLeft, &params->padRight, &params->padTop, &params->padBottom}) {
            if (margins >> bit++ & 1) *margin = choose.pick(kMargins);
        }
        params->padColor = choose.be16() << 8 | choose.byte();
        filter = create_filter(FilterRole::kResize);
    } else {
        output->setColorFormat(choose.pick(kColorFormats));
        filter = create_filter(FilterRole::kColorFormat);
    }
    const std::optional<FrameLayout> layout = layout_frame(*input);
    if (!layout || !filter->open(input.get(), output.get(), params.get())) return;
    encode(*filter, choose, layout->total_size, 1 + choose.byte() % kMostPictures);
}

struct AudioCodec {
    int type;
    int subtype = StreamSubType::Unknown;
};

constexpr AudioCodec kAudioCodecs[] = {
    {StreamType::Aac},
    {StreamType::MpegAudio, StreamSubType::MpegAudioLayer1},
    {StreamType::MpegAudio, StreamSubType::MpegAudioLayer2},
    {StreamType::MpegAudio, StreamSubType::MpegAudioLayer3},
    {StreamType::Vorbis},
    {StreamType::Ac3},
    {StreamType::AlawPcm},
    {StreamType::MulawPcm},
    {StreamType::G726Adpcm},
    {StreamType::Lpcm},
};
constexpr int kSampleRates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 96000, 7350, 1, 0};
constexpr int kChannels[] = {1, 2, 6, 3, 4, 5, 8, 7, 0, 9};
constexpr int kBits[] = {16, 8, 24, 32, 0, 12};

/// Blocks of up to 8 KiB of samples, whose values the rest of the input or the extremes give.
void encode_sound(Input bytes) {
    Choices choose(bytes);
    const AudioCodec& codec = choose.pick(kAudioCodecs);
    const Ref<AudioStreamInfo> input = create_audio_stream_info();
    input->setStreamType(StreamType::Lpcm);
    input->setSampleRate(choose.pick(kSampleRates));
    input->setChannels(choose.pick(kChannels));
    input->setBitsPerSample(choose.pick(kBits));
    if (choose.byte() % 4 == 0) input->setPcmFlags(PcmFlags::Float);
    const Ref<AudioStreamInfo> output = clone_of(input.get());
    output->setStreamType(codec.type);
    output->setStreamSubType(codec.subtype);
    output->setBitsPerSample(codec.type == StreamType::G726Adpcm ? 2 + choose.byte() % 4 : 0);
    output->setBitrate(choose.pick(kBitRates));

    const Ref<ParameterList> list = create_parameter_list();
    if (const int mode = choose.byte(); mode % 2) {
        list->addInt(Param::EncoderAacStereoMode, mode / 2 % 6);
        list->addInt(Param::EncoderMpegAudioStereoMode, mode / 2 % 6);
    }
    const auto [encoder, params] = createCodecForConversion(StreamType::Lpcm, codec.type, list.get());
    if (!encoder || !encoder->open(input.get(), output.get(), params.get())) return;
    const int block_bytes = 1 + choose.be16() % 8192;
    encode(*encoder, choose, block_bytes, 1 + choose.byte() % kMostBlocks);
}

/// A rate of 1 raised to 1025 makes hours of sound from a few kilobytes: 33 million samples, 19 s under the sanitizers.
/// The rates of the tables make at most 2.4 million from their blocks.
constexpr double kMostConvertedSamples = 1 << 22;

/// Rates that share few factors with those of the input, whose filters have thousands of phases; then the edges.
constexpr int kConvertedRates[] = {47999, 44101, 7999, 96001, 23983, 32001, 11025, 192000, 384000, 8001, 2, 1, 0};
/// Speaker layouts of 1, 2, 3, 6 and 8 channels, none, and ones that don't match their channels.
constexpr int kLayouts[] = {ChannelLayout::Mono, ChannelLayout::Stereo, 0x7, 0x3F, 0x63F, 0x60F, 0, 0x1, 0x7FF, -1};

/// Sets the rate, channels, speakers and sample format of linear PCM.
void describe_pcm(AudioStreamInfo& info, Choices& choose, int rate) {
    info.setStreamType(StreamType::Lpcm);
    info.setSampleRate(rate);
    info.setChannels(choose.pick(kChannels));
    if (const int layout = choose.byte(); layout % 2) info.setChannelLayout(kLayouts[layout / 2 % std::size(kLayouts)]);
    info.setBitsPerSample(choose.pick(kBits));
    info.setPcmFlags(choose.byte() % 8);
}

/// Linear PCM converted to another rate, speaker layout or sample format, as the engine feeds an encoder: half of the
/// output rates from kConvertedRates, half any of 16 bits.
void convert_sound(Input bytes) {
    Choices choose(bytes);
    const Ref<AudioStreamInfo> input = create_audio_stream_info();
    describe_pcm(*input, choose, choose.pick(kSampleRates));
    const Ref<AudioStreamInfo> output = create_audio_stream_info();
    const int rate = choose.byte() % 2 ? choose.pick(kConvertedRates) : choose.be16();
    describe_pcm(*output, choose, rate);
    const Ref<Codec> converter = create_filter(FilterRole::kPcmConverter);
    if (!converter->open(input.get(), output.get(), nullptr)) return;
    const int block_bytes = 1 + choose.be16() % 8192;
    const int blocks = 1 + choose.byte() % kMostBlocks;
    const double samples = static_cast<double>(blocks) * block_bytes / pcm_frame_bytes(*input) * output->channels() *
                           output->sampleRate() / input->sampleRate();
    if (samples > kMostConvertedSamples) return;
    encode(*converter, choose, block_bytes, blocks);
}

/// A settings file holds the text that the input's first zero byte ends.
std::string written_settings(Input& bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    const std::string path = "/tmp/fuzz-settings-" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), end - bytes.begin());
    bytes = bytes.subspan(std::min(bytes.size(), size_t(end - bytes.begin()) + 1));
    return path;
}

/// The points of the widest window that an exhaustive search measures, or 1. A negative range, which the encoder
/// adapts, and any other reach no further than the picture.
int64_t searched_points(const kvx::MPEG4EncoderParams& params) {
    const kvx::Mpeg4EncoderSettings& s = params.settings;
    const auto pattern = static_cast<kvx::h26x::SearchPattern>(s.MEFlags & s.kPatternMask);
    if (pattern != kvx::h26x::SearchPattern::kFull && pattern != kvx::h26x::SearchPattern::kSpiral) return 1;
    const auto reach = [](int range, int size) { return 2 * int64_t{range < 0 ? size : std::min(range, size)} + 1; };
    const auto points = [&](int x, int y) { return reach(x, s.Width) * reach(y, s.Height); };
    return std::max({points(s.SearchRangePX, s.SearchRangePY), points(s.SearchRangeBFX, s.SearchRangeBFY),
                     points(s.SearchRangeBBX, s.SearchRangeBBY)});
}

/// The points that exhaustive searches measure for one macroblock, or 1. No setting narrows a window: each covers the
/// vector range that the encoder codes (MVRANGE 0), for each block, direction and reference field that the pictures
/// search, and again for each coding of a picture that its buffer can't take.
int64_t searched_points(const kvx::VC1EncoderParams& params) {
    const kvx::vc1::EstimatorSettings settings{.speed = std::clamp(params.MESearchSpeed, 0, 100)};
    if (settings.search() != kvx::vc1::SearchKind::kExhaustive) return 1;
    const bool b_pictures = params.BFramesLength > 0 && params.GOPLength > 1;
    kvx::vc1::PictureHeader header;
    int searches = 1;
    if (params.InterlaceField && params.profile == kvx::VC1EncoderParams::kAdvanced) {
        // Each reference field that a field may use: two with RefField 2 and in each direction of a B field.
        header.fcm = kvx::vc1::FrameCoding::kFields;
        header.numref = params.RefField == 2 || b_pictures;
        searches = b_pictures ? 4 : header.numref ? 2 : 1;
    } else {
        // P frames with mixed vectors search the macroblock and its four blocks; B frames both directions.
        searches = std::max(params.MixedMV ? 5 : 1, b_pictures ? 2 : 1);
    }
    const int attempts = params.HRDBufferSize > 0 && params.FrameRecoding ? kvx::VC1VideoEncoder::kMostAttempts : 1;
    return int64_t{searches} * attempts * kvx::vc1::exhaustive_search_points(header);
}

template <typename Params, auto make_encoder>
void encode_with_settings(Input bytes) {
    Params params;
    const std::string path = written_settings(bytes);
    const kvx::Status read = params.ReadParamFile(path.c_str());
    std::remove(path.c_str());
    const int64_t pixels = int64_t{params.info.width} * params.info.height;
    if (read != kvx::Status::kOk || pixels <= 0 || pixels > kMostSettingsPixels ||
        pixels * searched_points(params) > kMostSearchedPoints)
        return;
    const std::unique_ptr<kvx::VideoEncoder> encoder = make_encoder();
    if (encoder->Init(&params) != kvx::Status::kOk) return;

    Choices choose(bytes);
    for (int index = 0; index < kMostPictures; ++index) {
        kvx::VideoData picture;
        if (picture.InitForColorFormat(params.info.width, params.info.height, kvx::ColorFormat::kYuv420) !=
            kvx::Status::kOk)
            return;
        std::vector<uint8_t> samples(picture.ImageSize());
        fill(samples, choose.rest(), choose.byte());
        picture.SetBuffer(samples.data(), samples.size());
        picture.SetTimeStamps(index * 0.04, kvx::kNoTime);
        kvx::MediaData out(4 * pixels + (1 << 16));
        // Pictures that B pictures wait for give nothing yet.
        const kvx::Status status = encoder->ProcessFrame(&picture, &out);
        if (kvx::failed(status) && status != kvx::Status::kNeedMoreInput) return;
    }
    for (int calls = 0; calls < kMostPictures + 8; ++calls) {
        kvx::MediaData out(4 * pixels + (1 << 16));
        if (encoder->ProcessFrame(nullptr, &out) != kvx::Status::kOk) return;
    }
}

constexpr int kMpeg2Profiles[] = {kvx::mpeg2::profile::kMain,
                                  kvx::mpeg2::profile::kSimple,
                                  kvx::mpeg2::profile::kHigh,
                                  kvx::mpeg2::profile::kSnrScalable,
                                  0,
                                  7};
constexpr int kMpeg2Levels[] = {
    kvx::mpeg2::level::kMain, kvx::mpeg2::level::kLow, kvx::mpeg2::level::kHigh1440, kvx::mpeg2::level::kHigh, 0, 5};
constexpr kvx::ColorFormat kMpeg2CodedFormats[] = {kvx::ColorFormat::kYuv420, kvx::ColorFormat::kYuv422,
                                                   kvx::ColorFormat::kYuv444, kvx::ColorFormat::kNv12};
/// What the frames come in: the coded format itself, or one that the encoder converts.
constexpr kvx::ColorFormat kMpeg2FrameFormats[] = {kvx::ColorFormat::kNone,   kvx::ColorFormat::kYv12,
                                                   kvx::ColorFormat::kNv12,   kvx::ColorFormat::kYuy2,
                                                   kvx::ColorFormat::kYuv422, kvx::ColorFormat::kYuv444};
constexpr kvx::InterlaceType kMpeg2Scans[] = {kvx::InterlaceType::kProgressive, kvx::InterlaceType::kTopFieldFirst,
                                              kvx::InterlaceType::kBottomFieldFirst};
constexpr kvx::PictureStructure kMpeg2Structures[] = {
    kvx::PictureStructure::kFrame, kvx::PictureStructure::kTopFieldFirst, kvx::PictureStructure::kBottomFieldFirst};
constexpr int kMpeg2SearchModes[] = {kvx::MPEG2EncoderParams::kMixedSearch, kvx::MPEG2EncoderParams::kWideSearch, 1,
                                     kvx::MPEG2EncoderParams::kExhaustiveSearch,
                                     kvx::MPEG2EncoderParams::kExhaustiveFullSampleSearch};
/// In whole samples: none, small, those of the defaults, and beyond what any f_code reaches.
constexpr int kMpeg2SearchRanges[] = {0, 1, 4, 7, 12, 24, 64, 300, 2000, -5};

/// Sizes of up to 511 x 511, or of any width or height up to the largest that the syntax codes, within
/// kMostSettingsPixels.
bool choose_mpeg2_settings(kvx::MPEG2EncoderParams& params, Choices& choose) {
    const bool any_size = choose.byte() % 4 == 0;
    params.info.width = choose.be16() % (any_size ? 16384 : 512);
    params.info.height = choose.be16() % (any_size ? 16384 : 512);
    if (int64_t{params.info.width} * params.info.height > kMostSettingsPixels) return false;
    params.info.stream_type = choose.byte() % 4 == 0 ? kvx::VideoStreamType::kMpeg1 : kvx::VideoStreamType::kMpeg2;
    params.info.color_format = choose.pick(kMpeg2CodedFormats);
    params.info.interlace_type = choose.pick(kMpeg2Scans);
    params.info.frame_rate = choose.pick(kFrameRates);
    params.info.bit_rate = choose.pick(kBitRates);
    params.info.aspect_width = choose.byte() % 20;
    params.info.aspect_height = choose.byte() % 20;
    params.profile = choose.pick(kMpeg2Profiles);
    params.level = choose.pick(kMpeg2Levels);
    params.thread_count = 1 + choose.byte() % 4;

    const uint8_t flags = choose.byte();
    params.gopFlags = flags & 1 ? 0 : kvx::MPEG2EncoderParams::kAutomaticPictureTypes;
    params.closedGop = flags & 2;
    params.fieldPictures = flags & 4;
    params.adaptiveSearchRange = flags & 8;
    params.customIntraMatrix = flags & 16;
    params.customNonIntraMatrix = flags & 32;
    if (flags & 64) params.userDataText = "user data";
    params.gopSize = choose.byte() % 140 - 2;
    params.IPDistance = choose.byte() % 12 - 1;
    params.vbvBufferSize = choose.pick(kBitRates) / 16384;

    for (std::array<int, 2>* range : {&params.searchRangeP, &params.searchRangeBNear, &params.searchRangeBFar})
        *range = {choose.pick(kMpeg2SearchRanges), choose.pick(kMpeg2SearchRanges)};
    const uint8_t tools = choose.byte();
    for (int t = 0; t < 3; ++t) {
        params.framePredFrameDct[t] = tools >> t & 1;
        params.intraVlcFormat[t] = tools >> (t + 3) & 1;
        params.alternateScan[t] = (tools >> 6) == t;
    }
    params.motionSearchMode = choose.pick(kMpeg2SearchModes);
    params.rateControlMode = choose.byte() % 5;
    params.quantI = choose.byte() % 120 - 1;
    params.quantP = choose.byte() % 120 - 1;
    params.quantB = choose.byte() % 120 - 1;
    params.videoFormat = choose.byte() % 8;
    // Weights of 0 are out of range.
    for (kvx::mpeg2::QuantiserMatrix* matrix : {&params.intraMatrix, &params.nonIntraMatrix})
        if (choose.byte() % 2)
            for (int16_t& weight : *matrix) weight = choose.byte();
    return true;
}

/// The points that an exhaustive search measures for each macroblock, or 1: the widest window that a picture may
/// use, and which an adaptive range may double, no wider than the picture.
int64_t searched_points(const kvx::MPEG2EncoderParams& params) {
    if (params.motionSearchMode != kvx::MPEG2EncoderParams::kExhaustiveSearch &&
        params.motionSearchMode != kvx::MPEG2EncoderParams::kExhaustiveFullSampleSearch)
        return 1;
    const auto reach = [&](int range, int size) {
        return 2 * int64_t{std::min(params.adaptiveSearchRange ? std::max(range, 64) : range, size)} + 1;
    };
    int64_t points = 1;
    for (const std::array<int, 2>& range : {params.searchRangeP, params.searchRangeBNear, params.searchRangeBFar})
        points = std::max(points, reach(range[0], params.info.width) * reach(range[1], params.info.height));
    // Interlaced pictures search each field as well as the frame.
    return params.info.interlace_type == kvx::InterlaceType::kProgressive ? points : 3 * points;
}

/// The settings of the MPEG-1 and MPEG-2 video encoder from the input, then pictures in the coded format or in one
/// that the encoder converts, each with its type and field order, and between them user data, a new bit rate, a
/// reset or an output buffer too small for a picture.
void encode_mpeg2(Input bytes) {
    Choices choose(bytes);
    kvx::MPEG2EncoderParams params;
    if (!choose_mpeg2_settings(params, choose)) return;
    kvx::MPEG2VideoEncoder encoder;
    if (encoder.Init(&params) != kvx::Status::kOk) return;
    kvx::MPEG2EncoderParams actual;
    encoder.GetInfo(&actual);
    const int64_t pixels = int64_t{actual.info.width} * actual.info.height;
    if (pixels * searched_points(actual) > kMostSearchedPoints) return;
    const kvx::ColorFormat wanted_format = choose.pick(kMpeg2FrameFormats);
    const kvx::ColorFormat format = wanted_format == kvx::ColorFormat::kNone ? actual.info.color_format : wanted_format;
    const auto deliver = [&](kvx::MediaData* in, size_t room) {
        kvx::MediaData out(room);
        const kvx::Status status = encoder.ProcessFrame(in, &out);
        return !kvx::failed(status) || status == kvx::Status::kNeedMoreInput || status == kvx::Status::kBufferTooSmall;
    };

    for (int index = 0; index < kMostPictures; ++index) {
        switch (const uint8_t action = choose.byte(); action % 8) {
            case 1: {
                kvx::MediaData user_data(choose.rest().first(std::min<size_t>(choose.rest().size(), action / 8)));
                deliver(&user_data, actual.suggested_output_size);
                break;
            }
            case 2: encoder.SetBitRate(choose.pick(kBitRates)); break;
            case 3: encoder.Reset(); break;
        }
        kvx::VideoData picture;
        if (picture.InitForColorFormat(actual.info.width, actual.info.height, format) != kvx::Status::kOk) return;
        std::vector<uint8_t> samples(picture.ImageSize());
        fill(samples, choose.rest(), choose.byte());
        picture.SetBuffer(samples.data(), samples.size());
        picture.SetTimeStamps(index * 0.04, kvx::kNoTime);
        picture.frame_type = static_cast<kvx::FrameType>(choose.byte() % 5);
        picture.picture_structure = choose.pick(kMpeg2Structures);
        const size_t room = choose.byte() % 16 == 0 ? choose.byte() : actual.suggested_output_size;
        if (!deliver(&picture, room)) return;
    }
    for (int calls = 0; calls < kMostPictures + 8; ++calls)
        if (!deliver(nullptr, actual.suggested_output_size)) return;
}

std::unique_ptr<kvx::VideoEncoder> make_mpeg4_encoder() {
    return kvx::mpeg4_video_encoder_new();
}

std::unique_ptr<kvx::VideoEncoder> make_vc1_encoder() {
    return std::make_unique<kvx::VC1VideoEncoder>();
}

}  // namespace

Targets encoders() {
    crv_initialize();
    return {
        {"pictures", encode_pictures},
        {"converted-pictures", convert_pictures},
        {"sound", encode_sound},
        {"converted-sound", convert_sound},
        {"mpeg4-settings", encode_with_settings<kvx::MPEG4EncoderParams, make_mpeg4_encoder>},
        {"vc1-settings", encode_with_settings<kvx::VC1EncoderParams, make_vc1_encoder>},
        {"mpeg2-settings", encode_mpeg2},
    };
}

}  // namespace fuzz
