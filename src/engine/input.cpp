#include "engine/input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/host_calls.h"
#include "api/host_stream.h"
#include "api/media_sample.h"
#include "api/media_socket.h"
#include "api/stream_text.h"
#include "api/streams.h"
#include "base/encoding.h"
#include "base/file_system.h"
#include "base/seconds_text.h"
#include "engine/components/components.h"
#include "engine/descriptions.h"
#include "engine/failure.h"
#include "engine/file_extensions.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// For `initFromDemuxer`: describe every stream, or none.
constexpr int kAllStreams = -1;
constexpr int kNoStream = -2;

bool is_multiplexed(int type) {
    using namespace StreamType;
    return type == Avi || type == Mp4 || type == MpegPs || type == MpegTs || type == Wave || type == Ogg ||
           type == WebM;
}

/// Null for an input that the host pushes sample by sample.
Ref<Demuxer> demuxer_for_pushed_input(const MediaSocket& socket) {
    const int type = socket.streamType();
    if (socket.pins()->count() > 0 && !is_multiplexed(type)) return nullptr;

    Ref<Demuxer> demuxer = create_push_demuxer(type, PushReader::kJob);
    if (!demuxer) {
        const std::string kinds = pushed_types_text(PushReader::kJob);
        fail_with_codec_error(CodecError::Unsupported,
                              type == StreamType::Unknown
                                  ? "A pushed input without pins needs its stream type, which is one of " + kinds
                                  : "A pushed input is read as " + kinds + ", not as " + stream_type_text(type));
    }
    return demuxer;
}

/// The first bytes of a seekable stream, which identify its container; empty where it can't be read.
std::vector<uint8_t> head_of(Stream& stream, bool& is_read) {
    std::vector<uint8_t> head(4096);
    // A host's stream may give fewer bytes than asked for at each read.
    // One that throws has failed as one that answers false, which the reading proper reports.
    size_t count = 0;
    std::string thrown;
    is_read = stream.canSeek() && call_stream([&] { return stream.seek(0); }, thrown);
    for (int32_t given = 1; is_read && given > 0 && count < head.size();) {
        is_read = call_stream(
            [&] { return stream.read(head.data() + count, static_cast<int32_t>(head.size() - count), &given); },
            thrown);
        if (is_read) count += static_cast<size_t>(std::max(given, 0));
    }
    head.resize(is_read ? count : 0);
    return head;
}

/// Whether the first bytes are those of a container other than the one that the input is read as.
bool looks_like_another(Stream& stream, int container_type) {
    bool is_read = false;
    const int type = containerFromContent(head_of(stream, is_read)).type;
    return type != StreamType::Unknown && type != container_type;
}

std::string utf8_of(std::u16string_view text) {
    return wstring_to_utf8(utf16_to_wstring(text));
}

/// "NAME is FLV, which nothing here reads" where the first bytes are those of a container that has a type here and
/// no reader; empty otherwise. Such a container tells itself by its signature, whatever frames its packets hold.
std::string unread_container_hint(std::span<const uint8_t> head, const std::string& name) {
    const int unread = unreadContainerFromContent(head);
    if (unread == StreamType::Unknown || containerFromContent(head).type != StreamType::Unknown) return {};
    return name + " is " + stream_type_text(unread) + ", which nothing here reads";
}

std::string unread_container_hint(Stream& stream, std::u16string_view file) {
    bool is_read = false;
    return unread_container_hint(head_of(stream, is_read), file.empty() ? "The input" : utf8_of(file));
}

