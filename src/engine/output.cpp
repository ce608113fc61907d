#include "engine/output.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "api/audio_format.h"
#include "api/host_stream.h"
#include "api/media_sample.h"
#include "api/media_socket.h"
#include "api/stream_info.h"
#include "api/stream_text.h"
#include "base/encoding.h"
#include "base/file_system.h"
#include "engine/components/components.h"
#include "engine/failure.h"
#include "engine/file_extensions.h"
#include "engine/input.h"
#include "primitives/memory/checked_size.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// For `initFromMuxer`: describe every input.
constexpr int kAllInputs = -1;

/// Whether a file of this type is simply a stream's samples, one after another.
bool is_elementary(int type) {
    using namespace StreamType;
    return type == Lpcm || type == AlawPcm || type == MulawPcm || type == MpegAudio || type == Aac || type == Ac3 ||
           type == Dts || type == G726Adpcm || (type >= UncompressedVideo && type <= H264) || type == Vc1 ||
           type == H265;
}

/// An elementary file has no header to say what it holds, so it can hold only the codec that its type names. MPEG-2
/// video decoders read MPEG-1 video too (ISO/IEC 13818-2 1.1), and an MPEG audio file holds any of the three layers.
bool elementary_file_takes(int container_type, int stream_type) {
    return stream_type == container_type || (is_mpeg_video(container_type) && is_mpeg_video(stream_type));
}

Ref<StreamInfo> muxer_input_description(const StreamInfo& info) {
    Ref<StreamInfo> described = clone_of(&info);
    if (AudioStreamInfo* pcm = as_audio(described.get()); pcm && pcm->streamType() == StreamType::Lpcm) {
        pcm->setBytesPerFrame(pcm_frame_bytes(*pcm));
        pcm->setBitrate((kvx::CheckedSize(pcm->bytesPerFrame()) * pcm->sampleRate() * 8).fit<int>().value_or(0));
    }
    return described;
}

/// A write that failed, whichever writer met it: by the system's cause for a file of ours, which the output's title
/// names, else as a stream that refused it.
bool is_write_failure(const ErrorInfoImpl& error) {
    return error.isCodecError(CodecError::StreamWrite) || error.facility() == ErrorFacility::System;
}

ErrorInfoImpl system_failure(int error_number) {
    ErrorInfoImpl error;
    error.setSystemError(error_number);
    return error;
}

/// "Output #1 (b.mp4)", or "Output #1" for a host's stream.
std::string output_title(int socket_index, std::u16string_view file) {
    return "Output #" + std::to_string(socket_index) +
           (file.empty() ? "" : " (" + wstring_to_utf8(utf16_to_wstring(file)) + ")");
}

/// Why a socket without a type names no container that is written here.
std::string unnamed_container(int socket_index, std::u16string_view file) {
    const std::wstring extension = std::filesystem::path(utf16_to_wstring(file)).extension().wstring();
    const std::string output = output_title(socket_index, file);
    if (extension.empty()) return output + " has no type, and its name no extension that names a container";
    return output + " has no type, and its extension " + wstring_to_utf8(extension) +
           " names no container that is written here";
}

/// A socket's type decides what its file becomes, which must not be other than its name says.
void refuse_misleading_name(int socket_index, std::u16string_view file, ContainerType container) {
    if (nameFitsType(file, container.type)) return;
    const ContainerType named = containerFromExtension(file);
    const std::string extension = wstring_to_utf8(std::filesystem::path(utf16_to_wstring(file)).extension().wstring());
    const std::string fitting = fittingExtensionOf(container);
    fail_with_codec_error(CodecError::InvalidParams,
                          output_title(socket_index, file) + " is to be " + stream_type_text(container.type) +
                              ", but its extension " + extension + " names " + stream_type_text(named.type) +
                              ": give it " + (fitting.empty() ? std::string("another extension") : fitting) +
                              ", or leave its type to the name.");
}

}  // namespace

