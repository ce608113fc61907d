// The front end of an encoder that doesn't send noise: linear prediction, then the two decisions that rest on it.
#pragma once

#include "media/speech/encoder/discontinuous_transmission.h"
#include "media/speech/encoder/voice_activity.h"
#include "media/speech/speech_codec.h"
#include "primitives/speech/correlation.h"
#include "primitives/speech/filters.h"

namespace kvx::speech {

class SpeechAnalysis {
public:
    /// Takes 80 samples, and classifies the 80 that end a subframe earlier. `descriptor` is set for `kSid`.
    SpeechFrameType analyse(ConstSamples frame, SilenceDescriptor& descriptor);

private:
    Biquad high_pass_{kInputHighPass};
    SignalHistory<kAnalysisWindowSize - kFrameSize, kFrameSize> speech_;
    StableLpc filter_;
    VoiceActivityDetector detector_;
    DiscontinuousTransmission transmission_;
};

}  // namespace kvx::speech
