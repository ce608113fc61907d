#include "engine/graph_builder.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "api/media_socket.h"
#include "api/parameter_table.h"
#include "api/stream_text.h"
#include "base/encoding.h"
#include "engine/connections.h"
#include "engine/conversion_chain.h"
#include "engine/descriptions.h"
#include "engine/failure.h"
#include "engine/media_info.h"
#include "engine/stream_copy.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// An input socket without pins is given the streams found in its input, which a frozen one can't take.
constexpr std::string_view kFrozenWithoutPins = "A frozen input socket needs pins.";

void refuse_null_entries(const MediaSocketList& sockets) {
    for (int index = 0; index < sockets.count(); ++index) {
        const MediaSocket* socket = sockets.at(index);
        if (!socket) fail_with_codec_error(CodecError::InvalidParams, "A socket is null.");
        for (int pin = 0; pin < socket->pins()->count(); ++pin) {
            if (!socket->pins()->at(pin)) fail_with_codec_error(CodecError::InvalidParams, "A pin is null.");
        }
    }
}

/// A socket's type that no constant names is read or written as no container, and messages would name it as nothing.
void refuse_unnamed_types(const MediaSocketList& sockets, std::string_view side) {
    for (int index = 0; index < sockets.count(); ++index) {
        const int type = sockets.at(index)->streamType();
        if (type == StreamType::Unknown || *stream_type_text(type)) continue;
        fail_with_codec_error(CodecError::InvalidParams, std::string(side) + " #" + std::to_string(index) +
                                                             " has the stream type " + std::to_string(type) +
                                                             ", which names none.");
    }
}

/// The file that a socket names, as one path for each file however it is named; empty where it names none.
std::filesystem::path file_of(const MediaSocket& socket, std::filesystem::path& given) {
    const char16_t* name = socket.file();
    if (!name || !*name) return {};
    given = wstring_to_utf8(utf16_to_wstring(name));
    std::error_code ignored;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(given), ignored);
    return path.empty() ? given.lexically_normal() : path;
}

/// Two outputs on one file would write it in turns, or the second would overwrite the first; an output on an input's
/// file would destroy what the job reads, where the file's existence alone was the message.
void refuse_outputs_sharing_a_file(const MediaSocketList& inputs, const MediaSocketList& outputs) {
    std::map<std::filesystem::path, int> read;
    std::filesystem::path given;
    for (int index = 0; index < inputs.count(); ++index) {
        if (const std::filesystem::path path = file_of(*inputs.at(index), given); !path.empty())
            read.emplace(path, index);
    }
    std::map<std::filesystem::path, int> owners;
    for (int index = 0; index < outputs.count(); ++index) {
        const std::filesystem::path path = file_of(*outputs.at(index), given);
        if (path.empty()) continue;
        if (const auto input = read.find(path); input != read.end()) {
            fail_with_system_error(EEXIST, "Output socket #" + std::to_string(index) + " names the file of input #" +
                                               std::to_string(input->second) + ", " + given.string() +
                                               ": a job writes only new files, and never over what it reads.");
        }
        const auto [owner, is_first] = owners.emplace(path, index);
        if (is_first) continue;
        fail_with_system_error(EEXIST, "Output sockets #" + std::to_string(owner->second) + " and #" +
                                           std::to_string(index) + " both name " + given.string());
    }
}

