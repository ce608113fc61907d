// What the stages of video processing share: they turn one picture into another, and keep nothing of either.
#pragma once

#include "media/core/codec.h"
#include "primitives/dispatch/primitive_status.h"

namespace kvx {

class ProcessingStage : public BaseCodec {
public:
    Status Init(BaseCodecParams*) override { return Status::kOk; }
    Status GetInfo(BaseCodecParams*) override { return Status::kOk; }
    Status Close() override { return Status::kOk; }
    Status Reset() override { return Status::kOk; }

    /// Both are `VideoData`, and `out` already has its format, size and memory.
    Status ProcessFrame(MediaData* in, MediaData* out) final {
        const VideoData* source = VideoData::DynamicCast(in);
        VideoData* target = VideoData::DynamicCast(out);
        return source && target ? Process(*source, *target) : Status::kNullPointer;
    }

protected:
    virtual Status Process(const VideoData& in, VideoData& out) = 0;

    /// A warning too means that the picture is not complete.
    static Status status_of(PrimitiveStatus status) {
        return status == PrimitiveStatus::kOk ? Status::kOk : Status::kOutOfRange;
    }
};

/// A plane as bytes. The chroma row of an odd-sized NV12 picture is one byte longer than its description says.
inline Plane<uint8_t> plane_bytes(const VideoData& picture, int index) {
    Plane<uint8_t> plane = picture.GetPlane(index);
    if (picture.GetColorFormat() == ColorFormat::kNv12 && index == 1 && plane.stride > plane.width)
        plane.width += plane.width % 2;
    return plane;
}

inline bool have_same_size(const VideoData& a, const VideoData& b) {
    return a.Width() == b.Width() && a.Height() == b.Height();
}

}  // namespace kvx
