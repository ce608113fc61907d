/*
 * `write` settles the write before, then lends the writer to the thread through `asked_`. Since
 * the thread also sets `succeeded_` and clears `asked_`, the caller must call `finish` before
 * touching either.
 */
#include "engine/write_behind.h"

#include <utility>

namespace kovix::corvana {

using namespace codecs;

WriteBehind::WriteBehind(StreamWriter& writer)
    : writer_(writer), thread_([this] {
          succeeded_ = writer_.write(asked_->bytes);
          asked_.reset();
      }) {}

bool WriteBehind::write(Ref<MediaBuffer> holder, std::span<const uint8_t> bytes) {
    if (!settle()) return false;
    asked_ = Job{std::move(holder), bytes};
    if (thread_.start()) return true;
    asked_.reset();
    return writer_.write(bytes);  // Then each sample is written when it comes.
}

bool WriteBehind::settle() {
    thread_.finish();
    return succeeded_;
}

}  // namespace kovix::corvana