/// Describes the socket; returns the input that the probe opened, where the job can go on with it.
std::shared_ptr<Input> probeInputSocket(MediaSocket& socket, int socket_index) {
    if (Stream* stream = library_stream(socket)) {
        open_stream(*stream, "Input #" + std::to_string(socket_index));
        // Finding the streams reads ahead and goes back to the start.
        if (!stream->canSeek()) {
            fail_with_codec_error(CodecError::Unsupported,
                                  "Input #" + std::to_string(socket_index) +
                                      " reads a host's stream that can't seek, so its pins must describe its streams.");
        }
    }
    if (socket.isFrozen()) fail_with_codec_error(CodecError::InvalidParams, kFrozenWithoutPins);

    const bool keeps = socket.file() && !socket.stream();
    const Ref<MediaInfo> info = keeps ? create_media_info_for_socket(socket_index) : create_media_info();
    allocated(info->setInputFile(socket.file()));
    info->setInputStream(library_stream(socket));
    info->setInputStreamType(socket.streamType());
    if (!info->open()) {
        // The probe of a stream calls it "The input", one of several that a job may read.
        constexpr std::string_view kUnnumbered = "The input";
        ErrorInfoImpl error(*info->error());
        const std::string hint = toUtf8(error.hint());
        const std::string title = "Input #" + std::to_string(socket_index);
        if (socket.stream() && hint.starts_with(kUnnumbered) && !hint.starts_with("The input pin")) {
            error.setHintUtf8(title + hint.substr(kUnnumbered.size()));
        } else if (socket.stream()) {
            error.leadHintWith(title);
        }
        fail(error);
    }

    if (socket.stream()) rewind_stream(*library_stream(socket), "Input #" + std::to_string(socket_index));
    fill_socket_from_media_info(socket, *info);
    if (socket.pins()->count() == 0) {
        const std::string file = toUtf8(socket.file());
        fail_with_codec_error(CodecError::Unsupported, "Input #" + std::to_string(socket_index) +
                                                           (file.empty() ? "" : " (" + file + ")") +
                                                           " has no streams: its container lists none.");
    }
    std::shared_ptr<Input> input = take_probed_input(*info);
    if (input && input->containerType() != socket.streamType()) input.reset();
    if (input) input->resumeFromProbe(socket.seekTime());
    return input;
}

bool wants_transport_packets(const MediaSocketList& outputs) {
    for (int index = 0; index < outputs.count(); ++index) {
        if (outputs.at(index)->streamType() == StreamType::MpegTsPackets) return true;
    }
    return false;
}

/// "Video MPEG2_Video, Audio DTS at connection 2", for saying why nothing connects.
std::string describe_pins(const MediaSocket& socket) {
    std::string text;
    for (int index = 0; index < socket.pins()->count(); ++index) {
        const MediaPin& pin = *socket.pins()->at(index);
        const StreamInfo* info = pin.streamInfo();
        if (!info) continue;
        const char* media = *media_type_text(info->mediaType()) ? media_type_text(info->mediaType()) : "Unknown";
        const char* type = stream_type_text(info->streamType());
        text += std::string(text.empty() ? "" : ", ") + media + (*type ? std::string(" ") + type : "");
        if (pin.connection() > 0) text += " at connection " + std::to_string(pin.connection());
    }
    return text;
}

bool has_numbered_pins(const MediaSocketList& sockets) {
    for (int index = 0; index < sockets.count(); ++index) {
        const MediaPinList& pins = *sockets.at(index)->pins();
        for (int pin = 0; pin < pins.count(); ++pin) {
            if (pins.at(pin)->connection() > 0) return true;
        }
    }
    return false;
}

std::string describe_pins(const MediaSocketList& sockets) {
    std::string text;
    for (int index = 0; index < sockets.count(); ++index) {
        const std::string pins = describe_pins(*sockets.at(index));
        if (!pins.empty()) text += (text.empty() ? "" : ", ") + pins;
    }
    return text.empty() ? "no streams" : text;
}

/// YUV 4:2:0 in any of its sample layouts.
bool is_4_2_0(int color_format) {
    return color_format == ColorFormat::YUV420 || color_format == ColorFormat::YV12 ||
           color_format == ColorFormat::NV12;
}

/// Whether two colour formats sample the picture alike, whatever the order of their planes.
bool samples_alike(int a, int b) {
    return a == b || (is_4_2_0(a) && is_4_2_0(b));
}

/// Coded pictures have the colour format that the pin asks of them: the input's for a copy, for a new coding the one
/// that the chain's encoder takes.
void refuse_ignored_color_format(const Chain& chain, const StreamInfo* wanted) {
    const VideoStreamInfo* asked = as_video(wanted);
    const VideoStreamInfo* coded = as_video(&chain.output.info());
    if (!asked || !coded || asked->colorFormat() == ColorFormat::Unknown ||
        coded->streamType() == StreamType::UncompressedVideo)
        return;
    const std::string pictures = std::string("The output pin asks for ") + stream_type_text(coded->streamType()) +
                                 " pictures in " + color_format_text(asked->colorFormat()) + ", but ";
    const auto encoder = std::ranges::find(chain.filters, BlockKind::kEncoder, &Filter::kind);
    if (encoder != chain.filters.end()) {
        const VideoStreamInfo* taken = as_video(&encoder->inputInfo());
        const int format = taken ? taken->colorFormat() : ColorFormat::Unknown;
        if (format != ColorFormat::Unknown && !samples_alike(format, asked->colorFormat())) {
            const std::string sampling = is_4_2_0(format) ? "4:2:0" : color_format_text(format);
            fail_with_codec_error(CodecError::InvalidParams, pictures + "they are coded here in " + sampling +
                                                                 " only; other colour formats are raw video's.");
        }
        return;
    }
    const VideoStreamInfo* source = as_video(&chain.input.info());
    if (source && source->colorFormat() != ColorFormat::Unknown &&
        !samples_alike(source->colorFormat(), asked->colorFormat())) {
        fail_with_codec_error(CodecError::InvalidParams,
                              pictures + "a copy keeps the input's " + color_format_text(source->colorFormat()) + ".");
    }
}

