#include "adapters/bridge/pending_frame.h"

#include <algorithm>
#include <new>

#include "api/media_sample.h"

namespace kovix::codecs {
namespace {

/// Also clears the ends of the rows, so that no byte of a frame is left to chance.
void copy_plane(kvx::Plane<const uint8_t> source, kvx::Plane<uint8_t> target) {
    for (int y = 0; y < source.height; ++y) {
        uint8_t* end_of_samples = std::copy_n(source.row(y), source.width, target.row(y));
        std::fill(end_of_samples, target.row(y + 1), uint8_t{0});
    }
}

}  // namespace

PendingFrame::PendingFrame() : memory_(create_media_buffer(0)) {
    if (!memory_) throw std::bad_alloc();
}

bool PendingFrame::hold(const FrameLayout& layout, Planes planes) {
    forget();
    if (!memory_->setCapacity(layout.total_size, false) || !memory_->setData(0, layout.total_size)) return false;
    layout_ = layout;
    std::ranges::copy(planes.first(layout.plane_count), planes_.begin());
    pending_ = true;
    return true;
}

PendingFrame::Planes PendingFrame::picture() const {
    return pending_ ? Planes(planes_).first(layout_.plane_count) : Planes();
}

bool PendingFrame::runs(std::vector<std::span<const uint8_t>>& runs) const {
    runs.clear();
    if (!pending_) return false;
    int offset = 0;
    for (int index = 0; index < layout_.plane_count; ++index) {
        const PlaneLayout& rows = layout_.planes[index];
        const kvx::Plane<const uint8_t>& plane = planes_[index];
        if (rows.pitch != rows.row_bytes() || rows.offset != offset || plane.width != rows.pitch) return false;
        offset += rows.size();
        if (plane.stride == rows.pitch) {
            runs.emplace_back(plane.data, static_cast<size_t>(rows.size()));
            continue;
        }
        for (int y = 0; y < plane.height; ++y) runs.push_back(plane.samples(y));
    }
    return offset == layout_.total_size;
}

void PendingFrame::settle() const {
    if (!pending_) return;
    const std::lock_guard lock(mutex_);
    if (!pending_) return;
    for (int index = 0; index < layout_.plane_count; ++index) {
        const PlaneLayout& plane = layout_.planes[index];
        copy_plane(planes_[index], {memory_->start() + plane.offset, plane.pitch, plane.row_bytes(), plane.height});
    }
    pending_ = false;
}

void PendingFrame::forget() {
    const std::lock_guard lock(mutex_);
    pending_ = false;
}

bool PendingFrame::setData(int offset, int size) {
    settle();
    return memory_->setData(offset, size);
}

uint8_t* PendingFrame::data() const {
    settle();
    return memory_->data();
}

uint8_t* PendingFrame::start() const {
    settle();
    return memory_->start();
}

bool PendingFrame::setCapacity(int capacity, bool keep_data) {
    settle();
    return memory_->setCapacity(capacity, keep_data);
}

void PendingFrame::free() {
    forget();
    memory_->free();
}

bool PendingFrame::attach(uint8_t* memory, int size, bool full) {
    if (!memory || size < 0) return false;
    forget();
    return memory_->attach(memory, size, full);
}

void PendingFrame::clear() {
    forget();
    memory_->clear();
}

bool PendingFrame::append(const uint8_t* bytes, int count) {
    settle();
    return memory_->append(bytes, count);
}

void PendingFrame::consume(int count) {
    if (count >= dataSize()) {
        forget();
    } else {
        settle();
    }
    memory_->consume(count);
}

void PendingFrame::compact() {
    settle();
    memory_->compact();
}

MediaBuffer* PendingFrame::clone() const {
    settle();
    return memory_->clone();
}

}  // namespace kovix::codecs
