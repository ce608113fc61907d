// The durations that media information reports: each stream's, from its first presented sample to the end of its last.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <utility>

#include "jobs/support/job.h"
#include "jobs/support/pes_times.h"
#include "jobs/support/transport_packets.h"

namespace jobs {
namespace {

/// What the judge decodes of the first stream of a kind ("v" or "a"), in seconds.
double decoded_span(const std::string& path, const std::string& kind) {
    const FrameListing frames =
        ffmpeg_frame_listing("-copyts -i " + path + " -map 0:" + kind + ":0 -vsync passthrough");
    if (frames.rows.empty()) return 0;
    const FrameListing::Row &first = frames.rows.front(), &last = frames.rows.back();
    return frames.seconds(last.presented + last.duration - first.presented);
}

/// The program stream from the pack of the first video packet past a third in that brings the sequence header of a
/// group of pictures, open or `closed`, and in which another picture begins before it where `behind_picture`, which
/// the packet's stamp is then of (ISO/IEC 13818-1 2.4.3.7). Empty where none does.
Bytes cut_at_group(const Bytes& program, bool closed, bool behind_picture) {
    const auto code_at = [&](size_t at, uint8_t type) {
        return program[at] == 0 && program[at + 1] == 0 && program[at + 2] == 1 && program[at + 3] == type;
    };
    const auto last_before = [&](size_t at, uint8_t type) {
        while (at > 0 && !code_at(--at, type)) {
        }
        return at;
    };
    for (size_t at = program.size() / 3; at + 8 < program.size(); ++at) {
        // closed_gop follows the 25 bits of time_code (ISO/IEC 13818-2 6.2.2.6).
        if (!code_at(at, 0xB8) || ((program[at + 7] & 0x40) != 0) != closed) continue;
        const size_t sequence = last_before(at, 0xB3), packet = last_before(sequence, 0xE0);
        bool picture_before = false;
        for (size_t byte = packet; byte < sequence; ++byte) picture_before |= code_at(byte, 0x00);
        if (picture_before == behind_picture)
            return Bytes(program.begin() + static_cast<ptrdiff_t>(last_before(packet, 0xBA)), program.end());
    }
    return {};
}

/// The same for H.264: from the pack of the first video packet whose sequence parameter set, which decoding begins
/// with, follows the first slice of another picture in the packet (ISO/IEC 14496-10 7.3.1, 7.3.3).
Bytes cut_at_parameter_sets(const Bytes& program) {
    const auto unit_at = [&](size_t at) {
        return program[at] == 0 && program[at + 1] == 0 && program[at + 2] == 1 ? std::optional<int>(program[at + 3])
                                                                                : std::nullopt;
    };
    const auto last_before = [&](size_t at, auto is_wanted) {
        while (at > 0 && !is_wanted(unit_at(--at))) {
        }
        return at;
    };
    const auto is_video_packet = [](std::optional<int> code) { return code && (*code & 0xF0) == 0xE0; };
    for (size_t at = 0; at + 5 < program.size(); ++at) {
        const std::optional<int> code = unit_at(at);
        if (!code || (*code & 0x9F) != 7) continue;  // forbidden_zero_bit, nal_unit_type
        const size_t packet = last_before(at, is_video_packet);
        for (size_t byte = packet + 4; byte < at; ++byte) {
            const std::optional<int> nal = unit_at(byte);
            const bool first_slice = nal && ((*nal & 0x1F) == 1 || (*nal & 0x1F) == 5) && (program[byte + 4] & 0x80);
            if (first_slice)
                return Bytes(program.begin() + static_cast<ptrdiff_t>(
                                                   last_before(packet, [](std::optional<int> c) { return c == 0xBA; })),
                             program.end());
        }
    }
    return {};
}

TEST(Durations, AreEachStreamsOwnFromItsFirstPresentedSampleToTheEndOfItsLast) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=176x144:r=25:d=3 -f lavfi -i sine=r=48000:d=3 ";
    const std::string mpeg2 = "-c:v mpeg2video -bf 2 -b:v 2M ", h264 = "-c:v libx264 -bf 2 ";
    // Transport streams from the judge begin at 1.4 s; the transcode host then writes them as others.
    ffmpeg(clip + mpeg2 + "-c:a mp2 " + dir / "mpeg2.ts");
    // A third in, where the pictures behind the next sequence header that belong before it can't be decoded.
    const Bytes whole = read_file(dir / "mpeg2.ts");
    dir.write("cut.ts", std::span(whole).subspan(whole.size() / 188 / 3 * 188));
    // Shorter than its start, which our MP4 writer gives the first picture to decode.
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=1 -f lavfi -i sine=r=48000:d=1 " + mpeg2 + "-c:a mp2 " +
           dir / "short.ts");
    // Interlaced, which our encoder codes as fields.
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -vf setfield=tff -c:v mpeg2video -threads 1 "
        "-flags +ilme+ildct -top 1 " +
        dir / "interlaced.ts");
    // Cut inside a group of B pictures and without an edit list: the pictures that the cut leaves out are shown
    // before the last one it keeps, which follows the others by three pictures' time.
    ffmpeg(clip + h264 + "-g 25 -c:a aac " + dir / "keyed.mp4");
    ffmpeg("-ss 1.3 -i " + dir / "keyed.mp4" + " -c copy -t 1.05 -use_editlist 0 " + dir / "gap.mp4");
    // Cut within a picture, which a reader can't read to its end.
    for (const std::string layout : {"faststart", "frag_keyframe+empty_moov"}) {
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2 " + h264 + "-g 12 -movflags " + layout + " " +
               dir / "whole.mp4");
        const Bytes whole_mp4 = read_file(dir / "whole.mp4");
        dir.write("cut-" + layout.substr(0, 4) + ".mp4", std::span(whole_mp4).first(whole_mp4.size() * 3 / 5));
    }
    // Cut where a packet brings a group of pictures. The B pictures that an open group shows before its first picture
    // are predicted from pictures that the cut left out, and are never shown; a closed group shows all. The first
    // picture is untimed where its packet's stamp is gone, or is another picture's that begins before it in the packet.
    const std::string small = clip + "-c:v mpeg2video -bf 2 -b:v 200k -threads 1 -c:a mp2 -f vob ";
    ffmpeg(small + dir / "open.vob");
    ffmpeg(small + "-flags +cgop -sc_threshold 1000000000 " + dir / "closed.vob");
    const Bytes open = read_file(dir / "open.vob"), closed = read_file(dir / "closed.vob");
    const Bytes unstamped = cut_at_group(open, false, false), behind = cut_at_group(open, false, true);
    const Bytes closed_behind = cut_at_group(closed, true, true);
    ASSERT_FALSE(unstamped.empty() || behind.empty() || closed_behind.empty());
    dir.write("open-group.mpg", without_first_stamps(unstamped, 1));
    dir.write("open-group-behind.mpg", behind);
    dir.write("closed-group-behind.mpg", closed_behind);
    // Several pictures begin in a packet, and the parameter sets and the IDR picture behind another: the picture order
    // counts place the IDR picture among the stamps of those that follow it.
    ffmpeg(clip + h264 + "-g 25 -c:a mp2 -f vob " + dir / "keyed.vob");
    const Bytes idr_behind = cut_at_parameter_sets(read_file(dir / "keyed.vob"));
    ASSERT_FALSE(idr_behind.empty());
    dir.write("idr-behind.mpg", idr_behind);
    const struct {
        std::string judge, ours, file, kinds;  ///< How the judge makes the file, or our options on `from`
        std::string from = "mpeg2.ts";
    } cases[] = {
        {"", "", "mpeg2.ts", "va"},
        {"", "", "cut.ts", "va"},
        {clip + h264 + "-c:a aac", "", "h264.ts", "va"},
        {clip + mpeg2 + "-c:a ac3 -f vob", "", "mpeg2.vob", "va"},
        // E-AC-3, which nothing here decodes, is timed by the syncframes of the rate that they state.
        {clip + mpeg2 + "-c:a eac3", "", "eac3.ts", "va"},
        // As is Opus, by the packets of its access units, of one stream or several (RFC 7845 5.1.1).
        {"-f lavfi -i sine=r=48000:d=3 -c:a libopus", "", "opus.ts", "a"},
        {"-f lavfi -i sine=r=48000:d=3 -af \"pan=3.0|c0=c0|c1=c0|c2=c0\" -c:a libopus -frame_duration 60", "",
         "three.opus.ts", "a"},
        // And AAC in the LATM multiplex, by its AudioSyncStream frames of a subframe each, several to a packet.
        {"-f lavfi -i sine=r=44100:d=2 -ac 1 -c:a aac -mpegts_flags latm", "", "latm.ts", "a"},
        // Several pictures begin in a packet, and only the packet's first is stamped: the last ones are counted.
        {clip + h264 + "-c:a mp2 -f vob", "", "h264.vob", "va"},
        {"", "", "open-group.mpg", "v"},
        {"", "", "open-group-behind.mpg", "v"},
        {"", "", "closed-group-behind.mpg", "v"},
        {"", "", "idr-behind.mpg", "v"},
        // Copied from an elementary stream, only the B pictures are stamped. Of the I pictures decoded before the
        // first of them, a group apart, the first is shown a frame before it and the second after it.
        {clip + mpeg2 + "-g 3 -an", "", "b-stamped.m2v", ""},
        {"-i " + dir / "b-stamped.m2v" + " -c copy -f vob", "", "b-stamped.mpg", "v"},
        // Copied, each picture has a stamp, and those that had none give their presentation as their decoding time.
        {"", "--video copy --audio copy", "h264-copied.ts", "va", "h264.vob"},
        // Large pictures first, then small ones: no estimate from the first megabytes holds.
        {"-f lavfi -i \"testsrc2=s=352x288:r=30,noise=alls=60:allf=t:enable='lt(t,1.2)'\" -frames:v 72 -c:v libx264 "
         "-preset ultrafast -qp 0",
         "", "h264.h264", "v"},
        {"", "--video h264", "fields.h264", "v", "interlaced.ts"},
        {"", "--video copy --audio copy", "copy.mp4", "va", "short.ts"},
        {"", "--video vp8 --audio vorbis", "encoded.webm", "va"},
        {"", "--video copy --audio pcm", "pcm.m2ts", "va"},
        {"", "--video copy --audio copy", "gap-copy.mp4", "va", "gap.mp4"},
        {"", "", "cut-fast.mp4", "v"},
        {"", "", "cut-frag.mp4", "v"},
        {"", "--video vp8 --audio vorbis", "gap.webm", "va", "gap.mp4"},
        // The encoder's SEI message comes before the parameter sets, in a later piece of the first packet.
        {clip + h264 + "-c:a aac", "", "h264.mp4", "va"},
        {"", "--video copy --audio pcm", "h264.m2ts", "va", "h264.mp4"},
        // The encoder's tag tells the delay before the sound and the padding after it, which a player takes off.
        {"-f lavfi -i sine=r=8000:d=2 -c:a libmp3lame", "", "tagged.mp3", "a"},
        // Opus, which nothing here decodes, counts its samples at 48 kHz behind those that a decoder leaves out first.
        {"-f lavfi -i sine=r=44100:d=2.3 -c:a libopus", "", "sound.opus.ogg", "a"},
        // FLAC and Speex, which nothing here decodes either, count their samples at their rate, and Speex places its
        // first ones, which the encoder's look-ahead puts before the sound, before position 0.
        {"-f lavfi -i sine=r=44100:d=2.3 -c:a flac", "", "sound.flac.ogg", "a"},
        {"-f lavfi -i sine=r=16000:d=2.3 -c:a libspeex", "", "sound.speex.ogg", "a"},
        // Copied out of MP4, a transport stream carries its one clock reference at the start.
        {"-i " + dir / "h264.mp4" + " -c copy", "", "copied.ts", "va"},
        // Our B pictures are small, and several begin in a packet: the last reference picture has no stamp of its
        // own, and comes either before the last B pictures, which are shown before it, or behind them.
        {"-f lavfi -i testsrc2=s=320x240:r=24000/1001:d=4 -c:v mpeg4 -q:v 3", "", "mpeg4.avi", "v"},
        {"", "--video mpeg2", "mpeg2.mpg", "v", "mpeg4.avi"},
        {"-f lavfi -i testsrc2=s=176x144:r=25:d=2 -c:v mpeg4 -q:v 3", "", "small.avi", "v"},
        {"", "--video mpeg2", "small.mpg", "v", "small.avi"},
        // Pictures that begin late, behind sound from the start: the writer puts the first in the first chunk and an
        // empty one behind it for each period of the wait.
        {"-itsoffset 0.2 " + clip + "-c:v mpeg2video -bf 2 -c:a pcm_s16le", "", "late-mpeg2.avi", "va"},
        {"-itsoffset 0.2 " + clip + "-c:v mpeg4 -bf 2 -c:a pcm_s16le", "", "late-mpeg4.avi", "va"},
        // A single picture: its file lasts as long as it does.
        {"-f lavfi -i testsrc2=s=64x48:r=25 -frames:v 1 -c:v mjpeg", "", "one.avi", "v"},
        {"", "--video vp8", "one.webm", "v", "one.avi"},
        {"", "--video copy", "one.mp4", "v", "one.avi"},
        // And with a second of sound, which makes the segment of WebM longer than the picture.
        {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.04 -f lavfi -i sine=r=48000:d=1 -c:v mjpeg -c:a pcm_s16le", "",
         "one-sounding.avi", "va"},
        {"", "--video vp8 --audio vorbis", "one-sounding.webm", "va", "one-sounding.avi"},
        {"-f lavfi -i testsrc2=s=64x48:r=25:d=0.04 -f lavfi -i sine=r=48000:d=1 -c:v libvpx -c:a libvorbis", "",
         "one-sounding-judged.webm", "va"},
        // Pictures left out before the last, as a cut or a stopped job leaves them: the last lasts its own period.
        {"-f lavfi -i testsrc2=s=176x144:r=25:d=2 -vf \"select='not(between(n\\,46\\,48))'\" -vsync vfr "
         "-c:v libx264 -bf 0",
         "", "gapped.ts", "v"},
        {"", "--video copy", "gapped.mp4", "v", "gapped.ts"},
        // Pictures that come faster at the end are decoded less far ahead of their showing there than at the start:
        // a copy keeps the last one's period, which had shrunk to a tick.
        {"-f lavfi -i testsrc2=s=64x48:r=25:d=2 -vf \"select='gte(t\\,1)+not(mod(n\\,2))'\" -vsync vfr "
         "-c:v libx264 -bf 2",
         "", "faster.mp4", "v"},
        {"", "--video copy", "faster-copy.mp4", "v", "faster.mp4"},
        // Pictures seconds apart, each shown two pictures after its decoding, by which time the clock has run far
        // past what a unit waits in a decoder's buffer.
        {"-f lavfi -i testsrc2=s=176x144:r=0.2:d=15 -f lavfi -i sine=r=48000:d=15 -c:v libx264 -bf 2 -c:a aac", "",
         "slideshow.ts", "va"},
        {"", "--video h264 --audio aac", "slideshow-coded.ts", "va", "slideshow.ts"},
        // So short that the clock is read once: the packets' stamps still tell the pictures' span.
        {"-f lavfi -i testsrc2=s=40x30 -frames:v 1 -pix_fmt bgr24", "", "picture.bmp", "", "one.avi"},
        {"", "--video mpeg2", "picture.mpg", "v", "picture.bmp"},
        {"", "--video h264", "picture.m2ts", "v", "picture.bmp"},
    };
    for (const auto& [judge, ours, file, kinds, from] : cases) {
        SCOPED_TRACE(file);
        const std::string path = dir / file;
        if (!judge.empty()) {
            ffmpeg(judge + " " + path);
        } else if (!ours.empty()) {
            ASSERT_TRUE(transcode(ours + " " + (dir / from) + " " + path).silent_success());
        }
        const std::string probed = probe(path).text();
        for (const char kind : kinds) {
            const std::string name(1, kind);
            EXPECT_NEAR(probed_duration(probed, name), decoded_span(path, name), 0.011) << name << "\n" << probed;
        }
        // All the bits of an MPEG-2 bit rate set say that no rate is known.
        EXPECT_EQ(probed.find("bitrate=104857200"), std::string::npos) << probed;
    }
}

