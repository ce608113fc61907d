/*
 * Holds paths, file streams, temporary files, directory trees and the memory stream to fixed
 * results. The tests on Files share a fixture whose temporary directory is built anew for each
 * test. The code under test reaches it through wide paths from at(), while setup and several
 * checks go through support helpers and std::filesystem. Failures are told apart by exception type
 * or by the errno that an IOException carries.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/directory.h"
#include "base/encoding.h"
#include "base/exception.h"
#include "base/memory_stream.h"
#include "base/path.h"
#include "support/signals.h"

namespace kovix::io {
namespace {

using support::Bytes;

TEST(Path, SplitsAtTheLastSeparatorAndDot) {
    const struct {
        const wchar_t *path, *directory, *stem, *extension;
    } cases[] = {
        {L"/x/y.mp4", L"/x", L"y", L".mp4"}, {L"a.b/c", L"a.b", L"c", L""}, {L"c.tar.gz", L"", L"c.tar", L".gz"},
        {L"/a.", L"/", L"a", L""},           {L".rc", L"", L"", L".rc"},    {L"/", L"", L"", L""},
        {L"/a/b/", L"/a/b", L"", L""},       {L"a//b", L"a//", L"b", L""},
    };
    // A dot before the last separator belongs to the directory, so a.b/c has no extension. A
    // trailing dot is dropped from the stem and gives no extension, as /a. shows.
    for (const auto& [path, directory, stem, extension] : cases) {
        EXPECT_EQ(get_directory_name(path), directory);
        EXPECT_EQ(get_file_name_without_extension(path), stem);
        EXPECT_EQ(get_path_extension(path), extension);
    }
    EXPECT_EQ(change_extension(L"a.b/c", L"wav"), L"a.b/c.wav");
    EXPECT_EQ(change_extension(L"c.wav", L""), L"c.");
}

TEST(Path, CombinesAndResolves) {
    EXPECT_EQ(combine_paths(L"a/", L"b"), L"a/b");
    EXPECT_EQ(combine_paths(L"a", L"/b"), L"/b");
    // A .. at the root is dropped, x/.. cancels out, and the trailing separator stays.
    EXPECT_EQ(get_full_path(L"/../a//b/./x/../c/"), L"/a/b/c/");
    EXPECT_EQ(get_full_path(L"x"), combine_paths(get_current_directory(), L"x"));
    EXPECT_EQ(get_full_path(L"//server/./share"), L"//server/./share");
    EXPECT_EQ(adjust_drive_letter(L"c:clip"), L"c:/clip");
    EXPECT_THROW(get_full_path(L"   "), ArgumentException);
    EXPECT_THROW(get_full_path(L"//server"), ArgumentException);
}

class Files : public testing::Test {
protected:
    std::wstring at(const std::string& name) const { return locale_to_wstring(folder_ / name, TextEncodingMode::Utf8); }

    // Gives 0 when nothing is thrown, which matches no errno the tests expect. An exception that
    // is no IOException passes through and fails the test.
    template <typename Action>
    static int error_number_of(Action action) {
        try {
            action();
        } catch (const IOException& exception) {
            return exception.errorCode();
        }
        return 0;
    }

    support::TempDir folder_;
};

TEST_F(Files, StreamWritesSeeksTruncatesAndAppends) {
    const auto file = file_create(at("caf\u00E9"));
    // Offset 1 skips the dash, so six bytes reach the file and two before the end is position 4.
    file->write("-abcdef", 1, 6);
    EXPECT_EQ(file->seek(-2, SeekOrigin::End), 4);
    char text[8] = "_______";
    // Six bytes are asked for and two are left; they land at offset 1 and the rest of the buffer
    // stays untouched.
    EXPECT_EQ(file->read(text, 1, 6), 2);
    EXPECT_STREQ(text, "_ef____");
    file->setLength(3);
    EXPECT_EQ(file->position(), 3);
    file->close();
    EXPECT_THROW(file->flush(), ObjectDisposedException);

    FileStream appending(at("caf\u00E9"), FileMode::Append);
    // An appending stream starts at the old end, 3, and may not go back into what was there.
    EXPECT_THROW(appending.seek(-1, SeekOrigin::Current), IOException);
    EXPECT_THROW(appending.read(text, 0, 1), NotSupportedException);
    appending.write("z", 0, 1);
    EXPECT_EQ(support::read_file(folder_ / "caf\u00E9"), (Bytes{'a', 'b', 'c', 'z'}));
}

// More runs than one system call takes, empty ones among them, from where the stream stands.
TEST_F(Files, StreamsWriteRunsInOrder) {
    const Bytes content = support::random_bytes(40'000);
    std::vector<std::span<const uint8_t>> runs;
    // Stepping by 5 modulo 37 gives each size from 0 to 36 once in 37 runs, 666 bytes in all. The
    // 39,997 bytes after the first three thus make 2,225 runs, the last cut from 20 to 7.
    for (size_t offset = 3, size = 0; offset < content.size(); offset += size, size = (size + 5) % 37)
        runs.push_back(std::span(content).subspan(offset, std::min(size, content.size() - offset)));
    ASSERT_GT(runs.size(), 2000u);

    const auto file = file_create(at("runs"));
    MemoryStream memory(0);
    for (Stream* stream : std::initializer_list<Stream*>{file.get(), &memory}) {
        stream->write(content.data(), 0, 3);
        stream->writeRuns(runs);
        EXPECT_EQ(stream->position(), static_cast<int64_t>(content.size()));
    }
    file->close();
    EXPECT_TRUE(support::read_file(folder_ / "runs") == content);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), memory.buffer()));
}

TEST_F(Files, StreamTellsWhyItFails) {
    folder_.write("old", Bytes{1});
    EXPECT_EQ(error_number_of([&] { FileStream(at("old"), FileMode::CreateNew); }), EEXIST);
    EXPECT_THROW(FileStream(at("none"), FileMode::Open), FileNotFoundException);
    EXPECT_THROW(FileStream(at("none/new"), FileMode::Create), DirectoryNotFoundException);
    // What stops a look at the path is told as it is, not as a missing file.
    std::filesystem::create_symlink("loop", folder_ / "loop");
    EXPECT_EQ(error_number_of([&] { FileStream(at("loop"), FileMode::Open); }), ELOOP);
    EXPECT_EQ(error_number_of([&] { FileStream(at("loop/new"), FileMode::Create); }), ELOOP);
    EXPECT_EQ(error_number_of([&] { FileStream(at(std::string(300, 'n')), FileMode::Open); }), ENAMETOOLONG);
    EXPECT_THROW(FileStream(at(""), FileMode::Open), UnauthorizedAccessException);
    EXPECT_THROW(FileStream(at("old"), FileMode::Create, FileAccess::Read), ArgumentException);
    EXPECT_EQ(FileStream(L"/" + at("old"), FileMode::Open).length(), 1);

    // This Linux device opens normally and fails each write with ENOSPC, so the error must come
    // out of write() itself.
    FileStream full(L"/dev/full", FileMode::OpenOrCreate, FileAccess::Write);
    EXPECT_EQ(error_number_of([&] { full.write("x", 0, 1); }), ENOSPC);
    EXPECT_THROW(full.length(), NotSupportedException);
}

TEST_F(Files, TemporaryFilesAreNewAndCanBeDeleted) {
    // With 0 the call finds a free name and creates the file, so the second call must give
    // another. With 7, below, it only puts the name together, even for a directory that does not
    // exist.
    const std::wstring first = create_temp_file(at(""), L"tmp", 0);
    EXPECT_NE(create_temp_file(at(""), L"tmp", 0), first);
    EXPECT_EQ(get_file_status(first).attributes, FileAttributes::Normal);
    file_delete(first);
    // A missing file is no error while its directory exists; the missing directory below is one.
    file_delete(first);
    EXPECT_EQ(get_files(at("")).size(), 1u);

    EXPECT_EQ(create_temp_file(L"/none", L"p", 7), L"/none/p7");
    EXPECT_THROW(create_temp_file(at("none"), L"tmp", 0), Exception);
    EXPECT_THROW(file_delete(at("none/file")), DirectoryNotFoundException);
    EXPECT_TRUE(directory_exists(get_temp_path()));
}

TEST_F(Files, DeletingATreeSparesWhatItsLinksLeadTo) {
    EXPECT_FALSE(create_directory(at("tree/inner"))->exists());
    for (const char* name : {"tree", "tree/inner", "outside"}) EXPECT_TRUE(create_directory(at(name))->exists());
    folder_.write("tree/inner/file", Bytes{1});
    folder_.write("outside/file", Bytes{1});
    std::filesystem::create_directory_symlink(folder_ / "outside", folder_ / "tree/link");

    EXPECT_EQ(error_number_of([&] { delete_directory(at("tree")); }), ENOTEMPTY);
    // The recursive deletion stops at the link instead of following it, so outside/file survives.
    EXPECT_THROW(delete_directory(at("tree"), true), UnauthorizedAccessException);
    EXPECT_TRUE(file_exists(at("outside/file")));

    std::filesystem::remove(folder_ / "tree/link");
    const DirectoryInfo inner(at("tree/inner/"));
    EXPECT_EQ(inner.name(), L"inner");
    inner.parent()->remove(true);
    EXPECT_EQ(get_file_system_entries(at("")), std::vector{at("outside")});
    EXPECT_EQ(DirectoryInfo(L"/").parent(), nullptr);
}

TEST(MemoryStream, GrowsItsOwnMemoryButNotTheCallers) {
    const Bytes ones(300, 1);
    MemoryStream own(0);
    own.write(ones.data(), 0, 1);
    EXPECT_EQ(own.capacity(), 256);
    // Ten past the length of 1 is position 11, and 300 bytes from there end at 311, so the
    // capacity of 256 doubles.
    own.seek(10, SeekOrigin::End);
    own.write(ones.data(), 0, 300);
    EXPECT_EQ(own.capacity(), 512);
    EXPECT_EQ(own.length(), 311);
    EXPECT_THROW(own.seek(-1, SeekOrigin::Begin), IOException);
    // The position alone may lie this far out; two more bytes would pass what a signed 32-bit
    // length can count.
    own.setPosition(INT32_MAX);
    EXPECT_THROW(own.write(ones.data(), 0, 2), ArgumentOutOfRangeException);

    Bytes block(5, 9);
    MemoryStream lent(block.data(), 5);
    EXPECT_THROW(lent.write(ones.data(), 0, 6), NotSupportedException);
    // The stream works on the caller's block itself, and shortening it clears the bytes cut off.
    lent.setLength(2);
    EXPECT_EQ(block, (Bytes{9, 9, 0, 0, 0}));
    lent.close();
    EXPECT_THROW(lent.length(), ObjectDisposedException);
}

}  // namespace
}  // namespace kovix::io
