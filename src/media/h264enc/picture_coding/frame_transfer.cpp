/*
 * Copies samples from the caller's frames into source pictures, and from coded pictures back out.
 * Both directions walk the pictures of a frame and the planes of each, and pair every plane with
 * the frame rows that belong to it, which differ between the two fields when fields are coded.
 * Loading pads up to whole macroblocks; storing crops to the sequence's own width and height.
 * Loading checks nothing itself, so it relies on a frame that is_loadable() accepts. An 8-bit
 * 4:2:0 frame that needs no padding may instead lend its planes, which lendable_pitches() and
 * lies_in() test for.
 */
#include "media/h264enc/picture_coding/frame_transfer.h"

#include "media/video/lent_pictures.h"

namespace kvx::h264::enc {
namespace {

int plane_count(const PictureFormat& format) {
    return format.has_chroma() ? 3 : 1;
}

/// Component 0 is luma, 1 Cb and 2 Cr.
template <typename Sample, typename AnyImage>
auto component_of(AnyImage& image, int component) {
    return component == 0 ? image.template luma<Sample>() : image.template chroma<Sample>().plane(component - 1);
}

/// The rows of a frame's plane that make up one of its pictures.
template <typename Sample>
Plane<Sample> rows_of_picture(const Sequence& sequence, Plane<Sample> plane, int picture) {
    // A plane of a single row can't be split, so both fields take it whole and neither is left
    // without a row to repeat.
    return sequence.params.codes_fields() && plane.height > 1 ? plane.field(sequence.is_bottom_field(picture)) : plane;
}

// `width` is the padded width, and `first` and `end` are rows of the picture, which may lie past
// the input's last. With 1080 input rows in a picture of 1088, rows 1080 to 1087 all read row
// 1079. The input needs at least one row and one column.
template <typename Input, typename Sample>
void load_plane(Plane<Input> input, dsp::Block<Sample> plane, int width, int first, int end, int bit_depth) {
    for (int y = first; y < end; ++y) {
        const auto samples = input.samples(std::min(y, input.height - 1));
        Sample* const row = plane.row(y);
        if constexpr (sizeof(Input) == 1) {
            // One-byte samples fit every bit depth, so they need no clipping; their values are not
            // scaled to a higher one.
            std::ranges::copy(samples, row);
        } else {
            std::ranges::transform(samples, row, [&](int value) { return dsp::clip_sample<Sample>(value, bit_depth); });
        }
        // Taken from the row just written, so the padding repeats the clipped sample. Nothing is
        // filled where the widths are equal.
        std::fill(row + input.width, row + width, Sample{row[input.width - 1]});
    }
}

}  // namespace

ColorFormat native_color_format(const Sequence& sequence) {
    switch (sequence.format.chroma_format) {
        case ChromaFormat::kMonochrome: return ColorFormat::kGray;
        case ChromaFormat::k422: return ColorFormat::kYuv422;
        default: return ColorFormat::kYuv420;
    }
}

bool is_loadable(const Sequence& sequence, const VideoData& frame) {
    const ColorFormat native = native_color_format(sequence);
    const ColorFormat format = frame.GetColorFormat();
    const bool has_luma_plane = format == ColorFormat::kYuv420 || format == ColorFormat::kYuv422;
    // A monochrome sequence also takes planar 4:2:0 and 4:2:2, as plane_count() then keeps the
    // loading to luma.
    if (format != native && !(native == ColorFormat::kGray && has_luma_plane)) return false;
    if (frame.Width() != sequence.params.info.width || frame.Height() != sequence.params.info.height) return false;
    return std::ranges::all_of(frame.Planes().first(plane_count(sequence.format)),
                               [&](const VideoData::PlaneInfo& plane) {
                                   // Narrower samples can be widened, but two-byte ones don't fit
                                   // 8-bit pictures. load_rows() counts on this when it reads a
                                   // plane that isn't 8-bit as `Sample`.
                                   return plane.data && plane.sample_size <= sequence.format.bytes_per_sample;
                               });
}

std::optional<std::array<ptrdiff_t, 2>> lendable_pitches(const Sequence& sequence, const VideoData& layout) {
    const PictureFormat& format = sequence.format;
    // A lent plane has no room for repeated edge samples, so the frame itself must fill the last
    // macroblocks.
    const bool whole_macroblocks = layout.Width() == format.width() && layout.Height() == format.height();
    if (sequence.pictures_per_frame() != 1 || format.bytes_per_sample != 1 || !whole_macroblocks ||
        native_color_format(sequence) != ColorFormat::kYuv420 || layout.GetColorFormat() != ColorFormat::kYuv420) {
        return std::nullopt;
    }
    const std::span<const VideoData::PlaneInfo> planes = layout.Planes();
    // Both chroma planes must share a pitch, because the result carries just one for the two.
    if (planes.size() != 3 || std::ranges::any_of(planes, [](const auto& plane) { return plane.sample_size != 1; }) ||
        planes[1].pitch != planes[2].pitch) {
        return std::nullopt;
    }
    return std::array{static_cast<ptrdiff_t>(planes[0].pitch), static_cast<ptrdiff_t>(planes[1].pitch)};
}

bool lies_in(const VideoData& frame, const SourceFrame& pictures) {
    if (pictures.size() != 1) return false;
    const Image& image = pictures.front().image;
    const dsp::ChromaBlocks<const uint8_t> chroma = image.chroma<uint8_t>();
    return planes_are(frame, image.luma<uint8_t>(), chroma.plane(0), chroma.plane(1));
}

template <typename Sample>
void load_rows(const Sequence& sequence, const VideoData& frame, SourceFrame& pictures, int first, int end) {
    const PictureFormat& format = sequence.format;
    for (int picture = 0; picture < std::ssize(pictures); ++picture) {
        for (int component = 0; component < plane_count(format); ++component) {
            const bool luma = component == 0;
            // Macroblock rows become sample rows here: for `first` 2 and `end` 3, luma rows 32 to
            // 47, and chroma rows 16 to 23 in 4:2:0.
            const int rows = luma ? 16 : format.mb_height_chroma();
            const auto load = [&](auto input) {
                load_plane(rows_of_picture(sequence, input, picture),
                           component_of<Sample>(pictures[picture].image, component), format.width() / (luma ? 1 : 2),
                           first * rows, end * rows, luma ? format.bit_depth_luma : format.bit_depth_chroma);
            };
            if (frame.Planes()[component].sample_size == 1)
                load(frame.GetPlane<uint8_t>(component));
            else
                load(frame.GetPlane<Sample>(component));
        }
    }
}

template <typename Sample>
Status store_frame(const Sequence& sequence, const CodedFrame& pictures, VideoData& frame) {
    const PictureFormat& format = sequence.format;
    // The frame has one bit depth for all planes, so it takes the larger of luma's and chroma's.
    KVX_TRY(frame.InitForColorFormat(sequence.params.info.width, sequence.params.info.height,
                                     native_color_format(sequence),
                                     std::max(format.bit_depth_luma, format.bit_depth_chroma)));
    KVX_TRY(frame.AllocImage());
    for (int picture = 0; picture < std::ssize(pictures); ++picture) {
        for (int component = 0; component < plane_count(format); ++component) {
            const dsp::Block<const Sample> samples = component_of<Sample>(pictures[picture].image, component);
            const Plane<Sample> output = rows_of_picture(sequence, frame.GetPlane<Sample>(component), picture);
            // The output's size bounds the copy, which leaves out the padding of the last
            // macroblocks.
            for (int y = 0; y < output.height; ++y) std::copy_n(samples.row(y), output.width, output.row(y));
        }
    }
    return Status::kOk;
}

template void load_rows<uint8_t>(const Sequence&, const VideoData&, SourceFrame&, int, int);
template void load_rows<uint16_t>(const Sequence&, const VideoData&, SourceFrame&, int, int);
template Status store_frame<uint8_t>(const Sequence&, const CodedFrame&, VideoData&);
template Status store_frame<uint16_t>(const Sequence&, const CodedFrame&, VideoData&);

}  // namespace kvx::h264::enc
