#include "api/stream_reader.h"

#include "api/host_calls.h"
#include "api/host_stream.h"
#include "api/stream_window.h"
#include "api/streams.h"
#include "base/encoding.h"

#include <climits>
#include <cstring>
#include <optional>

namespace kovix::codecs {
namespace {

// Large enough to make a call of the stream cheap, small enough for readers that jump between tracks.
constexpr size_t kReadAhead = 32 << 10;
/// While skimming: what a read takes ahead, about a page; and how far ahead the file is told of.
constexpr size_t kSkimAhead = 1 << 10;
constexpr int64_t kHintedStretch = 8 << 20;

/// One call of the stream. A count that can't be true is a failure too, and so is a call that throws; `thrown` then
/// says which, and what it threw.
std::optional<size_t> read_some(Stream& stream, std::span<uint8_t> destination, std::string& thrown) {
    const auto wanted = static_cast<int32_t>(std::min<size_t>(destination.size(), INT32_MAX));
    int32_t count = 0;
    if (!call_stream([&] { return stream.read(destination.data(), wanted, &count); }, thrown)) {
        if (thrown.empty()) thrown = thrown_by(stream);
        return std::nullopt;
    }
    if (count < 0 || count > wanted) {
        thrown = "It answered that it had read " + std::to_string(count) + " bytes, of " + std::to_string(wanted) +
                 " asked for.";
        return std::nullopt;
    }
    return static_cast<size_t>(count);
}

}  // namespace

bool read_fully(Stream& stream, std::span<uint8_t> destination, size_t& filled, std::string* thrown) {
    std::string threw;
    for (filled = 0; filled < destination.size();) {
        const auto count = read_some(stream, destination.subspan(filled), threw);
        if (!count) {
            if (thrown) *thrown = std::move(threw);
            return false;
        }
        if (*count == 0) break;
        filled += *count;
    }
    return true;
}

StreamReader::StreamReader(Stream& stream)
    : stream_(&stream),
      file_(dynamic_cast<FileStream*>(&stream)),
      can_seek_(stream.canSeek()),
      read_ahead_(kReadAhead),
      buffer_(kReadAhead) {
    if (can_seek_) buffer_position_ = std::max<int64_t>(stream.position(), 0);
}

size_t StreamReader::read(std::span<uint8_t> destination) {
    const size_t wanted = destination.size();
    while (!destination.empty()) {
        size_t count = 0;
        if (next_ == end_ && destination.size() >= kReadAhead) {
            count = readOnce(destination, position());
            restartAt(position() + static_cast<int64_t>(count));
        } else {
            if (next_ == end_) fill(1);
            count = std::min(destination.size(), end_ - next_);
            std::copy_n(buffer_.data() + next_, count, destination.data());
            next_ += count;
        }
        if (count == 0) break;
        destination = destination.subspan(count);
    }
    return wanted - destination.size();
}

size_t StreamReader::readWithoutLookAhead(std::span<uint8_t> destination) {
    const size_t buffered = std::min(destination.size(), end_ - next_);
    std::copy_n(buffer_.data() + next_, buffered, destination.data());
    next_ += buffered;
    size_t filled = buffered;
    if (filled < destination.size()) {
        const int64_t start = buffer_position_ + static_cast<int64_t>(end_) - static_cast<int64_t>(buffered);
        for (size_t count = 1; filled < destination.size() && count > 0; filled += count)
            count = readOnce(destination.subspan(filled), start + static_cast<int64_t>(filled));
        restartAt(start + static_cast<int64_t>(filled));
    }
    return filled;
}

bool StreamReader::seek(int64_t position) {
    const int64_t earliest = can_seek_ ? buffer_position_ : this->position();
    if (position >= earliest && position - buffer_position_ <= static_cast<int64_t>(end_)) {
        next_ = static_cast<size_t>(position - buffer_position_);
        return true;
    }
    if (failed() || position < 0) return false;
    if (!can_seek_) return position >= earliest && discardUpTo(position);

    std::string thrown;
    const auto seek_to = [&](int64_t place) { return call_stream([&] { return stream_->seek(place); }, thrown); };
    if (!seek_to(position)) {
        // A stream may well refuse a place beyond its end, which is where the sizes in a truncated file point.
        const int64_t end = thrown.empty() ? size() : -1;
        if (end < 0 || position <= end || !seek_to(end)) {
            error_ = CodecError::StreamSeek;
            if (gave_out_at_.value < 0) failure_ = thrown.empty() ? thrown_by(*stream_) : thrown;
            gaveOutAt(position);
            return false;
        }
    }
    restartAt(position);
    return true;
}

void StreamReader::fill(size_t count) {
    count = std::min(count, kMaxLookAhead);
    if (next_ == end_ || next_ + count > buffer_.size()) {
        std::memmove(buffer_.data(), buffer_.data() + next_, end_ - next_);
        buffer_position_ = position();
        end_ -= next_;
        next_ = 0;
    }
    while (end_ - next_ < count) {
        // Up to twice the look-ahead, so that a parser which creeps along moves each byte about once. The buffer grows
        // as the bytes arrive: a look-ahead beyond the end of a short stream costs nothing.
        if (end_ == buffer_.size()) buffer_.resize(std::min(2 * buffer_.size(), 2 * count));
        const size_t room = std::min(buffer_.size() - end_, std::max(count - (end_ - next_), read_ahead_));
        const size_t arrived = readOnce({buffer_.data() + end_, room}, buffer_position_ + static_cast<int64_t>(end_));
        if (arrived == 0) return;
        end_ += arrived;
    }
}

namespace {

/// The hint that a stream of the library's own leaves for its last failure; empty for a host's stream.
std::string failure_of(const Stream& stream) {
    const auto* window = dynamic_cast<const StreamWindow*>(&stream);
    const auto* own = dynamic_cast<const StreamImp*>(window ? window->file().first : &stream);
    if (!own || !own->errorInfo()->failed()) return {};
    return wstring_to_utf8(utf16_to_wstring(own->errorInfo()->hint()));
}

}  // namespace

void StreamReader::skim(bool on) {
    read_ahead_ = on && file_ && can_seek_ ? kSkimAhead : kReadAhead;
    hinted_from_ = hinted_to_ = 0;
}

void StreamReader::hintAhead(int64_t at) {
    const bool within = at >= hinted_from_ && at <= hinted_to_;
    if (within && at + kHintedStretch / 2 <= hinted_to_) return;
    const int64_t from = within ? hinted_to_ : at;
    file_->willRead(from, at + kHintedStretch - from);
    if (!within) hinted_from_ = at;
    hinted_to_ = at + kHintedStretch;
}

size_t StreamReader::readOnce(std::span<uint8_t> destination, int64_t at) {
    if (failed()) return 0;
    if (read_ahead_ == kSkimAhead) hintAhead(at);
    std::string thrown;
    const auto count = read_some(*stream_, destination, thrown);
    if (!count) {
        error_ = CodecError::StreamRead;
        if (gave_out_at_.value < 0) failure_ = thrown.empty() ? failure_of(*stream_) : thrown;
    }
    // A stream that can seek tells its size, and one whose data ends before it has given out.
    if (!count || (*count == 0 && !destination.empty() && can_seek_ && at < size())) gaveOutAt(at);
    return count.value_or(0);
}

void StreamReader::gaveOutAt(int64_t at) {
    int64_t unset = -1;
    gave_out_at_.value.compare_exchange_strong(unset, at);
}

int64_t StreamReader::inFile(int64_t position) const {
    const auto* window = dynamic_cast<const StreamWindow*>(stream_.get());
    return window ? window->file().second + position : position;
}

std::string StreamReader::shortfall() const {
    if (gave_out_at_.value < 0) return {};
    const auto* window = dynamic_cast<const StreamWindow*>(stream_.get());
    const Stream* file = window ? window->file().first : stream_.get();
    const int64_t at = inFile(gave_out_at_.value);
    if (failed()) {
        return (error_ == CodecError::StreamSeek ? "The stream failed a seek to byte "
                                                 : "The stream failed a read at byte ") +
               std::to_string(at) + "." + (failure_.empty() ? "" : " " + failure_);
    }
    return "The stream ends at byte " + std::to_string(at) + ", though its size is " + std::to_string(file->size()) +
           ".";
}

void StreamReader::restartAt(int64_t position) {
    buffer_position_ = position;
    next_ = end_ = 0;
}

bool StreamReader::discardUpTo(int64_t target) {
    while (position() < target) {
        if (peek(1).empty()) return false;
        next_ += std::min(end_ - next_, static_cast<size_t>(target - position()));
    }
    return true;
}

}  // namespace kovix::codecs
