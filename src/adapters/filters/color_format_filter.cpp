#include <span>

#include "adapters/filters/filters.h"
#include "adapters/filters/frame_converter.h"
#include "adapters/filters/video_filter.h"
#include "api/stream_info.h"
#include "primitives/color/sample_range.h"

namespace kovix::codecs {
namespace {

using kvx::SampleRole;

/// What the bytes of a plane of YCbCr or grey pictures hold, repeating along its rows; none for RGB and for an alpha
/// plane, whose samples no range concerns.
std::span<const SampleRole> sample_roles(int color_format, int plane) {
    using enum SampleRole;
    static constexpr SampleRole kLumaRow[] = {kLuma}, kChromaRow[] = {kChroma}, kYuy2[] = {kLuma, kChroma},
                                kUyvy[] = {kChroma, kLuma}, kY411[] = {kChroma, kLuma, kLuma, kChroma, kLuma, kLuma},
                                kY41p[] = {kChroma, kLuma, kChroma, kLuma, kChroma, kLuma,
                                           kLuma,   kLuma, kLuma,   kLuma, kLuma,   kLuma};
    using namespace ColorFormat;
    switch (color_format) {
        case YUY2: return kYuy2;
        case UYVY: return kUyvy;
        case Y411: return kY411;
        case Y41P: return kY41p;
        case YV12:
        case NV12:
        case YUV411:
        case YUV420:
        case YUV422:
        case YUV444:
        case GRAY:
        case YVU9:
        case YUV420A:
        case YUV422A:
        case YUV444A:
            if (plane == 0) return kLumaRow;
            if (plane < 3) return kChromaRow;
            return {};
        default: return {};
    }
}

class VFColorFormatImpl final : public VideoFilter {
public:
    VFColorFormatImpl() : VideoFilter("color-format-converter") {}

private:
    bool configure(const CodecParams*) override {
        converter_.emplace(inputFormat(), outputFormat().color_format);
        const bool full_range_in = is_full_range(*as_video(input_info_.get()));
        if (full_range_in != is_full_range(*as_video(output_info_.get())) &&
            !sample_roles(outputFormat().color_format, 0).empty())
            range_.emplace(full_range_in);
        const std::string refusal = converter_->sizeRefusal();
        return refusal.empty() || fail(CodecError::InvalidParams, refusal);
    }

    void discardState() override {
        converter_.reset();
        range_.reset();
    }

    bool filterFrame(const kvx::ConstImageView& input, const kvx::ImageView& output) override {
        if (!inputFormat().has_size_of(outputFormat())) return fail(CodecError::InvalidParams);
        if (!succeeded(converter_->convert(input, output))) return false;
        if (range_) {
            for (int plane = 0; plane < outputFormat().plane_count; ++plane) {
                const std::span<const SampleRole> roles = sample_roles(outputFormat().color_format, plane);
                if (!roles.empty()) range_->convert(output.planes[plane], roles);
            }
        }
        return true;
    }

    std::optional<FrameConverter> converter_;
    std::optional<kvx::RangeConversion> range_;  ///< Where the pictures change their range.
};

}  // namespace

Ref<Codec> create_color_format_filter() {
    return make_ref<VFColorFormatImpl>();
}

bool converts_color_format(int from, int to) {
    // The way between two formats doesn't depend on the size.
    constexpr int kSide = 2;
    return FrameConverter(FrameLayout{.width = kSide, .height = kSide, .color_format = from}, to).hasWay();
}

}  // namespace kovix::codecs
