#include "metadata/id3/id3_filter.h"

#include <algorithm>

#include "api/stream_reader.h"
#include "media/audio/id3_skipper.h"
#include "metadata/id3/id3v1.h"

namespace kovix::codecs {

int ID3Filter::readAt(int64_t position, size_t count, std::vector<uint8_t>& bytes) {
    if (!inner_->seek(position)) return CodecError::StreamSeek;
    bytes.resize(count);
    size_t filled = 0;
    if (!read_fully(*inner_, bytes, filled)) return CodecError::StreamRead;
    bytes.resize(filled);
    return CodecError::Success;
}

int ID3Filter::readTags() {
    if (const int error = readAt(start_, kvx::kId3v2HeaderSize, leading_tag_)) return error;
    const auto declared = static_cast<int64_t>(kvx::id3v2_tag_size(leading_tag_));
    if (const int error = readAt(start_, declared <= size() ? declared : 0, leading_tag_)) return error;
    start_ += std::ssize(leading_tag_);

    if (size() < id3::V1Tag::kSize) return CodecError::Success;
    if (const int error = readAt(end_ - id3::V1Tag::kSize, id3::V1Tag::kSize, trailing_tag_)) return error;
    if (!id3::V1Tag::is_tag(trailing_tag_)) trailing_tag_.clear();
    end_ -= std::ssize(trailing_tag_);
    return CodecError::Success;
}

int ID3Filter::attach() {
    start_ = inner_->position();
    end_ = inner_->size();
    if (const int error = readTags()) return error;
    return seek(0) ? CodecError::Success : CodecError::StreamSeek;
}

bool ID3Filter::read(void* buffer, int32_t count, int32_t* bytes_read) {
    if (!trailing_tag_.empty()) count = static_cast<int32_t>(std::min<int64_t>(count, size() - position()));
    if (count > 0) return inner_->read(buffer, count, bytes_read);
    if (bytes_read) *bytes_read = 0;
    return true;
}

}  // namespace kovix::codecs
