// The two WAV files that the audio codecs are proven on.
#pragma once

#include "support/judge.h"

namespace support {

/// Five seconds of 44.1 kHz stereo: tones, a sweep, noise, and a click every half second in the left channel.
inline std::string transient_wav(const TempDir& folder) {
    ffmpeg(R"x(-f lavfi -i "aevalsrc=0.25*sin(2*PI*440*t)+0.1*sin(2*PI*(500+900*t)*t)+0.4*(2*random(0)-1)*)x"
           R"x(exp(-60*mod(t\,0.5))|0.25*sin(2*PI*440*t)+0.1*sin(2*PI*1250*t)+0.02*(2*random(1)-1):s=44100:d=5" )x" +
           folder / "s.wav");
    return folder / "s.wav";
}

/// The tone of each speaker of `surround_wav`, in channel-mask order.
inline const std::vector<double> kSurroundTones = {300, 500, 700, 60, 1100, 1300};

/// Three seconds of 48 kHz 5.1 with one tone, of amplitude 0.2, in each speaker.
inline std::string surround_wav(const TempDir& folder) {
    std::string channels;
    for (const double hertz : kSurroundTones)
        channels += (channels.empty() ? "" : "|") + (".2*sin(2*PI*" + std::to_string(hertz) + "*t)");
    ffmpeg("-f lavfi -i 'aevalsrc=" + channels + ":c=5.1:s=48000:d=3' " + folder / "m.wav");
    return folder / "m.wav";
}

}  // namespace support
