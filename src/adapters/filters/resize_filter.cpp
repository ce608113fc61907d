/*
 * Crops, scales and pads frames whose pixel format stays the same. configure settles what depends
 * on the sizes and settings: whether the two fields are scaled apart, whether there are bars, and
 * a PlaneScaler for each plane, checked as soon as it is built. filterFrame then runs these
 * scalers over the planes of a frame. The colour of the bars is converted to the frames' format
 * when a frame first needs it and is kept until the filter closes.
 */
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "adapters/filters/filters.h"
#include "adapters/filters/frame_converter.h"
#include "adapters/filters/plane_scaler.h"
#include "adapters/filters/video_filter.h"
#include "api/component_params.h"
#include "api/stream_info.h"
#include "api/stream_text.h"
#include "primitives/image/planes.h"

namespace kovix::codecs {
namespace {

/// A size that every conversion accepts.
constexpr int kSwatchSize = 16;

// A method without a case here, unknown numbers included, falls to nearest neighbour and is not
// refused.
kvx::Interpolation resize_interpolation_to_kvx(int method) {
    switch (method) {
        case InterpolationMethod::Linear: return kvx::Interpolation::kLinear;
        case InterpolationMethod::Cubic: return kvx::Interpolation::kCubic;
        case InterpolationMethod::SuperSampling: return kvx::Interpolation::kSuper;
        case InterpolationMethod::Lanczos: return kvx::Interpolation::kLanczos;
        default: return kvx::Interpolation::kNearest;
    }
}

class VFResizeImpl final : public VideoFilter {
public:
    VFResizeImpl() : VideoFilter("video-resize") {}

private:
    bool configure(const CodecParams* params) override {
        const auto* given = dynamic_cast<const ResizeParams*>(params);
        const FrameFormat& input = inputFormat();
        const FrameFormat& output = outputFormat();
        // Each plane is scaled straight into its counterpart, so both sides need the same colour
        // format.
        if (!given || input.color_format != output.color_format) return fail(CodecError::InvalidParams);
        // A negative length would pass the later test for a remaining picture: cropping -10 from
        // 100 columns leaves 110, more than the source holds.
        if (std::min({given->cropLeft, given->cropRight, given->cropTop, given->cropBottom, given->padLeft,
                      given->padRight, given->padTop, given->padBottom}) < 0) {
            return fail(CodecError::InvalidParams);
        }

        const ResizeAxis columns{input.width,  given->cropLeft, given->cropRight,
                                 output.width, given->padLeft,  given->padRight};
        const ResizeAxis rows{input.height,  given->cropTop, given->cropBottom,
                              output.height, given->padTop,  given->padBottom};
        // Decided once for the whole frame by its tallest cell, so that all planes are treated
        // alike.
        by_fields_ = scales_fields_apart(rows, input.largest_cell().height);
        padded_ = columns.is_padded() || rows.is_padded();
        pad_color_ = given->padColor;
        interpolation_ = resize_interpolation_to_kvx(given->interpolationMethod);
        // All that the frames' size and format make the resizer refuse is refused here, before any frame comes.
        if (!columns.leaves_a_picture() || !rows.leaves_a_picture())
            return fail(CodecError::InvalidParams, no_picture_refusal(columns, rows));
        // From here on both axes leave a picture. PlaneScaler depends on this, as it divides by
        // the cropped length.
        const PlaneLayout& pixels = input.planes[0];
        // The scaler takes each byte of a cell as a channel, so samples wider than a byte can't go
        // through it.
        if (pixels.sample_size != 1 || pixels.samples_per_unit > 4)
            return fail(CodecError::Unsupported,
                        std::string("Nothing here resizes pictures of ") + color_format_text(input.color_format));
        for (int i = 0; i < input.plane_count; ++i) {
            // The next emplace_back may move the scalers, so this reference must not outlive its
            // turn of the loop. With fields apart, one scaler made from halved rows serves both
            // fields of its plane.
            const PlaneScaler& scaler =
                scalers_.emplace_back(columns, by_fields_ ? field_rows(rows) : rows, input.cell(i), interpolation_);
            const kvx::PrimitiveStatus status = scaler.check();
            // This case comes before succeeded, which would report only a status number, while the
            // text here names both sizes.
            if (status == kvx::PrimitiveStatus::kBadResizeFactor && interpolation_ == kvx::Interpolation::kSuper)
                return fail(CodecError::InvalidParams, enlargement_refusal());
            if (!succeeded(status)) return false;
        }
        return true;
    }

    void discardState() override {
        scalers_.clear();
        swatch_.reset();
    }

    bool filterFrame(const kvx::ConstImageView& input, const kvx::ImageView& output) override {
        // swatch_ is set only once the conversion has succeeded, so after a failure the next frame
        // tries again.
        if (padded_ && !swatch_ && !paintSwatch()) return false;
        for (size_t i = 0; i < scalers_.size(); ++i) {
            if (padded_) scalers_[i].fill_margins(swatch_->view().planes[i].data, output.planes[i]);
            if (!by_fields_) {
                if (!succeeded(scalers_[i].scale(input.planes[i], output.planes[i]))) return false;
                continue;
            }
            // Each field of the input goes to the output's field of the same parity, which keeps
            // the two moments in their order.
            for (const int parity : {0, 1})
                if (!succeeded(scalers_[i].scale(input.planes[i].field(parity), output.planes[i].field(parity))))
                    return false;
        }
        return true;
    }

