// The presets come in families. A function says what a family has in common, and the table what sets its members apart.
#include <utility>

#include "corvana/media_types.h"
#include "corvana/parameter_names.h"
#include "corvana/presets.h"
#include "media/h264/levels.h"
#include "presets/preset.h"

namespace kovix::corvana {
namespace {

using namespace Param;
using Parameters = std::vector<PresetParameter>;

// About 23.976 frames per second. The ".0" matters: a division of integers would give 23.
constexpr double kFilmRate = 24000.0 / 1001;
// About 29.97 frames per second. Interlaced presets use it too, since a rate counts whole frames
// and not fields.
constexpr double kNtscRate = 30000.0 / 1001;
// About 59.94 per second. In the table it serves as the frame rate of progressive video that has
// as many frames as NTSC has fields.
constexpr double kNtscFieldRate = 60000.0 / 1001;

// These are shapes of the displayed picture and not of the stored frame: the table pairs 720x576
// with either of them, and the player stretches the pixels to fit.
constexpr Extent kClassic{4, 3};
constexpr Extent kWide{16, 9};

constexpr int kProgressive = ScanType::Progressive;
// Interlaced video is taken to have its top field first; no preset asks for the other order.
constexpr int kInterlaced = ScanType::TopFieldFirst;
constexpr int kH264 = StreamType::H264;
constexpr int kMpeg4 = StreamType::Mpeg4Video;
using StreamSubType::MpegAudioLayer2;
using StreamSubType::MpegAudioLayer3;

using kvx::h264::profile::kBaseline;
using kvx::h264::profile::kHigh;
using kvx::h264::profile::kMain;

// Helpers and table state bitrates in kbit/s, while the preset fields hold bit/s: 5400 becomes
// 5,400,000. A rate of 0 stays 0 and so remains unspecified.
constexpr int kKilo = 1000;

// The base of nearly every audio preset. It leaves the sample size, the bytes per frame and the
// parameters unset, so a caller that needs them adds them to the result. A sample rate or bitrate
// of 0 keeps its meaning of not specified.
AudioPreset stereo(int type, int subtype, int sample_rate, int kbps, int mode = BitrateMode::Unknown) {
    return {.type = type,
            .subtype = subtype,
            .sampleRate = sample_rate,
            .channels = 2,
            .bitrate = kbps * kKilo,
            .bitrateMode = mode};
}

// The bitrate is left unspecified, as it follows from the format. Two channels of 16 bits make 4
// bytes per frame, so the channel count, sample size and frame size have to change together.
AudioPreset stereo_pcm(int sample_rate, int mode = BitrateMode::Unknown) {
    AudioPreset audio = stereo(StreamType::Lpcm, 0, sample_rate, 0, mode);
    audio.bitsPerSample = 16;
    audio.bytesPerFrame = 4;
    return audio;
}

// Appends without looking for names that occur in both lists. A repeated name would stay in the
// list twice and be handed to the pin twice by add_stream, so callers pass lists that do not
// overlap.
Parameters joined(Parameters first, const Parameters& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

/// Without B-frames, and with one reference frame.
Parameters simple_baseline(int key_frame_interval) {
    // The values are integers, so they reach the pin through addInt. No level is named, and
    // entropy mode 0 means CAVLC, the one that the Baseline profile allows. The interval counts
    // frames: 30 at 30 frames per second puts a key frame in each second.
    return {{EncoderH264ProfileIdc, kBaseline}, {EncoderH264EntropyCodingMode, 0},
            {EncoderH264NumBFrames, 0},         {EncoderH264NumRefFrames, 1},
            {EncoderH264Transform8x8, 0},       {EncoderH264KeyFrameInterval, key_frame_interval},
            {EncoderH264KeyFrameIdrInterval, 1}};
}

// Delimiters mark where each access unit begins. They are a separate step because just some users
// of the parameter lists want them, as segmented does for its transport streams.
Parameters delimited(Parameters parameters) {
    return joined(std::move(parameters), {{EncoderH264AccessUnitDelimiters, 1}});
}

Parameters fast_baseline() {
    return joined(simple_baseline(15), {{EncoderH264QualitySpeed, 0},
                                        {EncoderH264RateControlMethod, 3},
                                        {EncoderH264RateControlQuantI, 26},
                                        {EncoderH264RateControlQuantP, 26},
                                        {EncoderH264DeblockingFilterIdc, 2},
                                        {EncoderH264MeSplitMode, 0},
                                        {EncoderH264MeMethod, 8}});
}

/// CABAC and B-frames wherever the profile has them.
Parameters profile_tools(int profile, int level, int reference_frames) {
    // Baseline has neither CABAC nor B-frames, so both are set to 0 for it; other profiles get 1
    // and 2. The level is ten times its usual name, so 31 stands for 3.1. The 8x8 transform is
    // left out on purpose of the joining callers, which add it themselves and would otherwise
    // repeat it.
    return {{EncoderH264ProfileIdc, profile},
            {EncoderH264EntropyCodingMode, profile == kBaseline ? 0 : 1},
            {EncoderH264LevelIdc, level},
            {EncoderH264NumBFrames, profile == kBaseline ? 0 : 2},
            {EncoderH264NumRefFrames, reference_frames},
            {EncoderH264KeyFrameInterval, 90},
            {EncoderH264KeyFrameIdrInterval, 1},
            {EncoderH264FixedFramerate, 1}};
}

// An aspect of {} or a scan type of 0 leaves that field unspecified. The bitrate mode, the colour
// format and the parameters are not set here, so callers fill them in on the returned value.
VideoPreset video(int type, int subtype, Extent size, Extent aspect, double rate, int kbps, int scan_type = 0) {
    return {.type = type,
            .subtype = subtype,
            .size = size,
            .aspect = aspect,
            .frameRate = rate,
            .bitrate = kbps * kKilo,
            .scanType = scan_type};
}

// What DVD and HDV video share. The scan type has no default here, so each caller has to decide
// between progressive and interlaced.
VideoPreset constant_rate_mpeg2(Extent size, Extent aspect, double rate, int kbps, int scan_type) {
    VideoPreset mpeg2 = video(StreamType::Mpeg2Video, 0, size, aspect, rate, kbps, scan_type);
    mpeg2.bitrateMode = BitrateMode::Cbr;
    mpeg2.colorFormat = ColorFormat::YUV420;
    return mpeg2;
}

AudioPreset dvd_mp2() {
    AudioPreset audio = stereo(StreamType::MpegAudio, MpegAudioLayer2, 48000, 192, BitrateMode::Cbr);
    // The list replaces the empty one from stereo, so further parameters for this stream belong
    // inside these braces.
    audio.parameters = {{EncoderMpegAudioForceV1, 1}};
    return audio;
}

// The mode is constant while the bitrate stays unspecified; it follows from the format, 48,000
// frames of 4 bytes or 1,536,000 bit/s.
AudioPreset dvd_pcm() {
    return stereo_pcm(48000, BitrateMode::Cbr);
}

// The rate comes before the aspect here, the other way round than in video. The table passes a GOP
// size of 15 at 25 frames per second and 18 at 29.97, which is about 0.6 seconds in both cases.
OutputPreset dvd(Extent size, double rate, Extent aspect, int gop_size, const AudioPreset& audio) {
    VideoPreset mpeg2 = constant_rate_mpeg2(size, aspect, rate, 6000, kProgressive);
    mpeg2.parameters = {{EncoderMpeg2VideoGopSize, gop_size}, {VideoFrameRateFilter, 1}};
    return {StreamType::MpegPs, 0, mpeg2, audio};
}

// The two disc variants differ in size and frame rate alone, so the 4:3 shape and both bitrates
// are fixed here. The scan type stays unspecified.
OutputPreset video_cd(Extent size, double rate) {
    return {StreamType::MpegPs, StreamSubType::Mpeg1System,
            video(StreamType::Mpeg1Video, 0, size, kClassic, rate, 1100),
            stereo(StreamType::MpegAudio, MpegAudioLayer2, 44100, 192)};
}

// The rate counts frames, so the 50i presets pass 25. The picture is shown at 16:9 for each size,
// which means that 1440x1080 has pixels a third wider than high. The parameters are written out
// instead of taken from profile_tools, whose B-frame count and key-frame interval differ.
OutputPreset bdav(Extent size, int scan_type, double rate, int kbps) {
    VideoPreset h264 = video(kH264, StreamSubType::AvcAnnexB, size, kWide, rate, kbps, scan_type);
    h264.bitrateMode = BitrateMode::Vbr;
    h264.parameters = {{EncoderH264ProfileIdc, kHigh},
                       {EncoderH264EntropyCodingMode, 1},
                       {EncoderH264NumBFrames, 3},
                       {EncoderH264NumRefFrames, 2},
                       {EncoderH264Transform8x8, 1},
                       {EncoderH264KeyFrameInterval, 20},
                       {EncoderH264KeyFrameIdrInterval, 1},
                       {EncoderH264LevelIdc, 41},
                       {EncoderH264PicCodingType, scan_type == kProgressive ? 0 : 1},
                       {EncoderH264NumSlices, 4},
                       {EncoderH264AccessUnitDelimiters, 1},
                       {EncoderH264FixedFramerate, 1}};
    // The braces fill OutputPreset by position: container, its subtype, video, audio. The two
    // integers can be swapped without an error from the compiler.
    return {StreamType::MpegTs, StreamSubType::MpegTsBdav, h264, stereo_pcm(48000)};
}

// Size, scan type, frame rate and video bitrate vary; the 16:9 shape and the sound are the same
// for each variant. 1440x1080 is therefore stretched to 16:9 when shown.
OutputPreset hdv(Extent size, int scan_type, double rate, int kbps) {
    AudioPreset audio = stereo(StreamType::MpegAudio, MpegAudioLayer2, 48000, 384, BitrateMode::Cbr);
    // The sample size is stated although the stream is compressed; the bytes per frame stay
    // unspecified, unlike in stereo_pcm.
    audio.bitsPerSample = 16;
    return {StreamType::MpegTs, 0, constant_rate_mpeg2(size, kWide, rate, kbps, scan_type), audio};
}

// Serves both H.264 and MPEG-4 video, so the Avc1 subtype is set for H.264 and left at 0
// otherwise. The aspect is unspecified. Without the last argument the encoder gets no parameters
// from the preset.
OutputPreset player(int codec, Extent size, double rate, int video_kbps, int audio_kbps, Parameters parameters = {}) {
    VideoPreset picture = video(codec, codec == kH264 ? StreamSubType::Avc1 : 0, size, {}, rate, video_kbps);
    picture.parameters = std::move(parameters);
    return {StreamType::Mp4, 0, picture, stereo(StreamType::Aac, StreamSubType::AacMp4, 48000, audio_kbps)};
}

// Undoes the two channels that stereo has set: 0 means that the count comes from the input. The
// preset is taken by value, so the caller's object is unchanged, and the audio bitrate stays as it
// was.
OutputPreset with_input_channels(OutputPreset preset) {
    preset.audio.channels = 0;
    return preset;
}

// Names the container and the codecs and nothing about the picture or the sound. Size, frame rate,
// sample rate, channels and bitrates remain 0 and so follow the input.
OutputPreset bare_mp4(Parameters parameters) {
    const VideoPreset h264{.type = kH264, .subtype = StreamSubType::Avc1, .parameters = std::move(parameters)};
    return {StreamType::Mp4, 0, h264, {.type = StreamType::Aac, .subtype = StreamSubType::AacMp4}};
}

OutputPreset profiled_mp4(Extent size, Extent aspect, double rate, int video_kbps, int profile, int level,
                          int audio_kbps, int sample_rate) {
    VideoPreset h264 = video(kH264, StreamSubType::Avc1, size, aspect, rate, video_kbps, kProgressive);
    // The 8x8 transform belongs to the High profile, so it is switched on for that one and
    // explicitly off for Baseline and Main. Three reference frames are used whatever the profile.
    h264.parameters = joined(profile_tools(profile, level, 3), {{EncoderH264Transform8x8, profile == kHigh ? 1 : 0}});
    return {StreamType::Mp4, 0, h264, stereo(StreamType::Aac, StreamSubType::AacMp4, sample_rate, audio_kbps)};
}

// The frame rate is no argument: each variant gets kNtscRate. Transport streams carry H.264 with
// start codes and AAC with ADTS headers, hence the subtypes that differ from those of the MP4
// helpers.
OutputPreset segmented(Extent size, Extent aspect, int video_kbps, int profile, int level, int audio_kbps,
                       int sample_rate) {
    VideoPreset h264 = video(kH264, StreamSubType::AvcAnnexB, size, aspect, kNtscRate, video_kbps, kProgressive);
    // Baseline gets one reference frame and the other profiles three, unlike profiled_mp4, which
    // uses three throughout.
    h264.parameters = delimited(profile_tools(profile, level, profile == kBaseline ? 1 : 3));
    // For other profiles the parameter is absent, where profiled_mp4 would write it as 0.
    if (profile == kHigh) h264.parameters.push_back({EncoderH264Transform8x8, 1});
    return {StreamType::MpegTs, 0, h264, stereo(StreamType::Aac, StreamSubType::AacAdts, sample_rate, audio_kbps)};
}

// Zeros leave much to the input: the WebmVp8Vorbis preset passes an empty size and 0 for the rates
// and the distance, so little more than the codecs, two channels and 48,000 Hz is fixed.
OutputPreset webm(Extent size, double rate, int video_kbps, int key_frame_distance, int audio_kbps, int sample_rate) {
    VideoPreset vp8 = video(StreamType::Vp8, 0, size, {}, rate, video_kbps, kProgressive);
    // With equal bounds the key frames come at a fixed distance: 120 frames at 24 per second are 5
    // seconds, and 300 at 30 are 10. A distance of 0 adds no parameters.
    if (key_frame_distance > 0) {
        vp8.parameters = {{EncoderVp8KeyFrameMaxDistance, key_frame_distance},
                          {EncoderVp8KeyFrameMinDistance, key_frame_distance}};
    }
    // An average-bitrate mode makes sense just with a bitrate, so both are given or both stay
    // unspecified.
    const int audio_mode = audio_kbps > 0 ? BitrateMode::Abr : BitrateMode::Unknown;
    return {StreamType::WebM, 0, vp8, stereo(StreamType::Vorbis, 0, sample_rate, audio_kbps, audio_mode)};
}

// The video member keeps its empty optional, which makes socketFromPreset build a socket with a
// single pin.
OutputPreset audio_alone(int container, AudioPreset audio) {
    return {.container = container, .audio = std::move(audio)};
}

// Container and stream have the same type, as ADTS frames follow one another without a file format
// around them. The sample rate of 0 is taken from the input, though the channel count is fixed at
// two.
OutputPreset adts(int kbps) {
    return audio_alone(StreamType::Aac, stereo(StreamType::Aac, StreamSubType::AacAdts, 0, kbps));
}

// At 44,100 frames of 4 bytes this comes to 176,400 bytes per second.
OutputPreset audio_cd() {
    return audio_alone(StreamType::Wave, stereo_pcm(44100));
}

// The container is the same MP4 type as for video, here with one stream. The subtype AacMp4, and
// not AacAdts, goes with it.
OutputPreset m4a(int kbps) {
    return audio_alone(StreamType::Mp4, stereo(StreamType::Aac, StreamSubType::AacMp4, 44100, kbps, BitrateMode::Cbr));
}

// The layer is a stream subtype such as MpegAudioLayer3, not the number 3. The channel count
// replaces the two set by stereo; the table passes 1 for two speech-like presets, and describe
// then derives the matching layout.
OutputPreset mpeg_audio(int layer, int sample_rate, int channels, int kbps) {
    AudioPreset audio = stereo(StreamType::MpegAudio, layer, sample_rate, kbps);
    audio.channels = channels;
    return audio_alone(StreamType::MpegAudio, audio);
}

// The table varies just the bitrate; sample rate, stereo and the constant mode are common to the
// family.
OutputPreset wma(int kbps) {
    return audio_alone(StreamType::Asf, stereo(StreamType::Wma, 0, 44100, kbps, BitrateMode::Cbr));
}

// The quality takes the place of a bitrate, which stays 0 with the variable mode. It is an int and
// reaches the pin through addInt, so a fractional value would need another parameter type.
OutputPreset wma_pro(int quality) {
    AudioPreset audio = stereo(StreamType::WmaPro, 0, 44100, 0, BitrateMode::Vbr);
    audio.bitsPerSample = 16;
    audio.parameters = {{EncoderWmaQuality, quality}};
    return audio_alone(StreamType::Asf, audio);
}

// Neither a bitrate nor a mode is given, since the size of lossless output depends on the sound.
OutputPreset wma_lossless() {
    return audio_alone(StreamType::Asf, stereo(StreamType::WmaLossless, 0, 44100, 0));
}

// The quality is a double, so add_stream passes it through addFloat; the table uses 0.4 and 0.8.
// Sample rate, channels and bitrate are absent and come from the input.
OutputPreset ogg_vorbis(double quality) {
    return audio_alone(StreamType::Ogg, {.type = StreamType::Vorbis, .parameters = {{EncoderVorbisQuality, quality}}});
}

}  // namespace

std::span<const NamedPreset> preset_table() {
    using namespace Preset;
    // The static array is built once, on the first call, and lives until the program ends, so the
    // span and the names taken from it stay valid. C++ makes this first construction safe between
    // threads. The rows hold vectors, which allocate memory, so building them can throw.
    static const NamedPreset kPresets[] = {
        // Discs
        {DvdPal_4x3Mp2, dvd({720, 576}, 25, kClassic, 15, dvd_mp2())},
        {DvdPal_16x9Mp2, dvd({720, 576}, 25, kWide, 15, dvd_mp2())},
        {DvdNtsc_4x3Pcm, dvd({720, 480}, kNtscRate, kClassic, 18, dvd_pcm())},
        {DvdNtsc_4x3Mp2, dvd({720, 480}, kNtscRate, kClassic, 18, dvd_mp2())},
        {DvdNtsc_16x9Pcm, dvd({720, 480}, kNtscRate, kWide, 18, dvd_pcm())},
        {DvdNtsc_16x9Mp2, dvd({720, 480}, kNtscRate, kWide, 18, dvd_mp2())},
        {VcdPal, video_cd({352, 288}, 25)},
        {VcdNtsc, video_cd({352, 240}, kNtscRate)},
        {BdavH264_1280x720_23_976pPcm, bdav({1280, 720}, kProgressive, kFilmRate, 15000)},
        {BdavH264_1280x720_24pPcm, bdav({1280, 720}, kProgressive, 24, 15000)},
        {BdavH264_1280x720_50pPcm, bdav({1280, 720}, kProgressive, 50, 15000)},
        {BdavH264_1280x720_59_94pPcm, bdav({1280, 720}, kProgressive, kNtscFieldRate, 15000)},
        {BdavH264_1440x1080_23_976pPcm, bdav({1440, 1080}, kProgressive, kFilmRate, 25000)},
        {BdavH264_1440x1080_24pPcm, bdav({1440, 1080}, kProgressive, 24, 25000)},
        {BdavH264_1440x1080_50iPcm, bdav({1440, 1080}, kInterlaced, 25, 25000)},
        {BdavH264_1440x1080_59_94iPcm, bdav({1440, 1080}, kInterlaced, kNtscRate, 25000)},
        {BdavH264_1920x1080_23_976pPcm, bdav({1920, 1080}, kProgressive, kFilmRate, 25000)},
        {BdavH264_1920x1080_24pPcm, bdav({1920, 1080}, kProgressive, 24, 25000)},
        {BdavH264_1920x1080_50iPcm, bdav({1920, 1080}, kInterlaced, 25, 25000)},
        {BdavH264_1920x1080_59_94iPcm, bdav({1920, 1080}, kInterlaced, kNtscRate, 25000)},

        // Tape
        {HdvM2t_720p_24p, hdv({1280, 720}, kProgressive, kFilmRate, 18300)},
        {HdvM2t_720p_25p, hdv({1280, 720}, kProgressive, 25, 18300)},
        {HdvM2t_720p_30p, hdv({1280, 720}, kProgressive, kNtscRate, 18300)},
        {HdvM2t_720p_50p, hdv({1280, 720}, kProgressive, 50, 18300)},
        {HdvM2t_720p_60p, hdv({1280, 720}, kProgressive, kNtscFieldRate, 18300)},
        {HdvM2t_1080p_24p, hdv({1440, 1080}, kProgressive, kFilmRate, 25000)},
        {HdvM2t_1080p_25p, hdv({1440, 1080}, kProgressive, 25, 25000)},
        {HdvM2t_1080p_30p, hdv({1440, 1080}, kProgressive, kNtscRate, 25000)},
        {HdvM2t_1080i_25p, hdv({1440, 1080}, kInterlaced, 25, 25000)},
        {HdvM2t_1080i_30p, hdv({1440, 1080}, kInterlaced, kNtscRate, 25000)},

        // MP4 for players: codec, size, frame rate, video and audio kbit/s
        {AppletvH264_480p, player(kH264, {640, 480}, 24, 1500, 48)},
        {AppletvH264_720p, player(kH264, {1280, 720}, 24, 4000, 48)},
        {AppletvMpeg4_480p, with_input_channels(player(kMpeg4, {640, 480}, 24, 2000, 48))},
        {IpadMp4H264_576p, player(kH264, {768, 576}, 30, 2500, 128)},
        {IpadMp4H264_720p, player(kH264, {1280, 720}, 30, 4000, 128)},
        {IpadMp4Mpeg4_480p, player(kMpeg4, {640, 480}, 30, 2500, 128)},
        {IphoneMp4H264_480p, player(kH264, {640, 480}, 25, 1000, 96)},
        {IphoneMp4Mpeg4_480p, player(kMpeg4, {640, 480}, 25, 2000, 64)},
        {IpodMp4H264_240p, player(kH264, {320, 240}, 25, 300, 64, delimited(simple_baseline(25)))},
        {IpodMp4Mpeg4_240p, player(kMpeg4, {320, 240}, 25, 600, 64)},
        {AndroidPhoneMp4H264_360p, player(kH264, {480, 360}, 30, 800, 128, simple_baseline(30))},
        {AndroidPhoneMp4H264_720p, player(kH264, {1280, 720}, 30, 2000, 128, simple_baseline(30))},
        {AndroidTabletMp4H264_720p, player(kH264, {1280, 720}, 30, 4000, 192, simple_baseline(30))},

        // MP4 shaped like the input
        {Mp4H264Aac, bare_mp4({})},
        {FastMp4H264Aac, bare_mp4(fast_baseline())},

        // MP4 by profile: size, aspect, frame rate, video kbit/s, profile, level, audio kbit/s, sample rate
        {GenericMp4H264_1080p, profiled_mp4({1920, 1080}, kWide, kNtscRate, 5400, kBaseline, 40, 160, 44100)},
        {GenericMp4H264_720p, profiled_mp4({1280, 720}, kWide, kNtscRate, 2400, kBaseline, 31, 160, 44100)},
        {GenericMp4H264Wide_480p, profiled_mp4({854, 480}, kWide, kNtscRate, 1200, kBaseline, 31, 128, 44100)},
        {GenericMp4H264_480p, profiled_mp4({640, 480}, kClassic, kNtscRate, 900, kBaseline, 30, 128, 44100)},
        {GenericMp4H264Wide_360p, profiled_mp4({640, 360}, kWide, kNtscRate, 720, kBaseline, 30, 128, 44100)},
        {GenericMp4H264_360p, profiled_mp4({480, 360}, kClassic, kNtscRate, 600, kBaseline, 30, 128, 44100)},
        {GenericMp4H264_240p, profiled_mp4({320, 240}, kClassic, 15, 300, kBaseline, 13, 64, 22050)},
        {IPhone4Mp4H264_720p, profiled_mp4({1280, 720}, kWide, 30, 2200, kMain, 31, 160, 48000)},
        {IPhone4sMp4H264_1080p, profiled_mp4({1920, 1080}, kWide, 30, 5000, kHigh, 41, 160, 48000)},
        {IPhone3gsMp4H264_480p, profiled_mp4({640, 480}, kClassic, 30, 600, kBaseline, 30, 160, 48000)},
        {IPodTouchMp4H264_480p, profiled_mp4({640, 480}, kClassic, 30, 1500, kBaseline, 30, 160, 48000)},
        {AppleTV2gMp4H264_720p, profiled_mp4({1280, 720}, kWide, 30, 5000, kMain, 31, 160, 48000)},
        {AppleTV3gMp4H264_1080p, profiled_mp4({1920, 1080}, kWide, 30, 5000, kHigh, 40, 160, 48000)},
        {WebMp4H264_720p, profiled_mp4({1280, 720}, kWide, 30, 2200, kMain, 31, 160, 44100)},
        {KindleFireHD8_9Mp4H264_1080p, profiled_mp4({1920, 1080}, kWide, 30, 5400, kMain, 40, 160, 48000)},
        {KindleFireHDMp4H264_720p, profiled_mp4({1280, 720}, kWide, 30, 2200, kMain, 40, 160, 48000)},
        {KindleFireMp4H264_576p, profiled_mp4({1024, 576}, kWide, 30, 1600, kMain, 31, 160, 48000)},

        // Segment streaming: size, aspect, video kbit/s, profile, level, audio kbit/s, sample rate
        {WifiWideH264_1920x1080_30p_11000kAac_128k, segmented({1920, 1080}, kWide, 11000, kHigh, 40, 128, 48000)},
        {WifiWideH264_1280x720_30p_4500kAac_128k, segmented({1280, 720}, kWide, 4500, kMain, 31, 128, 48000)},
        {WifiWideH264_1280x720_30p_2500kAac_128k, segmented({1280, 720}, kWide, 2500, kMain, 31, 128, 48000)},
        {WifiWideH264_960x540_30p_1800kAac_128k, segmented({960, 540}, kWide, 1800, kMain, 31, 128, 48000)},
        {WifiWideH264_640x360_30p_1200kAac_96k, segmented({640, 360}, kWide, 1200, kMain, 31, 96, 48000)},
        {WifiWideH264_640x360_30p_600kAac_96k, segmented({640, 360}, kWide, 600, kBaseline, 30, 96, 48000)},
        {WifiH264_1280x960_30p_4500kAac_128k, segmented({1280, 960}, kClassic, 4500, kMain, 32, 128, 48000)},
        {WifiH264_960x720_30p_2500kAac_128k, segmented({960, 720}, kClassic, 2500, kMain, 31, 128, 48000)},
        {WifiH264_960x720_30p_1200kAac_96k, segmented({960, 720}, kClassic, 1200, kMain, 31, 96, 48000)},
        {WifiH264_640x480_30p_1200kAac_96k, segmented({640, 480}, kClassic, 1200, kMain, 31, 96, 48000)},
        {WifiH264_640x480_30p_800kAac_96k, segmented({640, 480}, kClassic, 800, kMain, 31, 96, 48000)},
        {WifiH264_640x480_30p_600kAac_96k, segmented({640, 480}, kClassic, 600, kBaseline, 30, 96, 48000)},
        {CellularH264_400x300_30p_400kAac_40k, segmented({400, 300}, kClassic, 400, kBaseline, 30, 40, 22050)},
        {CellularWideH264_400x224_30p_400kAac_40k, segmented({400, 224}, kWide, 400, kBaseline, 30, 40, 22050)},

        // WebM: size, frame rate, video kbit/s, key-frame distance, audio kbit/s, sample rate
        {WebmVp8Vorbis, webm({}, 0, 0, 0, 0, 48000)},
        {AndroidTabletWebmVp8_720p, webm({1280, 720}, 30, 4000, 0, 192, 48000)},
        {WebmVp8_3g_240p_350kVorbis_64k, webm({320, 240}, 24, 350, 120, 64, 44100)},
        {WebmVp8_4g_360p_700kVorbis_64k, webm({480, 360}, 30, 700, 150, 64, 44100)},
        {WebmVp8Sd_480p_1200kVorbis_128k, webm({640, 480}, 30, 1200, 300, 128, 44100)},
        {WebmVp8Sd_576p_1600kVorbis_128k, webm({720, 576}, 25, 1600, 250, 128, 44100)},
        {WebmVp8Wide_3g_240p_350kVorbis_64k, webm({426, 240}, 24, 350, 120, 64, 44100)},
        {WebmVp8Wide_4g_360p_700kVorbis_64k, webm({640, 360}, 30, 700, 150, 64, 44100)},
        {WebmVp8WideHd_1080p_5000kVorbis_192k, webm({1920, 1080}, 30, 5000, 300, 192, 48000)},
        {WebmVp8WideHd_720p_2500kVorbis_192k, webm({1280, 720}, 30, 2500, 300, 192, 48000)},
        {WebmVp8WideSd_480p_1200kVorbis_128k, webm({854, 480}, 30, 1200, 300, 128, 44100)},
        {WebmVp8WideSd_576p_1600kVorbis_128k, webm({1024, 576}, 25, 1600, 250, 128, 44100)},

        // Audio alone
        {Aac, adts(128)},
        {WavAudiocd, audio_cd()},
        {Mp4Aac_44100hz_128kbps, m4a(128)},
        {Mp4Aac_44100hz_256kbps, m4a(256)},
        {Mp2Dvd, mpeg_audio(MpegAudioLayer2, 48000, 2, 192)},
        {Mp3_44100hz_128kbps, mpeg_audio(MpegAudioLayer3, 44100, 2, 128)},
        {Mp3_44100hz_256kbps, mpeg_audio(MpegAudioLayer3, 44100, 2, 256)},
        {WmaCbr_64kbps, wma(64)},
        {WmaCbr_96kbps, wma(96)},
        {WmaCbr_128kbps, wma(128)},
        {WmaCbr_160kbps, wma(160)},
        {WmaProQ75, wma_pro(75)},
        {WmaProQ90, wma_pro(90)},
        {WmaProQ100, wma_pro(100)},
        {WmaLosslessAudiocd, wma_lossless()},
        {OggVorbisQ4, ogg_vorbis(0.4)},
        {OggVorbisQ8, ogg_vorbis(0.8)},
        {Mp4AacLowQuality, m4a(96)},
        {Mp4AacGoodQuality, m4a(128)},
        {Mp4AacHighQuality, m4a(160)},
        {Mp3AmRadio_32kbps, mpeg_audio(MpegAudioLayer3, 44100, 1, 32)},
        {Mp3FmRadio_32kbps, mpeg_audio(MpegAudioLayer3, 44100, 2, 96)},
        {Mp3Voice_64kbps, mpeg_audio(MpegAudioLayer3, 44100, 1, 64)},
        {Mp3Radio_112kbps, mpeg_audio(MpegAudioLayer3, 44100, 2, 112)},
        {Mp3Tape_128kbps, mpeg_audio(MpegAudioLayer3, 44100, 2, 128)},
        {Mp3HiFi_160kbps, mpeg_audio(MpegAudioLayer3, 44100, 2, 160)},
        {Mp3Audiocd_192kbps, mpeg_audio(MpegAudioLayer3, 44100, 2, 192)},
        {Mp3Studio_256kbps, mpeg_audio(MpegAudioLayer3, 44100, 2, 256)},
    };
    // The span takes its length from the array, so a new row needs no count to be adjusted. Its
    // name must differ from the others by more than case, or the lookup would stop at the earlier
    // row.
    return kPresets;
}

}  // namespace kovix::corvana
