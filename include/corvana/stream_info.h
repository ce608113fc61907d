// Descriptions of elementary streams. A property that is 0 is not known or, on an output pin, left to the library.
//
// Descriptions that the library publishes are frozen: their setters answer false and change nothing. Otherwise a setter
// stores its value unchecked. A clone is never frozen.
#pragma once

#include "corvana/media_types.h"
#include "corvana/reference.h"

namespace kovix::codecs {

/// What every stream has.
class StreamInfo : public Reference {
public:
    /// A `MediaType`. `Audio` means that this is an `AudioStreamInfo`, `Video` a `VideoStreamInfo`.
    virtual int mediaType() const = 0;
    /// A `StreamType`.
    virtual int streamType() const = 0;
    virtual bool setStreamType(int type) = 0;
    /// A `StreamSubType`.
    virtual int streamSubType() const = 0;
    virtual bool setStreamSubType(int subtype) = 0;
    /// The length in seconds.
    virtual double duration() const = 0;
    virtual bool setDuration(double seconds) = 0;
    /// The stream's identifier in its container, such as a transport stream's PID.
    virtual int streamId() const = 0;
    virtual bool setStreamId(int id) = 0;
    /// The MPEG-2 program that the stream belongs to.
    virtual int programNumber() const = 0;
    virtual bool setProgramNumber(int number) = 0;
    /// Bits per second.
    virtual int bitrate() const = 0;
    virtual bool setBitrate(int bitrate) = 0;
    /// A `BitrateMode`.
    virtual int bitrateMode() const = 0;
    virtual bool setBitrateMode(int mode) = 0;

    /// A copy that the caller owns; null when memory is short.
    virtual StreamInfo* clone() const = 0;
    /// Overwrites the properties of `target`, even a frozen one. False for null or a description of another kind.
    virtual bool copyTo(StreamInfo* target) const = 0;
    /// Sets every property but the media type to 0.
    virtual bool reset() = 0;
    virtual bool isFrozen() const = 0;

protected:
    ~StreamInfo() = default;
};

class AudioStreamInfo : public StreamInfo {
public:
    /// `PcmFlags` bits.
    virtual int pcmFlags() const = 0;
    virtual bool setPcmFlags(int flags) = 0;
    /// The number of channels.
    virtual int channels() const = 0;
    virtual bool setChannels(int channels) = 0;
    /// `ChannelLayout` bits, one for each channel.
    virtual int channelLayout() const = 0;
    virtual bool setChannelLayout(int layout) = 0;
    /// Samples per second and channel.
    virtual int sampleRate() const = 0;
    virtual bool setSampleRate(int rate) = 0;
    /// Bits in one sample of one channel.
    virtual int bitsPerSample() const = 0;
    virtual bool setBitsPerSample(int bits) = 0;
    /// Bytes in one sample of all channels.
    virtual int bytesPerFrame() const = 0;
    virtual bool setBytesPerFrame(int bytes) = 0;

    /// As `copyTo`.
    virtual bool copyAudioTo(AudioStreamInfo* target) const = 0;

protected:
    ~AudioStreamInfo() = default;
};

class VideoStreamInfo : public StreamInfo {
public:
    /// The size of a frame in pixels.
    virtual int frameWidth() const = 0;
    virtual bool setFrameWidth(int width) = 0;
    virtual int frameHeight() const = 0;
    virtual bool setFrameHeight(int height) = 0;
    /// The shape of the picture on the screen, such as 16 wide to 9 high.
    virtual int displayRatioHeight() const = 0;
    virtual int displayRatioWidth() const = 0;
    virtual bool setDisplayRatioHeight(int height) = 0;
    virtual bool setDisplayRatioWidth(int width) = 0;
    /// Frames per second.
    virtual double frameRate() const = 0;
    virtual bool setFrameRate(double rate) = 0;
    /// A `ColorFormat`.
    virtual int colorFormat() const = 0;
    virtual bool setColorFormat(int format) = 0;
    /// Bytes from row to row in every plane of an uncompressed frame; 0 derives them from the width.
    virtual int stride() const = 0;
    virtual bool setStride(int bytes) = 0;
    /// A `ScanType`.
    virtual int scanType() const = 0;
    virtual bool setScanType(int type) = 0;
    /// Not 0 when the bottom row is stored first. Counts only for the BGR formats.
    virtual int bottomUp() const = 0;
    virtual bool setBottomUp(int bottom_up) = 0;

    /// As `copyTo`.
    virtual bool copyVideoTo(VideoStreamInfo* target) const = 0;

protected:
    ~VideoStreamInfo() = default;
};

/// A list of descriptions to read.
class StreamInfoEnum : public Reference {
public:
    virtual int count() const = 0;
    /// An entry, lent; null for an index out of range.
    virtual StreamInfo* at(int index) const = 0;

protected:
    ~StreamInfoEnum() = default;
};

}  // namespace kovix::codecs
