#include "containers/seekable/seekable_demuxer.h"

namespace kovix::codecs {

bool SeekableDemuxer::open(Stream* stream, const DemuxerParams*) {
    close();
    error().reset();
    if (!stream) return fail(CodecError::NullPointer);
    if (!stream->canSeek()) return fail(CodecError::Unsupported, kInputMustSeek);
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

bool SeekableDemuxer::enableStream(int index, bool enabled) {
    if (!requireOpen()) return false;
    if (!info_.hasStream(index)) return fail(CodecError::InvalidParams);
    info_.streams[index].isEnabled = enabled;
    return true;
}

}  // namespace kovix::codecs
