#include "metadata/id3/id3_filter.h"

#include "api/stream_reader.h"
#include "media/audio/id3_skipper.h"
#include "metadata/id3/id3v1.h"

namespace kovix::codecs {

int ID3Filter::readAt(int64_t position, size_t count, std::vector<uint8_t>& bytes) {
    StreamReader reader(inner());
    bytes.resize(count);
    const size_t filled = reader.seek(start() + position) ? reader.readWithoutLookAhead(bytes) : 0;
    bytes.resize(filled);
    shortfall_ = reader.shortfall();
    return reader.errorOr(CodecError::Success);
}

int ID3Filter::readTags() {
    if (const int error = readAt(0, kvx::kId3v2HeaderSize, leading_tag_)) return error;
    const auto declared = static_cast<int64_t>(kvx::id3v2_tag_size(leading_tag_));
    if (const int error = readAt(0, declared <= size() ? declared : 0, leading_tag_)) return error;
    const auto leading = std::ssize(leading_tag_);
    reframe(start() + leading, size() < 0 ? -1 : size() - leading);

    if (size() < id3::V1Tag::kSize) return CodecError::Success;
    if (const int error = readAt(size() - id3::V1Tag::kSize, id3::V1Tag::kSize, trailing_tag_)) return error;
    if (!id3::V1Tag::is_tag(trailing_tag_)) trailing_tag_.clear();
    reframe(start(), size() - std::ssize(trailing_tag_));
    return CodecError::Success;
}

int ID3Filter::attach() {
    const int64_t position = inner().position(), inner_size = inner().size();
    reframe(position, inner_size < 0 ? -1 : inner_size - position);
    if (const int error = readTags()) return error;
    return seek(0) ? CodecError::Success : CodecError::StreamSeek;
}

}  // namespace kovix::codecs
