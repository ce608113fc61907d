// Buffered reading from a public stream, for parsers that look ahead and take a few bytes at a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvana/error_info.h"
#include "corvana/stream.h"

namespace kovix::codecs {

class StreamImp;

/// Fills `destination` however short the stream's reads are, and counts the bytes in `filled`; fewer are the end of the
/// data. False if the stream fails; where it threw, `thrown` (if given) says what.
bool read_fully(Stream& stream, std::span<uint8_t> destination, size_t& filled, std::string* thrown = nullptr);

/// Reads on from where the stream stands; nobody else may move the stream meanwhile. A short result is the end of the
/// data unless `failed`. A failure is final: nothing more is taken from the stream.
class StreamReader {
public:
    /// The most that `peek` gives.
    static constexpr size_t kMaxLookAhead = 16 << 20;

    /// Holds a reference to the stream.
    explicit StreamReader(Stream& stream);

    /// Returns the number of bytes read.
    size_t read(std::span<uint8_t> destination);
    bool readExactly(std::span<uint8_t> destination) { return read(destination) == destination.size(); }
    /// As `read`, but takes from the stream no more than `destination` still lacks: for a caller that knows where its
    /// next read lies, so that bytes it will not use are not copied.
    size_t readWithoutLookAhead(std::span<uint8_t> destination);

    /// The next `count` bytes, without moving on. Valid until the next call of `read`, `peek`, `skip` or `seek`.
    std::span<const uint8_t> peek(size_t count) {
        if (end_ - next_ < count) fill(count);
        return {buffer_.data() + next_, std::min(count, end_ - next_)};
    }

    /// A stream that can't seek is read up to the target, and refuses one that lies behind. Seeking past the end is no
    /// failure; it may answer either way, and nothing can be read there.
    bool seek(int64_t position);
    bool skip(int64_t count) { return count <= INT64_MAX - position() && seek(position() + count); }

    /// For a stream that can't seek, the bytes taken since construction.
    int64_t position() const { return buffer_position_ + static_cast<int64_t>(next_); }
    /// -1 when it is not known.
    int64_t size() const { return can_seek_ ? stream_->size() : -1; }
    bool canSeek() const { return can_seek_; }

    /// Where `position` of the stream lies in the file that it shows a part of, as a message tells it.
    int64_t inFile(int64_t position) const;

    bool failed() const { return error_ != CodecError::Success; }
    /// `CodecError::StreamRead` or `StreamSeek` after a failure, else `otherwise`:
    /// `if (!reader.readExactly(header)) return fail(reader.errorOr(CodecError::EndOfStream));`
    int errorOr(int otherwise) const { return failed() ? error_ : otherwise; }

    /// Where the stream first gave out, as a sentence: a read or seek failed there, or a read ended there, before the
    /// size that the stream tells. Empty where it never did, as a read at the end of the data doesn't. May be called
    /// while another thread reads.
    std::string shortfall() const;
    /// For a parser that passes over most of the bytes, as one that indexes the blocks of a file: reads ahead only a
    /// little, and tells the system of the stretch ahead instead, so that a file is fetched as fast as when it is read
    /// whole, and only what the parser looks at is copied. Only a file of the library's own takes the hint: over
    /// another stream, the reading stays as it is. `skim(false)` reads ahead as usual again.
    void skim(bool on);

    /// Where the data of a stream that tells its size ended before that size, as the stream counts it; none where it
    /// didn't, or where a read or seek failed.
    std::optional<int64_t> endBeforeSize() const {
        const int64_t at = gave_out_at_.value;
        return at >= 0 && !failed() ? std::optional(at) : std::nullopt;
    }

private:
    /// A position that one thread sets and any may read; copied with the reader.
    struct Position {
        std::atomic<int64_t> value = -1;
        Position() = default;
        Position(const Position& other) : value(other.value.load()) {}
        Position& operator=(const Position& other) {
            value = other.value.load();
            return *this;
        }
    };

    void fill(size_t count);
    /// One read of the stream, which stands at `at`.
    size_t readOnce(std::span<uint8_t> destination, int64_t at);
    /// While skimming: tells the file of the stretch ahead of `at`, where the last hint falls short of it.
    void hintAhead(int64_t at);
    void gaveOutAt(int64_t at);
    void restartAt(int64_t position);
    bool discardUpTo(int64_t target);

    Ref<Stream> stream_;
    StreamImp* file_ = nullptr;  ///< The stream, where it is a file of the library's own
    bool can_seek_;
    size_t read_ahead_;
    /// While skimming, the stretch that the file was told of last; empty before.
    int64_t hinted_from_ = 0, hinted_to_ = 0;
    int error_ = CodecError::Success;
    std::vector<uint8_t> buffer_;
    int64_t buffer_position_ = 0;  ///< Of `buffer_[0]`. The stream stands `end_` bytes further.
    size_t next_ = 0;
    size_t end_ = 0;
    Position gave_out_at_;  ///< Or -1
    /// The stream's own account of the failure there, if it gives one. Written only before `gave_out_at_` is set.
    std::string failure_;
};

}  // namespace kovix::codecs
