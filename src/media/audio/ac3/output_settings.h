// How a listener wants an AC-3 programme reproduced.
#pragma once

namespace kvx::ac3 {

struct OutputSettings {
    /// As `output_mode`: the stream's own channels.
    static constexpr int kFollowStream = 8;

    int dual_mono_mode = 0;  ///< of a 1+1 stream: 0 both programmes, 1 the first, 2 the second, 3 their mix
    int output_mode = 0;     ///< numbered like acmod, with 0 for two channels of matrix surround
    int output_lfe = 0;
    int compression_mode = 0;  ///< 0 custom, 1 custom with dialogue normalisation, 2 line, 3 RF
    int karaoke_mode = 3;      ///< 0 no vocals, 1 the first, 2 the second, 3 both; -1 mixes as the stream says
    int error_mute = 0;        ///< 1 silences bad blocks, 0 repeats the last good one
    float boost_scale = 1;     ///< 0 to 1: how much of the dynamic range control's boosts applies
    float cut_scale = 1;
    float output_gain = 1;
};

}  // namespace kvx::ac3
