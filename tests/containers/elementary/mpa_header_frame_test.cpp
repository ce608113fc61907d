#include "containers/elementary/mpa_header_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/judge.h"

namespace kovix::codecs {
namespace {

using support::Bytes;

// The frames are counted by the headers in the bytes, whatever pieces the bytes come in: a header may be cut across
// two. A player reads the count from the header frame, and from it the length.
TEST(MpaHeaderFrame, AFrameMadeForAVaryingRateCountsTheFramesHoweverTheBytesAreCut) {
    const support::TempDir dir;
    // Noise, then silence, so that the frames' rates differ; no header frame of the judge's own.
    const Bytes stream = support::ffmpeg(
        "-f lavfi -i anoisesrc=r=44100:d=2:a=0.2:seed=1,afade=t=out:st=1:d=0.1 -c:a libmp3lame -q:a 4 -write_xing 0 "
        "-id3v2_version 0 -f mp3 -");
    const auto completed = [&](const std::vector<size_t>& cuts) {
        std::optional<MpaHeaderFrame> frame = MpaHeaderFrame::made_for(stream);
        if (!frame) return Bytes{};
        for (size_t at = 0, i = 0; at < stream.size(); ++i) {
            const size_t size = std::min(cuts[i % cuts.size()], stream.size() - at);
            frame->count(std::span(stream).subspan(at, size));
            at += size;
        }
        return frame->completed();
    };
    const Bytes whole = completed({stream.size()});
    ASSERT_FALSE(whole.empty());
    for (const std::vector<size_t>& cuts : {std::vector<size_t>{1}, {3, 417, 2}, {1000, 5}}) {
        EXPECT_EQ(completed(cuts), whole) << cuts.size() << " cuts, the first of " << cuts[0];
    }

    Bytes file = whole;
    file.insert(file.end(), stream.begin(), stream.end());
    const std::string path = dir.write("out.mp3", file);
    EXPECT_NE(std::string(whole.begin(), whole.end()).find("Xing"), std::string::npos);
    const double decoded = static_cast<double>(support::ffmpeg_decode_audio(path).size()) / 44100;
    EXPECT_NEAR(std::stod(support::ffprobe("-show_entries stream=duration -of csv=p=0 " + path)), decoded, 1e-3);
}

}  // namespace
}  // namespace kovix::codecs
