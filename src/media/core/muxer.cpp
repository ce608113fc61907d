/*
 * Passes the units of several streams to one receiver each and tells which stream comes next.
 * `SetParams` has to come first: it keeps the parameters, fills in buffer sizes and leaves an
 * empty place for each receiver, which a derived class fills before input is accepted. `PutData`
 * then copies a unit between `LockInput` and `UnlockInput`, and `ChooseNextInput` compares the
 * times that `GetNextTime` reports.
 */
#include "media/core/muxer.h"

#include <optional>

namespace kvx {
namespace {

constexpr int kDefaultVideoBitRate = 4'000'000, kDefaultAudioBitRate = 100'000;
constexpr int kDefaultUnitCount = 5;

size_t bytes_per_second(const MuxerInput& input) {
    const int declared = input.video() ? input.video()->bit_rate : input.audio()->bit_rate;
    // A rate below 8 would give 0 bytes, so it counts as undeclared; video then gets 4,000,000 / 8
    // = 500,000.
    return (declared >= 8 ? declared : input.video() ? kDefaultVideoBitRate : kDefaultAudioBitRate) / 8;
}

}  // namespace

Status Muxer::Close() {
    receivers_.clear();
    params_ = {};
    return Status::kOk;
}

Status Muxer::LockInput(MediaData* in, int input) {
    if (!in) return Status::kNullPointer;
    KVX_TRY(check_input(input));
    return receivers_[input]->LockInput(in);
}

Status Muxer::UnlockInput(MediaData* in, int input) {
    if (!in) return Status::kNullPointer;
    KVX_TRY(check_input(input));
    return receivers_[input]->UnlockInput(in);
}

Status Muxer::PutData(MediaData* in, int input) {
    if (!in) return Status::kNullPointer;
    MediaData space;
    KVX_TRY(LockInput(&space, input));
    // `space` is a window on the receiver's memory; a unit that doesn't fit returns here, before
    // `UnlockInput` hands anything over.
    KVX_TRY(space.Append(in->Data()));
    space.SetTimeStamps(in->StartTime(), in->EndTime());
    space.frame_type = in->frame_type;
    return UnlockInput(&space, input);
}

Status Muxer::PutEndOfStream(int input) {
    KVX_TRY(check_input(input));
    return receivers_[input]->UnlockInput(nullptr, Status::kEndOfStream);
}

int Muxer::GetTrackIndex(MuxerTrackType type, int n) const {
    // `n` falls only at inputs of the wanted type: with audio, video, audio, a request for audio 1
    // gives input 2.
    for (int input = 0; input < std::ssize(params_.inputs); ++input)
        if (params_.inputs[input].type() == type && n-- == 0) return input;
    return -1;
}

Status Muxer::SetParams(MuxerParams* params) {
    if (!params) return Status::kNullPointer;
    params_ = *params;
    receivers_.clear();
    for (MuxerInput& input : params_.inputs) {
        if (input.type() == MuxerTrackType::kNone) return Status::kNullPointer;
        MediaBufferParams& buffer = input.buffer;
        if (buffer.input_unit_size == 0) buffer.input_unit_size = bytes_per_second(input);
        if (buffer.output_unit_size == 0) buffer.output_unit_size = buffer.input_unit_size;
        if (buffer.unit_count == 0) buffer.unit_count = kDefaultUnitCount;
    }
    receivers_.resize(params_.inputs.size());
    return Status::kOk;
}

Status Muxer::ChooseNextInput(int& input, double& time, bool flush) {
    std::optional<double> earliest;
    for (int candidate = 0; candidate < std::ssize(params_.inputs); ++candidate) {
        double next = 0;
        const Status status = GetNextTime(candidate, next);
        // This input may still deliver the earliest unit, so nothing can be chosen yet; `input`
        // may already have changed.
        if (status == Status::kNeedMoreInput && !flush) return status;
        // The strict comparison gives equal times to the lower index: 2.0, 1.5 and 1.5 choose
        // input 1.
        if (status == Status::kOk && (!earliest || next < *earliest)) {
            earliest = next;
            input = candidate;
        }
    }
    if (earliest) time = *earliest;
    return earliest ? Status::kOk : Status::kEndOfStream;
}

Status Muxer::check_input(int input) const {
    if (receivers_.empty()) return Status::kNotInitialized;
    if (input < 0 || input >= std::ssize(receivers_)) return Status::kOutOfRange;
    return receivers_[input] ? Status::kOk : Status::kNotInitialized;
}

}  // namespace kvx