/// The demultiplexer's reason for refusing a file, led by the file's name and the type that it looks like, or for the
/// parameters that it lacks by the input's `title`.
ErrorInfoImpl refusal_of(Demuxer& demuxer, Stream* stream, std::u16string_view file, int container_type,
                         std::string_view title) {
    // A demultiplexer that names the form of the file which it doesn't read, or the value of its parameters that it
    // lacks, needs no guess at the container.
    const bool names_the_form = (demuxer.errorInfo()->isCodecError(CodecError::Unsupported) ||
                                 demuxer.errorInfo()->isCodecError(CodecError::InvalidParams)) &&
                                *demuxer.errorInfo()->hint();
    ErrorInfoImpl error = ErrorInfoImpl::initFromDemuxer(demuxer, kNoStream);
    // A stream that failed a read or a seek is the cause, whatever its bytes look like.
    if (demuxer.errorInfo()->isCodecError(CodecError::StreamRead) ||
        demuxer.errorInfo()->isCodecError(CodecError::StreamSeek)) {
        error.leadHintWith(title);
        return error;
    }
    // Of an empty file the reader can only say what it didn't find; of a file of another container, the form that it
    // found amiss is no cause but a symptom of reading the wrong kind. The parameters that it lacks stay the cause.
    const bool is_empty = stream && stream->canSeek() && stream->size() == 0;
    // Bytes that can't be read again tell nothing more of the container; which input it is, the title says.
    if (!stream || (file.empty() && !stream->canSeek())) {
        error.leadHintWith(title);
        return error;
    }
    // A file of a container that nothing here reads is refused as that, whichever reader its name chose.
    if (std::string unread = unread_container_hint(*stream, file); !unread.empty()) {
        error.setCodecError(CodecError::Unsupported);
        error.setHintUtf8(unread);
        return error;
    }
    const bool is_form_of_another =
        demuxer.errorInfo()->isCodecError(CodecError::Unsupported) && looks_like_another(*stream, container_type);
    const std::string component_hint = utf8_of(error.hint());
    if (names_the_form && !is_empty && !is_form_of_another) {
        // The parameters that it lacks are the input's; a form that it doesn't read is the file's. Either is named, as
        // a job may read several.
        if (demuxer.errorInfo()->isCodecError(CodecError::Unsupported)) {
            error.setHintUtf8(utf8_of(file) + " can't be read as " + stream_type_text(container_type) + " (" +
                              component_hint + ")");
        } else {
            error.leadHintWith(title);
        }
        return error;
    }
    const bool tells_damage =
        demuxer.errorInfo()->isCodecError(CodecError::InvalidStream) && *demuxer.errorInfo()->hint();
    const std::string reason = unknown_type_hint(*stream, container_type, file, tells_damage);
    error.setHintUtf8(component_hint.empty() ? reason : reason + " (" + component_hint + ")");
    return error;
}

}  // namespace

std::string unknown_type_hint(Stream& stream, int container_type, std::u16string_view file, bool tells_damage) {
    std::string hint = file.empty() ? "The input" : utf8_of(file);
    bool is_read = false;
    const std::vector<uint8_t> head = head_of(stream, is_read);
    if (is_read && head.empty()) return hint + " is empty";
    ContainerType looks_like = containerFromContent(head);
    if (std::string unread = unread_container_hint(head, hint); !unread.empty()) return unread;
    // An elementary stream has no header to tell it by, but its frames.
    if (looks_like.type == StreamType::Unknown && is_read && !head.empty())
        looks_like.type = containerFoundInStream(stream);
    const std::string expected = stream_type_text(container_type);
    if (looks_like.type == StreamType::Unknown) {
        // Bytes that lead the packets, as a recorder's header or damage at the start leave them.
        if (const auto packets = transportPacketsOffset(head)) {
            return hint + " holds transport packets from byte " + std::to_string(*packets) +
                   " on, and a transport stream is read only where they begin within its first " +
                   std::to_string(mostBytesBeforeTransportPackets()) + " bytes";
        }
        if (container_type == StreamType::Unknown) {
            return hint + " has no extension that names a container type, nor the first bytes of one";
        }
        if (container_type == StreamType::UncompressedVideo) {
            return hint +
                   " is taken for raw video, which has no header to tell its size: an input pin has to describe it";
        }
        if (const std::string short_of = shortOfContainer(container_type, head); is_read && !short_of.empty())
            return hint + " " + short_of;
        if (tells_damage) return hint + " can't be read as " + expected;
        // An elementary stream is a codec's, which no container holds here.
        if (container_type < StreamType::Avi || container_type > StreamType::WebM)
            return hint + " holds no " + expected + " stream, nor is it a file of a container that is read here";
        return hint + " is not " + expected + ", nor any other container that is read here";
    }
    if (const std::string doc_type = documentTypeOf(looks_like.type, head); !doc_type.empty() && doc_type != "webm") {
        return hint + " is Matroska, whose EBML header names the document type \"" + doc_type +
               "\": of Matroska only WebM is read here";
    }
    if (looks_like.type == container_type) return hint + " is " + expected + " but damaged, or of a kind not read here";
    // A host's stream has no name to give an extension.
    const std::string extension = file.empty() ? std::string() : fittingExtensionOf(looks_like);
    return hint + (container_type == StreamType::Unknown ? " has no extension that names a container type, and" : "") +
           " looks like " + stream_type_text(looks_like.type) +
           (container_type == StreamType::Unknown ? "" : ", not " + expected) + ": give the input that stream type" +
           (extension.empty() ? "" : ", or the extension " + extension + ",") + " to open it";
}

