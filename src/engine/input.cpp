#include "engine/input.h"

#include <utility>

#include "api/media_sample.h"
#include "api/streams.h"
#include "engine/components/components.h"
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

    const bool accepted = type == StreamType::H264 || type == StreamType::MpegPs || type == StreamType::MpegTs;
    Ref<Demuxer> demuxer = accepted ? create_push_demuxer(type) : nullptr;
    if (!demuxer) fail_with_codec_error(CodecError::Unsupported);
    return demuxer;
}

}  // namespace

void open_stream(Stream& stream) {
    if (!stream.isOpen() && !stream.open()) fail(ErrorInfoImpl::initFromStream(CodecError::StreamOpen, &stream));
}

void rewind_stream(Stream& stream) {
    if (!stream.seek(0)) fail(ErrorInfoImpl::initFromStream(CodecError::StreamSeek, &stream));
}

std::shared_ptr<Input> Input::forSocket(MediaSocket& socket, int socket_index) {
    int type = socket.streamType();
    Ref<Stream> stream(socket.stream());
    if (!stream && !socket.file()) {
        return std::make_shared<Input>(socket_index, type, nullptr, demuxer_for_pushed_input(socket));
    }

    if (type == StreamType::Unknown) {
        if (stream) fail_with_transcoder_error(TranscoderError::UndefinedSocketType);
        type = containerFromExtension(socket.file()).type;
        if (type == StreamType::Unknown) fail_with_codec_error(CodecError::Unsupported);
        socket.setStreamType(type);
    }
    if (!stream) stream = create_file_stream(socket.file(), io::FileMode::Open, io::FileAccess::Read);

    auto input = std::make_shared<Input>(socket_index, type, stream, demuxerForContainer(type));
    if (!input->demuxer() && is_multiplexed(type)) fail_with_codec_error(CodecError::Unsupported);
    input->setSeekTime(socket.seekTime());
    return input;
}

Input::Input(int socket_index, int container_type, Ref<Stream> stream, Ref<Demuxer> demuxer)
    : socket_index_(socket_index),
      container_type_(container_type),
      stream_(std::move(stream)),
      demuxer_(std::move(demuxer)),
      pushed_unit_(create_media_sample()) {}

void Input::setSeekTime(double seconds) {
    seek_time_ = stream_ && demuxer_ && seconds > 0 ? seconds : 0;
}

void Input::open(Ref<DemuxerParams> params) {
    if (stream_) open_stream(*stream_);
    if (!demuxer_ || demuxer_->isOpen()) return;
    demuxer_params_ = std::move(params);
    openDemuxer(seek_time_);
}

void Input::openDemuxer(double seconds) {
    if (!demuxer_->open(stream_.get(), demuxer_params_.get())) {
        fail(ErrorInfoImpl::initFromDemuxer(*demuxer_, kNoStream));
    }
    if (seconds > 0) seekDemuxer(seconds);
}

void Input::seekDemuxer(double seconds) {
    if (!demuxer_->seek(seconds)) fail(ErrorInfoImpl::initFromDemuxer(*demuxer_, kAllStreams));
}

void Input::reposition(double seconds) {
    // The codec headers of these two containers come as the first samples after an open, and only then.
    if (container_type_ == StreamType::Ogg || container_type_ == StreamType::WebM) {
        demuxer_->close();
        rewind_stream(*stream_);
        openDemuxer(seconds);
    } else {
        seekDemuxer(seconds);
    }
}

void Input::disableUnusedStreams() {
    if (!demuxer_ || !(demuxer_->flags() & DemuxerFlags::SelectsStreams)) return;
    const auto stream_count = static_cast<int>(demuxer_->splitterInfo()->streams.size());
    for (int index = 0; index < stream_count; ++index) {
        if (!demuxer_->enableStream(index, used_streams_.contains(index))) {
            fail(ErrorInfoImpl::initFromDemuxer(*demuxer_, index));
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
        fail(ErrorInfoImpl::initFromDemuxer(*demuxer_, stream_index));
    }
    if (has_data(&sample)) return ReadResult::kSample;
    if (ended) return ReadResult::kEnded;
    return isPushed() && !pulled ? ReadResult::kInputNeeded : ReadResult::kStarved;
}

bool Input::pushBytes(MediaSample& sample) {
    if (!has_data(&sample)) return true;
    if (pushed_bytes_ended_) fail_with_codec_error(CodecError::InvalidOperation, "The input has ended.");
    if (demuxer_->pushSample(&sample)) return true;
    if (!demuxer_->errorInfo()->isCodecError(CodecError::BuffersFull)) fail(*demuxer_->errorInfo());
    return false;
}

void Input::endPushedBytes() {
    if (!std::exchange(pushed_bytes_ended_, true) && !demuxer_->pushSample(nullptr)) fail(*demuxer_->errorInfo());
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

ReadResult Input::takePushedUnit(Ref<MediaSample>& sample, int stream_index) {
    while (true) {
        if (const ReadResult result = fetchPushedUnit(); result != ReadResult::kSample) return result;
        if (used_streams_.contains(pushed_unit_->streamIndex())) break;
        pushed_unit_->clear();
    }
    if (pushed_unit_->streamIndex() != stream_index) return ReadResult::kStarved;
    std::swap(sample, pushed_unit_);
    return ReadResult::kSample;
}

}  // namespace kovix::corvana
