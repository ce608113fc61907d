#include "media/h264enc/picture_coding/reference_planes.h"

#include "media/h264enc/picture_coding/deblocker.h"
#include "primitives/video/h264enc/encoder_kernels.h"

namespace kvx::h264::enc {
namespace {

constexpr int kBorder = Image::kBorder;

/// The half-sample kernel reads this far beside the border that it fills.
constexpr int kLumaSideBorder = kBorder + 16;

struct Rows {
    int first;
    int end;
};

/// Repeats the row at `edge` into `count` rows in the given direction.
template <typename Sample>
void repeat_row(dsp::Block<Sample> edge, int width, int direction, int count) {
    for (int i = 1; i <= count; ++i) std::copy_n(edge.data, width, edge.row(direction * i));
}

/// Extends `rows` sideways, and the plane upwards and downwards if they include its first or last row.
template <int Side, typename Sample>
void expand_plane_borders(dsp::Block<Sample> plane, int width, int height, Rows rows) {
    for (int y = rows.first; y < rows.end; ++y) {
        Sample* const row = plane.row(y);
        std::fill_n(row - Side, Side, Sample{row[0]});
        std::fill_n(row + width, Side, Sample{row[width - 1]});
    }
    if (rows.first == 0) repeat_row(plane.at(-Side, 0), width + 2 * Side, -1, kBorder);
    if (rows.end == height) repeat_row(plane.at(-Side, height - 1), width + 2 * Side, 1, kBorder);
}

template <typename Sample>
void expand_borders(Image& image, const PictureFormat& format, Rows rows) {
    expand_plane_borders<kLumaSideBorder>(image.luma<Sample>(), format.width(), format.height(), rows);
    const auto chroma_rows = [&](int luma_rows) { return luma_rows * format.mb_height_chroma() / 16; };
    for (int plane = 0; format.has_chroma() && plane < 2; ++plane) {
        expand_plane_borders<kBorder / 2>(image.chroma<Sample>().plane(plane), format.width() / 2,
                                          chroma_rows(format.height()),
                                          {chroma_rows(rows.first), chroma_rows(rows.end)});
    }
}

/// With `shared`, the planes are for the searches of several threads.
template <typename Sample>
void interpolate_half_sample_planes(Image& image, const PictureFormat& format, Rows rows, bool shared) {
    const int width = format.width() + 2 * kBorder;
    dsp::encoder_kernels<Sample>().interpolate_half_sample_rows(image.luma<Sample>().at(-kBorder, rows.first),
                                                                image.plane_distance(), width, rows.end - rows.first,
                                                                format.bit_depth_luma, shared);
    for (const LumaPlane plane : {kHalfRight, kHalfDown, kHalfRightAndDown}) {
        const dsp::Block<Sample> samples = image.luma<Sample>(plane).at(-kBorder, 0);
        if (rows.first < 0) repeat_row(samples.at(0, rows.first), width, -1, kBorder - kFilterReach);
        if (rows.end > format.height()) repeat_row(samples.at(0, rows.end - 1), width, 1, kBorder - kFilterReach);
    }
}

}  // namespace

template <typename Sample>
void prepare_reference(const Sequence& sequence, CodedPicture& picture, Workers& workers, ReferenceProgress& progress,
                       int rows) {
    // In macroblocks. The half-sample planes of a band are a task for another thread; at 720p four rows of them take
    // some 40 us, less than waking that thread costs a loaded machine.
    constexpr int kBandHeight = 12;
    constexpr int kUnsettledRows = 4;
    const PictureFormat& format = sequence.format;
    const Deblocker<Sample> deblocker(sequence, picture);

    for (; progress.deblocked_rows < rows; ++progress.deblocked_rows) {
        const int row = progress.deblocked_rows;
        deblocker.filter_row(row);
        const bool last = row == format.mb_rows - 1;
        if (!last && (row + 1) % kBandHeight != 0) continue;
        const Rows settled = {progress.settled_end, last ? format.height() : 16 * (row + 1) - kUnsettledRows};
        expand_borders<Sample>(picture.image, format, settled);
        const Rows interpolated = {progress.interpolated_end,
                                   last ? settled.end + kFilterReach : settled.end - kFilterReach};
        progress.settled_end = settled.end;
        progress.interpolated_end = interpolated.end;
        workers.start([&picture, &format, interpolated, shared = workers.thread_count() > 1] {
            interpolate_half_sample_planes<Sample>(picture.image, format, interpolated, shared);
        });
    }
}

template void prepare_reference<uint8_t>(const Sequence&, CodedPicture&, Workers&, ReferenceProgress&, int);
template void prepare_reference<uint16_t>(const Sequence&, CodedPicture&, Workers&, ReferenceProgress&, int);

}  // namespace kvx::h264::enc