std::shared_ptr<Output> Output::forSocket(const MediaSocket& socket, int socket_index) {
    ContainerType container{socket.streamType(), socket.streamSubType()};
    Ref<Stream> stream(library_stream(socket));
    if (!stream && !socket.file()) {
        auto output = std::make_shared<Output>(socket_index, container.type, nullptr, nullptr, nullptr);
        output->format_ = createMuxerForContainer(container.type, container.subtype, nullptr, {}).component;
        return output;
    }

    if (!stream) {
        const std::wstring path = utf16_to_wstring(socket.file());
        if (path.empty()) {
            fail_with_codec_error(CodecError::InvalidParams, "The output's file name is empty or not valid text.\n" +
                                                                 output_title(socket_index, {}));
        }
        if (io::directory_exists(path)) fail_with_system_error(EISDIR, wstring_to_utf8(path));
    }
    if (container.type == StreamType::Unknown) {
        if (stream) {
            fail_with_transcoder_error(TranscoderError::UndefinedSocketType,
                                       "Output #" + std::to_string(socket_index) +
                                           " writes into a host's stream, which has no file name to tell its "
                                           "container: the socket needs a stream type.");
        }
        container = containerFromExtension(socket.file());
    } else if (!stream) {
        refuse_misleading_name(socket_index, socket.file(), container);
    }
    const auto [muxer, params] = createMuxerForContainer(container.type, container.subtype, socket.params(),
                                                         socket.file() ? socket.file() : u"");
    if (!muxer && !is_elementary(container.type)) {
        fail_with_codec_error(CodecError::Unsupported,
                              container.type == StreamType::Unknown
                                  ? unnamed_container(socket_index, socket.file())
                                  : std::string("Nothing here writes ") + stream_type_text(container.type) +
                                        " files.\n" + output_title(socket_index, socket.file() ? socket.file() : u""));
    }

    Ref<FileStream> file;
    if (!stream) stream = file = create_file_stream(socket.file(), io::FileMode::CreateNew, io::FileAccess::ReadWrite);
    auto output = std::make_shared<Output>(socket_index, container.type, stream, muxer, params);
    output->own_file_ = file;
    if (file) output->own_path_ = utf16_to_wstring(socket.file());
    output->offerMetadata(socket.metadata());
    return output;
}

Output::Output(int socket_index, int container_type, Ref<Stream> stream, Ref<Muxer> muxer,
               Ref<MuxerParams> muxer_params)
    : socket_index_(socket_index),
      container_type_(container_type),
      stream_(std::move(stream)),
      muxer_(std::move(muxer)),
      format_(muxer_),
      muxer_params_(std::move(muxer_params)) {}

Output::~Output() {
    if (!keeps_file_) removeOwnFile();
}

void Output::discardFile() {
    if (!own_file_) return;
    keeps_file_ = false;
    is_discarded_ = true;
    removeOwnFile();
}

void Output::removeOwnFile() {
    if (!std::exchange(has_created_file_, false)) return;
    own_file_->close();
    try {
        io::file_delete(own_path_);
    } catch (...) {
        // A file that can't be deleted stays: the job's failure tells the host what it is worth.
    }
}

void Output::offerMetadata(Metadata* metadata) {
    if (!metadata_) metadata_.reset(metadata);
}

void Output::refuseOtherCodec(int input_index, const StreamInfo& info) const {
    if (muxer_ || !stream_ || elementary_file_takes(container_type_, info.streamType())) return;
    fail_with_codec_error(CodecError::Unsupported,
                          std::string("An elementary ") + stream_type_text(container_type_) + " file can't carry " +
                              stream_type_text(info.streamType()) + " (stream " + std::to_string(input_index) +
                              "): it holds its own codec only.\n" + title() + "\n" + codecs::describeStreamInfo(info));
}

void Output::describeInput(int input_index, const StreamInfo& info) {
    StreamInfoList& inputs = *muxer_->inputs();
    while (inputs.count() <= input_index) inputs.append(nullptr);
    inputs.set(input_index, muxer_input_description(info).get());
}

void Output::refuseUncarriedCodecs(const std::map<int, Ref<StreamInfo>>& planned) {
    for (const auto& [input_index, info] : planned) refuseOtherCodec(input_index, *info);
    if (!muxer_) return;
    // `addInput` describes each stream anew, as its chain has settled it.
    for (const auto& [input_index, info] : planned) describeInput(input_index, *info);
    if (!muxer_->carriesEveryCodec()) fail(named(muxerFailure(kAllInputs)));
}

