/*
 * Fills the media layer's records from a parameter set and points a `VideoData` view at a decoded
 * picture without copying samples, so the picture's frames must outlive the view's use.
 */
#include "media/h264dec/stream/picture_description.h"

#include "media/h264/description.h"

namespace kvx::h264 {
namespace {

// `component` picks the plane within `frame` and `index` its place in the view; they differ for
// alpha, which is component 0 of a frame of its own.
Status show_plane(const Frame& frame, int component, VideoData& view, int index) {
    const FrameLayout& layout = frame.layout();
    KVX_TRY(view.SetPlaneBitDepth(component == 0 ? layout.bit_depth_luma : layout.bit_depth_chroma, index));
    KVX_TRY(view.SetPlaneSampleSize(layout.sample_size(), index));
    KVX_TRY(view.SetPlanePitch(frame.pitch(component), index));
    return view.SetPlanePointer(frame.plane(component), index);
}

}  // namespace

void describe_sequence(const Sps& sps, InterlaceType field_order, VideoStreamRecord& record) {
    // Kept across the general overload, so that whatever it writes there is undone.
    const double frame_rate = record.frame_rate;
    describe_sequence(sps, record);
    record.frame_rate = frame_rate;
    record.stream_type = VideoStreamType::kH264;
    const Hrd* const hrd = sps.vui.hrd();
    // Without HRD parameters the rate is 0; a rate of 3000000000 is cut to 2147483647, as the
    // field is an int.
    record.bit_rate = hrd ? static_cast<int>(std::min<uint64_t>(hrd->cpb[0].bit_rate, INT_MAX)) : 0;
    record.interlace_type = sps.frame_mbs_only_flag ? InterlaceType::kProgressive : field_order;
}

Status describe_picture(const OutputPicture& picture, VideoData& view) {
    const Sps& sps = *picture.sps;
    const Frame& frame = *picture.frame;
    const ColorFormat format = color_format_of(sps.chroma_format, picture.alpha != nullptr);
    KVX_TRY(view.InitForColorFormat(sps.coded_width(), sps.coded_height(), format, frame.layout().bit_depth()));
    // The data is the luma plane; VideoData's own SetBuffer would lay all planes out anew.
    const size_t luma_size = frame.pitch(0) * sps.coded_height();
    KVX_TRY(view.MediaData::SetBuffer(frame.plane(0), luma_size));
    KVX_TRY(view.SetDataSize(luma_size));

    const int components = sps.has_chroma() ? 3 : 1;
    for (int component = 0; component < components; ++component) KVX_TRY(show_plane(frame, component, view, component));
    // Alpha comes behind the colour planes: at index 3 with chroma, at 1 without.
    if (picture.alpha) KVX_TRY(show_plane(*picture.alpha, 0, view, components));
    const Cropping& crop = sps.cropping;
    // Cropping counts samples from each side, while the rectangle takes edges: a coded height of
    // 1088 with 8 cropped below gives a bottom edge of 1080.
    KVX_TRY(view.Crop({crop.left, crop.top, sps.coded_width() - crop.right, sps.coded_height() - crop.bottom}));

    view.picture_structure = picture.structure;
    view.aspect_width = sps.vui.sample_aspect_ratio.width;
    view.aspect_height = sps.vui.sample_aspect_ratio.height;
    view.frame_type = picture.type;
    return view.SetTimeStamps(picture.time);
}

}  // namespace kvx::h264
