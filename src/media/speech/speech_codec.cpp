/*
 * Checks a caller's options against what a codec variant supports before the codec is built or its
 * output sized. `construct` trusts its options, so codecs are to be made through `create`, which
 * leaves the caller's pointer alone on failure.
 */
#include "media/speech/speech_codec.h"

#include <algorithm>
#include <cstdlib>

#include "primitives/memory/checked_size.h"

namespace kvx::speech {

bool SpeechCodecInfo::supports(int bit_rate) const {
    return std::ranges::find(bit_rates, bit_rate) != bit_rates.end();
}

int SpeechCodecInfo::nearest_rate(int bit_rate) const {
    // The list must not be empty. 64 bits keep the difference from overflowing. For G.726, 28000
    // gives 32000, which is listed before the equally near 24000.
    return *std::ranges::min_element(bit_rates, {}, [&](int64_t rate) { return std::abs(rate - bit_rate); });
}

SpeechStatus SpeechCodecFunctions::create(const SpeechCodecOptions& options,
                                          std::unique_ptr<SpeechCodec>& codec) const {
    if (options.modes.vad && !has_vad) return SpeechStatus::kBadVadMode;
    if (options.pcm_format != kSpeechPcm) return SpeechStatus::kBadPcmFormat;
    if (!info.supports(options.modes.bit_rate)) return SpeechStatus::kBadBitRate;
    if (options.direction == Direction::kPcmToPcm) return SpeechStatus::kFailed;
    codec = construct(options);
    return SpeechStatus::kOk;
}

SpeechStatus SpeechCodecFunctions::query_output_size(const SpeechCodecOptions& options, int bit_rate, int input_bytes,
                                                     int& output_bytes) const {
    if (input_bytes <= 0) return SpeechStatus::kFailed;
    if (!info.supports(bit_rate)) return SpeechStatus::kBadBitRate;
    if (options.modes.vad && !has_vad) return SpeechStatus::kBadVadMode;

    int frames = 0;
    if (options.direction == Direction::kDecode) {
        // With VAD a frame may be as short as 2 bytes, so 100 bytes can become 50 frames, or 8000
        // bytes of samples.
        frames = input_bytes / (options.modes.vad ? kSidFrameBytes : coded_frame_bytes(bit_rate));
    } else if (input_bytes >= kPcmFrameBytes) {
        // A partial last frame counts as a whole one: 400 bytes are 200 samples, hence 3 frames.
        frames = ceil_div(input_bytes / 2, kPcmFrameSamples);
    }
    const int frame_bytes = options.direction == Direction::kEncode ? coded_frame_bytes(bit_rate) : kPcmFrameBytes;
    // Overflow and a count of no frames both end as 0 and fail.
    const int size = (CheckedSize(frames) * frame_bytes).fit<int>().value_or(0);
    if (size == 0) return SpeechStatus::kFailed;
    output_bytes = size;
    return SpeechStatus::kOk;
}

}  // namespace kvx::speech