int inputTypeOfFile(Stream& stream, std::u16string_view file_name) {
    bool is_read = false;
    const std::vector<uint8_t> head = head_of(stream, is_read);
    if (stream.canSeek()) rewind_stream(stream, "The input");
    return containerOfInputFile(file_name, head).type;
}

Ref<Stream> input_file_stream(const char16_t* name) {
    const std::wstring path = utf16_to_wstring(name ? name : u"");
    if (path.empty())
        fail_with_codec_error(CodecError::InvalidParams, "The input's file name is empty or not valid text.");
    const std::string native = wstring_to_utf8(path);
    if (io::directory_exists(path)) fail_with_system_error(EISDIR, native);
    struct stat status {};
    if (::stat(native.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        fail_with_codec_error(CodecError::Unsupported,
                              native + " is not a regular file but a pipe or a device; a host stream can read it");
    }
    return create_file_stream(name, io::FileMode::Open, io::FileAccess::Read);
}

namespace {

/// Calls the stream, and fails by it where it answers false to `call` or throws.
template <typename Call>
void call_or_fail(int code, Stream& stream, std::string_view title, const char* call, const Call& body) {
    std::string thrown;
    if (call_stream(body, thrown)) return;
    ErrorInfoImpl error = ErrorInfoImpl::initFromStream(code, &stream);
    if (const HostStream* host = host_stream_that_threw(&stream)) {
        const auto [threw_at, exception] = host->thrownAt();
        error.setCodecError(host->thrownError());
        error.setHintUtf8(std::string(title) + ": the host's stream threw at " + threw_at + ". " + exception);
    } else if (!thrown.empty()) {
        error.setHintUtf8(std::string(title) + ": the host's stream threw at " + call + ". " + thrown);
    } else if (!*error.hint()) {
        error.setHintUtf8(std::string(title) + ": the host's stream answered false to " + call + ".");
    }
    fail(error);
}

}  // namespace

void open_stream(Stream& stream, std::string_view title) {
    call_or_fail(CodecError::StreamOpen, stream, title, "open()", [&] { return stream.isOpen() || stream.open(); });
}

void rewind_stream(Stream& stream, std::string_view title) {
    call_or_fail(CodecError::StreamSeek, stream, title, "seek(0)", [&] { return stream.seek(0); });
}

bool fail_by_host_stream_that_threw(ErrorInfoImpl& error, const MediaSocketList& inputs,
                                    const MediaSocketList* outputs) {
    const auto thrower = [](const MediaSocketList& sockets) -> std::pair<int, const HostStream*> {
        for (int index = 0; index < sockets.count(); ++index) {
            const MediaSocket* socket = sockets.at(index);
            const Stream* stream = socket ? library_stream(*socket) : nullptr;
            if (const HostStream* host = stream ? host_stream_that_threw(stream) : nullptr) return {index, host};
        }
        return {-1, nullptr};
    };
    auto [index, host] = thrower(inputs);
    const bool is_output = !host && outputs;
    if (is_output) std::tie(index, host) = thrower(*outputs);
    if (!host) return true;

    const auto [call, exception] = host->thrownAt();
    for (const int code :
         {CodecError::StreamOpen, CodecError::StreamRead, CodecError::StreamWrite, CodecError::StreamSeek}) {
        if (!error.isCodecError(code)) continue;
        // A read or a write that the broken stream refused, behind a layer that may not have told what it threw.
        if (const std::string hint = utf8_of(error.hint()); hint.find(exception) == std::string::npos)
            error.setHintUtf8(hint + "\n" + host->thrown());
        return true;
    }
    error.setCodecError(host->thrownError());
    const std::string title = is_output ? "Output #" + std::to_string(index)
                              : outputs ? "Input #" + std::to_string(index)
                                        : std::string("The input");
    error.setHintUtf8(title + ": the host's stream threw at " + call + ". " + exception);
    return false;
}

void trust_host_streams_again(const MediaSocketList& sockets) {
    for (int index = 0; index < sockets.count(); ++index) {
        const MediaSocket* socket = sockets.at(index);
        if (auto* host = socket ? dynamic_cast<HostStream*>(library_stream(*socket)) : nullptr) host->reset();
    }
}

std::shared_ptr<Input> Input::forSocket(MediaSocket& socket, int socket_index) {
    int type = socket.streamType();
    Ref<Stream> stream(library_stream(socket));
    if (!stream && !socket.file()) {
        // What the host pushes is read from where it begins; starting later is the host's to do.
        if (socket.seekTime() > 0) {
            fail_with_codec_error(CodecError::Unsupported,
                                  "Input #" + std::to_string(socket_index) + " is pushed, and can't seek to " +
                                      seconds_text(socket.seekTime(), SecondsDigits::kSignificant) +
                                      ": push what is to be read from there instead.");
        }
        return std::make_shared<Input>(socket_index, type, nullptr, demuxer_for_pushed_input(socket));
    }

    const bool named = type == StreamType::Unknown;
    if (named) {
        if (stream) {
            fail_with_transcoder_error(TranscoderError::UndefinedSocketType,
                                       "Input #" + std::to_string(socket_index) +
                                           " reads a host's stream, which has no file name to tell its container: "
                                           "the socket needs a stream type.");
        }
        type = containerOfInputName(socket.file()).type;
        if (type == StreamType::Unknown) {
            const Ref<Stream> file = input_file_stream(socket.file());
            open_stream(*file, "Input #" + std::to_string(socket_index));
            fail_with_codec_error(CodecError::Unsupported, unknown_type_hint(*file, type, socket.file()));
        }
        socket.setStreamType(type);
    }
    const bool is_file = !stream;
    if (is_file) stream = input_file_stream(socket.file());
    // The first bytes tell a name that stands for a container and an elementary stream alike.
    if (is_file && named && demuxerForContainer(type)) {
        open_stream(*stream, "Input #" + std::to_string(socket_index));
        type = inputTypeOfFile(*stream, socket.file());
        socket.setStreamType(type);
    }

    auto input = std::make_shared<Input>(socket_index, type, stream, demuxerForContainer(type));
    if (is_file) input->setFileName(socket.file());
    if (!input->demuxer() && is_multiplexed(type)) {
        fail_with_codec_error(CodecError::Unsupported,
                              std::string("Nothing here reads ") + stream_type_text(type) + " files");
    }
    input->setSeekTime(socket.seekTime());
    return input;
}

Input::Input(int socket_index, int container_type, Ref<Stream> stream, Ref<Demuxer> demuxer)
    : socket_index_(socket_index),
      container_type_(container_type),
      stream_(std::move(stream)),
      demuxer_(std::move(demuxer)),
      pushed_unit_(create_media_sample()) {}

bool Input::timesPicturesByDecoding(int stream_index) const {
    const Ref<Demuxer> reader = demuxer_ ? demuxer_ : demuxerForContainer(container_type_);
    return reader && reader->timesPicturesByDecoding(stream_index);
}

double Input::startTime() const {
    const SplitterInfo* container = demuxer_ ? demuxer_->splitterInfo() : nullptr;
    return container ? container->startTime : 0;
}

void Input::setSeekTime(double seconds) {
    seek_time_ = stream_ && seconds > 0 ? seconds : 0;
}

void Input::resumeFromProbe(double seconds) {
    setSeekTime(seconds);
    awaits_seek_ = demuxer_ && demuxer_->isOpen() && seek_time_ > 0;
}

void Input::open(Ref<DemuxerParams> params) {
    if (stream_) open_stream(*stream_, title());
    if (demuxer_ && demuxer_->isOpen()) return;
    // A stream that can seek is read from its start, as the probe leaves it, and not from where an earlier job or a
    // host's writing left it.
    if (stream_ && stream_->canSeek()) rewind_stream(*stream_, title());
    if (!demuxer_) return;
    demuxer_params_ = std::move(params);
    // What the opening reads of a stream that can't seek is kept while it may be handed to another reader.
    if (stream_ && !stream_->canSeek())
        replay_ = make_ref<StartReplayStream>(*stream_, mostBytesBeforeAFoundContainer());
    openDemuxer(seek_time_);
    if (replay_) replay_->stopKeeping();
}

void Input::openDemuxer(double seconds) {
    Stream* read = replay_ ? replay_.get() : stream_.get();
    if (!demuxer_->open(read, demuxer_params_.get()))
        fail(refusal_of(*demuxer_, read, file_name_, container_type_, title()));
    const SplitterInfo* container = demuxer_->splitterInfo();
    // A stream that can't seek is read again from what its opening kept.
    const bool can_restart = stream_ && (stream_->canSeek() || (replay_ && replay_->canRestart()));
    if (container && can_restart) {
        if (Ref<Demuxer> own =
                demuxerForFoundContainer(container_type_, container->containerType, stream_->canSeek())) {
            container_type_ = container->containerType;
            demuxer_->close();
            if (replay_)
                replay_->restart();
            else
                rewind_stream(*stream_, title());
            demuxer_ = std::move(own);
            return openDemuxer(seconds);
        }
    }
    if (seconds > 0) seekDemuxer(seconds);
}

double Input::duration() const {
    const SplitterInfo* container = demuxer_ ? demuxer_->splitterInfo() : nullptr;
    double longest = container ? container->duration : 0;
    // Where the container states its span from its start, a stream's own duration may count from an earlier start.
    for (int index = 0; container && !(longest > 0) && container->hasStream(index); ++index) {
        if (const StreamInfo* stream = container->streams[index].streamInfo.get())
            longest = std::max(longest, stream->duration());
    }
    return longest;
}

std::string Input::seekBeyondTheEnd() const {
    const double lasting = duration();
    return std::string(kSeekBeyondTheEnd) + " " + title() + " is sought to " +
           seconds_text(seek_time_, SecondsDigits::kSignificant) +
           (lasting > 0 ? ", and lasts " + seconds_text(lasting, SecondsDigits::kMilliseconds) : std::string()) + ".";
}

void Input::seekDemuxer(double seconds) {
    if (demuxer_->seek(seconds)) return;
    // A demultiplexer that reads on to the time, as for an elementary stream, runs out of stream.
    if (demuxer_->errorInfo()->isCodecError(CodecError::EndOfStream))
        fail_with_codec_error(CodecError::EndOfStream, seekBeyondTheEnd());
    // Only a reader that reads on to the time seeks in what a host's stream gives from where it stands.
    if (stream_ && !stream_->canSeek()) {
        fail_with_codec_error(
            CodecError::Unsupported,
            "Input #" + std::to_string(socket_index_) + " reads a host's stream that can't seek, and can't seek to " +
                seconds_text(seek_time_, SecondsDigits::kSignificant) + ": give it the stream from there instead.");
    }
    fail(failureOfDemuxer(kAllStreams));
}

void Input::reposition(double seconds) {
    if (demuxer_->flags() & DemuxerFlags::HeadersOnlyAtOpen) {
        demuxer_->close();
        rewind_stream(*stream_, title());
        openDemuxer(seconds);
    } else {
        seekDemuxer(seconds);
    }
}

std::string Input::refusalOf(int stream_index) const {
    const codecs::SplitterInfo* container = demuxer_ ? demuxer_->splitterInfo() : nullptr;
    return container && container->hasStream(stream_index) ? container->streams[stream_index].refusal : std::string();
}

std::string Input::notBegunOf(int stream_index) const {
    const codecs::SplitterInfo* container = demuxer_ ? demuxer_->splitterInfo() : nullptr;
    return container && container->hasStream(stream_index) ? container->streams[stream_index].notBegun : std::string();
}

void Input::disableUnusedStreams() {
    if (!demuxer_ || !(demuxer_->flags() & DemuxerFlags::SelectsStreams)) return;
    const auto stream_count = static_cast<int>(demuxer_->splitterInfo()->streams.size());
    for (int index = 0; index < stream_count; ++index) {
        if (!demuxer_->enableStream(index, used_streams_.contains(index))) {
            fail(failureOfDemuxer(index));
        }
    }
}

ReadResult Input::pull(Ref<MediaSample>& sample, int stream_index) {
    return isPushed() ? takePushedUnit(sample, stream_index) : pullFromDemuxer(*sample, stream_index);
}

ReadResult Input::pullFromDemuxer(MediaSample& sample, int stream_index) {
    sample.clear();
    const bool pulled = demuxer_->pull(&sample, stream_index);
    const bool ended = !pulled && demuxer_->errorInfo()->isCodecError(CodecError::EndOfStream);
    if (!pulled && !ended && !demuxer_->errorInfo()->isCodecError(CodecError::NoOutput)) {
        if (isPushed()) pushed_failure_cause_ = utf8_of(demuxer_->errorInfo()->hint());
        fail(failureOfDemuxer(stream_index));
    }
    if (has_data(&sample)) return ReadResult::kSample;
    if (ended) return ReadResult::kEnded;
    return isPushed() && !pulled ? ReadResult::kInputNeeded : ReadResult::kStarved;
}

bool Input::pushBytes(MediaSample& sample) {
    if (!has_data(&sample)) return true;
    if (pushed_bytes_ended_) {
        fail_with_codec_error(CodecError::InvalidOperation, "Input #" + std::to_string(socket_index_) +
                                                                " has ended: endOfInput() was called for it.");
    }
    if (demuxer_->pushSample(&sample)) return true;
    if (!demuxer_->errorInfo()->isCodecError(CodecError::BuffersFull)) fail(*demuxer_->errorInfo());
    return false;
}

void Input::endPushedBytes() {
    if (!std::exchange(pushed_bytes_ended_, true) && !demuxer_->pushSample(nullptr)) fail(*demuxer_->errorInfo());
}

std::string Input::fileName() const {
    return utf8_of(file_name_);
}

std::string Input::title() const {
    return "Input #" + std::to_string(socket_index_) + (file_name_.empty() ? "" : " (" + utf8_of(file_name_) + ")");
}

ErrorInfoImpl Input::failureOfDemuxer(int index) const {
    ErrorInfoImpl error = ErrorInfoImpl::initFromDemuxer(*demuxer_, index);
    error.leadHintWith(title());
    return error;
}

std::string Input::noStreamsFound(std::string_view to) const {
    return "No streams were found in what was pushed" + std::string(to) + "." +
           (pushed_failure_cause_.empty() ? "" : " " + pushed_failure_cause_);
}

bool Input::holdsPushedUnit() const {
    return has_data(pushed_unit_.get());
}

ReadResult Input::fetchPushedUnit() {
    while (!holdsPushedUnit()) {
        const ReadResult result = pullFromDemuxer(*pushed_unit_, Demuxer::kAnyStream);
        // Once the data has ended the demultiplexer waits for its last unit, so an empty answer is final.
        if (result == ReadResult::kInputNeeded) return pushed_bytes_ended_ ? ReadResult::kEnded : result;
        if (result == ReadResult::kEnded) return result;
    }
    return ReadResult::kSample;
}

void Input::refuseLateStream(int stream_index) const {
    const SplitterInfo* info = demuxer_->splitterInfo();
    const size_t late = static_cast<size_t>(stream_index) - info->streams.size();
    if (stream_index < 0 || static_cast<size_t>(stream_index) < info->streams.size() ||
        late >= info->lateStreams.size())
        return;
    const StreamInfo* stream = info->lateStreams[late].streamInfo.get();
    const auto awaited = stream ? late_streams_awaited_.find(stream->mediaType()) : late_streams_awaited_.end();
    if (awaited == late_streams_awaited_.end()) return;
    fail_with_codec_error(CodecError::Unsupported,
                          stream_title("Input", socket_index_, stream_index, *stream) +
                              " began after the opening had read as far as a pushed input is read ahead, and the job "
                              "had opened without it: " +
                              awaited->second + ", which takes it where the input has one, can't have it.");
}

ReadResult Input::takePushedUnit(Ref<MediaSample>& sample, int stream_index) {
    while (true) {
        if (const ReadResult result = fetchPushedUnit(); result != ReadResult::kSample) return result;
        if (used_streams_.contains(pushed_unit_->streamIndex())) break;
        refuseLateStream(pushed_unit_->streamIndex());
        demuxer_->takeCodingChange(pushed_unit_->streamIndex());
        pushed_unit_->clear();
    }
    if (pushed_unit_->streamIndex() != stream_index) return ReadResult::kStarved;
    std::swap(sample, pushed_unit_);
    return ReadResult::kSample;
}

}  // namespace kovix::corvana
