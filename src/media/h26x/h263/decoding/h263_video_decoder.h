// The H.263 decoder: baseline and Annexes D, F, G, I, J, M, O, P, S and T. Streams that use Annex E, K, N, Q or R are
// refused with `kUnsupported`. Of a scalable stream only the base layer is delivered.
#pragma once

#include <memory>
#include <string_view>

#include "media/core/codec.h"

namespace kvx {

/// The stream subtype that selects the variant stream.
inline constexpr auto kH263VariantSubtype = static_cast<VideoStreamSubtype>(9);

std::unique_ptr<VideoDecoder> create_h263_video_decoder();
/// What the stream that `decoder`, an H.263 decoder, refused as unsupported is coded with, in words; empty for any
/// other decoder or refusal.
std::string_view h263_unsupported_tool(const VideoDecoder& decoder);

}  // namespace kvx
