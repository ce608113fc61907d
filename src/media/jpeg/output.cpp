/*
 * Checks that a destination suits an image, then writes the decoded components there, either plane
 * by plane or as interleaved pixels. A table ties a pair of colours and a component count to the
 * function that converts one row. write_image looks its entry up again and dereferences it
 * untested, so check_destination must have accepted the same frame, colour and destination first.
 * Interleaved output passes each component through an Upsampler before the conversion.
 */
#include "media/jpeg/output.h"

#include <algorithm>

#include "media/jpeg/upsampling.h"
#include "primitives/color/conversions.h"
#include "primitives/memory/checked_size.h"
#include "primitives/signal/fixed_point.h"

namespace kvx::jpeg {
namespace {

template <typename Sample>
using Rows = std::array<const Sample*, kMaxComponents>;
template <typename Sample>
using ConvertRow = void (*)(const Rows<Sample>& rows, int width, Sample* out);

// Each of `Sources` names the component that fills the next output channel: <2, 1, 0> turns RGB
// rows into BGR pixels, and <0, 0, 0> repeats grey three times.
template <typename Sample, int... Sources>
void interleave(const Rows<Sample>& rows, int width, Sample* out) {
    for (int x = 0; x < width; ++x) ((*out++ = rows[Sources][x]), ...);
}

struct Rgb {
    uint8_t red, green, blue;
};

// Gives 16 fractional bits, rounded to nearest: 1.402 becomes 91881. The cast cuts towards zero,
// so the rounding holds only for coefficients that aren't negative; rgb_at subtracts the others
// instead.
constexpr int fixed(double coefficient) {
    return static_cast<int>(coefficient * 65536 + 0.5);
}

/// The full-range matrix of JFIF.
Rgb rgb_at(const Rows<uint8_t>& rows, int x) {
    constexpr int kHalf = fixed(0.5);
    const int luma = rows[0][x], cb = rows[1][x] - 128, cr = rows[2][x] - 128;
    // Adding half before the shift rounds to nearest. With luma 200 and a centred cr of 100,
    // (9188100 + 32768) >> 16 is 140, and the sum of 340 saturates to 255.
    return {vec::saturate<uint8_t>(luma + ((fixed(1.402) * cr + kHalf) >> 16)),
            vec::saturate<uint8_t>(luma + ((kHalf - fixed(0.34414) * cb - fixed(0.71414) * cr) >> 16)),
            vec::saturate<uint8_t>(luma + ((fixed(1.772) * cb + kHalf) >> 16))};
}

template <int RedIndex>
void convert_ycbcr_to_rgb(const Rows<uint8_t>& source, int width, uint8_t* out) {
    const Rows<uint8_t> rows = source;
    for (int x = 0; x < width; ++x, out += 3) {
        const Rgb pixel = rgb_at(rows, x);
        out[RedIndex] = pixel.red;
        out[1] = pixel.green;
        out[2 - RedIndex] = pixel.blue;
    }
}

/// Unlike the outputs of three channels, these take the samples to be of video range.
template <ColorConversionWithAlpha Convert>
void convert_ycbcr_to_opaque(const Rows<uint8_t>& rows, int width, uint8_t* out) {
    ConstImageView source{width, 1};
    for (int i = 0; i < 3; ++i) source.planes[i] = {rows[i], width, width, 1};
    // The converter takes whole images, so the row goes in as one of height 1. The last argument
    // is the alpha that makes each pixel opaque.
    Convert(source, {width, 1, {Plane<uint8_t>{out, 4 * width, 4 * width, 1}}}, UINT8_MAX);
}

void convert_ycck_to_cmyk(const Rows<uint8_t>& rows, int width, uint8_t* out) {
    for (int x = 0; x < width; ++x) {
        const Rgb pixel = rgb_at(rows, x);
        for (const uint8_t value : {pixel.red, pixel.green, pixel.blue}) *out++ = 255 - value;
        *out++ = rows[3][x];
    }
}

/// The chroma rows are at their own resolution, and luma is padded to a whole pair.
void pack_yuy2(const Rows<uint8_t>& source, int width, uint8_t* out) {
    const auto [luma, cb, cr, unused] = source;
    // A width of 5 gives 3 pairs: luma[5], past the image, is read and 12 bytes are written, so
    // check_destination asks for an even width.
    for (int pair = 0; pair < ceil_div(width, 2); ++pair, out += 4) {
        out[0] = luma[2 * pair];
        out[1] = cb[pair];
        out[2] = luma[2 * pair + 1];
        out[3] = cr[pair];
    }
}

struct Conversion {
    Color from, to;
    size_t components;
    int channels;
    ConvertRow<uint8_t> narrow;
    // Null where samples of more than 8 bits have no conversion; check_destination then refuses
    // the frame.
    ConvertRow<uint16_t> wide = nullptr;
};

template <int... Sources>
constexpr Conversion reordering(Color from, Color to, size_t components) {
    return {
        from, to, components, sizeof...(Sources), interleave<uint8_t, Sources...>, interleave<uint16_t, Sources...>};
}

using enum Color;

constexpr Conversion kConversions[] = {
    reordering<0, 1, 2>(kUnknown, kUnknown, 3),
    reordering<0, 1, 2, 3>(kUnknown, kUnknown, 4),
    reordering<0>(kGray, kGray, 1),
    reordering<0, 0, 0>(kGray, kRgb, 1),
    reordering<0, 0, 0>(kGray, kBgr, 1),
    reordering<0, 1, 2>(kRgb, kRgb, 3),
    reordering<2, 1, 0>(kRgb, kBgr, 3),
    reordering<0>(kYCbCr, kGray, 3),
    reordering<0, 1, 2, 3>(kCmyk, kCmyk, 4),
    {kYCbCr, kRgb, 3, 3, convert_ycbcr_to_rgb<0>},
    {kYCbCr, kBgr, 3, 3, convert_ycbcr_to_rgb<2>},
    {kYCbCr, kRgba, 3, 4, convert_ycbcr_to_opaque<convert_yuv444_to_rgb32>},
    {kYCbCr, kBgra, 3, 4, convert_ycbcr_to_opaque<convert_yuv444_to_bgr32>},
    {kYCbCr, kYCbCr, 3, 2, pack_yuy2},
    {kYcck, kCmyk, 4, 4, convert_ycck_to_cmyk},
};

const Conversion* find_conversion(const FrameHeader& frame, Color from, Color to) {
    // pack_yuy2 takes one cb and one cr for two luma samples of the same line, which is the layout
    // of 4:2:2 alone.
    if (to == kYCbCr && frame.sampling() != Sampling::k422) return nullptr;
    for (const Conversion& row : kConversions)
        if (row.from == from && row.to == to && row.components == frame.components.size()) return &row;
    return nullptr;
}

int sample_bytes(const FrameHeader& frame) {
    return frame.precision > 8 ? 2 : 1;
}

template <typename Sample>
void write_interleaved(const FrameHeader& frame, std::span<CJPEGColorComponent> components, ConvertRow<Sample> convert,
                       const Destination& destination) {
    const int unit = frame.unit_size() / destination.scale_divisor;
    std::vector<Upsampler<Sample>> upsamplers;
    for (size_t i = 0; i < frame.components.size(); ++i) {
        // A component's share of one MCU, in samples. For 4:2:0 chroma at full size it is 8 of 16
        // columns, hence a factor of 2. At half size output_unit_size keeps the chroma unit at 8
        // while luma drops to 4, and 2 * 4 / 8 leaves nothing to upsample.
        const int band_columns = frame.components[i].h * components[i].unit_size();
        const int band_rows = frame.components[i].v * components[i].unit_size();
        const int x_factor = destination.color == kYCbCr ? 1 : frame.max_h * unit / band_columns;
        upsamplers.emplace_back(components[i].samples<Sample>(), x_factor, frame.max_v * unit / band_rows, band_rows);
    }
    for (int y = 0; y < ceil_div(frame.height, destination.scale_divisor); ++y) {
        Rows<Sample> rows{};
        for (size_t i = 0; i < upsamplers.size(); ++i) rows[i] = upsamplers[i].row(y);
        convert(rows, ceil_div(frame.width, destination.scale_divisor),
                reinterpret_cast<Sample*>(destination.planes[0].row(y)));
    }
}

/// Around what the component wrote straight into `target`.
void write_plane(CJPEGColorComponent& component, Plane<uint8_t> target) {
    Plane<uint8_t> source = component.samples<uint8_t>();
    // Samples of two bytes are copied as bytes. The stride becomes the doubled width too, so rows
    // are taken to lie without gaps.
    if (component.is_wide()) source.stride = source.width *= 2;
    const int width = std::min(source.width, target.width);
    const int written_width = 8 * component.direct_columns(), written_height = 8 * component.direct_rows();
    for (int y = 0; y < std::min(source.height, target.height); ++y) {
        // With 12 direct columns and 7 direct rows, rows 0 to 55 already hold 96 samples and get
        // only what lies to their right; rows from 56 on are copied whole.
        const int from = y < written_height ? written_width : 0;
        std::copy(source.row(y) + from, source.row(y) + width, target.row(y) + from);
    }
}

}  // namespace

JpegStatus check_destination(const FrameHeader& frame, Color color, const Destination& destination) {
    const int divisor = destination.scale_divisor;
    const bool scalable = frame.process != Process::kLossless && frame.precision == 8;
    // Scaling comes from a smaller inverse transform, which lossless images don't have; they and
    // deeper samples go out at full size only.
    const bool valid_scale = divisor == 1 || (scalable && (divisor == 2 || divisor == 4 || divisor == 8));
    const Plane<uint8_t>& first = destination.planes[0];
    if (!valid_scale || destination.precision != frame.precision || !first.data) return JpegStatus::kWrongParameters;
    if (destination.planar) return JpegStatus::kOk;

    const Conversion* conversion = find_conversion(frame, color, destination.color);
    if (!conversion || (frame.precision > 8 && !conversion->wide)) return JpegStatus::kNotImplemented;
    // The plane's width counts bytes. A frame 101 wide at divisor 2 gives 51 pixels, rounded up to
    // 52 for YUY2, so 104 bytes are needed.
    const int width = round_up(ceil_div(frame.width, divisor), destination.color == kYCbCr ? 2 : 1);
    const bool fits = first.width >= width * conversion->channels * sample_bytes(frame) &&
                      first.height >= ceil_div(frame.height, divisor);
    return fits ? JpegStatus::kOk : JpegStatus::kWrongParameters;
}

int output_unit_size(const FrameHeader& frame, size_t component, const Destination& destination) {
    const FrameComponent& factors = frame.components[component];
    // A larger transform does the upsampling of a scaled image for nothing.
    const bool halved = frame.max_h == 2 * factors.h && frame.max_v == 2 * factors.v;
    // Full size is left out, as the doubled unit would be 16 there, and so is planar output, whose
    // chroma stays at its own resolution.
    const bool doubles = halved && destination.scale_divisor > 1 && !destination.planar;
    return frame.unit_size() / destination.scale_divisor * (doubles ? 2 : 1);
}

void write_image(const FrameHeader& frame, Color color, std::span<CJPEGColorComponent> components,
                 const Destination& destination) {
    if (destination.planar) {
        for (size_t i = 0; i < frame.components.size(); ++i) write_plane(components[i], destination.planes[i]);
        return;
    }
    const Conversion& conversion = *find_conversion(frame, color, destination.color);
    if (frame.precision > 8) return write_interleaved(frame, components, conversion.wide, destination);
    write_interleaved(frame, components, conversion.narrow, destination);
}

}  // namespace kvx::jpeg
