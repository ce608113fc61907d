/*
 * Converts the colour format of a frame and then, where the two descriptions differ in it, the
 * sample range. `configure` builds a `FrameConverter` and, if needed, a range conversion;
 * `filterFrame` applies them, and `discardState` drops both.
 */
#include "adapters/filters/filters.h"
#include "adapters/filters/frame_converter.h"
#include "adapters/filters/video_filter.h"
#include "api/stream_info.h"

namespace kovix::codecs {
namespace {

class VFColorFormatImpl final : public VideoFilter {
public:
    VFColorFormatImpl() : VideoFilter("color-format-converter") {}

private:
    bool configure(const CodecParams*) override {
        converter_.emplace(inputFormat(), outputFormat().color_format);
        const bool full_range_in = is_full_range(*as_video(input_info_.get()));
        // An RGB output has no sample range, so `range_` stays empty for it even where the
        // descriptions differ.
        if (full_range_in != is_full_range(*as_video(output_info_.get())) && outputFormat().has_sample_range())
            range_.emplace(full_range_in);
        // The text is also empty where there is no way between the formats, so such a pair passes
        // here and fails in `convert`.
        const std::string refusal = converter_->sizeRefusal();
        return refusal.empty() || fail(CodecError::InvalidParams, refusal);
    }

    void discardState() override {
        converter_.reset();
        range_.reset();
    }

    bool filterFrame(const kvx::ConstImageView& input, const kvx::ImageView& output) override {
        if (!inputFormat().has_size_of(outputFormat())) return fail(CodecError::InvalidParams);
        // Where only the range changes, in one pass.
        if (range_ && inputFormat().has_pixels_of(outputFormat())) {
            outputFormat().convert_range(*range_, input, output);
            return true;
        }
        if (!succeeded(converter_->convert(input, output))) return false;
        // The range changes last and in place, since the input may be RGB, whose bytes have no
        // sample roles.
        if (range_) outputFormat().convert_range(*range_, output, output);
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
    // The constructor may allocate an intermediate frame of this size, so a small side keeps the
    // question cheap.
    return FrameConverter(FrameLayout{.width = kSide, .height = kSide, .color_format = from}, to).hasWay();
}

}  // namespace kovix::codecs
