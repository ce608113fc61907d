/*
 * Describes a picture as a list of plane objects that a host can edit, and points them into memory
 * that the host provides. Both ways of initializing compute a layout and pass it to `use`, which
 * builds the planes; `attachData` then hands out addresses plane by plane. Initializing comes
 * first, and doing it again drops the attached memory. The frame stores only pointers to that
 * memory and never frees it.
 */
#include "api/video_frame.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "api/reference_imp.h"

namespace kovix::codecs {
namespace {

class PlaneInfoImpl final : public ReferenceImp<PlaneInfo> {
public:
    explicit PlaneInfoImpl(const PlaneLayout& layout) : layout_(layout), size_(layout.size()) {}

    uint8_t* data() const override { return data_; }
    void setData(uint8_t* data) override { data_ = data; }
    int width() const override { return layout_.width; }
    void setWidth(int units) override { layout_.width = units; }
    int height() const override { return layout_.height; }
    void setHeight(int rows) override { layout_.height = rows; }
    int sampleSize() const override { return layout_.sample_size; }
    void setSampleSize(int bytes) override { layout_.sample_size = bytes; }
    int samplesPerUnit() const override { return layout_.samples_per_unit; }
    void setSamplesPerUnit(int samples) override { layout_.samples_per_unit = samples; }
    int bitDepth() const override { return layout_.bit_depth; }
    void setBitDepth(int bits) override { layout_.bit_depth = bits; }
    int pitch() const override { return layout_.pitch; }
    void setPitch(int bytes) override { layout_.pitch = bytes; }
    int size() const override { return size_; }
    void setSize(int bytes) override { size_ = bytes; }
    int subsamplingX() const override { return layout_.subsampling_x; }
    void setSubsamplingX(int pixels) override { layout_.subsampling_x = pixels; }
    int subsamplingY() const override { return layout_.subsampling_y; }
    void setSubsamplingY(int rows) override { layout_.subsampling_y = rows; }

private:
    PlaneLayout layout_;
    // Starts as pitch times height but is then independent: changing the pitch or height leaves it
    // alone, and only `setSize` alters it.
    int size_;
    uint8_t* data_ = nullptr;
};

class VideoFrameImpl final : public ReferenceImp<VideoFrame> {
public:
    bool init(int width, int height, int color_format, int bit_depth, int stride) override {
        return use(layout_frame(width, height, color_format, bit_depth, stride));
    }

    bool initFromStreamInfo(const VideoStreamInfo* info) override {
        return use(info ? layout_frame(*info) : std::nullopt);
    }

    bool attachData(uint8_t* memory, int size) override {
        // A refusal leaves an earlier attachment untouched. A frame that was never initialized has
        // no planes and is refused too.
        if (!memory || planes_.empty() || sumOfPlanes() > size) return false;
        data_ = memory;
        data_size_ = size;
        for (const auto& plane : planes_) {
            // The planes lie back to back by their current sizes, not by the offsets in the
            // layout. Sizes of 100, 25 and 25 need 150 bytes and start at 0, 100 and 125.
            plane->setData(memory);
            memory += plane->size();
        }
        return true;
    }

    uint8_t* data() const override { return data_; }
    int dataSize() const override { return data_size_; }
    int colorFormat() const override { return layout_.color_format; }
    int planeCount() const override { return static_cast<int>(planes_.size()); }
    int width() const override { return layout_.width; }
    int height() const override { return layout_.height; }
    // Capped for the return type; `attachData` compares the full sum, so a frame above the cap
    // fits no buffer.
    int totalSize() const override { return static_cast<int>(std::min<int64_t>(sumOfPlanes(), INT_MAX)); }

    PlaneInfo* plane(int index) const override {
        return index >= 0 && index < planeCount() ? planes_[index].get() : nullptr;
    }

private:
    bool use(const std::optional<FrameLayout>& layout) {
        // The attachment goes even if the new layout is then refused.
        data_ = nullptr;
        data_size_ = 0;
        return layout && without_throwing([&] {
                   std::vector<Ref<PlaneInfo>> planes(layout->plane_count);
                   for (size_t i = 0; i < planes.size(); ++i) planes[i] = make_ref<PlaneInfoImpl>(layout->planes[i]);
                   // Replaced only once all the new planes exist, so a failure while making them
                   // keeps the former planes and layout.
                   planes_ = std::move(planes);
                   layout_ = *layout;
                   return true;
               });
    }

    // From the planes, whose sizes a host may have changed.
    int64_t sumOfPlanes() const {
        // In 64 bits, because a few `int` sizes together can exceed an `int`.
        int64_t sum = 0;
        for (const auto& plane : planes_) sum += plane->size();
        return sum;
    }

    FrameLayout layout_;
    std::vector<Ref<PlaneInfo>> planes_;
    uint8_t* data_ = nullptr;
    int data_size_ = 0;
};

}  // namespace

Ref<VideoFrame> create_video_frame() {
    return make_ref<VideoFrameImpl>();
}

}  // namespace kovix::codecs
