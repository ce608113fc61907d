/*
 * Ends a chain by passing each sample on to the output, or by parking it in a one-sample slot when
 * the host pulls. A delivered sample is trimmed to the start offset, may be held back as a frame
 * to decode by, may lose its lead-in, and whatever data is left is passed on. A full slot refuses
 * the next delivery until `handOver` has emptied it, so a pulled chain moves one sample at a time.
 * Buffers circulate between slot, spare and host, which saves allocations and copies.
 */
#include "engine/output_block.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "api/media_sample.h"
#include "engine/descriptions.h"
#include "engine/failure.h"
#include "engine/stream_clock.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

bool belongs_to_its_sample_alone(const MediaBuffer* buffer) {
    return buffer && buffer->refCount() == 1 && !buffer->isAttached();
}

}  // namespace

// `clock_` reads `*info_` because the parameter `info` has been moved from by then; this relies on
// `info_` being declared before `clock_`.
OutputBlock::OutputBlock(std::shared_ptr<Output> output, int input_index, Ref<StreamInfo> info)
    : output_(std::move(output)),
      input_index_(input_index),
      info_(std::move(info)),
      clock_(*info_),
      slot_(create_media_sample()) {}

void OutputBlock::open() {
    output_->open();
    // The configuration goes straight to the output, past `pass`, so it counts neither as a
    // received sample nor in the times.
    if (config_) {
        const Ref<MediaSample> sample = create_media_sample();
        sample->setBuffer(config_.get());
        output_->write(*sample, input_index_);
    }
    output_->writeHeaderFrame();
}

bool OutputBlock::deliverToOutput(MediaSample* sample) {
    // The end of the stream is refused too while the slot is full, so `ended_` can't become true
    // before the host has taken the last sample.
    if (holdsSample()) return false;
    if (sample) trimToStartOffset(time_offset_, *sample, *info_);
    // A null sample also goes through here, so that frames still held are passed on before
    // `endInput`.
    if (holdsFrameToDecodeBy(sample)) return true;
    if (!sample) {
        output_->endInput(input_index_);
        ended_ = true;
        return true;
    }

    if (!output_->hasMuxer() && !output_->isPulled() && lead_in_) {
        if (lead_in_->leavesOut(*sample, *info_)) sample->clear();
        // Asked even when the sample was just cleared: the header frame must be made before the
        // first frame is written.
        if (const std::optional<int> delay = lead_in_->takeDelay()) output_->makeHeaderFrame(delay);
        if (const std::optional<std::vector<uint8_t>> frame = lead_in_->takeFirstFrame()) {
            const Ref<MediaBuffer> buffer = allocated(create_media_buffer(static_cast<int>(frame->size())));
            if (!buffer->append(frame->data(), static_cast<int>(frame->size())))
                fail_with_codec_error(CodecError::OutOfMemory);
            sample->setBuffer(buffer.get());
        }
    }
    if (has_data(sample)) pass(*sample);
    sample->clear();
    return true;
}

void OutputBlock::noteTimes(const MediaSample& sample) {
    // `time_` never goes back: after a sample that ends at 2.0, one that ends at 1.5 leaves it at
    // 2.0.
    for (const double time : {sample.startTime(), sample.endTime()}) {
        if (std::isfinite(time)) time_ = std::max(time_, time);
    }
    if (!first_time_ && sample.startTime() >= 0 && std::isfinite(sample.startTime())) first_time_ = sample.startTime();
}

void OutputBlock::pass(MediaSample& sample) {
    // Once the stream has presented something, its clock has nothing left to tell.
    if (!has_received_) has_received_ = presents(sample);
    noteTimes(sample);
    if (output_->isPulled()) {
        keepForHost(sample);
    } else {
        output_->write(sample, input_index_);
    }
}

bool OutputBlock::holdsFrameToDecodeBy(MediaSample* sample) {
    if (!frames_to_decode_by_) return false;
    // The stream's times count from its first frame, whether that is needed or not.
    if (has_data(sample) && frames_to_decode_by_->holds(*sample)) {
        noteTimes(*sample);
        sample->clear();
        return true;
    }
    for (const Ref<MediaSample>& frame : frames_to_decode_by_->takeNeeded()) pass(*frame);
    frames_to_decode_by_.reset();
    return false;
}

bool OutputBlock::presents(const MediaSample& sample) {
    if (clock_.isHeader(sample)) {
        clock_.readHeader(sample);
        return false;
    }
    clock_.advance(sample);
    // A negative start disqualifies a sample only when an offset was set: one at -0.02 presents
    // nothing with an offset of 5, but may count with an offset of 0.
    return !(time_offset_ > 0 && sample.startTime() < 0) && !clock_.toldItLastsNoTime();
}

void OutputBlock::requireSample(std::string_view cause) const {
    if (has_received_ || output_->isPulled()) return;
    fail_with_codec_error(CodecError::Failed, title() + " received no sample: " + std::string(cause) + ".");
}

std::string OutputBlock::title() const {
    return stream_title("Output", output_->socketIndex(), input_index_, *info_);
}

bool OutputBlock::holdsSample() const {
    return has_data(slot_.get());
}

// A pulled sample owns its bytes. A buffer that nobody else can write to changes hands, unless it is mostly empty;
// any other is copied.
void OutputBlock::keepForHost(MediaSample& sample) {
    MediaBuffer* source = sample.buffer();
    // With a capacity of 4000, a buffer holding 2000 bytes changes hands, while one holding 1000
    // is copied.
    if (belongs_to_its_sample_alone(source) && source->dataSize() >= source->capacity() / 2) {
        const Ref<MediaBuffer> replacement = takeSpareBuffer(source->capacity());
        // The slot takes its reference before the sample gives up the only other one.
        slot_->setBuffer(source);
        sample.setBuffer(replacement.get());
    } else {
        const Ref<MediaBuffer> copy = takeSpareBuffer(source->dataSize());
        allocated(copy->append(source->data(), source->dataSize()));
        slot_->setBuffer(copy.get());
    }
    copy_properties(sample, *slot_);
}

Ref<MediaBuffer> OutputBlock::takeSpareBuffer(int capacity) {
    Ref<MediaBuffer> buffer = std::move(spare_);
    if (!buffer || buffer->capacity() < capacity) {
        buffer = allocated(create_media_buffer(capacity));
        std::fill_n(buffer->start(), capacity, uint8_t{0});  // with a byte, not an int, the fill is a memset
    }
    buffer->clear();
    return buffer;
}

void OutputBlock::handOver(MediaSample& sample) {
    // The host's old buffer must be kept before the next line replaces it in the sample.
    if (belongs_to_its_sample_alone(sample.buffer())) spare_.reset(sample.buffer());
    sample.setBuffer(slot_->buffer());
    copy_properties(*slot_, sample);
    // This makes `holdsSample` false, so delivery can go on, and leaves the slot with no share in
    // the buffer that the host now has.
    slot_->setBuffer(nullptr);
}

}  // namespace kovix::corvana
