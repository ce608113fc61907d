/*
 * Describes what an input holds, without giving its samples. Opening an input with a file or
 * stream probes it at once, as a picture or as a container; an input with neither is pushed, and
 * counts as open only when the demultiplexer has given its first unit. Both ways end in `publish`,
 * which fills the stream list, the metadata and one output socket. A probe made for a job's socket
 * can also keep the input it opened, to be taken over once.
 */
#include "engine/media_info.h"

#include <algorithm>

#include "api/media_sample.h"
#include "api/media_socket.h"
#include "api/stream_info.h"
#include "api/stream_text.h"
#include "api/streams.h"
#include "engine/components/components.h"
#include "engine/failure.h"
#include "engine/file_extensions.h"
#include "engine/input.h"
#include "engine/picture.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// The number of a pin that the default pairing leaves alone; a host may still give it a connection of its own.
constexpr int kLeftAlone = -1;

/// Whether the file presents some stream of the declared one's media type. Where it presents none (some writers mark
/// every track disabled), its declared streams pair as ever.
bool presents_its_kind(const SplitterInfo& container, const StreamInfo& declared) {
    // With two audio streams of which one is presented, this holds for both, so the caller leaves
    // the other one alone. With neither presented it is false, and both pair. Entries without
    // stream info don't count.
    return std::ranges::any_of(container.streams, [&](const SplitterStreamInfo& stream) {
        return stream.isPresented && stream.streamInfo && stream.streamInfo->mediaType() == declared.mediaType();
    });
}

// Holds the state of one description at a time. `pushed_input_` exists only in push mode, while
// `is_open_` says that the streams are known, so a pushed input that is still being detected has
// the first without the second.
class MediaInfoImpl final : public ReferenceImp<MediaInfo> {
public:
    // A negative number means that no probed input is kept.
    explicit MediaInfoImpl(int kept_for_socket) : kept_for_socket_(kept_for_socket) {
        inputs_->append(create_media_socket());
    }

    // The move empties the member, so a second call gives null.
    std::shared_ptr<Input> takeInput() { return std::move(kept_input_); }

    MediaSocketList* inputs() const override { return inputs_.get(); }
    MediaSocketList* outputs() const override { return outputs_.get(); }
    error::ErrorInfo* error() const override { return error_.get(); }
    StreamInfoEnum* streams() const override { return streams_.get(); }
    Metadata* metadata() const override { return metadata_.get(); }
    bool isOpen() const override { return is_open_; }

    bool setInputFile(const char16_t* name) override { return input() && input()->setFile(name); }
    const char16_t* inputFile() const override { return input() ? input()->file() : nullptr; }
    bool setInputStream(Stream* stream) override { return input() && input()->setStream(stream); }
    Stream* inputStream() const override { return input() ? input()->stream() : nullptr; }
    bool setInputStreamType(int type) override { return input() && input()->setStreamType(type); }
    int streamType() const override { return bestKnown() ? bestKnown()->streamType() : StreamType::Unknown; }
    int streamSubType() const override { return bestKnown() ? bestKnown()->streamSubType() : StreamSubType::Unknown; }

    bool open() override;
    bool load() override { return open(); }
    bool push(int input_index, MediaSample* sample) override;
    void close() override;

    bool pull(int&, MediaSample*) override {
        answer(CodecError::InvalidOperation);
        error_->setHintUtf8("A media info only describes its input: a transcoder gives its samples.");
        return false;
    }
    bool flush() override {
        return run_operation(*error_, [&] { endPushedInput(); });
    }
    bool endOfInput(int input_index) override;

private:
    MediaSocket* input() const { return inputs_->at(0); }
    // After a successful probe the output socket has the type that was found; until then only the
    // input's own setting can answer.
    MediaSocket* bestKnown() const { return outputs_->count() > 0 ? outputs_->at(0) : input(); }
    bool answer(int code);

    void openPushed(int type);
    void endPushedInput();
    ReadResult detectPushedStreams();
    void probe(MediaSocket& socket);
    void probePicture(Stream& stream, const MediaSocket& socket);
    void probeContainer(Stream& stream, int type, const char16_t* file);
    void publishFrom(const Demuxer& demuxer);
    void publish(const SplitterInfo& container);

    const Ref<ErrorInfoImpl> error_ = make_ref<ErrorInfoImpl>();
    const Ref<SocketList> inputs_ = make_ref<SocketList>();
    const Ref<StreamInfoList> streams_ = make_ref<StreamInfoList>();
    Ref<SocketList> outputs_ = make_ref<SocketList>();
    Ref<Metadata> metadata_;
    std::unique_ptr<Input> pushed_input_;
    const int kept_for_socket_;
    std::shared_ptr<Input> kept_input_;
    bool is_open_ = false;
};

bool MediaInfoImpl::answer(int code) {
    error_->setCodecError(code);
    return !error_->failed();
}

