#include "transcode/sockets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "host_options.h"
#include "names.h"

namespace example {
namespace {

using namespace codecs;
using namespace corvana;

/// What is before and after the first separator; without one, all and nothing.
std::pair<std::string, std::string> split(const std::string& text, char separator) {
    const size_t at = text.find(separator);
    return {text.substr(0, at), at == std::string::npos ? "" : text.substr(at + 1)};
}

const Name& known(const Name* name, const std::string& word) {
    if (!name) throw UsageError("'" + word + "' is not known here");
    return *name;
}

int code_for(std::span<const Name> names, const std::string& word) {
    return known(find_word(names, word), word).code;
}

/// A size, rate or count that a pin gives: the library takes 0 for one left open, which a key given can't mean.
template <typename Number>
Number above_zero(const std::string& text, Number value) {
    if (value == 0) throw UsageError("'" + text + "' is not above 0: leave the key out to keep the input's");
    return value;
}

template <typename Number>
Number parse_above_zero(const std::string& text) {
    return above_zero(text, parse_number<Number>(text));
}

/// A number, or a fraction such as 30000/1001.
double parse_rate(const std::string& text) {
    const auto [numerator, denominator] = split(text, '/');
    const double divisor = denominator.empty() ? 1 : parse_number<double>(denominator);
    if (divisor == 0) throw UsageError("'" + text + "' divides by 0");
    return above_zero(text, parse_number<double>(numerator) / divisor);
}

/// Every value goes as a text, which the library reads by the parameter's type; a hexadecimal number becomes decimal.
void add_parameter(ParameterList& params, const std::string& name, const std::string& value) {
    if (name.empty() || value.empty()) throw UsageError("a parameter needs the form NAME=VALUE");
    std::string text = value;
    if (value.starts_with("0x")) {
        char* end = nullptr;
        const long long number = std::strtoll(value.c_str() + 2, &end, 16);
        if (*end == '\0' && end != value.c_str() + 2) text = std::to_string(number);
    }
    params.addString(name.c_str(), unicode::convert<wchar_t>(std::string_view(text)).c_str());
}

void replace_parameter(ParameterList& params, const std::string& name, const std::string& value) {
    for (int index = params.count() - 1; index >= 0; --index) {
        if (params.at(index)->name() == name) params.removeAt(index);
    }
    add_parameter(params, name, value);
}

bool set_video_field(VideoStreamInfo& video, const std::string& key, const std::string& value) {
    if (key == "size") {
        const auto [width, height] = split(value, 'x');
        if (width.empty() || height.empty()) throw UsageError("'" + value + "' is no WxH");
        return video.setFrameWidth(parse_above_zero<int>(width)) && video.setFrameHeight(parse_above_zero<int>(height));
    }
    if (key == "aspect") {
        const auto [x, y] = split(value, ':');
        if (x.empty() || y.empty()) throw UsageError("'" + value + "' is no X:Y");
        return video.setDisplayRatioWidth(parse_above_zero<int>(x)) &&
               video.setDisplayRatioHeight(parse_above_zero<int>(y));
    }
    if (key == "rate") return video.setFrameRate(parse_rate(value));
    if (key == "format") return video.setColorFormat(code_for(kColorFormats, value));
    if (key == "scan") return video.setScanType(code_for(kScanTypes, value));
    return false;
}

bool set_audio_field(AudioStreamInfo& audio, const std::string& key, const std::string& value) {
    if (key == "rate") return audio.setSampleRate(parse_above_zero<int>(value));
    if (key != "channels" && key != "bits") return false;

    // What a preset has derived from the old value no longer holds.
    audio.setBytesPerFrame(0);
    const int number = parse_above_zero<int>(value);
    if (key == "channels") return audio.setChannels(number) && audio.setChannelLayout(0);
    if (audio.streamType() == StreamType::Lpcm) audio.setPcmFlags(number == 8 ? PcmFlags::Unsigned : 0);
    return audio.setBitsPerSample(number);
}

bool set_field(StreamInfo& info, const std::string& key, const std::string& value) {
    if (key == "bitrate") return info.setBitrate(parse_number<int>(value));
    if (key == "mode") return info.setBitrateMode(code_for(kBitrateModes, value));
    return info.mediaType() == MediaType::Video ? set_video_field(static_cast<VideoStreamInfo&>(info), key, value)
                                                : set_audio_field(static_cast<AudioStreamInfo&>(info), key, value);
}

/// Likewise, with the key in front of what is wrong with the value.
bool set_field_named(StreamInfo& info, const std::string& key, const std::string& value) {
    try {
        return set_field(info, key, value);
    } catch (const UsageError& error) {
        throw UsageError(key + ": " + error.what());
    }
}

void set_codec(MediaPin& pin, const std::string& word) {
    StreamInfo& info = *pin.streamInfo();
    if (word == "copy") {
        info.reset();
        pin.params()->clear();
        return;
    }
    const bool is_video = info.mediaType() == MediaType::Video;
    const Name& codec = known(is_video ? find_word(kVideoCodecs, word) : find_word(kAudioCodecs, word), word);
    if (codec.code != info.streamType() || codec.subtype != 0) info.setStreamSubType(codec.subtype);
    info.setStreamType(codec.code);
}

/// Telephone speech is 8 kHz mono, and the bits of a G.726 code follow from its bit rate.
void complete_speech(AudioStreamInfo& audio) {
    const int type = audio.streamType();
    if (type != StreamType::AlawPcm && type != StreamType::MulawPcm && type != StreamType::G726Adpcm) return;
    if (audio.sampleRate() == 0) audio.setSampleRate(8000);
    if (audio.channels() == 0) audio.setChannels(1);
    if (type == StreamType::G726Adpcm && audio.bitrate() == 0 && audio.bitsPerSample() <= 5) {
        audio.setBitrate(8000 * audio.bitsPerSample());
    }
}

/// A key that a pin's text gives twice would silently take the first one's value.
void refuse_repeated_keys(const std::string& text) {
    std::set<std::string> keys;
    std::string rest = split(text, ',').second, field;
    while (!rest.empty()) {
        std::tie(field, rest) = split(rest, ',');
        const std::string key = split(field, '=').first;
        if (!keys.insert(key).second) throw UsageError(key + " is given twice in '" + text + "'");
    }
}

/// Applies CODEC[,KEY=VALUE]...
void describe_pin(MediaPin& pin, const std::string& text) {
    auto [field, rest] = split(text, ',');
    set_codec(pin, field);
    while (!rest.empty()) {
        std::tie(field, rest) = split(rest, ',');
        const auto [key, value] = split(field, '=');
        if (std::isupper(static_cast<unsigned char>(key[0]))) {
            replace_parameter(*pin.params(), key, value);
        } else if (!set_field_named(*pin.streamInfo(), key, value)) {
            throw UsageError("this pin has no key '" + key + "'");
        }
    }
    if (pin.streamInfo()->mediaType() == MediaType::Audio) {
        complete_speech(static_cast<AudioStreamInfo&>(*pin.streamInfo()));
    }
}

MediaPin* find_pin(const MediaSocket& socket, int media_type) {
    for (int index = 0; index < socket.pins()->count(); ++index) {
        if (socket.pins()->at(index)->streamInfo()->mediaType() == media_type) return socket.pins()->at(index);
    }
    return nullptr;
}

/// Adds the pin if the socket has none.
MediaPin& pin_for(MediaSocket& socket, int media_type) {
    if (MediaPin* pin = find_pin(socket, media_type)) return *pin;
    const auto pin = adopt(crv_create_media_pin());
    if (media_type == MediaType::Video) {
        pin->setStreamInfo(adopt(crv_create_video_stream_info()).get());
    } else {
        pin->setStreamInfo(adopt(crv_create_audio_stream_info()).get());
    }
    socket.pins()->add(pin.get());
    return *pin;
}

/// The pin of a stream that the command line names. A preset's pin only offers its coding to an input stream of its
/// kind, and the library keeps that mark on the pin and its clones; what the user names is a stream the output must
/// have, which fails the job where no input stream feeds it. So it is a new pin, with the preset's description and
/// parameters to start from.
MediaPin& named_pin(MediaSocket& socket, int media_type) {
    const MediaPin* preset = find_pin(socket, media_type);
    if (!preset) return pin_for(socket, media_type);
    const auto pin = adopt(crv_create_media_pin());
    pin->setStreamInfo(adopt(preset->streamInfo()->clone()).get());
    pin->setParams(adopt(preset->params()->clone()).get());
    pin->setConnection(preset->connection());
    for (int index = 0; index < socket.pins()->count(); ++index) {
        if (socket.pins()->at(index) == preset) socket.pins()->set(index, pin.get());
    }
    return *pin;
}

/// A pin of the output as the command line names it; "none" leaves the kind out, also where a preset has it.
void name_output_pin(MediaSocket& socket, int media_type, const std::string& text) {
    if (text.empty()) return;
    const auto [codec, fields] = split(text, ',');
    if (codec != "none") {
        describe_pin(named_pin(socket, media_type), text);
        return;
    }
    if (!fields.empty()) throw UsageError("'" + text + "': none takes no keys");
    for (int index = socket.pins()->count() - 1; index >= 0; --index) {
        if (socket.pins()->at(index)->streamInfo()->mediaType() == media_type) socket.pins()->removeAt(index);
    }
}

void describe_input_pin(MediaSocket& socket, int media_type, const std::string& text, const std::string& defaults) {
    const auto [codec, fields] = split(text, ',');
    if (codec == "copy") throw UsageError("an input pin needs a codec");
    refuse_repeated_keys(text);
    MediaPin& pin = pin_for(socket, media_type);
    describe_pin(pin, codec + "," + defaults + "," + fields);
    socket.setStreamType(pin.streamInfo()->streamType());
}

/// The type that --input-type or --output-type names.
const Name& type_named(const std::string& option, const std::string& word) {
    const Name* type = find_type(word);
    if (!type) throw UsageError(option + ": '" + word + "' is not known here");
    return *type;
}

void set_type(MediaSocket& socket, const std::string& option, const std::string& word) {
    const Name& type = type_named(option, word);
    socket.setStreamType(type.code);
    socket.setStreamSubType(type.subtype);
}

/// The coding of the input's first stream of a kind, as a probe finds it; nothing where it has none or can't be probed.
std::optional<int> first_stream_type(const MediaSocket& input, int media_type) {
    const auto info = adopt(crv_create_media_info());
    info->setInputFile(input.file());
    info->setInputStreamType(input.streamType());
    if (!info->open()) return std::nullopt;
    for (int index = 0; index < info->streams()->count(); ++index) {
        const StreamInfo* stream = info->streams()->at(index);
        if (stream && stream->mediaType() == media_type) return stream->streamType();
    }
    return std::nullopt;
}

/// The preset that an output of these types is made with where the command line names neither a preset nor a pin.
constexpr std::pair<std::string_view, const char*> kTypePresets[] = {
    {"mp4", Preset::Mp4H264Aac}, {"webm", Preset::WebmVp8Vorbis},      {"m4a", Preset::Mp4AacGoodQuality},
    {"aac", Preset::Aac},        {"mp3", Preset::Mp3_44100hz_128kbps}, {"ogg", Preset::OggVorbisQ4},
    {"wav", Preset::WavAudiocd},
};

const char* type_preset(std::string_view type_word) {
    const auto row = std::ranges::find(kTypePresets, type_word, [](const auto& row) { return row.first; });
    return row == std::end(kTypePresets) ? nullptr : row->second;
}

/// Where the output's name or --output-type tells a container that holds pictures and sound, the pins that code each
/// kind as the presets for that container do: the codecs of the preset that its first name picks, or else these; others
/// hold one kind, or aren't written. A disc's sound is at 48 kHz.
struct BothKinds {
    std::array<std::string_view, 7> names;
    std::string_view video = {};
    std::string_view audio = {};
};

constexpr BothKinds kBothKinds[] = {
    {{"mp4", "m4v", "mpeg4", "mov"}},
    {{"webm"}},
    {{"ts", "m2t", "tod"}, "h264", "aac"},
    {{"m2ts", "mts"}, "h264", "pcm,rate=48000"},
    {{"ps", "mpg", "mpeg", "mpe", "dat", "mod", "vob"}, "mpeg2", "mp2,rate=48000"},
};

/// The pin that codes a kind of stream that the output keeps.
std::string kept_kind_pin(const BothKinds& row, int media_type) {
    if (const char* preset = type_preset(row.names[0])) {
        const auto socket = adopt(crv_create_media_socket_from_preset(preset));
        const StreamInfo& kind = *find_pin(*socket, media_type)->streamInfo();
        return std::string(word_for_type(kind.streamType(), kind.streamSubType()));
    }
    return std::string(media_type == MediaType::Video ? row.video : row.audio);
}

/// The output's extension, without its dot and in lower case, or the --output-type that takes its place.
std::string output_type_word(const CommandLine& line) {
    if (!line.output_type.empty()) return line.output_type;
    std::string extension = std::filesystem::path(line.output).extension();
    for (char& letter : extension) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    return extension.empty() ? extension : extension.substr(1);
}

const BothKinds* both_kinds_of(const std::string& type_word) {
    for (const BothKinds& row : kBothKinds) {
        if (!type_word.empty() && std::ranges::count(row.names, type_word) > 0) return &row;
    }
    return nullptr;
}

std::string general_preset(const CommandLine& line) {
    const char* preset = type_preset(output_type_word(line));
    if (!preset) throw UsageError("this output needs --preset, --video or --audio");
    return preset;
}

void add_overlay(MediaPin& pin, const std::string& picture_file) {
    const auto picture = adopt(crv_create_media_info());
    picture->setInputFile(library_file_name(picture_file).c_str());
    if (!picture->open()) throw std::runtime_error(describe(*picture->error()));
    if (!isPictureType(picture->streamType())) throw std::runtime_error(picture_file + " is not a picture");

    std::ifstream file(picture_file, std::ios::binary);
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
    const auto buffer = adopt(crv_create_media_buffer(0));
    buffer->append(bytes.data(), static_cast<int>(bytes.size()));
    pin.params()->addMediaBuffer(Param::OverlayForegroundBuffer, buffer.get());
    pin.params()->addVideoStreamInfo(Param::OverlayForegroundBufferFormat,
                                     static_cast<VideoStreamInfo*>(picture->streams()->at(0)));
}

/// The first encoder parameter of a pin's text, if any.
std::string encoder_parameter_of(const std::string& fields) {
    std::string rest = fields, field;
    while (!rest.empty()) {
        std::tie(field, rest) = split(rest, ',');
        const std::string key = split(field, '=').first;
        if (key.starts_with("ENCODER_")) return key;
    }
    return "";
}

/// A pin that asks for a copy is copied, which its encoder's parameters then don't change. One of the codec and of
/// upper-case parameters alone is copied from an input stream that already has that codec where the library can,
/// which only the library knows: a seek, a crop or pictures of a varying rate in a file that can't time them have the
/// stream encoded. So the note says no more than that rule.
std::string copied_stream_warning(const CommandLine& line, const MediaSocket& input, int media_type,
                                  const std::string& text) {
    const auto [codec, fields] = split(text, ',');
    const std::string encoder_parameter = encoder_parameter_of(fields);
    if (encoder_parameter.empty()) return "";
    if (codec == "copy") return "transcode: " + encoder_parameter + " has no effect, since the stream is copied\n";
    if (!line.preset.empty() || input.pins()->count() > 0) return "";
    const Name* name = media_type == MediaType::Video ? find_word(kVideoCodecs, codec) : find_word(kAudioCodecs, codec);
    std::string rest = fields, field;
    while (name && !rest.empty()) {
        std::tie(field, rest) = split(rest, ',');
        const std::string key = split(field, '=').first;
        if (!std::isupper(static_cast<unsigned char>(key[0])) || key == Param::ReencodeStream) return "";
    }
    if (!name || first_stream_type(input, media_type) != name->code) return "";
    return "transcode: " + encoder_parameter + " has no effect if the input's " +
           (media_type == MediaType::Video ? "video" : "audio") + ", " + codec +
           " already, is copied, as it is where it can be; " + Param::ReencodeStream + "=1 encodes it\n";
}

}  // namespace

std::string copied_stream_warnings(const CommandLine& line, const MediaSocket& input) {
    return copied_stream_warning(line, input, MediaType::Video, line.video) +
           copied_stream_warning(line, input, MediaType::Audio, line.audio);
}

std::vector<OutputChoice> output_choices(const CommandLine& line, const MediaSocket& input,
                                         const Ref<MediaSocket>& output) {
    std::vector<OutputChoice> choices;
    const BothKinds* both = both_kinds_of(output_type_word(line));
    // A preset names both kinds, and a headerless input has one stream.
    if (both && line.preset.empty() && line.video.empty() != line.audio.empty() && input.pins()->count() == 0) {
        const bool keeps_video = line.video.empty();
        const int media_type = keeps_video ? MediaType::Video : MediaType::Audio;
        // A copy of a kind that the input lacks is left out, so that choice opens as the output alone does, and the
        // job's own probe is the only opening of the input.
        for (const std::string& pin : {std::string("copy"), kept_kind_pin(*both, media_type)}) {
            auto socket = adopt(output->clone());
            MediaPin& added = pin_for(*socket, media_type);
            describe_pin(added, pin);
            // Pictures come first, as the presets have them.
            if (keeps_video && socket->pins()->count() > 1) {
                const Ref<MediaPin> held(&added);
                socket->pins()->removeAt(socket->pins()->count() - 1);
                socket->pins()->insert(0, held.get());
            }
            choices.push_back({socket, keeps_video ? "video" : "audio"});
        }
    }
    choices.push_back({output, ""});
    return choices;
}

Ref<MediaSocket> make_input_socket(const CommandLine& line) {
    auto socket = adopt(crv_create_media_socket());
    socket->setFile(library_file_name(line.input).c_str());
    if (!line.input_video.empty()) {
        describe_input_pin(*socket, MediaType::Video, line.input_video, "format=yuv420,scan=progressive");
    }
    if (!line.input_audio.empty()) describe_input_pin(*socket, MediaType::Audio, line.input_audio, "bits=16");
    if (!line.input_type.empty()) set_type(*socket, "--input-type", line.input_type);
    if (socket->pins()->count() > 1 && line.input_type.empty()) throw UsageError("a headerless input has one stream");
    if (!line.seek.empty()) {
        try {
            socket->setSeekTime(parse_number<double>(line.seek));
        } catch (const UsageError& error) {
            throw UsageError(std::string("--seek: ") + error.what());
        }
    }
    return socket;
}

Ref<MediaSocket> make_output_socket(const CommandLine& line) {
    // What a folder's name may say of a type, or a type that no word names, is no cause.
    if (std::error_code ignored; std::filesystem::is_directory(line.output, ignored))
        throw std::runtime_error(line.output + ": " + std::strerror(EISDIR));
    if (!line.output_type.empty()) type_named("--output-type", line.output_type);
    // none alone names no stream: an output of one kind is then made as its extension's preset makes it, and one that
    // holds both keeps the other kind as the choices do.
    const auto names_a_stream = [](const std::string& text) {
        return !text.empty() && split(text, ',').first != "none";
    };
    const bool names_none = !line.video.empty() || !line.audio.empty();
    const bool is_described = !line.preset.empty() || names_a_stream(line.video) || names_a_stream(line.audio) ||
                              (names_none && both_kinds_of(output_type_word(line)));
    const std::string preset = is_described ? line.preset : general_preset(line);
    auto socket =
        adopt(preset.empty() ? crv_create_media_socket() : crv_create_media_socket_from_preset(preset.c_str()));
    if (!socket) throw UsageError("there is no preset '" + preset + "'");

    for (const std::string& text : {line.video, line.audio}) refuse_repeated_keys(text);
    name_output_pin(*socket, MediaType::Video, line.video);
    name_output_pin(*socket, MediaType::Audio, line.audio);
    // Of a preset, or of both kinds, "none" can leave no stream; an output of both kinds and no preset takes the
    // input's streams that no pin names.
    const bool video_none = split(line.video, ',').first == "none", audio_none = split(line.audio, ',').first == "none";
    if (socket->pins()->count() == 0 && (video_none || audio_none) && (!preset.empty() || (video_none && audio_none))) {
        const std::string nones = video_none && audio_none ? "--video none and --audio none"
                                  : video_none             ? "--video none"
                                                           : "--audio none";
        throw UsageError("with " + nones + " the output has no stream");
    }
    if (!line.output_type.empty()) set_type(*socket, "--output-type", line.output_type);
    if (socket->streamType() == StreamType::Unknown && !std::filesystem::path(line.output).has_extension()) {
        throw UsageError(line.output + " has no extension to tell its type: give --output-type");
    }
    for (const std::string& setting : line.settings) {
        const auto [name, value] = split(setting, '=');
        add_parameter(*socket->params(), name, value);
    }
    if (!line.overlay.empty()) {
        MediaPin* video = find_pin(*socket, MediaType::Video);
        if (!video) throw UsageError("--overlay needs an output with video");
        add_overlay(*video, line.overlay);
    }
    return socket;
}

}  // namespace example
