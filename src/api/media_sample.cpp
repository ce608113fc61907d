#include "api/media_sample.h"

#include <algorithm>
#include <climits>
#include <type_traits>
#include <typeinfo>

#include "api/reference_imp.h"
#include "api/stream_info.h"
#include "api/video_frame.h"

namespace kovix::codecs {
namespace {

class MediaSampleImpl final : public ReferenceImp<MediaSample> {
public:
    MediaBuffer* buffer() const override { return buffer_.get(); }
    void setBuffer(MediaBuffer* buffer) override { buffer_.reset(buffer); }
    double startTime() const override { return properties_.start_time; }
    double endTime() const override { return properties_.end_time; }
    void setStartTime(double seconds) override { properties_.start_time = seconds; }
    void setEndTime(double seconds) override { properties_.end_time = seconds; }
    int flags() const override { return properties_.flags; }
    void setFlags(int flags) override { properties_.flags = flags; }
    void setStreamIndex(int index) override { properties_.stream_index = index; }
    int streamIndex() const override { return properties_.stream_index; }
    void setPictureType(int type) override { properties_.picture_type = type; }
    int pictureType() const override { return properties_.picture_type; }
    double decodeDelay() const { return properties_.decode_delay; }
    void setDecodeDelay(double seconds) { properties_.decode_delay = seconds; }
    bool isField() const { return properties_.is_field; }
    void setField(bool field) { properties_.is_field = field; }
    double joinTime() const { return properties_.join_time; }
    void setJoinTime(double seconds) { properties_.join_time = seconds; }
    bool lendsItsBuffer() const { return lends_its_buffer_; }
    void setLendsItsBuffer() { lends_its_buffer_ = true; }

    void clear() override {
        if (buffer_) buffer_->clear();
        properties_ = {};
    }

    MediaSample* clone() const override {
        return without_throwing([&] {
            auto copy = make_ref<MediaSampleImpl>(*this);
            copy->buffer_ = clone_of(buffer_.get());
            copy->lends_its_buffer_ = false;
            return copy.detach();
        });
    }

    int videoFrameSize(int width, int height, int color_format) const override {
        const auto layout = layout_frame(width, height, color_format);
        return layout ? layout->total_size : 0;
    }

private:
    struct Properties {
        double start_time = kNoTime;
        double end_time = kNoTime;
        double decode_delay = 0;
        bool is_field = false;
        double join_time = kNoTime;
        int flags = 0;
        int stream_index = -1;
        int picture_type = PictureType::None;
    };

