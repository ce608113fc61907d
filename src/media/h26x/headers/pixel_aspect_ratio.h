// The shape of a pixel, as H.263 codes it in PAR and EPAR (Table 6). MPEG-4 Visual took over the table (ISO/IEC
// 14496-2 Table 6-12).
#pragma once

namespace kvx::h263 {

struct PixelAspectRatio {
    int width = 1;
    int height = 1;
};

/// The code behind which par_width and par_height follow.
inline constexpr int kExtendedPar = 15;

/// The forbidden and reserved codes give 1:1.
PixelAspectRatio pixel_aspect_ratio_of_code(int aspect_ratio_info);
/// `kExtendedPar` for a ratio that the table lacks.
int code_of_pixel_aspect_ratio(PixelAspectRatio ratio);

}  // namespace kvx::h263
