// The H.264 decoder behind the public codec interface.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "api/codec.h"

namespace kovix::codecs {

/// Its settings may be `H264DecoderParams`.
Ref<Codec> create_h264_decoder();

/// Whether the picture of `sample` may be referred to by pictures decoded after it (nal_ref_idc, ISO/IEC 14496-10
/// 7.4.1). Its NAL units stand behind lengths where `length_prefixed`, of the size that the configuration record
/// `config` gives, else behind start codes.
bool is_h264_reference_picture(std::span<const uint8_t> sample, bool length_prefixed, std::span<const uint8_t> config);

/// For a copy of the pictures from a key picture on, in decoding order: each picture's sample rewritten so that its
/// reference marking names no frame before the key picture, or nothing where it stays as it is. `config` is the
/// decoder configuration where `length_prefixed`.
using PictureMend = std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t> sample)>;
PictureMend create_h264_recovery_start_mend(bool length_prefixed, std::span<const uint8_t> config);

}  // namespace kovix::codecs
