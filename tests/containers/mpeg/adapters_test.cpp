// The MPEG systems components behind their public interfaces, and the push demultiplexer with its thread.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "api/component_params.h"
#include "api/media_sample.h"
#include "containers/lead_in/sound_lead_in.h"
#include "containers/mpeg/mpeg2_demuxers.h"
#include "containers/mpeg/mpeg2_muxer.h"
#include "containers/mpeg/mpeg_ts_filter.h"
#include "support/damage.h"
#include "support/fallible_stream.h"
#include "support/judge.h"

namespace kovix::codecs {
namespace {

using support::Bytes;
using Payloads = std::map<int, Bytes>;

/// Programs 5 (video, PID 0x100) and 6 (audio, PID 0x101), in more than the push demultiplexer holds.
const Bytes& transport_stream() {
    static const Bytes bytes = support::ffmpeg(
        "-f lavfi -i testsrc2=s=352x288:d=4 -f lavfi -i sine=d=4 -c:v mpeg2video -q:v 1 -qmin 1 -bf 2 -c:a mp2 "
        "-program program_num=5:st=0 -program program_num=6:st=1 -f mpegts -");
    return bytes;
}

void append(Bytes& bytes, const MediaSample& sample) {
    bytes.insert(bytes.end(), bytes_of(&sample).begin(), bytes_of(&sample).end());
}

/// Pulls until that fails.
void drain(Demuxer& demuxer, int stream, Payloads& payloads) {
    for (const auto sample = create_media_sample(); demuxer.pull(sample.get(), stream);)
        append(payloads[stream < 0 ? sample->streamIndex() : stream], *sample);
}

/// Pulls only when it must. False when the data is refused.
bool push_all(Demuxer& demuxer, const Bytes& bytes, size_t step, Payloads& payloads) {
    for (size_t at = 0; at < bytes.size(); at += step) {
        const auto buffer = copy_to_media_buffer(std::span(bytes).subspan(at, std::min(step, bytes.size() - at)));
        while (!demuxer.pushData(buffer.get())) {
            if (!demuxer.errorInfo()->isCodecError(CodecError::BuffersFull)) return false;
            drain(demuxer, Demuxer::kAnyStream, payloads);
        }
    }
    demuxer.pushData(nullptr);
    drain(demuxer, Demuxer::kAnyStream, payloads);
    return demuxer.errorInfo()->isCodecError(CodecError::NoOutput);
}

Ref<Demuxer> open_push_demuxer(const DemuxerParams* params = nullptr) {
    const auto demuxer = create_mpeg2_push_demuxer();
    EXPECT_TRUE(demuxer->open(nullptr, params));
    return demuxer;
}

TEST(PushDemuxer, GivesWhatTheFileReaderGivesHoweverTheDataIsCut) {
    support::FallibleStream file(transport_stream());
    const auto selective = create_mpeg2_demuxer_selective();
    ASSERT_TRUE(selective->open(&file, nullptr));
    EXPECT_EQ(selective->splitterInfo()->streams.at(1).streamInfo->programNumber(), 6);
    Payloads expected;
    drain(*selective, 1, expected);
    drain(*selective, 0, expected);
    EXPECT_TRUE(selective->errorInfo()->isCodecError(CodecError::EndOfStream));

    for (const size_t step : {size_t{1000}, transport_stream().size()}) {
        const auto pushed = open_push_demuxer();
        Payloads payloads;
        ASSERT_TRUE(push_all(*pushed, transport_stream(), step, payloads));
        EXPECT_EQ(pushed->splitterInfo()->streams.size(), 2u);
        EXPECT_EQ(payloads.erase(-1), 1u);
        EXPECT_TRUE(payloads == expected);
    }
}

// A seek looks for the key picture before its time from ever earlier landings of the clock. A reading that begins
// between key pictures cuts no picture before the next one, and it read on to that, or to the end where none follows:
// a seek 5 s after the last key picture of a 60 s stream read 35 s of it. Now each reading ends where the packets are
// decoded after the time, or where the reading before it began, so the search reads about twice the way back to its
// key picture, and a quarter megabyte before each landing for the program tables.
TEST(Mpeg2Demuxer, ASeekReadsBackToItsKeyPictureAndNoFurther) {
    constexpr double kSeconds = 60, kKeyEvery = 10;
    for (const char* coding :
         {"-c:v libx264 -preset ultrafast -qp 18", "-c:v mpeg2video -q:v 2 -sc_threshold 1000000000"}) {
        SCOPED_TRACE(coding);
        support::FallibleStream file(support::ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=60 -f lavfi -i sine=d=60 " +
                                                     std::string(coding) + " -g 250 -c:a mp2 -f mpegts -"));
        const double bytes_per_second = static_cast<double>(file.bytes.size()) / kSeconds;
        for (const double seek : {25.0, 41.0, 55.0}) {
            SCOPED_TRACE(seek);
            const auto demuxer = create_mpeg2_demuxer();
            ASSERT_TRUE(demuxer->open(&file, nullptr));
            const int64_t opened = file.bytes_given;
            ASSERT_TRUE(demuxer->seek(seek));
            const auto sample = create_media_sample();
            ASSERT_TRUE(demuxer->pull(sample.get(), Demuxer::kAnyStream));
            const double way_back = seek - std::floor(seek / kKeyEvery) * kKeyEvery;
            EXPECT_LT(static_cast<double>(file.bytes_given - opened),
                      (3 * way_back + 2) * bytes_per_second + static_cast<double>(2 << 20));
        }
    }
}

// How a stream's sound is timed is asked while the worker reads on and after it has ended, so it is told from the
// description that the demultiplexer gave, not from the one that its worker reads into and clears at the end.
TEST(PushDemuxer, TellsHowItsSoundIsTimedFromTheDescriptionThatItGave) {
    const Bytes dvd = support::ffmpeg(
        "-f lavfi -i testsrc2=s=64x48:d=1 -f lavfi -i sine=r=48000:d=1 -c:v mpeg2video -c:a pcm_s16be -f vob -");
    const auto demuxer = create_mpeg2_push_demuxer();
    demuxer->setContainerType(StreamType::MpegPs);
    ASSERT_TRUE(demuxer->open(nullptr, nullptr));
    Payloads payloads;
    ASSERT_TRUE(push_all(*demuxer, dvd, 4096, payloads));
    const SplitterInfo& info = *demuxer->splitterInfo();
    ASSERT_EQ(info.streams.size(), 2u);
    for (int index = 0; index < 2; ++index) {
        const bool is_pcm = info.streams[index].streamInfo->streamType() == StreamType::Lpcm;
        EXPECT_EQ(demuxer->timesSoundWithinAPacket(index), is_pcm) << index;
    }
}

TEST(PushDemuxer, AsksForDataPushesBackAndClosesAtAnyPoint) {
    const auto demuxer = open_push_demuxer();
    EXPECT_FALSE(demuxer->open(nullptr, nullptr));
    EXPECT_FALSE(demuxer->pull(create_media_sample().get(), Demuxer::kAnyStream));
    EXPECT_TRUE(demuxer->errorInfo()->isCodecError(CodecError::NoOutput));
    demuxer->close();

    ASSERT_TRUE(demuxer->open(nullptr, nullptr));
    const auto buffer = copy_to_media_buffer(transport_stream());
    EXPECT_FALSE(demuxer->pushData(buffer.get()));
    EXPECT_TRUE(demuxer->errorInfo()->isCodecError(CodecError::BuffersFull));
    EXPECT_GT(buffer->dataSize(), 0);
}

TEST(PushDemuxer, JunkIsAnErrorAndDamageNoHang) {
    Bytes packets_of_nothing(188 * 100, 0x1F);
    for (size_t at = 0; at < packets_of_nothing.size(); at += 188) packets_of_nothing[at] = 0x47;
    for (const Bytes& junk : {Bytes(100, 0x55), Bytes(2 << 20, 0x55), packets_of_nothing}) {
        const auto demuxer = open_push_demuxer();
        Payloads payloads;
        EXPECT_FALSE(push_all(*demuxer, junk, 70'000, payloads));
        EXPECT_TRUE(demuxer->errorInfo()->isCodecError(CodecError::InvalidStream));
    }
    for (const Bytes& copy : support::damaged_copies(std::span(transport_stream()).first(80'000), 40)) {
        Payloads payloads;
        push_all(*open_push_demuxer(), copy, 5000, payloads);
    }
}

TEST(TransportFilter, PassesTheListedPidsAndThoseOfTheListedPrograms) {
    const auto demuxer_params = make_ref<Mpeg2DemuxerParams>();
    demuxer_params->transportPacketOutput = true;
    demuxer_params->streamOutput = false;
    const auto params = make_ref<MpegTsFilterParams>();
    params->packetIds = {0};
    params->programNumbers = {6};
    params->demuxer = open_push_demuxer(demuxer_params.get());
    const auto info = create_generic_stream_info(MediaType::Unknown);
    const auto filter = create_mpeg_ts_filter();
    EXPECT_FALSE(filter->open(info.get(), nullptr, params.get()));
    info->setStreamType(StreamType::MpegTsPackets);
    ASSERT_TRUE(filter->open(info.get(), nullptr, params.get()));

    Payloads payloads;
    ASSERT_TRUE(push_all(*params->demuxer, transport_stream(), 4096, payloads));
    ASSERT_TRUE(payloads == (Payloads{{-1, transport_stream()}}));
    std::map<int, int> passed;
    const auto input = create_media_sample(), output = create_media_sample();
    for (size_t at = 0; at < transport_stream().size(); at += 188) {
        assign_data(*input, std::span(transport_stream()).subspan(at, 188));
        ASSERT_TRUE(filter->process(input.get(), output.get()) && !has_data(input.get()));
        if (const auto packet = bytes_of(output.get()); !packet.empty()) ++passed[(packet[1] & 0x1F) << 8 | packet[2]];
    }
    EXPECT_EQ(passed.size(), 2u);
    EXPECT_TRUE(passed[0] > 10 && passed[0x101] > 1000);
}

TEST(Mpeg2Muxer, TimesPcmInPiecesAndRefusesOtherSampleForms) {
    const auto pcm = create_audio_stream_info();
    pcm->setStreamType(StreamType::Lpcm);
    pcm->setSampleRate(48000);
    pcm->setChannels(2);
    pcm->setBitsPerSample(16);
    support::FallibleStream file;
    const auto muxer = create_mpeg2_muxer([](double lead_in, bool is_lead_in_exact) -> std::unique_ptr<LeadInTrimmer> {
        return std::make_unique<SoundLeadInTrimmer>(lead_in, is_lead_in_exact);
    });
    muxer->setContainerType(StreamType::MpegPs);
    muxer->inputs()->add(pcm.get());
    ASSERT_TRUE(muxer->open(&file, nullptr, nullptr));
    const auto sample = create_media_sample();
    assign_data(*sample, support::counting_bytes(192'000));
    sample->setStartTime(1);
    ASSERT_TRUE(muxer->push(sample.get(), 0) && muxer->endOfInput(0));
    muxer->close();

    const auto demuxer = create_mpeg2_demuxer_selective();
    file.seek(0);
    ASSERT_TRUE(demuxer->open(&file, nullptr));
    Bytes read;
    // The programme's clock begins with the first piece, 0.3 s before its stamp, wherever the input's times begin.
    for (; demuxer->pull(sample.get(), 0); append(read, *sample))
        EXPECT_NEAR(sample->startTime(), 0.3 + read.size() / 192'000.0, 0.006);
    EXPECT_TRUE(read == support::counting_bytes(192'000));

    pcm->setPcmFlags(PcmFlags::BigEndian);
    EXPECT_FALSE(muxer->open(&file, nullptr, nullptr));
}

}  // namespace
}  // namespace kovix::codecs
