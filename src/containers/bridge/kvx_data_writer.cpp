/*
 * Passes a multiplexer's writes and seeks on to a `StreamWriter` and turns its boolean results
 * into status codes.
 */
#include "containers/bridge/kvx_data_writer.h"

namespace kovix::codecs {
namespace {

kvx::Status status_of(bool succeeded) {
    return succeeded ? kvx::Status::kOk : kvx::Status::kFailed;
}

}  // namespace

kvx::Status KvxDataWriterAdapter::Close() {
    // Writes out what is buffered. The stream itself is not closed here.
    return status_of(writer_.flush());
}

kvx::Status KvxDataWriterAdapter::PutData(kvx::ByteSpan bytes) {
    return status_of(writer_.write(bytes));
}

kvx::Status KvxDataWriterAdapter::SetPosition(int64_t offset, Origin origin) {
    // Flushed first, so that the size read below counts the buffered bytes too.
    if (!writer_.canSeek() || !writer_.flush()) return kvx::Status::kFailed;
    int64_t reference = 0;
    if (origin == Origin::kCurrent) reference = writer_.position();
    if (origin == Origin::kEnd) reference = writer_.stream().size();
    // A negative reference is refused before the subtraction, which itself could overflow with
    // one.
    return status_of(reference >= 0 && offset <= INT64_MAX - reference && writer_.seek(reference + offset));
}

kvx::Status KvxDataWriterAdapter::GetPosition(uint64_t& position) {
    position = static_cast<uint64_t>(writer_.position());
    return kvx::Status::kOk;
}

}  // namespace kovix::codecs