// Opus, which nothing here decodes, lasts in WebM as a decoder plays it: from behind the pre-skip of its identification
// header, which CodecDelay repeats, to the end of its last packet less its DiscardPadding, within the millisecond of
// the blocks' times; in Ogg, as its granule positions count it. The segment's duration is 6.5 ms longer.
TEST(Durations, OpusLastsFromBehindItsPreSkipToItsPadding) {
    const TempDir dir;
    for (const auto& [sound, file] : {std::pair{"sine=r=48000:d=2 -c:a libopus", "mono.webm"},
                                      {"sine=r=44100:d=3.3 -ac 2 -c:a libopus -frame_duration 10", "ten.webm"},
                                      {"sine=r=48000:d=0.77 -c:a libopus -frame_duration 60", "sixty.webm"},
                                      {"sine=r=44100:d=3.3 -ac 2 -c:a libopus -frame_duration 10", "ten.ogg"}}) {
        SCOPED_TRACE(file);
        const std::string path = dir / file;
        ffmpeg(std::string("-f lavfi -i ") + sound + " " + path);
        const double played =
            static_cast<double>(ffmpeg("-i " + path + " -ac 1 -ar 48000 -f s16le -").size()) / (2 * 48000);
        EXPECT_NEAR(probed_duration(probe(path).text(), "a"), played, 0.0015);
    }
}

