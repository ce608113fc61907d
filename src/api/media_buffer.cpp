#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>
#include <utility>

#include "api/media_sample.h"
#include "api/reference_imp.h"
#include "primitives/memory/huge_pages.h"

namespace kovix::codecs {
namespace {

// A cache line, so that vector code finds the rows of common picture sizes aligned.
constexpr size_t kAlignment = 64;

// Of the kind that a producer hands over, so that memory goes either way.
using OwnedMemory = kvx::AlignedArray<uint8_t>;

/// A buffer of a large picture starts on a huge page, where the kernel grants them: its first touch then costs one page
/// fault for each 2 MiB, not one for each 4 KiB, which a job that reads frames of 1080p pays for every buffer it fills.
/// The rest of the buffer keeps small pages, so a buffer filled whole holds no more memory than it did. One that is
/// filled in part keeps small pages throughout: an encoder's room for the largest picture that it may code, of which a
/// picture takes a few pages, would hold the whole huge page.
OwnedMemory try_allocate(int size, Filling filling) {
    if (filling == Filling::kWhole && size > 0 && static_cast<size_t>(size) >= kvx::kHugePageSize)
        return kvx::alloc_huge_page_aligned<uint8_t>(size);
    return kvx::alloc_aligned<uint8_t>(size, kAlignment);
}

class MediaBufferImpl final : public ReferenceImp<MediaBuffer> {
public:
    explicit MediaBufferImpl(Filling filling = Filling::kWhole) : filling_(filling) {}

    int dataOffset() const override { return offset_; }
    int dataSize() const override { return size_; }
    uint8_t* data() const override { return memory_ + offset_; }
    uint8_t* start() const override { return memory_; }
    int capacity() const override { return capacity_; }
    bool isAttached() const override { return memory_ && !owned_ && memory_ != taken_.data(); }
    int tailSpace() const override { return capacity_ - offset_ - size_; }
    int freeSpace() const override { return capacity_ - size_; }
    void clear() override { offset_ = size_ = 0; }

    bool setData(int offset, int size) override {
        const bool inside = offset >= 0 && offset < capacity_ && size >= 0 && size <= capacity_ - offset;
        if (!inside && (offset != 0 || size != 0)) return false;
        offset_ = offset;
        size_ = size;
        return true;
    }

    bool setCapacity(int capacity, bool keep_data) override {
        if (capacity <= capacity_) return true;
        OwnedMemory grown = try_allocate(capacity, filling_);
        if (!grown) return false;
        const int kept = keep_data ? size_ : 0;
        std::copy_n(data(), kept, grown.get());
        use(grown.get(), capacity, kept);
        owned_ = std::move(grown);
        return true;
    }

    void free() override {
        if (!isAttached()) use(nullptr, 0, 0);
    }

    bool attach(uint8_t* memory, int size, bool full) override {
        if (!memory || size < 0) return false;
        use(memory, size, full ? size : 0);
        return true;
    }

    uint8_t* detach() override {
        if (!isAttached()) return nullptr;
        uint8_t* memory = memory_;
        use(nullptr, 0, 0);
        return memory;
    }

    bool append(const uint8_t* bytes, int count) override {
        if (!bytes || count < 0) return false;
        if (count > freeSpace()) {
            if (isAttached() || count > INT_MAX - size_ || !setCapacity(size_ + count, true)) return false;
        } else if (count > tailSpace()) {
            compact();
        }
        std::copy_n(bytes, count, data() + size_);
        size_ += count;
        return true;
    }

    void consume(int count) override {
        if (count >= size_) {
            clear();
        } else if (count > 0) {
            offset_ += count;
            size_ -= count;
        }
    }

    void compact() override {
        if (offset_ > 0) std::memmove(memory_, data(), static_cast<size_t>(size_));
        offset_ = 0;
    }

    MediaBuffer* clone() const override {
        auto copy = without_throwing([] { return make_ref<MediaBufferImpl>(); });
        if (!copy) return nullptr;
        if (isAttached()) {
            copy->attach(memory_, capacity_, false);
        } else {
            if (!copy->setCapacity(capacity_, false)) return nullptr;
            std::copy_n(memory_, capacity_, copy->memory_);
        }
        copy->offset_ = offset_;
        copy->size_ = size_;
        return copy.detach();
    }

    /// Makes `bytes` the memory, all of it data.
    void take(std::vector<uint8_t> bytes) {
        const int size = static_cast<int>(bytes.size());
        use(bytes.data(), size, size);
        taken_ = std::move(bytes);
    }
    /// Makes `bytes` the memory, all of it data, and leaves in their place the vector that was the memory, emptied, or
    /// none.
    void exchange(std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> own = std::move(taken_);
        take(std::move(bytes));
        own.clear();
        bytes = std::move(own);
    }
    /// Makes the first `size` of the `capacity` bytes of `memory` the memory and the data, and leaves in their place
    /// the memory that was its own, with its capacity, or none.
    void exchange(OwnedMemory& memory, int& capacity, int size) {
        OwnedMemory own = std::move(owned_);
        const int own_capacity = own ? capacity_ : 0;
        use(memory.get(), capacity, size);
        owned_ = std::move(memory);
        memory = std::move(own);
        capacity = own_capacity;
    }

private:
    void use(uint8_t* memory, int capacity, int size) {
        owned_.reset();
        taken_ = {};
        memory_ = memory;
        capacity_ = capacity;
        offset_ = 0;
        size_ = size;
    }

    Filling filling_;
    OwnedMemory owned_;
    /// Memory that came as a vector, in place of `owned_`.
    std::vector<uint8_t> taken_;
    uint8_t* memory_ = nullptr;
    int capacity_ = 0;
    int offset_ = 0;
    int size_ = 0;
};

}  // namespace

Ref<MediaBuffer> create_media_buffer(int capacity, Filling filling) {
    Ref<MediaBuffer> buffer = without_throwing([filling] { return make_ref<MediaBufferImpl>(filling); });
    return buffer && buffer->setCapacity(capacity, false) ? buffer : nullptr;
}

Ref<MediaBuffer> take_into_media_buffer(std::vector<uint8_t>& bytes) {
    if (bytes.size() > INT_MAX) return nullptr;
    Ref<MediaBufferImpl> buffer = without_throwing([] { return make_ref<MediaBufferImpl>(); });
    if (buffer) buffer->take(std::move(bytes));
    return buffer;
}

bool exchange_vector(MediaBuffer& buffer, std::vector<uint8_t>& bytes) {
    if (typeid(buffer) != typeid(MediaBufferImpl) || buffer.isAttached() || bytes.size() > INT_MAX) return false;
    static_cast<MediaBufferImpl&>(buffer).exchange(bytes);
    return true;
}

bool exchange_memory(MediaBuffer& buffer, kvx::AlignedArray<uint8_t>& memory, size_t& capacity, size_t size) {
    if (typeid(buffer) != typeid(MediaBufferImpl) || buffer.isAttached() || size > capacity || capacity > INT_MAX)
        return false;
    int count = static_cast<int>(capacity);
    static_cast<MediaBufferImpl&>(buffer).exchange(memory, count, static_cast<int>(size));
    capacity = static_cast<size_t>(count);
    return true;
}

Ref<MediaBuffer> copy_to_media_buffer(std::span<const uint8_t> bytes) {
    if (bytes.size() > INT_MAX) return nullptr;
    const int size = static_cast<int>(bytes.size());
    Ref<MediaBuffer> buffer = create_media_buffer(size);
    if (buffer) buffer->append(bytes.data(), size);
    return buffer;
}

}  // namespace kovix::codecs
