/*
 * Checks the streams and the buffered reader and writer on top of them, against both real files
 * and a FallibleStream that can be told to fail, to refuse seeks or to give few bytes per read.
 * Reader and writer keep a position of their own, which differs from the stream's while data is
 * buffered. The tests compare contents, and also where the stream stands and which calls reached
 * it. Failures are followed from the stream's error info up to the reader's or writer's errorOr
 * and failureHint.
 */
#include "api/streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <thread>

#include "api/push_stream.h"
#include "api/stream_reader.h"
#include "api/stream_writer.h"
#include "support/fallible_stream.h"

namespace kovix::codecs {
namespace {

using io::FileAccess;
using io::FileMode;
using support::Bytes;
using support::counting_bytes;
using support::FallibleStream;

TEST(FileStream, AnUnknownFailureHasItsReasonInTheHint) {
    const support::TempDir folder;
    // A folder opened as a file and an empty path both fail with the general code, so only the
    // hint can tell why.
    for (const std::u16string& path : {toUtf16(folder.path()), std::u16string(u"")}) {
        const auto stream = create_file_stream(path.c_str(), FileMode::Open, FileAccess::Read);
        EXPECT_FALSE(stream->open());
        EXPECT_EQ(stream->errorInfo()->code(), CodecError::Failed);
        EXPECT_NE(std::u16string_view(stream->errorInfo()->hint()), u"");
    }
}

TEST(FileStream, EveryFailureHasAFacility) {
    const support::TempDir folder;
    const std::u16string path = toUtf16(folder.write("old", Bytes{1}));
    const auto failure = [](const Ref<FileStream>& stream) {
        return std::pair(stream->errorInfo()->facility(), stream->errorInfo()->code());
    };

    // CreateNew insists on making the file, and it is there already. The system's own code is kept
    // as it is.
    const auto existing = create_file_stream(path.c_str(), FileMode::CreateNew, FileAccess::ReadWrite);
    EXPECT_FALSE(existing->open());
    EXPECT_EQ(failure(existing), std::pair(ErrorFacility::System, EEXIST));
    EXPECT_EQ(ErrorInfoImpl::initFromStream(CodecError::StreamOpen, existing.get()).hint(), path);
    // A stream that isn't open answers -1, and this error takes the place of EEXIST from before.
    EXPECT_EQ(existing->size(), -1);
    EXPECT_EQ(failure(existing), std::pair(ErrorFacility::Codec, CodecError::InvalidOperation));

    const auto file = create_file_stream(path.c_str(), FileMode::Open, FileAccess::Read);
    ASSERT_TRUE(file->open());
    // The refused second open must not close the file: the calls below still use it.
    EXPECT_FALSE(file->open());
    EXPECT_EQ(toUtf8(file->errorInfo()->hint()), "Stream::open(). Already open.");
    EXPECT_FALSE(file->seek(-1));
    EXPECT_EQ(failure(file), std::pair(ErrorFacility::Codec, CodecError::Failed));
    EXPECT_FALSE(file->write("x", 1));
    // The size is the first call to succeed after several failures, and it clears the error they
    // left.
    EXPECT_EQ(file->size(), 1);
    EXPECT_FALSE(file->errorInfo()->failed());
}

TEST(NonSeekableStream, PassesDataOnAndHidesThePosition) {
    Bytes block(4);
    const auto memory = create_memory_stream(block.data(), 4);
    const auto quiet = create_non_seekable_stream(memory.get(), false);
    ASSERT_TRUE(quiet->open());
    EXPECT_TRUE(quiet->write("abc", 3));
    // One byte is free, and two are refused as a whole: the last byte of the block stays 0.
    EXPECT_FALSE(quiet->write("de", 2));
    EXPECT_EQ(block, (Bytes{'a', 'b', 'c', 0}));
    // Without the flag the stream refuses quietly; a stream made with it throws when asked for its
    // position.
    EXPECT_FALSE(quiet->canSeek() || quiet->seek(0) || quiet->size() != -1);
    EXPECT_THROW(create_non_seekable_stream(memory.get(), true)->position(), std::logic_error);
}

TEST(PushStream, ReadsWaitForAllTheirBytesUntilTheEnd) {
    const Bytes sent = counting_bytes(7000);
    const auto stream = create_push_stream();
    // Declared after the stream and the data, so that it is joined before either is destroyed.
    const std::jthread writer([&] {
        for (size_t offset = 0; offset < sent.size(); offset += 7) stream->write(&sent[offset], 7);
        stream->setEndOfStream();
    });
    Bytes received(9000);
    // The writer sends 1000 pieces of 7 bytes. A read waits until its 3000 bytes are there, and
    // only the end cuts one short: 3000 + 3000 + 1000 = 7000. The read after that still succeeds,
    // with a count of 0.
    for (const int32_t expected : {3000, 3000, 1000, 0}) {
        int32_t count = -1;
        EXPECT_TRUE(stream->read(received.data() + stream->position(), 3000, &count));
        EXPECT_EQ(count, expected);
    }
    received.resize(sent.size());
    EXPECT_EQ(received, sent);
}

// Mixes peeks, both kinds of read, and seeks, and keeps its own `position` as the model that the
// reader must agree with after each step.
void walk_at_random(FallibleStream& stream) {
    // The fixed seed makes each run take the same steps, so that a failure can be repeated.
    std::mt19937 random(1);
    StreamReader reader(stream);
    for (size_t position = 0; position < stream.bytes.size();) {
        // Mostly fewer than 300 bytes, and about one time in eight up to 100,000, so that reads
        // stay within the buffer as well as go past it.
        const size_t count = random() % (random() % 8 ? 300 : 100'000);
        const auto expected =
            std::span(stream.bytes).subspan(position, std::min(count, stream.bytes.size() - position));
        // A peek must not move the reader: the read or seek after it starts from the same
        // position.
        ASSERT_TRUE(std::ranges::equal(reader.peek(count / 2), expected.first(std::min(count / 2, expected.size()))));
        if (const unsigned choice = random() % 4; choice < 2) {
            Bytes bytes(count);
            bytes.resize(choice == 0 ? reader.readWithoutLookAhead(bytes) : reader.read(bytes));
            ASSERT_TRUE(std::ranges::equal(bytes, expected));
            position += bytes.size();
        } else {
            // Steps back are taken only on a seekable stream. Steps forward are valid on the
            // others too.
            position = stream.seekable && random() % 4 == 0 ? position - std::min(position, count)
                                                            : position + expected.size();
            ASSERT_TRUE(reader.seek(static_cast<int64_t>(position)));
        }
        ASSERT_EQ(reader.position(), static_cast<int64_t>(position));
    }
    // With no failure recorded, errorOr gives back the code passed to it.
    EXPECT_EQ(reader.errorOr(CodecError::EndOfStream), CodecError::EndOfStream);
}

TEST(StreamReader, GivesTheStreamsBytesHoweverItIsReadAndMoved) {
    for (const bool seekable : {true, false}) {
        // At 97 bytes per read the reader has to put its data together from many short answers,
        // none of which is the end.
        for (const int most_per_read : {97, INT32_MAX}) {
            FallibleStream stream(counting_bytes(2'000'000));
            stream.seekable = seekable;
            stream.most_per_read = most_per_read;
            walk_at_random(stream);
        }
    }
}

TEST(StreamReader, ReadsWithoutLookAheadTakeNoMoreThanTheyAsk) {
    // A peek of one byte fills the buffer with 32768. A read of 40,000 from the start takes those
    // and just 7232 more from the stream, while 200 bytes at 100 come from the buffer alone and
    // leave the stream at 32768. In the last case only 100 bytes remain before the end.
    struct Case {
        size_t peeked, start, count, stream_after;
    };
    // What is buffered is used first; beyond it, the stream stops where the read does.
    for (const auto [peeked, start, count, stream_after] : {Case{0, 5000, 300, 5300}, Case{1, 0, 40'000, 40'000},
                                                            Case{1, 100, 200, 32768}, Case{1, 99'900, 500, 100'000}}) {
        FallibleStream stream(counting_bytes(100'000));
        StreamReader reader(stream);
        reader.peek(peeked);
        ASSERT_TRUE(reader.seek(static_cast<int64_t>(start)));
        Bytes bytes(count);
        bytes.resize(reader.readWithoutLookAhead(bytes));
        const auto expected = std::span(stream.bytes).subspan(start, std::min(count, stream.bytes.size() - start));
        EXPECT_TRUE(std::ranges::equal(bytes, expected)) << start;
        EXPECT_EQ(stream.position(), static_cast<int64_t>(stream_after)) << start;
        EXPECT_EQ(reader.position(), static_cast<int64_t>(start + expected.size())) << start;
    }
}

TEST(StreamReader, TellsAFailureFromTheEnd) {
    FallibleStream stream(counting_bytes(100));
    Bytes bytes(200);
    StreamReader truncated(stream);
    // A position beyond the end is no failure: the read gives nothing, and the reader hasn't
    // failed.
    truncated.seek(5000);
    EXPECT_EQ(truncated.read(bytes), 0u);
    EXPECT_FALSE(truncated.failed());

    // The first reader moved the stream, so it is set back before the second one begins.
    stream.seek(0);
    stream.fail_at = 60;
    StreamReader broken(stream);
    // The bytes before the failure are still delivered; that it was a failure and not the end
    // shows only in the error.
    EXPECT_EQ(broken.read(bytes), 60u);
    EXPECT_EQ(broken.errorOr(CodecError::EndOfStream), CodecError::StreamRead);
}

TEST(BufferedStreams, SmallTransfersRarelyReachTheStream) {
    const Bytes content = counting_bytes(188 * 1000);
    FallibleStream stream;
    StreamWriter writer(stream);
    for (size_t offset = 0; offset < content.size(); offset += 188)
        writer.write(std::span(content).subspan(offset, 188));
    // The seek first sends out what is buffered, so the content is complete without a flush.
    ASSERT_TRUE(writer.seek(0));
    EXPECT_EQ(stream.bytes, content);

    StreamReader reader(stream);
    // The body is empty because reading is all the test needs; the loop ends when no whole packet
    // is left.
    for (Bytes packet(188); reader.readExactly(packet);) {
    }
    // The count covers the writer's 1000 packets as well as the reader's.
    EXPECT_LT(stream.calls, 20);
}

// Small writes that the buffer gathers and large ones that pass it by.
TEST(StreamWriter, KeepsTheOrderOfWritesOfEverySize) {
    const Bytes content = counting_bytes(1'000'000);
    FallibleStream stream;
    StreamWriter writer(stream);
    // Sizes just below, at and above powers of two, mixed with tiny ones, so that a large write
    // often finds bytes in the buffer that must go out before it.
    constexpr size_t kSizes[] = {188, 1, 16 << 10, 192, (16 << 10) - 1, 64 << 10, 70'000, 188};
    size_t offset = 0;
    for (size_t i = 0; offset < content.size(); ++i) {
        const size_t size = std::min(kSizes[i % std::size(kSizes)], content.size() - offset);
        writer.write(std::span(content).subspan(offset, size));
        offset += size;
        ASSERT_EQ(writer.position(), static_cast<int64_t>(offset));
    }
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(stream.bytes, content);
}

// A file system keeps a block that ends at a multiple of its size in large pages of its cache; a host's stream or a
// pipe is read as it grows, and takes smaller blocks. A write of a block or more goes to the stream at once.
TEST(StreamWriter, GathersWritesIntoBlocksThatEndAtMultiplesOfTheBlockSize) {
    const support::TempDir folder;
    const std::u16string path = toUtf16(folder / "out");
    const auto file = create_file_stream(path.c_str(), FileMode::Create, FileAccess::ReadWrite);
    ASSERT_TRUE(file->open());
    EXPECT_EQ(StreamWriter(*file).blockSize(), StreamWriter::kFileBlockSize);

    // Notes the size of each write that reaches the stream, which shows how the writer cut its
    // blocks.
    struct RecordingStream : FallibleStream {
        using FallibleStream::FallibleStream;
        bool write(const void* buffer, int32_t count) override {
            sizes.push_back(count);
            return FallibleStream::write(buffer, count);
        }
        std::vector<int32_t> sizes;
    };
    for (const bool seekable : {true, false}) {
        // A seekable stream's blocks are counted from its start, the others' from where the writer began.
        const size_t start = seekable ? 1000 : 0;
        const size_t block = StreamWriter::kStreamBlockSize;
        const Bytes content = counting_bytes(6 * block);
        RecordingStream stream(Bytes(content.begin(), content.begin() + static_cast<ptrdiff_t>(start)));
        stream.seekable = seekable;
        if (seekable) {
            // The writer takes its start from the stream's position, so the seek has to come
            // before the writer is made.
            ASSERT_TRUE(stream.seek(static_cast<int64_t>(start)));
        }
        StreamWriter writer(stream);
        ASSERT_EQ(writer.blockSize(), block);

        // Each size is smaller than a block, so all of these go through the buffer.
        const size_t sizes[] = {188, block / 4 + 3, 1, block * 3 / 8, 5000};
        size_t offset = start;
        // Stops exactly one block before the end, which leaves a single write of a full block for
        // later.
        for (size_t i = 0; offset < content.size() - block; ++i) {
            const size_t size = std::min(sizes[i % std::size(sizes)], content.size() - block - offset);
            writer.write(std::span(content).subspan(offset, size));
            offset += size;
        }
        // Counts the writes so far: the checks on block ends apply to these, not to the flush and
        // the large write that follow.
        const size_t gathered = stream.sizes.size();
        writer.write(std::span(content).subspan(offset));
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(stream.bytes, content);

        size_t end = start;
        for (size_t i = 0; i < gathered; ++i) {
            end += static_cast<size_t>(stream.sizes[i]);
            // From a start at 1000, the first write is 1000 bytes short of a block, so that it
            // ends on a multiple; those after it are whole blocks.
            EXPECT_EQ(end % block, 0u) << seekable << ' ' << i;
            if (i > 0) {
                EXPECT_EQ(static_cast<size_t>(stream.sizes[i]), block) << seekable << ' ' << i;
            }
        }
        // Behind what the buffer held, the last block and more went to the stream from where it lay.
        EXPECT_EQ(static_cast<size_t>(stream.sizes.back()), content.size() - offset) << seekable;
    }
}

TEST(StreamWriter, KeepsOrderAndRemembersAFailure) {
    Bytes content = counting_bytes(200'000);
    FallibleStream stream;
    StreamWriter writer(stream);
    writer.write(std::span(content).first(10));
    writer.write(std::span(content).subspan(10));
    writer.seek(4);
    // Changes the expected content and writes the same byte in one go. The position is then 5, in
    // the middle of what was written.
    writer.write(Bytes{content[4] = 99});
    EXPECT_EQ(writer.position(), 5);
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(stream.bytes, content);

    // The stream fails only for the one write and works again after it, but the writer must go on
    // refusing, as a gap in the data can't be mended.
    stream.fail_at = 0;
    writer.write(content);
    stream.fail_at = INT64_MAX;
    EXPECT_FALSE(writer.write(content) || writer.flush());
    EXPECT_EQ(writer.errorOr(0), CodecError::StreamWrite);

    // This Linux device opens normally and fails every write for want of space.
    const auto full = create_file_stream(u"/dev/full", FileMode::OpenOrCreate, FileAccess::Write);
    ASSERT_TRUE(full->open());
    StreamWriter to_full_disk(*full);
    EXPECT_FALSE(to_full_disk.write(content));
    EXPECT_EQ(to_full_disk.failureHint(), "No space left on device");
}

// A host's stream that throws has failed as one that answers false, and the failure tells what it threw: nothing more
// goes to the stream, and the multiplexer behind the writer sees a failed write, where the exception cut through it.
// The buffer kept the block that had failed to go out, and the next write ran past its end.
TEST(StreamWriter, AStreamThatThrowsHasFailedForGood) {
    // Throws from either write or seek, as the flag says, and counts a write before it may throw.
    struct Throwing final : FallibleStream {
        bool write(const void* buffer, int32_t count) override {
            ++writes;
            if (throws_on_write) throw std::runtime_error("the connection was reset");
            return FallibleStream::write(buffer, count);
        }
        bool seek(int64_t position) override {
            if (!throws_on_write) throw std::runtime_error("the connection was reset");
            return FallibleStream::seek(position);
        }
        bool throws_on_write = true;
        int writes = 0;
    };
    const Bytes piece = counting_bytes(1000);
    for (const bool throws_on_write : {true, false}) {
        SCOPED_TRACE(throws_on_write ? "write" : "seek");
        Throwing stream;
        stream.throws_on_write = throws_on_write;
        StreamWriter writer(stream);
        // The answers of these writes are ignored and they go on well past the failure, so the
        // writer must drop the data without letting its buffer overflow.
        for (size_t written = 0; written < 3 * StreamWriter::kStreamBlockSize; written += piece.size()) {
            if (!throws_on_write && written == 2 * piece.size()) {
                // The 2000 bytes buffered so far go out first, in the one write that succeeds, and
                // then the seek throws.
                EXPECT_FALSE(writer.seek(0));
            }
            writer.write(piece);
        }
        EXPECT_FALSE(writer.flush());
        EXPECT_EQ(writer.errorOr(0), throws_on_write ? CodecError::StreamWrite : CodecError::StreamSeek);
        // The pieces of 1000 bytes don't divide the block: the 66th fills the last 536 bytes of
        // 65536, and that first full block is the write that fails at byte 0.
        EXPECT_EQ(writer.failureHint(), throws_on_write
                                            ? "The stream failed a write of 65536 bytes at byte 0. An "
                                              "exception was thrown: the connection was reset"
                                            : "The stream failed a seek to byte 0. An exception was thrown: "
                                              "the connection was reset");
        // The write that threw, or that of what was buffered before the seek.
        EXPECT_EQ(stream.writes, 1);
    }
}

}  // namespace
}  // namespace kovix::codecs