// A writer that stamps a stream's packets only from some way in leaves the frames before to be timed back from the
// first stamp, as a reader times them, and a probe counts them alike.
TEST(Durations, CountTheFramesBeforeTheFirstTimeStampOfAStream) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=176x144:r=25:d=3 -f lavfi -i sine=r=48000:d=3 ";
    // Sound packets of the transport stream hold 0.7 s each, those of the program stream a frame or two.
    for (const std::string file : {"h264.ts", "mpeg2.mpg"}) {
        SCOPED_TRACE(file);
        const std::string stamped = dir / file;
        ffmpeg(clip + (file == "h264.ts" ? "-c:v libx264 -bf 2 -c:a aac " : "-c:v mpeg2video -bf 2 -c:a mp2 -f vob ") +
               stamped);
        const std::string unstamped = dir.write("unstamped-" + file, without_first_stamps(read_file(stamped), 3));
        const std::string probed = probe(unstamped).text();
        for (const std::string kind : {"v", "a"})
            EXPECT_NEAR(probed_duration(probed, kind), decoded_span(stamped, kind), 0.011) << kind << "\n" << probed;
    }
}

// A PES packet is cut into transport packets wherever 184 bytes end, so the start code of the unit that decoding
// begins with may lie across two of them: here a sequence parameter set behind an SEI message, as a copy of H.264 from
// AVI keeps them, and a sequence header behind user data, each put so that its start code's last two bytes lie in the
// next packet.
TEST(Durations, OfATransportStreamWhoseFirstEntryStraddlesTwoPackets) {
    const TempDir dir;
    const struct {
        std::string coding, extension;
        uint8_t entry;  ///< The start code's last byte: nal_unit_type 7, sequence_header_code
    } cases[] = {{"libx264 -bf 2", "h264", 0x67}, {"mpeg2video -bf 2", "m2v", 0xB3}};
    for (const auto& [coding, extension, entry] : cases) {
        SCOPED_TRACE(extension);
        const std::string clip = dir / ("clip." + extension);
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2 -c:v " + coding + " " + clip);
        const Bytes coded = read_file(clip);
        const std::array<uint8_t, 4> entry_code = {0, 0, 1, entry};
        const auto entry_at = [&](const Bytes& stream) {
            return std::ranges::search(stream, entry_code).begin() - stream.begin();
        };
        // The stream behind a unit of `filler` bytes: a user_data_unregistered message (ISO/IEC 14496-10 D.1.6), or
        // user_data (ISO/IEC 13818-2 6.2.2.2.2).
        const auto made = [&](size_t filler, const std::string& name) {
            Bytes stream = extension == "h264" ? Bytes{0, 0, 0, 1, 0x06, 0x05, static_cast<uint8_t>(16 + filler)}
                                               : Bytes{0, 0, 1, 0xB2};
            stream.resize(stream.size() + filler + (extension == "h264" ? 16 : 0), 0x55);
            if (extension == "h264") stream.push_back(0x80);
            stream.insert(stream.end(), coded.begin(), coded.end());
            const std::string elementary = dir.write(name + "." + extension, stream),
                              ts = dir / (name + "-" + extension + ".ts");
            if (extension == "h264") {
                ffmpeg("-framerate 25 -i " + elementary + " -c copy " + dir / (name + ".avi"));
                EXPECT_TRUE(transcode("--video copy " + dir / (name + ".avi") + " " + ts).silent_success());
            } else {
                ffmpeg("-fflags +genpts -framerate 25 -i " + elementary + " -c copy " + ts);
            }
            return read_file(ts);
        };
        constexpr size_t kFirstFiller = 100, kSplitAt = kTransportPacketSize - 2;
        const auto whole_at = static_cast<size_t>(entry_at(made(kFirstFiller, "whole")));
        ASSERT_LT(whole_at % kTransportPacketSize, kSplitAt);
        const size_t shift = kSplitAt - whole_at % kTransportPacketSize;
        ASSERT_GT(entry_at(made(kFirstFiller + shift, "split")), whole_at + shift)
            << "the first start code lies whole in a packet";
        const std::string path = dir / ("split-" + extension + ".ts");
        EXPECT_NEAR(probed_duration(probe(path).text(), "v"), decoded_span(path, "v"), 0.011);
    }
}

