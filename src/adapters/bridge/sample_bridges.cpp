#include "adapters/bridge/sample_bridges.h"

#include "api/media_sample.h"

namespace kovix::codecs {
namespace {

/// Not a kind of picture: the mark of a stream's last unit.
constexpr auto kLastUnit = static_cast<kvx::FrameType>(128);

int picture_type_of(kvx::FrameType type) {
    switch (type) {
        case kvx::FrameType::kI: return PictureType::I;
        case kvx::FrameType::kP: return PictureType::P;
        case kvx::FrameType::kB: return PictureType::B;
        case kvx::FrameType::kD: return PictureType::D;
        default: return PictureType::None;
    }
}

int flags_of(kvx::FrameType type) {
    return type == kvx::FrameType::kI ? SampleFlags::KeyFrame : type == kLastUnit ? SampleFlags::LastPacket : 0;
}

/// The unit's times, field and key flag.
void take_properties(const kvx::MediaData& unit, MediaSample& sample) {
    const bool is_decoded_early = unit.EndTime() >= 0 && unit.EndTime() < unit.StartTime();
    sample.setStartTime(unit.StartTime());
    sample.setEndTime(unit.shown_until > unit.StartTime() ? unit.shown_until
                      : is_decoded_early                  ? kNoTime
                                                          : unit.EndTime());
    set_decode_delay(sample, is_decoded_early ? unit.StartTime() - unit.EndTime() : 0);
    set_field(sample, unit.is_field);
    set_join_time(sample, unit.join_time);
    sample.setFlags(flags_of(unit.frame_type) & SampleFlags::KeyFrame);
}

}  // namespace

InSampleMediaData::InSampleMediaData(MediaSample* sample) : sample_(sample), data_(bytes_of(sample)) {
    if (sample) data_.SetTimeStamps(sample->startTime(), sample->endTime());
}

InSampleMediaData::~InSampleMediaData() {
    const size_t consumed = data_.BufferSize() - data_.DataSize();
    if (consumed > 0 && has_data(sample_)) sample_->buffer()->consume(static_cast<int>(consumed));
}

OutSampleMediaData::OutSampleMediaData(MediaSample& sample) : sample_(sample) {
    data_.Reset();
    if (const MediaBuffer* buffer = sample.buffer()) {
        data_.SetBuffer(buffer->data() + buffer->dataSize(), static_cast<size_t>(buffer->tailSpace()));
    }
}

OutSampleMediaData::~OutSampleMediaData() {
    sample_.setStartTime(data_.StartTime());
    sample_.setEndTime(data_.EndTime());
    sample_.setPictureType(picture_type_of(data_.frame_type));
    sample_.setFlags(flags_of(data_.frame_type));
    if (MediaBuffer* buffer = sample_.buffer()) {
        buffer->setData(buffer->dataOffset(), buffer->dataSize() + static_cast<int>(data_.DataSize()));
    }
}

SampleMediaData::~SampleMediaData() {
    if (is_filled_ && !is_delivered_) sample_.buffer()->clear();
}

std::span<uint8_t> SampleMediaData::ReceiverBuffer(size_t size) {
    MediaBuffer* buffer = allocate_data(sample_, size);
    if (!buffer || SetBuffer(buffer->data(), size) != kvx::Status::kOk) return {};
    is_filled_ = true;
    return {buffer->data(), size};
}

bool SampleMediaData::ReceiveBytes(std::vector<uint8_t>& bytes) {
    // The sample's buffer, where nobody else holds it, takes the bytes and gives back the vector that it had, so that
    // the producer fills the same memory again instead of new memory for every unit.
    MediaBuffer* present = sample_.buffer();
    if (!present || present->refCount() > 1 || !exchange_vector(*present, bytes)) {
        const Ref<MediaBuffer> buffer = take_into_media_buffer(bytes);
        if (!buffer) return false;
        sample_.setBuffer(buffer.get());
    }
    use_sample_data();
    return true;
}

bool SampleMediaData::ReceiveBytes(kvx::UnclearedMemory& memory, size_t size) {
    if (!exchange_data(sample_, memory.bytes, memory.capacity, size)) return false;
    use_sample_data();
    return true;
}

void SampleMediaData::use_sample_data() {
    const std::span<uint8_t> data = bytes_of(sample_.buffer());
    SetBuffer(data.data(), data.size());
    SetDataSize(data.size());
    is_filled_ = true;
}

bool SampleMediaData::deliver() {
    const MediaBuffer* buffer = sample_.buffer();
    const bool in_place = is_filled_ && DataStart() == buffer->data() && DataSize() == bytes_of(buffer).size();
    if (!in_place && !assign_data(sample_, Data())) return false;
    take_properties(*this, sample_);
    is_delivered_ = true;
    return true;
}

}  // namespace kovix::codecs
