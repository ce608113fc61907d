#include "adapters/audio/kvx_audio_codec.h"

#include <algorithm>
#include <new>
#include <utility>

#include "adapters/bridge/kvx_maps.h"
#include "adapters/bridge/sample_bridges.h"
#include "api/media_sample.h"
#include "api/reference_imp.h"
#include "api/stream_info.h"

namespace kovix::codecs {

using kvx::Status;

bool is_native_16_bit_pcm(const AudioStreamInfo& info) {
    const bool two_bytes =
        info.bytesPerFrame() == 0 ? info.bitsPerSample() == 16 : info.bytesPerFrame() == int64_t{2} * info.channels();
    return two_bytes && info.pcmFlags() == 0;
}

std::string values_text(std::span<const int> values, std::string_view unit) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
        text += (i == 0 ? "" : i + 1 == values.size() ? " and " : ", ") + std::to_string(values[i]);
    return text + " " + std::string(unit);
}

std::string sample_rates_text(std::span<const int> rates) {
    return values_text(rates, "Hz");
}

bool KvxAudioCodecBase::open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) {
    if (open_) return fail(CodecError::InvalidOperation);
    error().reset();
    if (!as_audio(input) || !as_audio(output)) return fail(CodecError::InvalidParams);

    input_info_ = clone_of(input);
    output_info_ = clone_of(output);
    describeFixedOutput(*as_audio(output_info_.get()));
    open_ = start(params);
    if (!open_) {
        codec().Close();
        forgetFormats();
    }
    return open_;
}

bool KvxAudioCodecBase::start(const CodecParams* params) {
    if (const int refused = makeRecord(*as_audio(input_info_.get()), *as_audio(output_info_.get()), params)) {
        // Unless `setupParams` has said why.
        if (!error().isCodecError(refused)) report(refused);
        return false;
    }
    if (!report(codec_error_of(codec().Init(&record()))) || !refreshInfo()) return false;
    time_base_.reset();
    decodes_ = output_info_->streamType() == StreamType::Lpcm && input_info_->streamType() != StreamType::Lpcm;
    packet_times_.clear();
    due_time_.reset();
    taken_bytes_ = 0;
    silence_frames_left_.reset();
    has_padded_ = false;
    gathered_bytes_ = 0;
    sound_frames_ = 0;
    damaged_frames_ = 0;

    unit_.reset();
    if (record().input.stream_type == kvx::AudioStreamType::kAacMp4) return true;
    const Ref<MediaBuffer> buffer = create_media_buffer(input_buffer_size_);
    if (!buffer) return fail(CodecError::OutOfMemory);
    unit_ = create_media_sample();
    unit_->setBuffer(buffer.get());
    return true;
}

void KvxAudioCodecBase::setInitialData(const MediaBuffer& config, kvx::BaseCodecParams& record) {
    if (initial_data_.AllocBuffer(bytes_of(&config).size()) != Status::kOk) throw std::bad_alloc();
    initial_data_.Append(bytes_of(&config));
    record.initial_data = &initial_data_;
}

bool KvxAudioCodecBase::describeOutput(const kvx::AudioStreamRecord& record, AudioStreamInfo& output) const {
    return fill_audio_stream_info_from_kvx(record, output);
}

bool KvxAudioCodecBase::refreshInfo() {
    kvx::AudioCodecParams info;
    const Status status = codec().GetInfo(&info);
    if (kvx::failed(status)) return fail(codec_error_of(status));
    input_buffer_size_ = info.suggested_input_size;
    output_buffer_size_ = info.suggested_output_size;
    if (status == Status::kNothingDecoded) return true;
    return describeOutput(info.output, *as_audio(output_info_.get())) || fail(CodecError::Failed);
}

bool KvxAudioCodecBase::process(MediaSample* input, MediaSample* output) {
    error().reset();
    if (!open_) return fail(CodecError::Failed, "The codec is not open.");
    if (!output) return fail(CodecError::NullPointer);
    if (!unit_ && !has_data(input)) {
        output->clear();
        return concludeStream();
    }
    if (!output->buffer() || output->buffer()->tailSpace() < output_buffer_size_)
        return fail(CodecError::NotEnoughBuffer);
    return unit_ ? processAccumulated(has_data(input) ? input : nullptr, *output)
                 : conclude(runCodec(input, *output), *output);
}

