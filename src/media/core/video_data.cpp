/*
 * Describes a picture as a table of planes over one block of samples, which the object owns,
 * borrows or holds through a shared pointer. InitPlanes sets up the table and SetColorFormat
 * derives sizes and pitches from the format's layout; then AllocImage, SetBuffer or AttachImage
 * measures the block with ImageSize and gives the planes their addresses through place_planes.
 * Opaque formats bypass the table and get a zeroed block of fixed size at once. Crop and
 * ConvertPictureStructure rewrite the description alone, so pointers, pitches and heights have to
 * change together.
 */
#include "media/core/video_data.h"

#include <algorithm>
#include <new>
#include <span>
#include <utility>

#include "primitives/memory/aligned_memory.h"

namespace kvx {
namespace {

/// 0 for the formats that have planes.
size_t opaque_image_size(ColorFormat format) {
    return format == ColorFormat::kOpaque256 ? 256 : format == ColorFormat::kOpaque16 ? 16 : 0;
}

/// Pitches stay within 31 bits, so that no size derived from them overflows.
bool is_valid_pitch(CheckedSize pitch) {
    return pitch.fit<int32_t>().has_value();
}

/// Gives each plane of a `width` by `height` picture of `layout` its size and its pitch, a multiple of `alignment`.
bool lay_out_planes(std::span<VideoData::PlaneInfo> planes, int width, int height, const ColorFormatLayout& layout,
                    int alignment) {
    for (size_t index = 0; index < planes.size(); ++index) {
        const PlaneFormat& cell = layout.planes[index];
        VideoData::PlaneInfo& plane = planes[index];
        plane.width_divisor = cell.width_divisor;
        plane.height_divisor = cell.height_divisor;
        plane.elements = cell.elements;
        plane.width = ceil_div(width, cell.width_divisor);
        plane.height = ceil_div(height, cell.height_divisor);
        // Planes past the layout's own count follow the caller's alignment alone.
        const int format_alignment = std::cmp_less(index, layout.plane_count) ? layout.pitch_alignment : 1;
        // row_bytes() reads the width and elements set above and the sample size already in the
        // table, so the pitch has to come last.
        plane.pitch = narrowest_pitch(plane.row_bytes(), plane.sample_size * cell.elements,
                                      std::max(alignment, format_alignment), cell);
        if (!is_valid_pitch(plane.pitch)) return false;
    }
    return true;
}

size_t planes_size(std::span<const VideoData::PlaneInfo> planes) {
    size_t size = 0;
    for (const VideoData::PlaneInfo& plane : planes) size += plane.size();
    return size;
}

}  // namespace

size_t VideoData::ImageSize(int width, int height, ColorFormat format) {
    const ColorFormatLayout* layout = find_color_format(format);
    if (!layout) return opaque_image_size(format);
    if (!is_plane_table(width, height, layout->plane_count, layout->bit_depth)) return 0;
    std::array<PlaneInfo, kMaxPlanes> planes = plane_table<PlaneInfo>(layout->bit_depth);
    const std::span laid_out = std::span(planes).first(layout->plane_count);
    // With an alignment of 1, only the layout's own pitch alignment can pad the rows.
    return lay_out_planes(laid_out, width, height, *layout, 1) ? planes_size(laid_out) : 0;
}

Status VideoData::FreeBuffer() {
    FreeImage();
    // A count of 0 empties Planes() and makes has_plane refuse every index.
    plane_count_ = 0;
    return Status::kOk;
}

Status VideoData::SetBuffer(uint8_t* buffer, size_t size) {
    // image_ is left alone here, because AllocImage passes in the very block that image_ has just
    // taken.
    lent_image_.reset();
    const size_t image_size = ImageSize();
    uint8_t* const start = align_pointer(buffer, alignment_);
    const size_t padding = start - buffer;
    // Padding counts against the block: at an alignment of 16, a buffer at address 0x1005 starts
    // its planes at 0x1010, so an image of 96 bytes needs 107.
    if (image_size == 0 || size < image_size + padding) {
        SetDataSize(0);
        return image_size == 0 ? Status::kFailed : Status::kBufferTooSmall;
    }
    place_planes(start);
    MediaData::SetBuffer(buffer, size);
    // The size first covers padding and image, so that advancing past the padding leaves just the
    // image as the data.
    KVX_TRY(SetDataSize(padding + image_size));
    return AdvanceData(static_cast<ptrdiff_t>(padding));
}

Status VideoData::InitForColorFormat(int width, int height, ColorFormat format, int bit_depth) {
    if (opaque_image_size(format)) {
        FreeBuffer();
        width_ = width;
        height_ = height;
        color_format_ = format;
        // AllocImage measures through color_format_, so the format has to be stored first. With
        // the planes gone, the size is 256 or 16 whatever the dimensions.
        KVX_TRY(AllocImage());
        std::ranges::fill(Data(), 0);
        return Status::kOk;
    }
    const ColorFormatLayout* layout = find_color_format(format);
    if (!layout) return Status::kInvalidStream;
    KVX_TRY(InitPlanes(width, height, layout->plane_count, bit_depth ? bit_depth : layout->bit_depth));
    return SetColorFormat(format);
}

Status VideoData::InitPlanes(int width, int height, int plane_count, int bit_depth) {
    // Checked before anything is freed, so a refused call leaves the present picture as it was.
    if (!is_plane_table(width, height, plane_count, bit_depth)) return Status::kInvalidStream;
    FreeBuffer();
    planes_ = plane_table<PlaneInfo>(bit_depth);
    plane_count_ = plane_count;
    width_ = width;
    height_ = height;
    return Status::kOk;
}

Status VideoData::SetColorFormat(ColorFormat format) {
    const ColorFormatLayout* layout = find_color_format(format, plane_count_);
    if (!layout) return Status::kInvalidStream;
    // Working on a copy keeps planes_ unchanged when a pitch is out of range. The copy carries
    // over the sample sizes, on which the pitches depend, and the data pointers, which do not
    // move.
    std::array<PlaneInfo, kMaxPlanes> laid_out = planes_;
    if (!lay_out_planes(std::span(laid_out).first(plane_count_), width_, height_, *layout, alignment_))
        return Status::kInvalidStream;
    planes_ = laid_out;
    color_format_ = format;
    return Status::kOk;
}

Status VideoData::SetAlignment(int bytes) {
    if (bytes <= 0) return Status::kInvalidStream;
    const int lowest_bit = bytes & -bytes;
    // 48 sets 16 and reports kDamaged; 65536 is above the limit of 32768 and leaves the old
    // alignment in place. Existing pitches stay as they are until SetColorFormat runs again.
    if (lowest_bit <= 1 << 15) alignment_ = lowest_bit;
    return alignment_ == bytes ? Status::kOk : Status::kDamaged;
}

Status VideoData::AllocImage() {
    FreeImage();
    if (ImageSize() == 0) return Status::kInvalidStream;
    // The extra bytes cover the worst start address: 96 bytes at an alignment of 16 become 111. A
    // total beyond 32 bits leaves image_ null and ends in kAllocationFailed.
    const auto size = (CheckedSize(ImageSize()) + (alignment_ - 1)).fit<uint32_t>();
    if (size) image_.reset(new (std::nothrow) uint8_t[*size]);
    return image_ ? SetBuffer(image_.get(), *size) : Status::kAllocationFailed;
}

Status VideoData::FreeImage() {
    for (PlaneInfo& plane : planes_) plane.data = nullptr;
    image_.reset();
    lent_image_.reset();
    // The call has to be qualified: this class's own FreeBuffer calls FreeImage, and the two would
    // recurse without end.
    return MediaData::FreeBuffer();
}

size_t VideoData::ImageSize() const {
    return opaque_image_size(color_format_) + planes_size(Planes());
}

Status VideoData::AttachImage(uint8_t* buffer, size_t pitch) {
    if (!buffer) return Status::kNullPointer;
    if (plane_count_ == 0) return Status::kNotInitialized;
    if (!is_valid_pitch(pitch)) return Status::kFailed;
    const PlaneInfo first = planes_[0];
    if (pitch == 0) pitch = first.pitch;
    // For 4:2:0 in three planes, a first pitch of 1920 gives the chroma planes 960, and 5 gives
    // them 3. A half-width plane of two elements per cell keeps 1920.
    for (PlaneInfo& plane : planes())
        plane.pitch = ceil_div(pitch * plane.elements * first.width_divisor, first.elements * plane.width_divisor);
    lent_image_.reset();
    place_planes(buffer);
    // ImageSize() reflects the pitches just set, and `buffer` has to hold that many bytes.
    MediaData::SetBuffer(buffer, ImageSize());
    return SetDataSize(ImageSize());
}

Status VideoData::AttachImage(std::shared_ptr<LentImage> image) {
    if (!image) return Status::kNullPointer;
    FreeImage();
    const std::span<uint8_t> bytes = image->bytes();
    KVX_TRY(SetBuffer(bytes.data(), bytes.size()));
    // Stored last because SetBuffer drops lent_image_. Until then the parameter keeps the memory
    // alive, even when FreeImage has just let go of the same image.
    lent_image_ = std::move(image);
    return Status::kOk;
}

size_t VideoData::PitchForImageSize(size_t size) const {
    if (plane_count_ == 0) return 0;
    const PlaneInfo& first = planes_[0];
    if (size == ImageSize()) return first.pitch;
    constexpr size_t kScale = 256;
    size_t scaled_rows = 0;
    // Sums the rows in units of the first plane's pitch, scaled by 256 to keep fractions. For
    // 4:2:0 with a height of 4 that is 1024 + 256 + 256 = 1536, so 96 bytes give 96 * 256 / 1536 =
    // 16.
    for (const PlaneInfo& plane : Planes())
        scaled_rows += kScale * plane.height * plane.elements * first.width_divisor / plane.width_divisor;
    return scaled_rows ? size * kScale * first.elements / scaled_rows : 0;
}

Status VideoData::Crop(Rectangle area) {
    if (area.right == 0) area.right = width_;
    if (area.bottom == 0) area.bottom = height_;
    if (area.left < 0 || area.left >= area.right || area.right > width_) return Status::kOutOfRange;
    if (area.top < 0 || area.top >= area.bottom || area.bottom > height_) return Status::kOutOfRange;
    width_ = area.right - area.left;
    height_ = area.bottom - area.top;
    for (PlaneInfo& plane : planes()) {
        // Rounds down to the cell that contains the corner. With divisors of 2, a top of 2 and a
        // left of 4 mean row 1 and cell 2: 10 bytes on at a pitch of 8 with single-byte samples.
        const size_t row = area.top / plane.height_divisor, cell = area.left / plane.width_divisor;
        if (plane.data) plane.data += row * plane.pitch + cell * plane.elements * plane.sample_size;
        plane.width = ceil_div(width_, plane.width_divisor);
        plane.height = ceil_div(height_, plane.height_divisor);
    }
    return Status::kOk;
}

Status VideoData::ConvertPictureStructure(PictureStructure target) {
    using enum PictureStructure;
    const auto is_view = [](PictureStructure structure) { return structure >= kTopField && structure <= kFrame; };
    if (!is_view(picture_structure)) return Status::kInvalidStream;
    if (!is_view(target)) return Status::kOk;
    // A field is first turned back into the frame, so that one field can become the other. A field
    // of 540 rows at pitch 3840 becomes 1080 rows at 1920.
    if (picture_structure != kFrame) {
        height_ *= 2;
        for (PlaneInfo& plane : planes()) {
            plane.height *= 2;
            plane.pitch /= 2;
            // The bottom field starts one frame row down, so the pitch must already be halved
            // here; the step below adds it before doubling for the same reason.
            if (picture_structure == kBottomField) plane.data -= plane.pitch;
        }
    }
    if (target != kFrame) {
        height_ /= 2;
        for (PlaneInfo& plane : planes()) {
            if (target == kBottomField) plane.data += plane.pitch;
            plane.height /= 2;
            plane.pitch *= 2;
        }
    }
    picture_structure = target;
    return Status::kOk;
}

void VideoData::ShareFrom(const VideoData& source) {
    // Without this, sharing with itself would free the image that the planes point into.
    if (&source == this) return;
    image_.reset();
    lent_image_ = source.lent_image_;
    MediaData::ShareFrom(source);
    // The copied pointers lead into the source's block. A lent image is now held by both, but an
    // allocated one still belongs to the source and is gone once the source frees it.
    planes_ = source.planes_;
    plane_count_ = source.plane_count_;
    width_ = source.width_;
    height_ = source.height_;
    color_format_ = source.color_format_;
    alignment_ = source.alignment_;
    picture_structure = source.picture_structure;
    aspect_width = source.aspect_width;
    aspect_height = source.aspect_height;
}

Status VideoData::SetPlanePointer(uint8_t* data, int index) {
    if (!has_plane(index)) return Status::kFailed;
    planes_[index].data = data;
    return Status::kOk;
}

Status VideoData::SetPlanePitch(size_t pitch, int index) {
    if (!has_plane(index) || !is_valid_pitch(pitch)) return Status::kFailed;
    planes_[index].pitch = pitch;
    return Status::kOk;
}

Status VideoData::SetPlaneBitDepth(int bits, int index) {
    if (!has_plane(index)) return Status::kFailed;
    planes_[index].bit_depth = bits;
    // Samples only grow: 10 bits turn 1 byte into 2, while 8 bits leave 2 bytes alone. The pitch
    // is not derived anew.
    planes_[index].sample_size = std::max(planes_[index].sample_size, ceil_div(bits, 8));
    return Status::kOk;
}

Status VideoData::SetPlaneSampleSize(int bytes, int index) {
    if (!has_plane(index)) return Status::kFailed;
    planes_[index].sample_size = bytes;
    planes_[index].bit_depth = std::min(planes_[index].bit_depth, 8 * bytes);
    return Status::kOk;
}

Status VideoData::GetPlaneInfo(PlaneInfo* info, int index) const {
    if (!info) return Status::kNullPointer;
    if (!has_plane(index)) return Status::kFailed;
    *info = planes_[index];
    return Status::kOk;
}

void VideoData::place_planes(uint8_t* start) {
    for (PlaneInfo& plane : planes()) {
        // Pitches of 16, 8 and 8 with heights of 4, 2 and 2 put the planes at offsets 0, 64 and
        // 80.
        plane.data = start;
        start += plane.size();
    }
}

}  // namespace kvx