// Both checks of the input come before anything is cleared, so an open refused by them leaves the
// former description in place. Past them the old results are gone, even if the probe then fails.
bool MediaInfoImpl::open() {
    const bool succeeded = run_operation(*error_, [&] {
        if (inputs_->count() != 1 || !input()) {
            fail_with_codec_error(CodecError::InvalidParams, "Inputs count must be 1.");
        }
        if (const int type = input()->streamType(); type != StreamType::Unknown && !*stream_type_text(type)) {
            fail_with_codec_error(CodecError::InvalidParams,
                                  "The input has the stream type " + std::to_string(type) + ", which names none.");
        }
        close();
        streams_->clear();
        metadata_.reset();
        outputs_->clear();

        trust_host_streams_again(*inputs_);
        // Having neither file nor stream is what selects push mode; there is no separate switch
        // for it.
        if (input()->file() || input()->stream()) {
            probe(*input());
        } else {
            openPushed(input()->streamType());
        }
    });
    // The call stands on the left so that it also runs after a failed operation; with the operands
    // swapped, `&&` would skip it.
    return fail_by_host_stream_that_threw(*error_, *inputs_) && succeeded;
}

// Prepares for `push` without setting `is_open_`, since nothing is known of the streams yet.
void MediaInfoImpl::openPushed(int type) {
    const Ref<Demuxer> demuxer = create_push_demuxer(type, PushReader::kMediaInfo);
    if (!demuxer) {
        fail_with_codec_error(CodecError::Unsupported,
                              "The input has neither file nor stream, and pushed bytes are probed as " +
                                  pushed_types_text(PushReader::kMediaInfo) + ", not as " + stream_type_text(type));
    }
    // The member is set only after the input has opened, so a failure here leaves `push` answering
    // that nothing is open.
    auto pushed_input = std::make_unique<Input>(0, type, nullptr, demuxer);
    pushed_input->open(nullptr);
    pushed_input_ = std::move(pushed_input);
}

// Takes the socket's own stream, or else opens its file, and hands it to the reader for its type.
void MediaInfoImpl::probe(MediaSocket& socket) {
    Ref<Stream> stream(library_stream(socket));
    if (!stream) stream = input_file_stream(socket.file());
    open_stream(*stream, "The input");
    // This must come before the choice between picture and container below, which goes by the
    // socket's type. A type set by the host stands, and a host's stream without one goes to the
    // container probe as unknown.
    if (!socket.stream() && socket.streamType() == StreamType::Unknown) {
        set_stream_type_from_name(socket, inputTypeOfFile(*stream, socket.file()));
    }

    // A host's stream that stood at byte 4096 is put back there, not at 0. The -1 marks a stream
    // that can't seek, which stays where the probe left it.
    const int64_t start = stream->canSeek() ? stream->position() : -1;
    if (isPictureType(socket.streamType())) {
        probePicture(*stream, socket);
    } else {
        probeContainer(*stream, socket.streamType(), socket.stream() ? nullptr : socket.file());
    }
    // A socket made from this probe shares the host's stream, and will be read from where the probe began.
    if (start >= 0 && !kept_input_ && !stream->seek(start))
        fail(ErrorInfoImpl::initFromStream(CodecError::StreamSeek, stream.get()));
    is_open_ = true;
}

// A picture that can't be read names its file, as a container's reader does: a job may read several, and an overlay
// besides.
void MediaInfoImpl::probePicture(Stream& stream, const MediaSocket& socket) {
    const auto read = [&] {
        try {
            return decode_picture(read_picture_file(stream).get(), socket.streamType());
        } catch (Failure& failure) {
            // The failure is caught by reference and passed on by a bare `throw`, so the caller
            // gets this same object with the name in its hint.
            if (socket.file()) failure.error.leadHintWith(toUtf8(socket.file()));
            throw;
        }
    };
    const Picture picture = read();
    picture.info->setStreamType(socket.streamType());
    picture.info->setStreamSubType(socket.streamSubType());
    // The picture is presented as a container of one stream, so that `publish` serves both kinds
    // of probe.
    publish({socket.streamType(), socket.streamSubType(), {{picture.info}}, picture.metadata});
}

// `file` is null for a host's stream, whose input is therefore never kept.
void MediaInfoImpl::probeContainer(Stream& stream, int type, const char16_t* file) {
    const Ref<Demuxer> demuxer = demuxerForContainer(type);
    if (!demuxer) fail_with_codec_error(CodecError::Unsupported, unknown_type_hint(stream, type, file ? file : u""));
    // A plain media info has -1 here and numbers its input 0; one made for socket 3 numbers it 3.
    auto input = std::make_shared<Input>(std::max(kept_for_socket_, 0), type, Ref(&stream), demuxer);
    if (file) input->setFileName(file);
    input->open(nullptr);
    // The input may have handed the stream to the demultiplexer of what it found.
    publishFrom(*input->demuxer());
    // A kept input stays open, because the job reads on from it; `probe` then leaves the stream's
    // position alone too. Otherwise the demultiplexer has served its purpose and is closed.
    if (file && kept_for_socket_ >= 0) {
        kept_input_ = std::move(input);
    } else {
        input->demuxer()->close();
    }
}