/// A decoder's parameter on the pin is one of the decoder that the chain has, if it has one.
void refuse_other_decoders_parameters(const Chain& chain, const ParameterList* params) {
    const bool decodes =
        std::ranges::any_of(chain.filters, [](const Filter& filter) { return filter.kind() == BlockKind::kDecoder; });
    if (!params || !decodes) return;
    if (auto fault = find_parameter_of_other_decoder(*params, chain.input.info().streamType()))
        fail_with_codec_error(CodecError::InvalidParams, *fault);
}

class ChainBuilder {
public:
    ChainBuilder(const MediaSocketList& input_sockets, const MediaSocketList& output_sockets, InputsBySocket inputs)
        : input_sockets_(input_sockets),
          output_sockets_(output_sockets),
          connections_(find_connections(input_sockets, output_sockets)),
          inputs_(std::move(inputs)) {}

    std::vector<Chain> buildAll() {
        if (connections_.empty()) {
            // Numbers that a host or an earlier job gave pair only pins of the same number.
            const bool numbered = has_numbered_pins(input_sockets_) || has_numbered_pins(output_sockets_);
            const std::string cause = numbered ? "No input pin has the connection number of an output pin"
                                               : "No input stream has the media type of an output stream";
            fail_with_transcoder_error(TranscoderError::NoChain,
                                       cause + ". The inputs have " + describe_pins(input_sockets_) +
                                           "; the outputs want " + describe_pins(output_sockets_) + "." +
                                           damageThatHidesStreams());
        }
        // A file or stream that nothing reaches would not be written, and the job would answer true all the same. A
        // pulled output that nothing reaches only has nothing to give.
        for (int index = 0; index < output_sockets_.count(); ++index) {
            const MediaSocket& socket = *output_sockets_.at(index);
            if ((!socket.file() && !socket.stream()) ||
                std::ranges::any_of(connections_, [&](const Connection& to) { return to.output.socket == index; }))
                continue;
            const std::string pins = describe_pins(socket);
            const std::string output = "Output #" + std::to_string(index);
            fail_with_transcoder_error(TranscoderError::NoChain,
                                       output + " receives no stream: it wants " + (pins.empty() ? "none" : pins) +
                                           ", and no input stream is paired with it. The inputs have " +
                                           describe_pins(input_sockets_) + "." + takenByOtherOutputs(index) +
                                           damageThatHidesStreams());
        }
        refuseUnpairedOutputPins();
        refuseOutputPinsFedTwice();
        std::vector<Chain> chains;
        for (const Connection& connection : connections_) chains.push_back(plan(connection));
        refuseUncarriedCodecs(chains);
        for (size_t index = 0; index < chains.size(); ++index) build(chains[index], connections_[index]);
        return chains;
    }

private:
    /// Where the input streams of the media type that a pin of output `index` (or only its pin `only`) wants all feed
    /// other outputs, a sentence that says so: each feeds one output stream, the first whose pin has its number.
    std::string takenByOtherOutputs(int index, int only = -1) const {
        std::set<int> others;
        const MediaPinList& pins = *output_sockets_.at(index)->pins();
        for (int pin = only < 0 ? 0 : only; pin < (only < 0 ? pins.count() : only + 1); ++pin) {
            const StreamInfo* wanted = pins.at(pin)->streamInfo();
            if (!wanted) continue;
            std::set<int> feeding;
            bool has_free_stream = false;
            for (int socket = 0; socket < input_sockets_.count(); ++socket) {
                const MediaPinList& offered = *input_sockets_.at(socket)->pins();
                for (int stream = 0; stream < offered.count(); ++stream) {
                    const StreamInfo* info = offered.at(stream)->streamInfo();
                    if (!info || info->mediaType() != wanted->mediaType()) continue;
                    const PinAddress address{socket, stream};
                    const auto fed = std::ranges::find(connections_, address, &Connection::input);
                    if (fed == connections_.end()) {
                        has_free_stream = true;
                    } else if (fed->output.socket != index) {
                        feeding.insert(fed->output.socket);
                    }
                }
            }
            if (!has_free_stream) others.insert(feeding.begin(), feeding.end());
        }
        if (others.empty()) return {};
        std::string outputs;
        for (const int other : others) outputs += (outputs.empty() ? "#" : ", #") + std::to_string(other);
        return " Each input stream feeds one output stream, and those that this one could take feed output " + outputs +
               ": to make another output of the same input, add that input to the job once more.";
    }

