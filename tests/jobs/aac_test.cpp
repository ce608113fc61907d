#include <gtest/gtest.h>

#include "jobs/support/job.h"
#include "support/audio_fixtures.h"
#include "support/damage.h"
#include "support/quality.h"

namespace jobs {
namespace {

const std::string kStrict = "-err_detect bitstream+buffer+explode";

std::vector<int16_t> decode_file(const std::string& path) {
    EXPECT_EQ(run(file_socket(path), file_socket(path + ".wav", {audio_of(StreamType::Lpcm)})), kSuccess);
    return ffmpeg_decode_audio(path + ".wav");
}

TEST(AacJobs, DecodeAsTheJudgeDoes) {
    const TempDir dir;
    const std::string stereo = transient_wav(dir), surround = surround_wav(dir);
    for (const auto& [source, name] :
         {std::pair{stereo + " -aac_pce 1", "pce.aac"}, {surround, "m.aac"}, {stereo, "lc.ts"}}) {
        ffmpeg("-i " + source + " -t 1 -c:a aac -aac_pns 0 " + dir / name);
        EXPECT_LE(max_error(ffmpeg_decode_audio(dir / name), decode_file(dir / name)), 1) << name;
    }
}

TEST(AacJobs, EncodeSurroundSoundFromWideSamples) {
    const TempDir dir;
    ffmpeg("-i " + surround_wav(dir) + " -t 1 -f s24le " + dir / "wide.pcm");
    ASSERT_EQ(run(file_socket(dir / "wide.pcm", {pcm(48000, 6, 24)}),
                  file_socket(dir / "out.aac", {audio_of(StreamType::Aac)})),
              kSuccess);

    const std::vector<int16_t> decoded = ffmpeg_decode_audio(dir / "out.aac", kStrict);
    ASSERT_EQ(decoded.size(), (47u + 2) * 1024 * 6);
    for (int channel = 0; channel < 6; ++channel)
        EXPECT_NEAR(
            tone_amplitude(std::span(decoded).subspan(2048 * 6, 48000 * 6), 6, channel, kSurroundTones[channel], 48000),
            0.2, 0.01);
}

TEST(AacJobs, DamagedFilesEndInSuccessOrAnError) {
    for (const Bytes& copy : damaged_copies(ffmpeg("-f lavfi -i anoisesrc=d=0.3 -c:a aac -f adts -"), 100)) {
        FallibleStream input(copy), output;
        const Outcome outcome = run(stream_socket(input, StreamType::Aac),
                                    stream_socket(output, StreamType::Wave, {audio_of(StreamType::Lpcm)}));
        EXPECT_TRUE(outcome == kSuccess || !outcome.text.empty());
    }
}

}  // namespace
}  // namespace jobs
