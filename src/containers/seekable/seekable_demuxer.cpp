#include "containers/seekable/seekable_demuxer.h"

#include <string>

#include "api/stream_window.h"

namespace kovix::codecs {

bool SeekableDemuxer::open(Stream* stream, const DemuxerParams*) {
    close();
    error().reset();
    if (!stream) return fail(CodecError::NullPointer);
    if (!stream->canSeek()) return fail(CodecError::Unsupported, kInputMustSeek);
    if (needsInputSize() && stream->size() < 0) return fail(CodecError::Unsupported, kInputMustTellSize);
    const bool opened = openOver(*stream);
    // A host's stream whose data ends before the size that it tells, as where a connection drops, holds a file cut
    // there: where the headers' reading found that end, the stream is read as that file, whose parts that run past
    // the end fail or are lost as they are in a cut file.
    const std::optional<int64_t> gave_out = reader_ ? reader_->endBeforeSize() : std::nullopt;
    const std::optional<int64_t> end = gave_out ? held_size(*stream, *gave_out) : std::nullopt;
    if (!end) return opened || (close(), false);
    close();
    error().reset();
    held_ = make_ref<StreamWindow>(*stream, 0, *end);
    if (openOver(*held_)) return true;
    close();
    return false;
}

bool SeekableDemuxer::openOver(Stream& stream) {
    reader_.emplace(stream);
    read_ = &stream;
    info_.containerSubType = StreamSubType::None;
    return settle(readHeaders(info_));
}

void SeekableDemuxer::close() {
    releaseStreams();
    info_ = {};
    reader_.reset();
    read_ = nullptr;
    held_.reset();
}

bool SeekableDemuxer::seek(double seconds) {
    if (!requireOpen()) return false;
    return seconds >= 0 ? settle(seekStreams(seconds)) : fail(CodecError::InvalidParams);
}

bool SeekableDemuxer::pull(MediaSample* sample, int stream_index) {
    if (!requireOpen()) return false;
    if (!sample) return fail(CodecError::NullPointer);
    if (!info_.hasStream(stream_index)) return fail(CodecError::InvalidParams);
    sample->clear();
    sample->setStreamIndex(stream_index);
    return settle(readSample(*sample, stream_index));
}

bool SeekableDemuxer::settle(bool hook_succeeded) const {
    if (reader_->failed()) return fail(reader_->errorOr(0), reader_->shortfall());
    if (hook_succeeded) return true;
    if (const std::string shortfall = reader_->shortfall(); !shortfall.empty()) {
        const std::string cause = toUtf8(error().hint());
        error().setHintUtf8(cause.empty() ? shortfall : shortfall + " " + cause);
    }
    return false;
}

bool SeekableDemuxer::enableStream(int index, bool enabled) {
    if (!requireOpen()) return false;
    if (!info_.hasStream(index)) return fail(CodecError::InvalidParams);
    info_.streams[index].isEnabled = enabled;
    return true;
}

}  // namespace kovix::codecs