    /// Where damage in an input hid streams from the job, or, `with_late` ones, streams that it tells of hadn't begun,
    /// which may be those that the job misses: one sentence for each.
    std::string damageThatHidesStreams(bool with_late = true) const {
        std::string text;
        for (const auto& [socket, input] : inputs_) {
            const Demuxer* demuxer = input ? input->demuxer() : nullptr;
            const SplitterInfo* info = demuxer ? demuxer->splitterInfo() : nullptr;
            if (!info) continue;
            for (const std::string* hiding : {&info->damage, &info->notBegun})
                if (!hiding->empty() && (with_late || hiding == &info->damage))
                    text += " " + input->title() + ": " + *hiding;
        }
        return text;
    }

    /// A stream that a host asked for and that no input feeds would be left out, and the job would answer true for a
    /// file without it. A preset's pin only offers a coding to an input stream of its kind, and a pin that names no
    /// coding takes the input's stream as it is, where there is one.
    void refuseUnpairedOutputPins() const {
        for (int index = 0; index < output_sockets_.count(); ++index) {
            const MediaSocket& socket = *output_sockets_.at(index);
            if (!socket.file() && !socket.stream()) continue;
            for (int pin = 0; pin < socket.pins()->count(); ++pin) {
                const MediaPin& asked = *socket.pins()->at(pin);
                const StreamInfo* info = asked.streamInfo();
                if (!info || (!as_video(info) && !as_audio(info))) continue;
                const PinAddress address{index, pin};
                if (std::ranges::any_of(connections_, [&](const Connection& to) { return to.output == address; }))
                    continue;
                if (info->streamType() == StreamType::Unknown) {
                    // It names no coding. Where damage in an input hid streams, the one that it would take may be
                    // among them: the job isn't left without it in silence.
                    awaitLateStreams(*info, "Output #" + std::to_string(index) + " stream #" + std::to_string(pin));
                    if (const std::string hidden = damageThatHidesStreams(false); !hidden.empty())
                        fail_with_transcoder_error(TranscoderError::NoChain,
                                                   stream_title("Output", index, pin, *info) +
                                                       " takes an input stream of its kind, and none can be read." +
                                                       hidden);
                    continue;
                }
                if (is_offered(asked)) continue;
                fail_with_transcoder_error(TranscoderError::NoChain,
                                           stream_title("Output", index, pin, *info) +
                                               " is paired with no input stream. The inputs have " +
                                               describe_pins(input_sockets_) + "." + takenByOtherOutputs(index, pin) +
                                               damageThatHidesStreams());
            }
        }
    }

    /// A pin that takes an input's stream where there is one is left out where none is, but a pushed input that
    /// tells of streams that hadn't begun at its opening may begin one later, which the job can't take then.
    void awaitLateStreams(const StreamInfo& pin, const std::string& title) const {
        for (const auto& [socket, input] : inputs_) {
            const Demuxer* demuxer = input && input->isPushed() ? input->demuxer() : nullptr;
            const SplitterInfo* info = demuxer ? demuxer->splitterInfo() : nullptr;
            if (info && !info->notBegun.empty()) input->awaitLateStream(pin.mediaType(), title);
        }
    }

    /// Input pins of one number would feed one output pin, which would interleave their streams in one track.
    void refuseOutputPinsFedTwice() const {
        for (auto first = connections_.begin(); first != connections_.end(); ++first) {
            const auto second = std::find_if(std::next(first), connections_.end(),
                                             [&](const Connection& other) { return other.output == first->output; });
            if (second == connections_.end()) continue;
            const auto input = [](PinAddress address) {
                return "input #" + std::to_string(address.socket) + " stream #" + std::to_string(address.pin);
            };
            fail_with_codec_error(CodecError::InvalidParams,
                                  "Both " + input(first->input) + " and " + input(second->input) + " have connection " +
                                      std::to_string(pin_at(output_sockets_, first->output).connection()) +
                                      ", which pairs them with the one output #" +
                                      std::to_string(first->output.socket) + " stream #" +
                                      std::to_string(first->output.pin) + ": an output stream takes one input stream.");
        }
    }