// A transport stream without clock references is timed by the stamps of its PES packets, whose header a writer that
// fills the first packet's room with stuffing cuts, so that it runs on into the next packet of its PID: the input is
// measured, and sought in, by those stamps all the same.
TEST(Durations, OfATransportStreamWithoutClockWhosePesHeadersRunIntoTheNextPacket) {
    const TempDir dir;
    const std::string whole = dir / "whole.ts", cut = dir / "cut.ts";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2 -c:v libx264 -bf 2 " + whole);
    constexpr int kVideoPid = 0x100;  // ffmpeg's first stream
    write_file(cut, with_pes_packets_recut(read_file(whole), kVideoPid, 5));
    ASSERT_NEAR(decoded_span(cut, "v"), 2.0, 1e-6);
    EXPECT_NEAR(probed_duration(probe(cut).text(), "v"), 2.0, 0.011);
    const std::string sought = dir / "sought.mp4";
    ASSERT_TRUE(transcode("--seek 1 --video copy " + cut + " " + sought).silent_success());
    EXPECT_NEAR(probed_duration(probe(sought).text(), "v"), 1.0, 0.041);
}

// An elementary stream has no times: each picture lasts a frame, and each field half of one. The two fields of a frame
// are one sample and one time, whether the source puts them in one packet, stamps each, or gives each a sample of
// MP4: a file of fields that holds 50 frames has 50 samples, and lasts 2 s. A transport stream stamps each field, an
// access unit of its own, the second half a frame after the first.
TEST(Durations, OfAStreamCodedAsFieldsStayThoseOfItsFramesInEveryOutput) {
    const TempDir dir;
    // On several threads the judge's MPEG-2 encoder gives other bytes on a loaded machine (7 streams in 30 runs), and
    // one of them made a program stream that packed two pictures in one packet.
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -vf setfield=tff -c:v mpeg2video -threads 1 "
        "-flags +ilme+ildct -top 1 " +
        dir / "interlaced.ts");
    const std::string fields = dir / "fields.h264";
    ASSERT_TRUE(transcode("--video h264 " + (dir / "interlaced.ts") + " " + fields).silent_success());
    ASSERT_EQ(ffmpeg_frame_listing("-i " + fields).rows.size(), 50u);
    // The judge's copies give each field a packet and a time stamp of its own, and in MP4 a sample; where B pictures
    // are shown later than they are decoded, the second fields' samples are presented out of order.
    ffmpeg("-i " + fields + " -c copy " + dir / "stamped.ts");
    // There the picture shown last lasts a field.
    EXPECT_NEAR(probed_duration(probe(dir / "stamped.ts").text(), "v"), 2.0, 0.005);
    // At a level whose buffer holds the fields at their fixed quantisers, some 900 kbit/s: a program stream packs
    // pictures of less in twos, and stamps the first.
    ASSERT_TRUE(transcode("--video h264,ENCODER_H264_NUM_B_FRAMES=2,ENCODER_H264_LEVEL_IDC=30 " +
                          (dir / "interlaced.ts") + " " + dir / "reordered.ts")
                    .silent_success());
    ffmpeg("-i " + dir / "reordered.ts" + " -c copy " + dir / "stamped.mp4");
    const struct {
        std::string options, from, file;
    } cases[] = {
        {"--video copy", "fields.h264", "copy.mp4"},           {"--video copy", "fields.h264", "copy.ts"},
        {"--video copy", "stamped.ts", "copied.mp4"},          {"--video copy", "stamped.ts", "restamped.ts"},
        {"--video copy", "stamped.mp4", "paired.mp4"},         {"--video mpeg2", "stamped.mp4", "paired.mpg"},
        {"--video h264", "fields.h264", "encoded.mp4"},        {"--video mpeg2", "fields.h264", "encoded.mpg"},
        {"--video copy", "reordered.ts", "copy-reordered.ts"},
    };
    for (const auto& [options, from, file] : cases) {
        SCOPED_TRACE(file);
        const std::string path = dir / file;
        ASSERT_TRUE(transcode(options + " " + (dir / from) + " " + path).silent_success());
        EXPECT_NEAR(decoded_span(path, "v"), 2.0, 0.041);
        EXPECT_NEAR(probed_duration(probe(path).text(), "v"), 2.0, 0.005);
        const std::string times = ffprobe("-select_streams v -show_entries packet=pts -of csv=p=0 " + path);
        std::istringstream packets(times);
        int stamped = 0;
        for (std::string line; std::getline(packets, line);) stamped += line.find_first_of("0123456789") == 0;
        EXPECT_EQ(stamped, file.ends_with(".ts") ? 100 : 50);
    }
}

