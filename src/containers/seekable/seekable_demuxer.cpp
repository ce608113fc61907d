#include "containers/seekable/seekable_demuxer.h"

#include <string>

namespace kovix::codecs {

bool SeekableDemuxer::open(Stream* stream, const DemuxerParams*) {
    close();
    error().reset();
    if (!stream) return fail(CodecError::NullPointer);
    if (!stream->canSeek()) return fail(CodecError::Unsupported, kInputMustSeek);
    if (needsInputSize() && stream->size() < 0) return fail(CodecError::Unsupported, kInputMustTellSize);
    reader_.emplace(*stream);
    info_.containerSubType = StreamSubType::None;
    if (settle(readHeaders(info_))) return true;
    close();
    return false;
}

void SeekableDemuxer::close() {
    releaseStreams();
    info_ = {};
    reader_.reset();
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
