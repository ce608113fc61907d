/*
 * Deinterlaces a frame plane by plane, leaving its size and colour format as they are. `configure`
 * turns the parameters and the input's scan type into `settings_`, which `filterFrame` then
 * applies to the planes in turn.
 */
#include "adapters/filters/filters.h"
#include "adapters/filters/video_filter.h"
#include "api/component_params.h"
#include "api/stream_info.h"
#include "media/video/processing/plane_deinterlacing.h"

namespace kovix::codecs {
namespace {

class VFDeinterlaceImpl final : public VideoFilter {
public:
    VFDeinterlaceImpl() : VideoFilter("deinterlace") {}

private:
    bool configure(const CodecParams* params) override {
        const auto* given = dynamic_cast<const DeinterlaceParams*>(params);
        if (!given || !inputFormat().has_pixels_of(outputFormat())) return fail(CodecError::InvalidParams);

        // Every other scan type counts as bottom field first, so the bottom field is then the one
        // kept.
        const bool top_first = as_video(input_info_.get())->scanType() == ScanType::TopFieldFirst;
        settings_.method = static_cast<kvx::DeinterlaceMethod>(given->method);
        // Zero asks for the method's default, so a threshold of exactly zero can't be requested.
        settings_.threshold = given->threshold != 0 ? given->threshold : kvx::default_threshold(settings_.method);
        settings_.kept_field = top_first ? kvx::KeptField::kTop : kvx::KeptField::kBottom;
        return true;
    }

    bool filterFrame(const kvx::ConstImageView& input, const kvx::ImageView& output) override {
        using enum kvx::DeinterlaceMethod;
        // `configure` casts the method unchecked, so a value outside this range opens the filter
        // and is refused here. The test relies on the order of the enumerators.
        if (settings_.method < kFieldDoubling || settings_.method > kAdaptive) return fail(CodecError::InvalidParams);

        for (int i = 0; i < inputFormat().plane_count; ++i) {
            const PlaneLayout& plane = inputFormat().planes[i];
            if (!kvx::can_deinterlace(settings_.method, plane.sample_size, plane.samples_per_unit)) {
                return fail(CodecError::InvalidParams);
            }
            const bool interleaved = inputFormat().has_interleaved_chroma(i);
            // A failure at a later plane leaves the earlier planes of the output already written.
            if (!succeeded(kvx::deinterlace(input.planes[i], output.planes[i], settings_, interleaved))) return false;
        }
        return true;
    }

    kvx::DeinterlaceSettings settings_;
};

}  // namespace

Ref<Codec> create_deinterlace_filter() {
    return make_ref<VFDeinterlaceImpl>();
}

}  // namespace kovix::codecs
