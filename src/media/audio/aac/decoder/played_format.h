// The rate and the channels that AAC plays at, where SBR and parametric stereo stand in the sound without its
// configuration or headers telling of them (ISO/IEC 14496-3, implicit signalling): an ADTS header can't, and
// an AudioSpecificConfig need not. Only the payloads of fill elements tell of them, so the readers that describe such
// a stream parse its first frame, without making its sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "primitives/bitstream/byte_cursor.h"

namespace kvx {
class AACDecoder;
}

namespace kvx::aac {

struct PlayedFormat {
    int sample_rate;
    int channels;
};

/// Of the frames or access units at the start of a stream, looked at for how it plays: enough for the first that damage
/// didn't spoil, behind those that it did.
inline constexpr size_t kPlayedFormatBytes = 16384;

/// As the decoder plays the ADTS frames at the start of `frames`, from the first that isn't damaged: nothing where
/// none of the first few can be decoded.
std::optional<PlayedFormat> played_format_of_adts(ByteSpan frames);

/// The same for ADTS frames that arrive a few at a time, as in the packets of a transport stream: each call is given
/// the stream from its first frame on, as far as it has arrived, and decodes only the frames that the calls before
/// didn't. Where the stream given begins otherwise than the frames decoded, the search begins afresh.
class AdtsPlayedFormat {
public:
    AdtsPlayedFormat();
    ~AdtsPlayedFormat();
    AdtsPlayedFormat(AdtsPlayedFormat&&) noexcept;
    AdtsPlayedFormat& operator=(AdtsPlayedFormat&&) noexcept;

    std::optional<PlayedFormat> search(ByteSpan frames);

private:
    std::unique_ptr<AACDecoder> decoder_;
    std::vector<uint8_t> taken_;  ///< What the decoder has taken of the stream
    int frames_tried_ = 0;
};

/// The access unit behind those that it gave before, or nothing where the stream holds no more that can be read.
using NextAccessUnit = std::function<std::optional<std::vector<uint8_t>>()>;

/// As the decoder plays the first raw data blocks of a stream of this AudioSpecificConfig, `first` and those that
/// `next` gives behind it, from the first that isn't damaged: nothing where none of the first few can be decoded. Each
/// block is decoded once, and `next` is asked only for as many as damage makes it need.
std::optional<PlayedFormat> played_format_of_access_units(ByteSpan config, ByteSpan first,
                                                          const NextAccessUnit& next = {});

}  // namespace kvx::aac
