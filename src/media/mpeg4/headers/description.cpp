/*
 * Copies the first video object layer of a track's headers into a `VideoStreamRecord`. The layer
 * is parsed and judged first, and the record is touched only once it counts as usable, so each
 * failing return leaves the record as it was. For an interlaced layer alone, the picture is
 * searched too, for its field order.
 */
#include "media/mpeg4/headers/description.h"

#include "media/mpeg4/headers/start_codes.h"
#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

// The first coded VOP whose header can be read decides. One that isn't coded, or can't be read, is
// passed over, and an empty picture ends the loop at once.
InterlaceType field_order_of(ByteSpan picture, const mpeg4::VideoObjectLayer& layer) {
    for (ByteSpan unit; !(unit = next_start_code_unit(picture)).empty();) {
        if (unit[0] != mpeg4::start_code::kVop) continue;
        BitReader bits(unit.subspan(1));
        if (const auto header = mpeg4::parse_vop_header_start(bits, layer); header && header->vop_coded)
            return header->top_field_first ? InterlaceType::kTopFieldFirst : InterlaceType::kBottomFieldFirst;
    }
    return InterlaceType::kTopFieldFirst;
}

}  // namespace

Status parse_mpeg4_vol_header(ByteSpan bytes, VideoStreamRecord& record, ByteSpan picture) {
    mpeg4::VideoObjectLayer layer;
    mpeg4::VisualObject object;
    const auto status = mpeg4::find_video_object_layer(bytes, layer, &object);
    if (!status) return Status::kNeedMoreInput;
    if (status == mpeg4::LayerStatus::kUnsupportedShape) return Status::kUnsupported;
    // A layer with broken tools will do: parsing reaches the tools only after size, aspect ratio,
    // timing and the interlaced flag have been read, and the record needs no more of the layer
    // than these.
    if (status != mpeg4::LayerStatus::kComplete && status != mpeg4::LayerStatus::kBrokenTools)
        return Status::kInvalidStream;
    record.width = layer.width;
    record.height = layer.height;
    record.aspect_width = layer.pixel_aspect_ratio.width;
    record.aspect_height = layer.pixel_aspect_ratio.height;
    record.frame_rate = layer.frame_rate();
    record.interlace_type = layer.interlaced ? field_order_of(picture, layer) : InterlaceType::kProgressive;
    // chroma_format is 4:2:0 in every profile (ISO/IEC 14496-2 6.3.3), which the decoder gives with U before V.
    record.color_format = ColorFormat::kYuv420;
    record.full_range = object.video_range;
    if (object.colour_description)
        record.colour =
            ColourDescription{.colour_primaries = static_cast<uint16_t>(object.colour_primaries),
                              .transfer_characteristics = static_cast<uint16_t>(object.transfer_characteristics),
                              .matrix_coefficients = static_cast<uint16_t>(object.matrix_coefficients),
                              .full_range = object.video_range};
    return Status::kOk;
}

}  // namespace kvx