void Output::addInput(int input_index, const StreamInfo& info, double lead_in, bool is_lead_in_exact,
                      std::string_view language, const kvx::DisplayMatrix& display_matrix,
                      const std::optional<kvx::ColourDescription>& colour, bool is_copy_from_container,
                      bool is_coded_here) {
    refuseOtherCodec(input_index, info);
    open_inputs_.insert(input_index);
    // What a host asked of an encoder here stands, and a rate that no container told is no more than a guess.
    if (is_copy_from_container && (muxer_ || stream_)) {
        if (SampleRestatement restatement = copyRestatementFor(container_type_, info, colour))
            restatements_[input_index] = std::move(restatement);
    }
    if (!muxer_ && stream_ && is_coded_here) measured_rate_ = measuredRateFor(container_type_, info);
    if (const AudioStreamInfo* audio = as_audio(&info);
        audio && (audio->bitrateMode() == BitrateMode::Vbr || audio->bitrateMode() == BitrateMode::Abr)) {
        makeHeaderFrame();
    }
    if (!muxer_) return;
    describeInput(input_index, info);
    muxer_->setLeadIn(input_index, lead_in, is_lead_in_exact);
    muxer_->setLanguage(input_index, language);
    muxer_->setDisplayMatrix(input_index, display_matrix);
    muxer_->setColour(input_index, colour);
}

bool Output::keepsPictureTimes() const {
    return isPulled() || (format_ && containerStampsEveryPicture(container_type_));
}

// A file of ours that the system refuses to create names the output, as a failure to write it does, where it named
// the file alone.
void Output::open() {
    try {
        if (stream_) open_stream(*stream_, title());
    } catch (Failure& failure) {
        if (own_file_ && failure.error.facility() == ErrorFacility::System) failure.error.setHintUtf8(title());
        throw;
    }
    // The file is opened as a new one, so it is no one else's.
    has_created_file_ = own_file_ != nullptr;
    if (own_file_ && !muxer_ && !file_writer_) file_writer_.emplace(*own_file_);
    if (muxer_ && !muxer_->isOpen() && !muxer_->open(stream_.get(), muxer_params_.get(), metadata_.get())) {
        fail(named(muxerFailure(kAllInputs)));
    }
}

void Output::write(MediaSample& sample, int input_index) {
    if (damage_.failed()) fail(damage_);
    if (is_discarded_)
        fail_with_codec_error(CodecError::InvalidOperation, "The job has failed, and its output is gone.");
    if (muxer_) {
        restate(sample, input_index);
        if (!muxer_->push(&sample, input_index)) fail(named(muxerFailure(input_index)));
    } else if (!writeUnframed(sample, input_index)) {
        failForGood(writeFailure());
    }
}

void Output::keepHeaderFrame(std::span<const uint8_t> frame) {
    header_frame_ = headerFrameOf(container_type_, frame);
}

void Output::writeHeaderFrame() {
    if (!header_frame_ || header_frame_at_ >= 0) return;
    if (!file_writer_ || !file_writer_->canSeek()) {
        header_frame_.reset();
        return;
    }
    header_frame_at_ = file_writer_->position();
    if (!file_writer_->write(header_frame_->bytes())) failForGood(writeFailure());
}

void Output::restate(MediaSample& sample, int input_index) {
    const auto restatement = restatements_.find(input_index);
    if (restatement == restatements_.end()) return;
    const std::span<const uint8_t> bytes = bytes_of(&sample);
    const std::span<const uint8_t> restated = restatement->second(bytes);
    if (restated.data() == bytes.data()) return;
    const Ref<MediaBuffer> buffer = copy_to_media_buffer(restated);
    if (!buffer) fail_with_codec_error(CodecError::OutOfMemory, "No memory for a copy of a picture.\n" + title());
    sample.setBuffer(buffer.get());
}

bool Output::writeUnframed(const MediaSample& sample, int input_index) {
    // A decoded picture goes to the file from the decoder's memory, its planes or its rows as they lie there, without a
    // copy; its bytes are not asked for, since that makes one. A picture has no header frame, which only MPEG audio
    // takes.
    if (file_writer_ && lentPictureRuns(sample.buffer(), frame_runs_))
        return file_writer_->write(std::span(frame_runs_));
    std::span<const uint8_t> bytes = bytes_of(&sample);
    if (const auto restatement = restatements_.find(input_index); restatement != restatements_.end())
        bytes = restatement->second(bytes);
    if (header_frame_maker_ && !writeMadeHeaderFrame(bytes)) return false;
    if (header_frame_at_ >= 0) header_frame_->count(bytes);
    if (!first_start_ && sample.startTime() >= 0) first_start_ = sample.startTime();
    if (measured_rate_ && file_writer_) measured_rate_->count(bytes, file_writer_->position());
    return writeUnframed(bytes);
}

void Output::makeHeaderFrame(std::optional<int> delay) {
    if (!muxer_) header_frame_maker_ = headerFrameMakerFor(container_type_, delay);
}