bool KvxAudioCodecBase::processAccumulated(MediaSample* input, MediaSample& output) {
    if (input && decodes_) noteInputTime(*input);
    if (input && !decodes_ && !time_base_) time_base_ = std::max(input->startTime(), 0.0);
    if (input) has_padded_ = false;

    // A caller that gets no output may drop its input or stop draining. So a codec that only got through a tag or
    // junk, or filled its delay, is called again at once.
    Status status = Status::kOk;
    bool consumed = false;
    do {
        if (input && !gather(*input->buffer()) && !decodesPartUnits()) return true;
        MediaSample* unit = input ? unit_.get() : nextFinalUnit();
        const size_t offered = bytes_of(unit).size();
        if (decodes_) timeUnit();
        status = runCodec(unit, output);
        consumed = bytes_of(unit).size() < offered;
        taken_bytes_ += static_cast<int64_t>(offered - bytes_of(unit).size());
        // A frame that the codec passes as damaged without a sound in its place, as one whose header can't be
        // right, is counted as such, and the codec goes on to the next.
        if (decodes_ && status == Status::kInvalidStream && consumed && !has_data(&output)) {
            ++damaged_frames_;
            status = Status::kNeedMoreInput;
        }
        if (has_data(&output)) due_time_.reset();
        if (status == Status::kNeedMoreInput && !consumed && !input) consumed = padCutLastFrame();
        if (status == Status::kNeedMoreInput && consumed) {
            // A header may call for larger buffers.
            if (!refreshInfo()) return false;
            if (input && output.buffer()->tailSpace() < output_buffer_size_) return true;
        }
    } while (status == Status::kNeedMoreInput && consumed);
    if (status == Status::kNeedMoreInput && input) {
        if (decodesPartUnits() && unit_->buffer()->dataSize() < input_buffer_size_) return true;
        return fail(CodecError::InvalidStream, "A frame is larger than the codec allows.");
    }

    // An encoder counts from zero, because a unit made of several samples has no time of its own.
    if (!decodes_ && output.startTime() >= 0) output.setStartTime(output.startTime() + time_base_.value_or(0));
    if (!decodes_ && output.endTime() > 0) output.setEndTime(output.endTime() + time_base_.value_or(0));
    if (input) gather(*input->buffer());
    if (!input && status == Status::kNeedMoreInput && !has_data(&output)) return concludeStream();
    return conclude(status, output);
}

void KvxAudioCodecBase::noteInputTime(MediaSample& input) {
    if (input.startTime() < 0) return;
    packet_times_.push_back({gathered_bytes_, input.startTime()});
    // What of the input the unit can't take yet comes again, and is the rest of a packet without a time of its own.
    input.setStartTime(kNoTime);
}

void KvxAudioCodecBase::timeUnit() {
    // A packet's time is that of the first frame that starts in it (ISO/IEC 13818-1 2.4.3.7). Where the codec has
    // passed several packets without giving a frame, the last one's time holds.
    while (!packet_times_.empty() && packet_times_.front().offset <= taken_bytes_) {
        due_time_ = packet_times_.front().time;
        packet_times_.pop_front();
    }
    unit_->setStartTime(due_time_.value_or(kNoTime));
    unit_->setEndTime(kNoTime);
}

bool KvxAudioCodecBase::gather(MediaBuffer& input) {
    MediaBuffer& unit = *unit_->buffer();
    const int count = std::min(input.dataSize(), input_buffer_size_ - unit.dataSize());
    if (count > 0) {
        if (!unit.append(input.data(), count)) throw std::bad_alloc();
        input.consume(count);
        gathered_bytes_ += count;
    }
    return unit.dataSize() >= input_buffer_size_;
}

bool KvxAudioCodecBase::padCutLastFrame() {
    MediaBuffer& unit = *unit_->buffer();
    if (!padsCutLastFrame() || unit.dataSize() == 0 || std::exchange(has_padded_, true)) return false;
    noteInputEnd();
    unit.compact();
    std::fill(unit.data() + unit.dataSize(), unit.data() + unit.capacity(), uint8_t{0});
    unit.setData(0, unit.capacity());
    return true;
}

MediaSample* KvxAudioCodecBase::nextFinalUnit() {
    const bool encodes =
        input_info_->streamType() == StreamType::Lpcm && output_info_->streamType() != StreamType::Lpcm;
    if (!encodes) return unit_.get();

    MediaBuffer& unit = *unit_->buffer();
    if (unit.dataSize() == 0) {
        if (!silence_frames_left_) silence_frames_left_ = flushFrameCount();
        if (*silence_frames_left_ == 0) return drainWithoutInput() ? nullptr : unit_.get();
        --*silence_frames_left_;
    }
    unit.compact();
    std::fill(unit.data() + unit.dataSize(), unit.data() + input_buffer_size_, uint8_t{0});
    unit.setData(0, input_buffer_size_);
    return unit_.get();
}

Status KvxAudioCodecBase::runCodec(MediaSample* input, MediaSample& output) {
    Status status = Status::kOk;
    double rest_starts = kNoTime;
    {
        InSampleMediaData in(input);
        OutSampleMediaData out(output);
        status = codec().ProcessFrame(in.get(), out.get());
        if (input) rest_starts = in.get()->StartTime();
    }
    // A unit of several frames, as one of lossless audio from one random access point to the next, comes again with
    // what the codec left of it, which starts where the codec's frames so far end.
    if (has_data(input)) input->setStartTime(rest_starts);
    return status;
}

bool KvxAudioCodecBase::conclude(Status status, const MediaSample& output) {
    if (status == Status::kUnsupported) {
        if (const std::string cause = unsupportedCause(); !cause.empty()) return fail(CodecError::Unsupported, cause);
    }
    if (decodes_ && has_data(&output) && (status == Status::kOk || status == Status::kInvalidStream)) {
        ++(status == Status::kOk ? sound_frames_ : damaged_frames_);
        status = Status::kOk;
    }
    return refreshInfo() && report(codec_error_of(status));
}

bool KvxAudioCodecBase::concludeStream() {
    if (sound_frames_ == 0 && damaged_frames_ > 0) {
        return fail(CodecError::InvalidStream,
                    "Each of the " + std::to_string(damaged_frames_) + " frames of the stream is damaged.");
    }
    return fail(CodecError::NoOutput);
}

bool KvxAudioCodecBase::close() {
    open_ = false;
    unit_.reset();
    initial_data_.FreeBuffer();
    forgetFormats();
    return report(codec_error_of(codec().Close()));
}

}  // namespace kovix::codecs