// H.264 may code each frame whole or as two fields, picture by picture, and a transport stream stamps each field on
// its own: the picture shown last lasts a frame where it is coded whole and a field where it is a field, whatever the
// first picture is. Of two conformance streams copied, one ends on a frame behind fields, where it lasted a field, and
// one on a field behind a first picture that is a progressive frame, where it lasted a frame. Their sequences state
// no rate, and are read at 15 pictures a second.
TEST(Durations, OfATransportStreamOfFramesAndFieldsEndWithItsLastPicture) {
    constexpr double kFramePeriod = 1.0 / 15;
    const TempDir dir;
    for (const std::string name : {"HCAFF1_HHI", "HPCAMAPALQ_BRCM_B"}) {
        SCOPED_TRACE(name);
        const std::optional<std::string> source = corpus_file("h264/" + name + ".h264");
        if (!source) GTEST_SKIP() << "CORVANA_CORPUS names no folder of conformance streams";
        const std::string copy = dir / (name + ".ts");
        ASSERT_TRUE(transcode("--video copy " + *source + " " + copy).silent_success());
        const size_t pictures = ffmpeg_frame_listing("-i " + copy).rows.size();
        EXPECT_NEAR(probed_duration(probe(copy).text(), "v"), static_cast<double>(pictures) * kFramePeriod, 1e-3);
    }
}

