// What the readers of audio elementary streams share: a description, and times that follow from counting samples.
#pragma once

#include "api/stream_info.h"
#include "containers/elementary/elementary_stream_splitter.h"

namespace kovix::codecs {

class AudioFrameReader : public ElementaryStreamReader {
protected:
    static Ref<AudioStreamInfo> describe(int type, int subtype, int sample_rate, int channels, int bit_rate) {
        const Ref<AudioStreamInfo> info = create_audio_stream_info();
        info->setStreamType(type);
        info->setStreamSubType(subtype);
        info->setSampleRate(sample_rate);
        info->setBitsPerSample(16);
        info->setChannels(channels);
        info->setBitrate(bit_rate);
        return info;
    }

    /// `takeFrame` for a frame of `samples` samples that follows the last one.
    int takeAudioFrame(StreamReader& source, size_t size, int samples, int sample_rate, MediaSample& sample) {
        const double start_time = time();
        if (sample_rate != sample_rate_) {
            rate_change_time_ = start_time;
            sample_rate_ = sample_rate;
            samples_read_ = 0;
        }
        samples_read_ += samples;
        return takeFrame(source, size, start_time, time(), sample);
    }

private:
    double time() const { return rate_change_time_ + static_cast<double>(samples_read_) / sample_rate_; }

    double rate_change_time_ = 0;
    int sample_rate_ = 1;
    int64_t samples_read_ = 0;  ///< at this rate
};

}  // namespace kovix::codecs