bool Output::writeMadeHeaderFrame(std::span<const uint8_t>& bytes) {
    // None is made where the source's goes in front, where the file can't seek back to complete it, or where so short
    // a start can't tell whether a tag opens the stream.
    const std::optional<size_t> ahead = header_frame_ || !file_writer_ || !file_writer_->canSeek()
                                            ? std::nullopt
                                            : header_frame_maker_->bytesAhead(bytes);
    if (!ahead) {
        header_frame_maker_.reset();
        return true;
    }
    if (*ahead > 0 && !writeUnframed(bytes.first(*ahead))) return false;
    bytes = bytes.subspan(*ahead);
    if (bytes.empty()) return true;
    header_frame_ = header_frame_maker_->madeFor(bytes);
    header_frame_maker_.reset();
    writeHeaderFrame();
    return true;
}

bool Output::writeUnframed(std::span<const uint8_t> bytes) {
    if (file_writer_) return file_writer_->write(bytes);
    const int64_t at = stream_->position() >= 0 ? stream_->position() : bytes_to_stream_;
    std::string thrown;
    if (!call_stream([&] { return stream_->write(bytes.data(), static_cast<int32_t>(bytes.size())); }, thrown)) {
        if (thrown.empty()) thrown = thrown_by(*stream_);
        refused_write_ = StreamWriter::refusedWrite(at, bytes.size()) + (thrown.empty() ? "" : " " + thrown);
        return false;
    }
    bytes_to_stream_ += std::ssize(bytes);
    return true;
}

void Output::endInput(int input_index) {
    if (damage_.failed()) fail(damage_);
    if (const auto entry = open_inputs_.find(input_index); entry != open_inputs_.end()) open_inputs_.erase(entry);
    if (muxer_ && !open_inputs_.contains(input_index) && !muxer_->endOfInput(input_index)) {
        failForGood(muxerFailure(input_index));
    }
    if (open_inputs_.empty()) finish();
}

void Output::finish() {
    if (std::exchange(finished_, true) || is_discarded_) return;
    if (muxer_) {
        muxer_->close();
        if (muxer_->errorInfo()->failed()) failForGood(muxerFailure(kAllInputs));
    }
    // The rate that the stream keeps and the bytes that a header frame tells are known only now.
    if (measured_rate_ && file_writer_ && file_writer_->canSeek()) {
        for (const HeaderRewrite::Patch& patch : measured_rate_->completed()) {
            if (!(file_writer_->seek(patch.position) && file_writer_->write(patch.bytes))) failForGood(writeFailure());
        }
    }
    // A copy whose source ends its presentation within the last frames, as an MP4 edit does, pads them as far.
    if (header_frame_ && presented_end_ && first_start_)
        header_frame_->setPresentedLength(*presented_end_ - *first_start_);
    if (header_frame_at_ >= 0 &&
        !(file_writer_->seek(header_frame_at_) && file_writer_->write(header_frame_->completed()))) {
        failForGood(writeFailure());
    }
    if (file_writer_ && !file_writer_->flush()) {
        failForGood(writeFailure());
    }
    if (own_file_) {
        own_file_->close();
        if (const ErrorInfoImpl& closing = *own_file_->errorInfo(); closing.failed())
            failForGood(closing.facility() == ErrorFacility::System ? system_failure(closing.code()) : closing);
    }
    if (damage_.failed()) fail(damage_);
}

ErrorInfoImpl Output::writeFailure() const {
    if (file_writer_ && file_writer_->systemError() != 0) return system_failure(file_writer_->systemError());
    ErrorInfoImpl error = ErrorInfoImpl::initFromStream(CodecError::StreamWrite, stream_.get());
    if (error.isCodecError(CodecError::StreamWrite) && *error.hint() == 0) {
        error.setHintUtf8(file_writer_ ? file_writer_->failureHint() : refused_write_);
    }
    return error;
}

void Output::failForGood(const ErrorInfoImpl& error) {
    if (!damage_.failed()) damage_.copyFrom(&error);
    fail(damage_ = named(damage_));
}

ErrorInfoImpl Output::named(ErrorInfoImpl error) const {
    if (!is_write_failure(error)) return error;
    error.leadHintWith(title());
    return error;
}

ErrorInfoImpl Output::muxerFailure(int index) const {
    // A failure to write names the output first, as `named` does.
    const bool is_write = is_write_failure(*muxer_->errorInfo());
    return ErrorInfoImpl::initFromMuxer(*muxer_, index, is_write ? std::string() : title());
}

std::string Output::title() const {
    return output_title(socket_index_, own_path_.empty() ? u"" : wstring_to_utf16(own_path_));
}

}  // namespace kovix::corvana
