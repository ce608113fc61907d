#include "media/mpeg2/headers/description.h"

#include <algorithm>
#include <climits>
#include <tuple>

#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/sequence_header.h"

namespace kvx {

Status parse_mpeg2_sequence_header(ByteSpan bytes, VideoStreamRecord& record) {
    const auto sequence = mpeg2::find_sequence(bytes);
    if (!sequence) return Status::kNeedMoreInput;
    if (sequence->width() == 0 || sequence->height() == 0 || sequence->frame_rate() == 0) return Status::kInvalidStream;
    if (!sequence->extension && mpeg2::kPelAspectRatios[sequence->header.aspect_ratio_information] == 0)
        return Status::kFailed;

    constexpr ColorFormat kColorFormats[] = {ColorFormat::kNone, ColorFormat::kYuv420, ColorFormat::kYuv422,
                                             ColorFormat::kYuv444};
    const auto extension = sequence->extension.value_or(mpeg2::SequenceExtension{});
    record.stream_type = sequence->extension ? VideoStreamType::kMpeg2 : VideoStreamType::kMpeg1;
    record.width = sequence->width();
    record.height = sequence->height();
    std::tie(record.aspect_width, record.aspect_height) = sequence->display_aspect_ratio();
    record.frame_rate = sequence->frame_rate();
    record.bit_rate = static_cast<int>(std::min<int64_t>(sequence->bit_rate(), INT_MAX));
    record.color_format = kColorFormats[static_cast<int>(extension.chroma_format)];
    record.interlace_type =
        extension.progressive_sequence ? InterlaceType::kProgressive : InterlaceType::kTopFieldFirst;
    record.profile = extension.profile();
    record.level = extension.level();
    record.colour = sequence->colour;
    return Status::kOk;
}

bool marks_variable_rate(ByteSpan bytes) {
    const auto picture = mpeg2::find_picture_header(bytes);
    return picture && picture->vbv_delay == mpeg2::kVariableRateVbvDelay;
}

Status parse_mpeg2_picture_coding_extension(ByteSpan bytes, VideoStreamRecord& record) {
    using enum mpeg2::PictureStructure;
    const auto picture = mpeg2::find_picture_coding_extension(bytes);
    if (!picture) return Status::kNeedMoreInput;
    const auto structure = picture->picture_structure;
    const bool top_first = structure == kFrame ? picture->top_field_first : structure == kTopField;
    if (picture->progressive_frame || structure == kReserved)
        record.interlace_type = InterlaceType::kProgressive;
    else
        record.interlace_type = top_first ? InterlaceType::kTopFieldFirst : InterlaceType::kBottomFieldFirst;
    return Status::kOk;
}

}  // namespace kvx