    Ref<MediaBuffer> buffer_;
    Properties properties_;
    bool lends_its_buffer_ = false;
};

/// The library's own sample, or null for a host's. The class is final, so its type alone tells, without the search of
/// a cast through the hierarchy: several of these are asked for each sample of a job.
template <typename Sample>
auto* ours(Sample& sample) {
    using Own = std::conditional_t<std::is_const_v<Sample>, const MediaSampleImpl, MediaSampleImpl>;
    return typeid(sample) == typeid(MediaSampleImpl) ? static_cast<Own*>(&sample) : nullptr;
}

/// A kept buffer handed back gives up its memory where that is this many times the largest data of the sample that
/// leaves it and of the samples in the kept buffers, and more than the bytes below: else, as a multiplexer keeps
/// buffers and hands them back in turn, each would grow to the largest picture of the stream. One small picture between
/// large ones tells little of the next, so the last few pictures are the measure.
constexpr int kMostSlack = 8, kSlackBytes = 64 << 10;
/// Nor does it keep more memory than this many times the most data that its buffers have held at once. Each buffer
/// handed back takes the next sample whatever its size, so in turn each grows to the largest it has held: a multiplexer
/// that holds a second of pictures kept the memory of a scene's largest pictures in every buffer, three times the data
/// that it ever held.
constexpr double kMostMemoryForTheMostHeld = 1.5;
/// A block that keeps no more buffers than this keeps their memory, which a few of the largest pictures bound. The MP4
/// writer holds each picture until the sound beside it catches up: were its buffers emptied after a scene's large
/// pictures, those of the next would be mapped anew.
constexpr size_t kFewBuffers = 8;

/// The sample's buffer where nobody else holds it and its memory is its own, or else a new one without memory that
/// the sample takes; null when memory is short.
MediaBuffer* buffer_to_fill(MediaSample& sample) {
    const MediaBuffer* present = sample.buffer();
    if (!present || present->refCount() > 1 || present->isAttached()) sample.setBuffer(create_media_buffer(0).get());
    return sample.buffer();
}

}  // namespace

Ref<MediaSample> create_media_sample() {
    return make_ref<MediaSampleImpl>();
}

MediaBuffer* allocate_data(MediaSample& sample, size_t size) {
    if (size > INT_MAX) return nullptr;
    MediaBuffer* buffer = buffer_to_fill(sample);
    const int count = static_cast<int>(size);
    return buffer && buffer->setCapacity(count, false) && buffer->setData(0, count) ? buffer : nullptr;
}

bool assign_data(MediaSample& sample, std::span<const uint8_t> bytes) {
    MediaBuffer* buffer = allocate_data(sample, bytes.size());
    // Unlike std::ranges::copy in libstdc++ 12, std::copy moves bytes from a const source with memmove.
    if (buffer) std::copy(bytes.begin(), bytes.end(), buffer->data());
    return buffer != nullptr;
}

bool exchange_data(MediaSample& sample, kvx::AlignedArray<uint8_t>& memory, size_t& capacity, size_t size) {
    MediaBuffer* buffer = buffer_to_fill(sample);
    return buffer && exchange_memory(*buffer, memory, capacity, size);
}

MediaBuffer* reuse_buffer(std::vector<Ref<MediaBuffer>>& buffers, int size, bool cleared, Filling filling) {
    // The spares stay: where two buffers are held in turn, as by a chain and a host that pulls its samples, both are
    // spare whenever the host lets go first, and one made anew each time would be mapped and cleared again.
    const auto nobody_holds = [](const Ref<MediaBuffer>& buffer) { return buffer->refCount() == 1; };
    std::erase_if(buffers,
                  [&](const Ref<MediaBuffer>& buffer) { return nobody_holds(buffer) && buffer->capacity() < size; });
    const auto found = std::ranges::find_if(buffers, nobody_holds);
    MediaBuffer* spare = found == buffers.end() ? nullptr : found->get();
    if (!spare) {
        Ref<MediaBuffer> grown = create_media_buffer(size, filling);
        if (!grown) return nullptr;
        if (cleared) std::fill_n(grown->start(), size, 0);
        spare = grown.get();
        buffers.push_back(std::move(grown));
    }
    return spare->setData(0, size) ? spare : nullptr;
}

double decode_delay(const MediaSample& sample) {
    const auto* own = ours(sample);
    return own ? own->decodeDelay() : 0;
}

void set_decode_delay(MediaSample& sample, double seconds) {
    if (auto* own = ours(sample)) own->setDecodeDelay(seconds);
}

bool is_field(const MediaSample& sample) {
    const auto* own = ours(sample);
    return own && own->isField();
}

void set_field(MediaSample& sample, bool field) {
    if (auto* own = ours(sample)) own->setField(field);
}

double join_time(const MediaSample& sample) {
    const auto* own = ours(sample);
    return own ? own->joinTime() : kNoTime;
}

void set_join_time(MediaSample& sample, double seconds) {
    if (auto* own = ours(sample)) own->setJoinTime(seconds);
}

bool lends_its_buffer(const MediaSample& sample) {
    const auto* own = ours(sample);
    return own && own->lendsItsBuffer();
}

void set_lends_its_buffer(MediaSample& sample) {
    if (auto* own = ours(sample)) own->setLendsItsBuffer();
}

MediaBuffer* lendable_buffer(const MediaSample& sample) {
    MediaBuffer* buffer = sample.buffer();
    return buffer && lends_its_buffer(sample) && buffer->refCount() == 1 && !buffer->isAttached() ? buffer : nullptr;
}

void leave_buffer(MediaSample& sample, KeptBuffers& kept) {
    // Of the spares, the one with the most memory goes first, so that memory beyond the need is what is given up.
    std::vector<Ref<MediaBuffer>>& buffers = kept.buffers;
    auto spare = buffers.end();
    int largest = data_size(&sample);
    int64_t held = data_size(&sample), memory = 0;
    for (auto buffer = buffers.begin(); buffer != buffers.end(); ++buffer) {
        largest = std::max(largest, (*buffer)->dataSize());
        memory += (*buffer)->capacity();
        if ((*buffer)->refCount() > 1) {
            held += (*buffer)->dataSize();
        } else if (spare == buffers.end() || (*buffer)->capacity() > (*spare)->capacity()) {
            spare = buffer;
        }
    }
    kept.most_held = std::max(kept.most_held, held);
    Ref<MediaBuffer> taken;
    if (spare != buffers.end()) {
        const bool many = buffers.size() > kFewBuffers;
        taken = std::move(*spare);
        buffers.erase(spare);
        taken->clear();
        const int room = taken->capacity();
        const bool beyond_need =
            room / kMostSlack > largest ||
            static_cast<double>(memory) > kMostMemoryForTheMostHeld * static_cast<double>(kept.most_held);
        if (many && room > kSlackBytes && beyond_need) taken->free();
    }
    buffers.emplace_back(sample.buffer());
    sample.setBuffer(taken.get());
}

double showing_period(const MediaSample& sample, const StreamInfo& stream) {
    const VideoStreamInfo* video = as_video(&stream);
    if (!video || !(video->frameRate() > 0)) return 0;
    return (is_field(sample) ? 0.5 : 1.0) / video->frameRate();
}

void copy_properties(const MediaSample& from, MediaSample& to) {
    to.setStartTime(from.startTime());
    to.setEndTime(from.endTime());
    set_decode_delay(to, decode_delay(from));
    set_field(to, is_field(from));
    set_join_time(to, join_time(from));
    to.setFlags(from.flags());
    to.setStreamIndex(from.streamIndex());
    to.setPictureType(from.pictureType());
}

}  // namespace kovix::codecs