    /// The two fields of an interlaced frame are two moments: a change of its rows that keeps it interlaced scales
    /// each field alone, so that no row mixes them. Every row count must split evenly into the fields of every plane.
    bool scales_fields_apart(const ResizeAxis& rows, int coarsest_rows) const {
        const int scan = as_video(input_info_.get())->scanType();
        if (scan != ScanType::TopFieldFirst && scan != ScanType::BottomFieldFirst) return false;
        if (as_video(output_info_.get())->scanType() != scan) return false;
        // If the rows don't change, only columns are scaled and no row can mix the fields, so the
        // frame needs no split.
        if (rows.source_length == rows.target_length && rows.crop_before == 0 && rows.crop_after == 0 &&
            !rows.is_padded())
            return false;
        // In 4:2:0 the coarsest cell has 2 rows and unit is 4. A crop of 8 rows then splits into 4
        // for each field, but a crop of 2 would leave 1, half a chroma cell, so such a frame is
        // scaled whole.
        const int unit = 2 * coarsest_rows;
        return std::ranges::all_of(std::array{rows.source_length, rows.crop_before, rows.crop_after, rows.target_length,
                                              rows.pad_before, rows.pad_after},
                                   [unit](int length) { return length % unit == 0; });
    }

    // The halves are exact, because scales_fields_apart has found all six lengths to be even.
    static ResizeAxis field_rows(const ResizeAxis& rows) {
        return {rows.source_length / 2, rows.crop_before / 2, rows.crop_after / 2,
                rows.target_length / 2, rows.pad_before / 2,  rows.pad_after / 2};
    }

    std::string no_picture_refusal(const ResizeAxis& columns, const ResizeAxis& rows) const {
        const FrameFormat& frame = outputFormat();
        // If neither axis leaves a picture, the message gives the numbers of the columns.
        const ResizeAxis& axis = columns.leaves_a_picture() ? rows : columns;
        const char* const unit = columns.leaves_a_picture() ? " rows" : " columns";
        // One operand of each sum is widened first, since two large settings could overflow an
        // int.
        return "The crop and the bars leave no pixel of the picture in its " + std::to_string(frame.width) + "x" +
               std::to_string(frame.height) + " frame: " + std::to_string(int64_t{axis.crop_before} + axis.crop_after) +
               " of " + std::to_string(axis.source_length) + unit + " cropped, and " +
               std::to_string(int64_t{axis.pad_before} + axis.pad_after) + " of " + std::to_string(axis.target_length) +
               " in bars.";
    }

    std::string enlargement_refusal() const {
        const FrameFormat &from = inputFormat(), &to = outputFormat();
        return "Supersampling keeps or reduces the width and height of a picture, and " + std::to_string(from.width) +
               "x" + std::to_string(from.height) + " to " + std::to_string(to.width) + "x" + std::to_string(to.height) +
               " enlarges one.";
    }

    // Sends a small picture of one colour through the converter, so that each plane of the result
    // holds the colour in its own samples. As the picture is uniform, the first cell of a plane
    // stands for all of it.
    bool paintSwatch() {
        // For 0xFF8000 the shifts 0, 8 and 16 give 0x00, 0x80 and 0xFF: blue, green and red, in
        // the order of BGR24.
        const auto component = [this](int shift) { return static_cast<uint8_t>(pad_color_ >> shift); };
        WorkFrame bgr(kSwatchSize, kSwatchSize, ColorFormat::BGR24);
        kvx::set_plane_u8c3({component(0), component(8), component(16)}, bgr.view().planes[0]);

        const int format = outputFormat().color_format;
        WorkFrame swatch(kSwatchSize, kSwatchSize, format);
        if (!succeeded(FrameConverter(bgr.format(), format).convert(bgr.view(), swatch.view()))) return false;
        // The matrices from RGB give video range: black bars in full-range pictures are at 0.
        if (is_full_range(*as_video(output_info_.get())) && swatch.format().has_sample_range())
            swatch.format().convert_range(kvx::RangeConversion(false), swatch.view(), swatch.view());
        swatch_ = std::move(swatch);
        return true;
    }

    std::vector<PlaneScaler> scalers_;  ///< One for each plane
    bool padded_ = false;
    bool by_fields_ = false;
    int pad_color_ = 0;  ///< 0xRRGGBB.
    kvx::Interpolation interpolation_ = kvx::Interpolation::kCubic;
    std::optional<WorkFrame> swatch_;  ///< That colour in the frames' format.
};

}  // namespace

Ref<Codec> create_video_resize_filter() {
    return make_ref<VFResizeImpl>();
}

}  // namespace kovix::codecs