// The segment of a WebM file lasts to the end of its last picture, which readers that go by the segment show.
TEST(Durations, OfAWebMSegmentReachTheEndOfItsLastPicture) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25 -frames:v 3 -c:v mpeg4 " + dir / "three.avi");
    ASSERT_TRUE(transcode((dir / "three.avi") + " " + dir / "three.webm").silent_success());
    EXPECT_EQ(ffprobe("-show_entries format=duration -of csv=p=0 " + dir / "three.webm"), "0.120000");
}

// Vorbis sound begins with the second packet of its track, the first only priming the decoder: writers that time that
// one by the block it would complete (ffmpeg, 128 samples before) begin the sound a few milliseconds into the track.
// Block times count milliseconds, so a duration measured across them is as near as half of one. Copied into Ogg, the
// first packet's position says where the sound begins, and no gap follows it.
TEST(Durations, OfVorbisBeginWhereItsSoundDoes) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=44100:d=1.3 -ac 2 " + dir / "sine.wav");
    const struct {
        std::string judge, ours, file;
    } cases[] = {
        {"-f lavfi -i sine=r=48000:d=2 -c:a libvorbis", "", "judged.webm"},
        {"-f lavfi -i sine=r=22050:d=0.5 -ac 2 -c:a libvorbis", "", "judged-22050.webm"},
        {"", "--audio vorbis", "ours.webm"},
        {"", "--audio copy", "copied.webm"},
        {"", "--audio copy", "copied.ogg"},
    };
    for (const auto& [judge, ours, file] : cases) {
        SCOPED_TRACE(file);
        const std::string path = dir / file;
        if (!judge.empty()) ffmpeg(judge + " " + path);
        const std::string from = file.starts_with("copied") ? dir / "judged.webm" : dir / "sine.wav";
        if (!ours.empty()) {
            ASSERT_TRUE(transcode(ours + " " + from + " " + path).silent_success());
        }
        EXPECT_NEAR(probed_duration(probe(path).text(), "a"), decoded_span(path, "a"), 0.0006);
    }
}