    /// The chain's input and output, with the stream that the output is to take described.
    Chain plan(const Connection& connection) {
        InputBlock input_block = prepareInputBlock(connection.input);
        refuseUnreadCoding(input_block, connection.input);
        OutputBlock output_block = prepareOutputBlock(connection, input_block.info());
        return {std::move(input_block), std::move(output_block)};
    }

    /// An output refuses what it can't carry before any chain has a block that codes for it: an encoder may code a
    /// picture as it opens, seconds of work for a large one.
    void refuseUncarriedCodecs(const std::vector<Chain>& chains) const {
        for (const auto& [socket, output] : outputs_) {
            std::map<int, Ref<StreamInfo>> planned;
            for (size_t index = 0; index < chains.size(); ++index) {
                if (connections_[index].output.socket != socket) continue;
                const Chain& chain = chains[index];
                // A stream of the input's codec is described as its copy would be.
                planned[connections_[index].position] =
                    chain.output.info().streamType() == chain.input.info().streamType()
                        ? copied_description(chain)
                        : clone_of(&chain.output.info());
            }
            output->refuseUncarriedCodecs(planned);
        }
    }

    void build(Chain& chain, const Connection& connection) {
        const MediaPin& pin = pin_at(output_sockets_, connection.output);
        buildStreamConversionChain(chain, pin.params(), pin.streamInfo());
        refuse_ignored_color_format(chain, pin.streamInfo());
        refuse_other_decoders_parameters(chain, pin.params());
        if (chain.filters.empty()) prepare_stream_copy(chain);
        insert_transport_filter(chain, output_sockets_.at(connection.output.socket)->params());
    }

    /// A container names pictures or sound of a coding that nothing here reads, or a stream that it can't give, as one
    /// whose headers are damaged; an output that wants them can't have them, neither decoded nor copied. The stream is
    /// refused before a decoder or an output, which its description may not suit, fails for another cause.
    void refuseUnreadCoding(const InputBlock& block, PinAddress address) const {
        const StreamInfo& info = block.info();
        // The container may say what the coding is, or why the stream can't be read.
        const std::string coding = inputs_.at(address.socket)->refusalOf(block.streamIndex());
        if (info.streamType() != StreamType::Unknown && !coding.empty()) {
            fail_with_codec_error(CodecError::Unsupported, stream_title("Input", address.socket, address.pin, info,
                                                                        inputs_.at(address.socket)->fileName()) +
                                                               " can't be read. " + coding);
        }
        if (info.streamType() != StreamType::Unknown || (!as_video(&info) && !as_audio(&info))) return;
        const std::string file = inputs_.at(address.socket)->fileName();
        fail_with_transcoder_error(
            TranscoderError::NoCodec,
            "Input #" + std::to_string(address.socket) + (file.empty() ? "" : " (" + file + ")") + " stream #" +
                std::to_string(address.pin) + " (" + media_type_text(info.mediaType()) +
                ") is of a coding that nothing here reads." + (coding.empty() ? "" : " " + coding));
    }

    InputBlock prepareInputBlock(PinAddress address) {
        const StreamInfo* info = pin_at(input_sockets_, address).streamInfo();
        if (!info) fail_with_codec_error(CodecError::InvalidParams, "An input pin has no description.");

        std::shared_ptr<Input>& input = inputs_[address.socket];
        // A demultiplexer that needs settings reads otherwise than the probe's, which had none.
        if (input && !input->isPushed() && demuxerParams(*input, *info)) input.reset();
        if (!input) {
            input = Input::forSocket(*input_sockets_.at(address.socket), address.socket);
            input->open(demuxerParams(*input, *info));
        } else {
            input->moveToSeekTime();
        }
        return InputBlock(input, *info, address.pin);
    }

    OutputBlock prepareOutputBlock(const Connection& connection, const StreamInfo& input_info) {
        const MediaSocket& socket = *output_sockets_.at(connection.output.socket);
        std::shared_ptr<Output>& output = outputs_[connection.output.socket];
        if (!output) output = Output::forSocket(socket, connection.output.socket);

        const StreamInfo* info = pin_at(output_sockets_, connection.output).streamInfo();
        if (const std::string refusal = info ? out_of_range_field(*info) : std::string(); !refusal.empty())
            fail_with_codec_error(CodecError::InvalidParams, "Output #" + std::to_string(connection.output.socket) +
                                                                 " pin #" + std::to_string(connection.output.pin) +
                                                                 " asks for " + refusal + ".");
        if (info) output->offerMetadata(metadataOf(connection.input.socket));
        return {output, connection.position, completeOutputDescription(info, input_info, output->pcmForms())};
    }

