/*
 * Hands out a stream's units in order while a reader thread fetches the next. `read` waits for
 * that thread, takes the unit it filled or reads one itself, and then asks for another through
 * `readOn`. `ahead_` passes between the threads without a lock here, so the caller's side touches
 * it only after `finish` or before `start`.
 */
#include "engine/read_ahead.h"

#include <utility>

#include "api/media_sample.h"
#include "api/stream_reader.h"
#include "engine/failure.h"

namespace kovix::corvana {

using namespace codecs;

ReadAhead::ReadAhead(Stream& stream, int unit_size, Lender lend)
    : stream_(stream), unit_size_(unit_size), lend_(std::move(lend)), reader_([this] {
          ahead_->succeeded = read_fully(stream_, bytes_of(ahead_->buffer.get()), ahead_->filled, &ahead_->thrown);
      }) {}

bool ReadAhead::read(MediaSample& sample, size_t& filled, std::string& thrown) {
    reader_.finish();
    std::optional<Unit> unit = std::exchange(ahead_, std::nullopt);
    if (!unit) {
        // Nothing was read ahead: the first unit, or one after a short unit.
        unit = Unit{Ref(nextBuffer())};
        unit->succeeded = read_fully(stream_, bytes_of(unit->buffer.get()), unit->filled, &unit->thrown);
    }
    sample.setBuffer(unit->buffer.get());
    // After a failure no bytes count as data, even if some arrived.
    filled = unit->succeeded ? unit->filled : 0;
    thrown = std::move(unit->thrown);
    sample.buffer()->setData(0, static_cast<int>(filled));

    // After a short unit, say 1000 of 4096 bytes, nothing is read ahead; the next `read` tries the
    // stream itself.
    wants_next_ = unit->succeeded && unit->filled == static_cast<size_t>(unit_size_);
    if (!waits_for_read_on_) readOn();
    return unit->succeeded;
}

void ReadAhead::readOn() {
    if (!std::exchange(wants_next_, false) || ahead_) return;
    if (MediaBuffer* next = nextBuffer()) ask(Ref(next));
}

MediaBuffer* ReadAhead::nextBuffer() {
    MediaBuffer* lent = lend_ ? lend_() : nullptr;
    if (lent) lent->setData(0, unit_size_);
    return lent ? lent : allocated(reuse_buffer(buffers_, unit_size_));
}

void ReadAhead::ask(Ref<MediaBuffer> buffer) {
    ahead_ = Unit{std::move(buffer)};
    if (!reader_.start()) ahead_.reset();  // Then each unit is read when it is wanted.
}

}  // namespace kovix::corvana