// A packet of a program stream stamps only the first frame of sound that begins in it, and readers take a stream's
// end from its last stamp: sound ends with a packet of its own, which packs of 2048 bytes would else fill with the last
// few frames (five of MP2 at 128 kb/s, two of AC-3 at 192 kb/s).
TEST(Durations, OfSoundInAProgramStreamReachTheEndOfItsLastFrame) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=48000:d=2 -ac 2 " + dir / "sine.wav");
    ffmpeg("-i " + dir / "sine.wav" + " -c:a ac3 -b:a 192k " + dir / "sine.ac3");
    ffmpeg("-i " + dir / "sine.wav" + " -c:a mp2 -b:a 128k " + dir / "sine.mp2");
    const struct {
        std::string arguments, from;
    } cases[] = {
        {"--audio mp2,bitrate=128000", "sine.wav"},
        {"--audio copy", "sine.ac3"},
        {"--audio copy", "sine.mp2"},
    };
    for (const auto& [arguments, from] : cases) {
        SCOPED_TRACE(arguments + " " + from);
        const std::string path = dir / (from + ".mpg");
        ASSERT_TRUE(transcode(arguments + " " + dir / from + " " + path).silent_success());
        const double probed = std::stod(ffprobe("-show_entries stream=duration -of csv=p=0 " + path));
        EXPECT_NEAR(probed, decoded_span(path, "a"), 0.001);
    }
}

TEST(Durations, OfAVc1StreamCountItsPictures) {
    const TempDir dir;
    const std::string coded = dir / "coded.vc1";
    const Bytes clip(64 * 48 * 3 / 2 * 13, 0x80);
    ASSERT_TRUE(transcode("--input-video raw,size=64x48,rate=50 --output-type vc1 --video vc1 " +
                          dir.write("clip.yuv", clip) + " " + coded)
                    .silent_success());
    EXPECT_NEAR(probed_duration(probe("--input-type vc1 " + coded).text(), "v"), 13 / 50.0, 1e-6);
}

}  // namespace
}  // namespace jobs
