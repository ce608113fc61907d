#include "engine/read_ahead.h"

#include <system_error>
#include <utility>

#include "api/media_sample.h"
#include "api/stream_reader.h"
#include "engine/failure.h"

namespace kovix::corvana {

using namespace codecs;

ReadAhead::ReadAhead(Stream& stream, int unit_size) : stream_(stream), unit_size_(unit_size) {}

ReadAhead::~ReadAhead() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    if (reader_) reader_->join();
}

bool ReadAhead::read(MediaSample& sample, size_t& filled) {
    std::optional<Unit> unit;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !asked_; });
        unit = std::exchange(read_, std::nullopt);
    }
    if (!unit) {
        // Nothing was read ahead: the first unit, or one after a short unit.
        unit = Unit{Ref(allocated(reuse_buffer(buffers_, unit_size_)))};
        unit->succeeded = read_fully(stream_, bytes_of(unit->buffer.get()), unit->filled);
    }
    sample.setBuffer(unit->buffer.get());
    filled = unit->succeeded ? unit->filled : 0;
    sample.buffer()->setData(0, static_cast<int>(filled));

    if (unit->succeeded && unit->filled == static_cast<size_t>(unit_size_)) {
        if (MediaBuffer* next = reuse_buffer(buffers_, unit_size_)) ask(Ref(next));
    }
    return unit->succeeded;
}

void ReadAhead::ask(Ref<MediaBuffer> buffer) {
    if (!reader_) {
        try {
            reader_.emplace([this] { serve(); });
        } catch (const std::system_error&) {
            return;  // Then each unit is read when it is wanted.
        }
    }
    {
        const std::lock_guard lock(mutex_);
        asked_ = Unit{std::move(buffer)};
    }
    changed_.notify_one();
}

void ReadAhead::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return asked_ || stopping_; });
        if (stopping_) return;
        Unit& unit = *asked_;
        lock.unlock();
        unit.succeeded = read_fully(stream_, bytes_of(unit.buffer.get()), unit.filled);
        lock.lock();
        read_ = std::exchange(asked_, std::nullopt);
        changed_.notify_one();
    }
}

}  // namespace kovix::corvana
