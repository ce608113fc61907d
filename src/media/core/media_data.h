// The unit of data that splitters, codecs and multiplexers hand to each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "media/core/class_identity.h"
#include "media/core/status.h"
#include "primitives/bitstream/byte_order.h"
#include "primitives/memory/aligned_memory.h"

namespace kvx {

/// Times are seconds.
inline constexpr double kNoTime = -1.0;

enum class FrameType : int {
    kNone = 0,
    kI = 1,
    kP = 2,
    kB = 3,
    kD = 4,  ///< A D picture of MPEG-1 or an S-VOP of MPEG-4.
};

/// Memory of `capacity` bytes that a producer allocates without clearing it, to fill it and hand it over.
struct UnclearedMemory {
    AlignedArray<uint8_t> bytes;
    size_t capacity = 0;
};

/// A window of valid data inside a buffer, which is either owned (`AllocBuffer`) or lent (`SetBuffer`, `ShareFrom`).
class MediaData : public Identifiable {
public:
    KVX_CLASS_IDENTITY(MediaData, Identifiable);

    MediaData() = default;
    /// Has no buffer when memory is short.
    explicit MediaData(size_t buffer_size) { MediaData::AllocBuffer(buffer_size); }
    /// Lends `bytes` as both buffer and data, for a reader: nothing may write through it.
    explicit MediaData(ByteSpan bytes);

    virtual Status FreeBuffer();
    /// An owned, uncleared buffer without data.
    virtual Status AllocBuffer(size_t size);
    /// A lent buffer without data.
    virtual Status SetBuffer(uint8_t* buffer, size_t size);
    /// Memory of whoever receives the unit for `size` bytes, which then becomes the buffer, without data: a producer
    /// that fills it in place spares the copy of a buffer that it would lend. Empty where the receiver has none, as
    /// here, and when memory is short.
    virtual std::span<uint8_t> ReceiverBuffer(size_t /*size*/) { return {}; }
    /// Makes `bytes` the buffer and the data of whoever receives the unit, who keeps them in place of a copy: a
    /// producer that is done with them spares the copy of a buffer that it would lend. In their place the receiver may
    /// leave, emptied, a vector that came to it this way and that it is done with, for the producer to fill again.
    /// False, and `bytes` as they were, where the receiver can't keep them, as here, and when memory is short.
    virtual bool ReceiveBytes(std::vector<uint8_t>& /*bytes*/) { return false; }
    /// The same for the first `size` bytes of `memory`, in whose place the receiver leaves memory that came to it this
    /// way and that it is done with, or none, for the producer to fill again.
    virtual bool ReceiveBytes(UnclearedMemory& /*memory*/, size_t /*size*/) { return false; }

    uint8_t* BufferStart() const { return buffer_.data(); }
    size_t BufferSize() const { return buffer_.size(); }
    uint8_t* DataStart() const { return data_.data(); }
    size_t DataSize() const { return data_.size(); }
    std::span<uint8_t> Data() const { return data_; }
    /// The room behind the data.
    std::span<uint8_t> FreeSpace() const { return {data_.data() + data_.size(), buffer_.data() + buffer_.size()}; }

    Status SetDataSize(size_t size);
    /// Consumes `count` bytes; a negative count takes consumed ones back.
    Status AdvanceData(ptrdiff_t count);
    /// Copies `bytes` behind the data: all of them, or none and `kBufferTooSmall`.
    Status Append(ByteSpan bytes);

    double StartTime() const { return start_time_; }
    /// Splitters put the decode time here.
    double EndTime() const { return end_time_; }
    Status GetTimeStamps(double& start, double& end) const;
    Status SetTimeStamps(double start, double end = 0);

    /// Drops the data, the times and the frame type; keeps the buffer.
    virtual Status Reset();
    /// Moves as much data as fits behind that of `destination`, and hands on the times and the frame type.
    Status MoveDataTo(MediaData* destination);
    /// Becomes a view of `source`.
    void ShareFrom(const MediaData& source);

    FrameType frame_type = FrameType::kNone;
    int frame_attribute = 0;  ///< Travels with the frame type. Decoders set it to 1 on a picture that isn't sound.
    int extra_attribute = 0;
    bool is_field = false;  ///< One of the two pictures of a frame that is coded as its fields.
    /// Of sound, on its first frame read after a join was found of pieces coded apart, where the later began before the
    /// pictures of the earlier had ended, as only a container's times tell: when those pictures end. `kNoTime`
    /// elsewhere.
    double join_time = kNoTime;
    /// Of the picture that a container presents last, where it says how long that one lasts, which no later picture's
    /// time tells: when it is no longer shown. `kNoTime` elsewhere.
    double shown_until = kNoTime;
    /// Keeps the data as it is for as long as it lives, for a receiver that holds on to the data in place of a copy;
    /// null where nothing does.
    std::shared_ptr<const void> holder;

private:
    double start_time_ = kNoTime;
    double end_time_ = 0;
    std::span<uint8_t> buffer_;
    std::span<uint8_t> data_;
    std::unique_ptr<uint8_t[]> owned_;
};

/// Data that holds several units of a stream back to back.
class MediaDataEx : public MediaData {
public:
    KVX_CLASS_IDENTITY(MediaDataEx, MediaData);

    struct Unit {
        size_t offset;  ///< From the buffer's start.
        size_t size;
        int type;
    };

    /// Copies a unit behind the data and lists it.
    Status AppendUnit(ByteSpan bytes, int type);
    Status Reset() override;

    std::vector<Unit> units;
};

}  // namespace kvx
