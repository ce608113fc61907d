// Present a public sample to media-class code without copying it, and carry back what that code did. A bridge lives on
// the stack for one call, and its sample must outlive it.
#pragma once

#include "corvana/media_sample.h"
#include "media/core/media_data.h"

namespace kovix::codecs {

/// A sample as input. On destruction its buffer consumes what was read.
class InSampleMediaData {
public:
    explicit InSampleMediaData(MediaSample* sample);
    InSampleMediaData(const InSampleMediaData&) = delete;
    InSampleMediaData& operator=(const InSampleMediaData&) = delete;
    ~InSampleMediaData();

    /// Null for a null sample, which is how a codec is asked to drain.
    kvx::MediaData* get() { return sample_ ? &data_ : nullptr; }

private:
    MediaSample* sample_;
    kvx::MediaData data_;
};

/// The room behind a sample's data as output. On destruction the data grows by what was written, and the sample takes
/// on the times and the frame type.
class OutSampleMediaData {
public:
    explicit OutSampleMediaData(MediaSample& sample);
    OutSampleMediaData(const OutSampleMediaData&) = delete;
    OutSampleMediaData& operator=(const OutSampleMediaData&) = delete;
    ~OutSampleMediaData();

    kvx::MediaData* get() { return &data_; }

private:
    MediaSample& sample_;
    kvx::MediaData data_;
};

/// A unit that a splitter may write into the sample's own buffer. Unless it is delivered, the sample is left without
/// data.
class SampleMediaData final : public kvx::MediaData {
public:
    explicit SampleMediaData(MediaSample& sample) : sample_(sample) {}
    SampleMediaData(const SampleMediaData&) = delete;
    SampleMediaData& operator=(const SampleMediaData&) = delete;
    ~SampleMediaData() override;

    std::span<uint8_t> ReceiverBuffer(size_t size) override;
    bool ReceiveBytes(std::vector<uint8_t>& bytes) override;
    /// Takes back the memory of the sample's buffer where nobody holds that buffer any longer.
    bool ReceiveBytes(kvx::UnclearedMemory& memory, size_t size) override;
    /// Makes the sample hold the unit, and copies only a unit that the splitter lent. An end time before the start
    /// time is the unit's decode time and becomes the sample's decode delay. False when memory is short.
    bool deliver();

private:
    /// Makes the data of the sample's buffer the unit's.
    void use_sample_data();

    MediaSample& sample_;
    bool is_filled_ = false;  ///< In the sample's buffer
    bool is_delivered_ = false;
};

}  // namespace kovix::codecs
