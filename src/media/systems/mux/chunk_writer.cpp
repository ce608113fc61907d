/*
 * Units come in through a lent block or directly through `PutData`, pass a chunker that may keep
 * some back, and wait in the linear buffer until `WriteChunk` takes them out. Any status but `kOk`
 * given to `UnlockInput` ends the input, which first commits what the chunker kept.
 */
#include "media/systems/mux/chunk_writer.h"

#include "media/systems/syntax/codes.h"

namespace kvx {

MPEG2ChunkWriter::MPEG2ChunkWriter(const MultiplexPlan& plan, const StreamPlan& stream)
    : plan_(plan),
      stream_(stream),
      chunker_(stream.video() ? make_video_chunker(stream)
                              : make_audio_chunker(stream, plan.form == MultiplexForm::kProgram ||
                                                               plan.form == MultiplexForm::kPes)) {}

Status MPEG2ChunkWriter::LockInput(MediaData* in) {
    if (!in) return Status::kNullPointer;
    lent_.resize(stream_.buffer.input_unit_size);
    return in->SetBuffer(lent_.data(), lent_.size());
}

Status MPEG2ChunkWriter::UnlockInput(MediaData* in, Status status) {
    if (status == Status::kOk) return in ? PutData(*in) : Status::kNullPointer;
    release_held_data();
    ended_ = true;
    return Status::kOk;
}

Status MPEG2ChunkWriter::PutData(const MediaData& in) {
    if (in.DataSize() == 0) return Status::kOk;
    // Later times, and those that are no number, count as absent.
    const double start = in.StartTime() < systems::kLatestTime ? in.StartTime() : kNoTime;
    // A refused unit leaves `has_started_` false, so the next one is checked again; once one is
    // accepted, later units may lack a time.
    if (!has_started_ && start < 0 && plan_.form != MultiplexForm::kElementary) return Status::kOutOfRange;
    has_started_ = true;
    latest_start_ = std::max(latest_start_, start);
    chunker_->put({in.Data(), start, in.EndTime() < start ? in.EndTime() : kNoTime, in.holder}, buffer_);
    return Status::kOk;
}

Status MPEG2ChunkWriter::WriteChunk(int64_t, bool) {
    std::vector<uint8_t> bytes(buffer_.first_chunk_size());
    // The bytes leave the buffer before the writer gets them, so a failed write doesn't put them
    // back.
    buffer_.ReleaseData(bytes);
    return plan_.params.writer->PutData(bytes);
}

}  // namespace kvx
