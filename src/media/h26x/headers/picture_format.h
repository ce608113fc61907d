// The size, pixel shape and picture clock of an H.263 stream (5.1.3 to 5.1.7). H.261 has two of the standard formats.
#pragma once

#include "media/core/stream_records.h"
#include "media/h26x/headers/pixel_aspect_ratio.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::h263 {

enum SourceFormat : uint32_t { kForbidden, kSubQcif, kQcif, kCif, k4Cif, k16Cif, kCustom, kExtendedType };

inline constexpr int kClockFrequency = 1'800'000;
inline constexpr int kStandardClockPeriod = 60'060;
inline constexpr int kMaxCustomWidth = 2048;
inline constexpr int kMaxCustomHeight = 1152;

struct PictureFormat {
    bool has_standard_aspect() const { return pixel_aspect.width == 12 && pixel_aspect.height == 11; }
    int rows_per_gob() const { return height <= 400 ? 1 : height <= 800 ? 2 : 4; }
    void describe(VideoStreamRecord& record) const;
    /// Likewise, but a frame rate that the container gave stays, and a format without a size changes nothing.
    void complete(VideoStreamRecord& record) const;

    int width = 0;
    int height = 0;
    PixelAspectRatio pixel_aspect = {12, 11};
    int clock_period = kStandardClockPeriod;  ///< One step of the temporal reference, at `kClockFrequency`.
    bool is_conforming = true;                ///< A decoder can do without this.
};

/// `kCustom` has no size.
PictureFormat standard_format(uint32_t source_format);
/// `kCustom` for all but the five standard sizes.
SourceFormat source_format_of(int width, int height);

/// CPFMT and EPAR
bool parse_custom_format(BitReader& bits, PictureFormat& format);
/// CPCFC
bool parse_custom_clock(BitReader& bits, PictureFormat& format);

}  // namespace kvx::h263
