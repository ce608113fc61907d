#include "base/stream.h"

#include "base/exception.h"

namespace kovix::io {

int64_t Stream::seekTarget(int64_t offset, SeekOrigin origin) const {
    const auto from = [offset](int64_t reference) { return offset > INT64_MAX - reference ? -1 : reference + offset; };
    switch (origin) {
        case SeekOrigin::Begin: return offset;
        case SeekOrigin::Current: return from(position());
        case SeekOrigin::End: return from(length());
    }
    throw ArgumentException(L"Invalid SeekOrigin", L"origin");
}

}  // namespace kovix::io
