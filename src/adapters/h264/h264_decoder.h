// The H.264 decoder behind the public codec interface.
#pragma once

#include <cstdint>
#include <span>

#include "api/codec.h"

namespace kovix::codecs {

/// Its settings may be `H264DecoderParams`.
Ref<Codec> create_h264_decoder();

/// Whether the picture of `sample` may be referred to by pictures decoded after it (nal_ref_idc, ISO/IEC 14496-10
/// 7.4.1). Its NAL units stand behind lengths where `length_prefixed`, of the size that the configuration record
/// `config` gives, else behind start codes.
bool is_h264_reference_picture(std::span<const uint8_t> sample, bool length_prefixed, std::span<const uint8_t> config);

}  // namespace kovix::codecs
