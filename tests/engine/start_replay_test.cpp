#include <gtest/gtest.h>

#include "engine/start_replay.h"
#include "support/fallible_stream.h"

namespace kovix::corvana {
namespace {

using support::Bytes;
using support::FallibleStream;

Bytes read_all(Stream& stream, int32_t piece) {
    Bytes bytes;
    for (Bytes buffer(static_cast<size_t>(piece));;) {
        int32_t given = 0;
        EXPECT_TRUE(stream.read(buffer.data(), piece, &given));
        if (given <= 0) return bytes;
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + given);
    }
}

// What the opening read is read again from the start, and the stream goes on behind it; an opening that read more
// than a hand-over needs keeps nothing, and the stream can't go back.
TEST(StartReplayStream, ReadsAgainWhatItKeptAndKeepsNoMoreThanItsBound) {
    const Bytes bytes = support::counting_bytes(1000);
    for (const auto& [opening, bound, restarts] : {std::tuple{300, 300, true}, {301, 300, false}, {0, 0, true}}) {
        SCOPED_TRACE(testing::Message() << opening << " read, " << bound << " kept at most");
        FallibleStream pipe(bytes);
        pipe.seekable = false;
        const auto replay = make_ref<StartReplayStream>(pipe, bound);
        Bytes first(static_cast<size_t>(opening));
        int32_t given = 0;
        for (int32_t at = 0; at < opening; at += given) {
            ASSERT_TRUE(replay->read(first.data() + at, std::min(7, opening - at), &given));
            ASSERT_GT(given, 0);
        }
        EXPECT_EQ(replay->canRestart(), restarts);
        EXPECT_EQ(replay->restart(), restarts);
        replay->stopKeeping();
        const Bytes rest = read_all(*replay, 64);
        EXPECT_EQ(rest, restarts ? bytes : Bytes(bytes.begin() + opening, bytes.end()));
    }
}

}  // namespace
}  // namespace kovix::corvana
