/*
 * Supplies what streams share: splitting long runs into writes whose count fits 32 bits, and
 * turning a seek into an absolute position.
 */
#include "base/stream.h"

#include "base/exception.h"

namespace kovix::io {

void Stream::writeRuns(std::span<const std::span<const uint8_t>> runs) {
    for (std::span<const uint8_t> run : runs) {
        for (; run.size() > INT32_MAX; run = run.subspan(INT32_MAX)) write(run.data(), 0, INT32_MAX);
        write(run.data(), 0, static_cast<int32_t>(run.size()));
    }
}

int64_t Stream::seekTarget(int64_t offset, SeekOrigin origin) const {
    // Compares before adding, as the sum itself could overflow; this relies on a reference that is
    // not negative.
    const auto from = [offset](int64_t reference) { return offset > INT64_MAX - reference ? -1 : reference + offset; };
    switch (origin) {
        case SeekOrigin::Begin: return offset;
        case SeekOrigin::Current: return from(position());
        case SeekOrigin::End: return from(length());
    }
    throw ArgumentException(L"Invalid SeekOrigin", L"origin");
}

}  // namespace kovix::io
