// How a BMP file and a PNG file begin, which their decoders read and the cutting of a stream of pictures looks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kovix::codecs::image {

/// A BMP file opens with "BM", its size, two reserved words and where its pixels begin (BITMAPFILEHEADER, 14 bytes),
/// and then an info header, which states its own size.
inline constexpr std::string_view kBmpMagic = "BM";
inline constexpr size_t kBmpFileHeaderSize = 14;
/// The info headers run from the 12-byte core header to the 124-byte fifth version.
inline constexpr uint32_t kBmpCoreHeaderSize = 12;
inline constexpr uint32_t kBmpLargestInfoHeader = 124;

/// ISO/IEC 15948 5.2.
inline constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

}  // namespace kovix::codecs::image