// A demultiplexer without a description passes its own error on as the failure.
void MediaInfoImpl::publishFrom(const Demuxer& demuxer) {
    const SplitterInfo* container = demuxer.splitterInfo();
    if (!container) fail(*demuxer.errorInfo());
    publish(*container);
}

// The socket gets the input's file and stream along with the types found, so it can stand in for
// the input. Metadata and stream infos are cloned separately for the socket and for this object's
// own lists, so changing one copy leaves the other as it was.
void MediaInfoImpl::publish(const SplitterInfo& container) {
    const Ref<MediaSocket> socket = create_media_socket();
    allocated(socket->setFile(inputFile()));
    socket->setStream(inputStream());
    socket->setStreamType(container.containerType);
    socket->setStreamSubType(container.containerSubType);
    socket->setMetadata(clone_of(container.metadata.get()).get());
    metadata_ = clone_of(container.metadata.get());
    for (const SplitterStreamInfo& stream : container.streams) {
        MediaPin& pin = add_pin(*socket, clone_of(stream.streamInfo.get()).get());
        // A stream that the file declares but doesn't present is paired only by a host's number.
        if (!stream.isPresented && presents_its_kind(container, *stream.streamInfo)) pin.setConnection(kLeftAlone);
        streams_->append(clone_of(stream.streamInfo.get()));
    }

    // The list is replaced only when the socket is complete, so a failure on the way leaves no
    // half-described output.
    outputs_ = make_ref<SocketList>();
    outputs_->append(socket);
    outputs_->setFrozen(true);
}

// Feeds the sample's bytes until the streams are known or the bytes run out. Once they are known,
// later samples are accepted but not read, so a host may go on pushing. A null sample ends the
// input, as `endOfInput` does.
bool MediaInfoImpl::push(int input_index, MediaSample* sample) {
    return run_operation(*error_, [&] {
        // Tested first, because a probed file also has no pushed input and would otherwise be
        // reported as not open.
        if (!pushed_input_ && is_open_) {
            fail_with_codec_error(CodecError::InvalidOperation,
                                  "MediaInfo was opened on a file or stream, which it reads itself: only an input "
                                  "without either is pushed.");
        }
        if (!pushed_input_) fail_with_codec_error(CodecError::InvalidOperation, "MediaInfo is not open.");
        if (input_index != 0) fail_with_codec_error(CodecError::InvalidParams, "Input index is not valid.");
        if (!sample) return endPushedInput();
        if (!sample->buffer()) fail_with_codec_error(CodecError::InvalidParams, "Buffer is null.");

        while (!is_open_ && has_data(sample)) {
            finding_pushed_streams([this] { return pushed_input_->noStreamsFound(); },
                                   [&] { pushed_input_->pushBytes(*sample); });
            // The data ended before any stream showed itself, so more bytes can't help.
            if (detectPushedStreams() == ReadResult::kEnded) fail_with_codec_error(CodecError::EndOfStream);
        }
    });
}

bool MediaInfoImpl::endOfInput(int input_index) {
    return run_operation(*error_, [&] {
        if (input_index != 0) fail_with_codec_error(CodecError::InvalidParams, "Input index is not valid.");
        endPushedInput();
    });
}

// A stream that shows its streams only after many units shows them at its end if it is shorter.
void MediaInfoImpl::endPushedInput() {
    // Ending an input again after its streams were found does nothing, and neither does ending one
    // that was never opened for pushing.
    if (!pushed_input_ || is_open_) return;
    finding_pushed_streams([this] { return pushed_input_->noStreamsFound(); },
                           [&] { pushed_input_->endPushedBytes(); });
    detectPushedStreams();
    // The last detection may end without a unit; `is_open_` tells whether it described anything.
    if (!is_open_) fail_with_codec_error(CodecError::InvalidStream, pushed_input_->noStreamsFound());
}

// A first unit shows that the demultiplexer knows its streams. The unit itself isn't used here,
// only the description.
ReadResult MediaInfoImpl::detectPushedStreams() {
    const ReadResult result = finding_pushed_streams([this] { return pushed_input_->noStreamsFound(); },
                                                     [&] { return pushed_input_->fetchPushedUnit(); });
    if (result == ReadResult::kSample) {
        // Publishing comes first, so that a failure in it doesn't leave the object open.
        publishFrom(*pushed_input_->demuxer());
        is_open_ = true;
    }
    return result;
}

// The description outlives closing: streams, metadata and outputs stay readable until the next
// `open` clears them. A kept input is dropped, so it must be taken before this or another `open`.
void MediaInfoImpl::close() {
    pushed_input_.reset();
    kept_input_.reset();
    is_open_ = false;
}

}  // namespace

Ref<MediaInfo> create_media_info() {
    return make_ref<MediaInfoImpl>(-1);
}

Ref<MediaInfo> create_media_info_for_socket(int socket_index) {
    return make_ref<MediaInfoImpl>(socket_index);
}

std::shared_ptr<Input> take_probed_input(MediaInfo& info) {
    // The cast is unchecked, so `info` must come from one of the two creators above.
    return static_cast<MediaInfoImpl&>(info).takeInput();
}

}  // namespace kovix::corvana
