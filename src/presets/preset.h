// What a named preset says about an output: its container, its streams and their encoder parameters.
// A field left at zero is not specified; the transcoder takes it from the input.
#pragma once

#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace kovix::corvana {

/// One named parameter of a pin.
struct PresetParameter {
    const char* name;
    std::variant<int, double> value;
};

/// A width and a height: of a frame in pixels, or the two terms of a display ratio.
struct Extent {
    int width = 0;
    int height = 0;
};

struct VideoPreset {
    int type = 0;
    int subtype = 0;
    Extent size{};
    Extent aspect{};
    double frameRate = 0;
    int bitrate = 0;
    int bitrateMode = 0;
    int colorFormat = 0;
    int scanType = 0;
    std::vector<PresetParameter> parameters{};
};

/// The channel layout is the usual one for the channel count.
struct AudioPreset {
    int type = 0;
    int subtype = 0;
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int bytesPerFrame = 0;
    int bitrate = 0;
    int bitrateMode = 0;
    std::vector<PresetParameter> parameters{};
};

struct OutputPreset {
    int container = 0;
    int containerSubtype = 0;
    std::optional<VideoPreset> video{};
    AudioPreset audio{};
};

struct NamedPreset {
    const char* name;
    OutputPreset output;
};

/// Every preset. No two names are equal when case is ignored.
std::span<const NamedPreset> preset_table();

}  // namespace kovix::corvana