    /// The probe tells a socket without pins what its container's tags are; of one with pins, as a stream that can't
    /// seek must have, the container's reader tells them as it opens.
    Metadata* metadataOf(int socket) const {
        if (Metadata* told = input_sockets_.at(socket)->metadata()) return told;
        const auto input = inputs_.find(socket);
        const SplitterInfo* container = input != inputs_.end() && input->second && input->second->demuxer()
                                            ? input->second->demuxer()->splitterInfo()
                                            : nullptr;
        return container ? container->metadata.get() : nullptr;
    }

    Ref<DemuxerParams> demuxerParams(const Input& input, const StreamInfo& pin_info) const {
        if (!input.demuxer()) return nullptr;
        DemuxerRequest request{.streams = false};
        for (const Connection& connection : connections_) {
            if (connection.input.socket != input.socketIndex()) continue;
            if (output_sockets_.at(connection.output.socket)->streamType() == StreamType::MpegTsPackets) {
                request.transportPackets = true;
            } else {
                request.streams = true;
            }
        }
        request.description.reset(as_audio(complete_input_description(pin_info).get()));
        return input.demuxer()->paramsFor(request);
    }

    const MediaSocketList& input_sockets_;
    const MediaSocketList& output_sockets_;
    std::vector<Connection> connections_;
    InputsBySocket inputs_;
    std::map<int, std::shared_ptr<Output>> outputs_;
};

}  // namespace

InputsBySocket prepare_input_sockets(const MediaSocketList& inputs, const MediaSocketList& outputs,
                                     InputsBySocket& probed) {
    refuse_null_entries(inputs);
    refuse_null_entries(outputs);
    refuse_unnamed_types(inputs, "Input");
    refuse_unnamed_types(outputs, "Output");
    refuse_outputs_sharing_a_file(inputs, outputs);

    InputsBySocket pending;
    for (int index = 0; index < inputs.count(); ++index) {
        MediaSocket& socket = *inputs.at(index);
        if (socket.pins()->count() > 0) continue;
        if (socket.file() || socket.stream()) {
            if (std::shared_ptr<Input> input = probeInputSocket(socket, index)) probed[index] = std::move(input);
            continue;
        }

        pending[index] = Input::forSocket(socket, index);
        const Demuxer* demuxer = pending[index]->demuxer();
        pending[index]->open(demuxer ? demuxer->paramsFor({.transportPackets = wants_transport_packets(outputs)})
                                     : nullptr);
    }
    return pending;
}

void describe_pushed_input(MediaSocket& socket, const Input& input) {
    const SplitterInfo* container = input.demuxer()->splitterInfo();
    if (!container) fail_with_codec_error(CodecError::Failed, "The pushed input's demultiplexer describes no streams.");
    if (socket.isFrozen()) fail_with_codec_error(CodecError::InvalidParams, kFrozenWithoutPins);

    for (const SplitterStreamInfo& stream : container->streams)
        add_pin(socket, clone_of(stream.streamInfo.get()).get());
    socket.setStreamType(container->containerType);
    socket.setStreamSubType(container->containerSubType);
    socket.setMetadata(container->metadata.get());
}

std::unique_ptr<Graph> buildTranscoderGraph(const MediaSocketList& inputs, const MediaSocketList& outputs,
                                            bool auto_connect, InputsBySocket open_inputs) {
    refuse_null_entries(inputs);
    refuse_null_entries(outputs);
    addDataPins(inputs, outputs, StreamType::MpegPsiPackets);
    addDataPins(inputs, outputs, StreamType::MpegTsPackets);
    std::vector<Ref<MediaPin>> numbered;
    if (auto_connect) numbered = connect_pins_by_media_type(inputs, outputs);
    try {
        return std::make_unique<Graph>(ChainBuilder(inputs, outputs, std::move(open_inputs)).buildAll());
    } catch (...) {
        // The host may mend its sockets and open again, and new pins pair only with pins that await a number.
        for (const Ref<MediaPin>& pin : numbered) pin->setConnection(0);
        throw;
    }
}

}  // namespace kovix::corvana
