/*
 * Serves one audio stream by cutting a run of bytes into samples and deriving their times from the
 * byte offset. A derived class reads the file's description and calls `start`, which makes the
 * demultiplexer open. `pull` reads on without seeking, so `start` and `seek` must leave the reader
 * at the place that `offset_` names.
 */
#include "containers/single_stream/single_stream_demuxer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "api/media_sample.h"

namespace kovix::codecs {
namespace {

/// In blocks. A time that means the start of a block may have been rounded to just before it.
constexpr double kSeekTolerance = 1e-6;

/// Beyond any file, and still exact as a double.
constexpr int64_t kMaxOffset = int64_t{1} << 53;

}  // namespace

void SingleStreamDemuxer::start(StreamReader reader, const AudioRun& run, SplitterInfo info) {
    reader_.emplace(std::move(reader));
    run_ = run;
    offset_ = 0;
    info_ = std::move(info);
    error().reset();
}

void SingleStreamDemuxer::close() {
    info_.reset();
    reader_.reset();
}

bool SingleStreamDemuxer::seek(double seconds) {
    if (!requireOpen()) return false;
    // Rounds down to a whole block: a time that works out as 2.9999999 blocks becomes 3 with the
    // tolerance, not 2.
    const double blocks = std::floor(seconds * run_.bytes_per_second / run_.block_bytes + kSeekTolerance);
    const double offset = blocks * run_.block_bytes;
    // Written as a negation so that NaN is refused too.
    if (!(offset >= 0)) return fail(CodecError::Failed, "The seek time lies outside the data.");
    // The size may be `INT64_MAX`, which a double can't hold exactly; the cap keeps the conversion
    // below in range. An offset equal to the size passes, and the next `pull` reports the end.
    if (offset > static_cast<double>(std::min(run_.size, kMaxOffset)))
        return fail(CodecError::EndOfStream, kSeekBeyondTheEnd);
    if (!reader_->seek(run_.start + static_cast<int64_t>(offset)))
        return fail(CodecError::StreamSeek, reader_->shortfall());
    offset_ = static_cast<int64_t>(offset);
    return true;
}

bool SingleStreamDemuxer::pull(MediaSample* sample, int) {
    if (!requireOpen()) return false;
    if (!sample) return fail(CodecError::InvalidParams);
    const int64_t wanted = std::min<int64_t>(run_.sample_bytes, run_.size - offset_);
    if (wanted <= 0) return fail(CodecError::EndOfStream);

    MediaBuffer* buffer = allocate_data(*sample, wanted);
    if (!buffer) return fail(CodecError::OutOfMemory);
    auto size = static_cast<int>(reader_->read(bytes_of(buffer)));
    // With blocks of 4 bytes, 4098 bytes read become 4096.
    if (run_.drops_partial_block) size -= size % run_.block_bytes;
    if (reader_->failed()) size = 0;
    buffer->setData(0, size);
    if (size == 0) return fail(reader_->errorOr(CodecError::EndOfStream), reader_->shortfall());

    sample->setStartTime(static_cast<double>(offset_) / run_.bytes_per_second);
    offset_ += size;
    sample->setEndTime(static_cast<double>(offset_) / run_.bytes_per_second);
    return true;
}

bool SingleStreamDemuxer::enableStream(int index, bool enabled) {
    if (!requireOpen()) return false;
    if (index != 0) return fail(CodecError::InvalidParams);
    info_->streams[0].isEnabled = enabled;
    return true;
}

}  // namespace kovix::codecs
