/*
 * Finds a way between two colour formats when constructed, then runs it for each frame.
 * `find_step` looks for a single conversion; failing that, the constructor tries two, with a
 * YUV420 frame between them. `last_step_` tells whether there is a way at all, and `intermediate_`
 * whether it takes two steps. `sizeRefusal` checks the same steps in advance, so that a caller can
 * report a bad size before the first frame.
 */
#include "adapters/filters/frame_converter.h"

#include <algorithm>

#include "api/color_formats.h"
#include "api/stream_text.h"

namespace kovix::codecs {
namespace {

using namespace ColorFormat;

struct Row {
    int from;
    int to;
    kvx::ColorConversion* convert;
    kvx::SizeRule rule = {};
};

/// Besides those of the media-class layer, which doesn't tell BGRA32 from BGR32.
constexpr Row kOwnConversions[] = {
    {BGR32, BGRA32, kvx::with_alpha<kvx::convert_bgr32_to_bgr32, kvx::kOpaqueAlpha>},
    {BGRA32, BGR32, kvx::with_alpha<kvx::convert_bgr32_to_bgr32, kvx::kOpaqueAlpha>},
    {BGR32, YUV422, kvx::convert_bgr32_to_yuv422, kvx::kPairs},
    {BGRA32, YUV422, kvx::convert_bgr32_to_yuv422, kvx::kPairs},
    {BGR24, YUV422, kvx::convert_bgr24_to_yuv422, kvx::kPairs},
    {GRAY, BGR24, kvx::convert_gray_to_bgr24},
    {GRAY, BGR32, kvx::with_alpha<kvx::convert_gray_to_bgr32, kvx::kOpaqueAlpha>},
    {GRAY, BGRA32, kvx::with_alpha<kvx::convert_gray_to_bgr32, kvx::kOpaqueAlpha>},
};

// In these the first plane is luma alone, which already is the grey picture.
constexpr int kFormatsWithLumaPlane[] = {YV12, NV12, YUV411, YUV420, YUV422, YUV444, YUV420A, YUV422A, YUV444A};

std::optional<kvx::FormatConversion> find_step(int from, int to) {
    const kvx::ColorFormat source = map_public_color_format_to_kvx(from);
    const kvx::ColorFormat target = map_public_color_format_to_kvx(to);
    if (to == GRAY && std::ranges::count(kFormatsWithLumaPlane, from) > 0) {
        return kvx::FormatConversion(source, target, kvx::copy_planes);
    }
    // These rows come before the general lookup, which sees BGRA32 and BGR32 as one format and so
    // can't tell which of them needs its alpha filled in.
    for (const Row& row : kOwnConversions) {
        if (row.from == from && row.to == to) return kvx::FormatConversion(source, target, row.convert, row.rule);
    }
    return kvx::FormatConversion::find(source, target);
}

// The lower bound is named first: a value below `least` is reported as too small even if it also
// misses the step. With a step of 2, a width of 5 gives "widths that are a multiple of 2, not 5".
std::string fault_text(int from, int to, const kvx::SizeFault& fault) {
    const std::string rule = fault.value < fault.least ? "of at least " + std::to_string(fault.least)
                                                       : "that are a multiple of " + std::to_string(fault.step);
    return std::string("Converting ") + color_format_text(from) + " to " + color_format_text(to) + " takes " +
           (fault.in_width ? "widths " : "heights ") + rule + ", not " + std::to_string(fault.value) + ".";
}

}  // namespace

FrameConverter::FrameConverter(const FrameLayout& source, int target_format)
    : size_{source.width, source.height},
      source_format_(source.color_format),
      target_format_(target_format),
      last_step_(find_step(source.color_format, target_format)) {
    if (last_step_) return;
    first_step_ = find_step(source.color_format, YUV420);
    // If only the first half is found, `last_step_` stays empty and `first_step_` is set, so
    // `first_step_` alone doesn't prove that there is a way.
    if (first_step_) last_step_ = find_step(YUV420, target_format);
    if (last_step_) intermediate_.emplace(source.width, source.height, YUV420);
}

std::string FrameConverter::sizeRefusal() const {
    if (!last_step_) return {};
    if (first_step_) {
        if (const auto fault = first_step_->fault(size_)) return fault_text(source_format_, YUV420, *fault);
    }
    // The intermediate frame has the source's size, so both steps are checked against `size_`.
    const auto fault = last_step_->fault(size_);
    if (!fault) return {};
    // The message names the formats of the step that refuses, so it may mention YUV420 though the
    // caller asked for neither side of it.
    return fault_text(first_step_ ? YUV420 : source_format_, target_format_, *fault);
}

kvx::PrimitiveStatus FrameConverter::convert(const kvx::ConstImageView& source, const kvx::ImageView& target) {
    if (!last_step_) return kvx::PrimitiveStatus::kUnsupportedMode;
    if (!intermediate_) return (*last_step_)(source, target);
    // The intermediate frame is overwritten by each call, so one converter can't serve two calls
    // at once.
    const kvx::PrimitiveStatus status = (*first_step_)(source, intermediate_->view());
    return status == kvx::PrimitiveStatus::kOk ? (*last_step_)(intermediate_->view(), target) : status;
}

}  // namespace kovix::codecs
