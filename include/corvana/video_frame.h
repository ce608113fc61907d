// Where the planes and rows of an uncompressed picture lie in a block of memory.
#pragma once

#include <cstdint>

#include "corvana/reference.h"
#include "corvana/stream_info.h"

namespace kovix::codecs {

/// One plane of a frame. Its rows consist of units, each of which covers `subsamplingX` pixels. The setters store what
/// they are given and recompute nothing.
class PlaneInfo : public Reference {
public:
    /// The first byte of the plane; null until the frame has data.
    virtual uint8_t* data() const = 0;
    virtual void setData(uint8_t* data) = 0;
    /// Units in a row.
    virtual int width() const = 0;
    virtual void setWidth(int units) = 0;
    /// Rows in the plane.
    virtual int height() const = 0;
    virtual void setHeight(int rows) = 0;
    /// Bytes in a sample.
    virtual int sampleSize() const = 0;
    virtual void setSampleSize(int bytes) = 0;
    /// Samples in a unit.
    virtual int samplesPerUnit() const = 0;
    virtual void setSamplesPerUnit(int samples) = 0;
    /// Bits in a sample.
    virtual int bitDepth() const = 0;
    virtual void setBitDepth(int bits) = 0;
    /// Bytes from the start of one row to the next.
    virtual int pitch() const = 0;
    virtual void setPitch(int bytes) = 0;
    /// Bytes in the plane.
    virtual int size() const = 0;
    virtual void setSize(int bytes) = 0;
    /// Pixels across that a unit covers.
    virtual int subsamplingX() const = 0;
    virtual void setSubsamplingX(int pixels) = 0;
    /// Rows of pixels that a row of the plane covers.
    virtual int subsamplingY() const = 0;
    virtual void setSubsamplingY(int rows) = 0;

protected:
    ~PlaneInfo() = default;
};

/// The layout of a picture. A frame never owns the picture's memory.
class VideoFrame : public Reference {
public:
    /// Lays out the planes and forgets any data. A `bit_depth` of 0 is the format's usual one. A `stride` other than 0
    /// becomes the pitch of every plane. False for an unknown format, an empty picture, fewer than 8 bits, a stride
    /// shorter than a row, or a picture of 2 GiB or more.
    virtual bool init(int width, int height, int color_format, int bit_depth, int stride) = 0;
    /// `init` with the size, format and stride of a description; false for null.
    virtual bool initFromStreamInfo(const VideoStreamInfo* info) = 0;
    /// Points the planes, one behind the other, into the caller's memory. False before `init` or if they don't fit.
    virtual bool attachData(uint8_t* memory, int size) = 0;

    /// What `attachData` was given.
    virtual uint8_t* data() const = 0;
    virtual int dataSize() const = 0;

    /// A `ColorFormat`.
    virtual int colorFormat() const = 0;
    virtual int planeCount() const = 0;
    /// The picture's size in pixels.
    virtual int width() const = 0;
    virtual int height() const = 0;
    /// A plane, lent until the next `init`; null for an index out of range.
    virtual PlaneInfo* plane(int index) const = 0;
    /// The bytes of all planes.
    virtual int totalSize() const = 0;

protected:
    ~VideoFrame() = default;
};

}  // namespace kovix::codecs
