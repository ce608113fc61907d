// A job that fails says why, with the place and the figures that a host needs to act on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/support/job.h"

namespace jobs {
namespace {

/// The header of an ID3v2.3 tag whose body has `body` bytes, and as much of the body as `held`, in padding.
Bytes id3_tag_cut_short(uint32_t body, size_t held) {
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    for (const int shift : {21, 14, 7, 0}) tag.push_back(static_cast<uint8_t>(body >> shift & 0x7F));
    tag.resize(tag.size() + held);
    return tag;
}

// A file cut short in its first part, as a download that stopped, says that it is cut and where, not that it is of no
// type read here: a sound file cut within the ID3v2 tag that opens it, as within a cover picture, was "not
// MPEG_Audio, nor any other container", the movie box of an MP4 file that its end cuts told the size of the file for
// its own, one cut in its file type box told nothing, an Ogg file cut within its first page had none "that has its
// checksum", a VC-1 file cut in its header failed to "initialize" with no cause and one cut before its first frame
// had "nothing" decoded, and one shorter than any file of its container was "not" of it.
TEST(FailureCauses, AFileCutInItsHeadersSaysSoAndWhere) {
    const TempDir dir;
    const std::string tag_cut =
        "The stream ends within the ID3v2 tag that opens it, 1510 of the 4010 bytes that its "
        "header gives it: it is cut.";
    struct Case {
        std::string name;
        Bytes file;
        std::vector<std::string> causes;
        int error = CodecError::InvalidStream;
    };
    std::vector<Case> cases = {
        {"tagged.mp3", id3_tag_cut_short(4000, 1500), {"tagged.mp3 can't be read as MPEG_Audio", tag_cut}},
        {"tagged.aac", id3_tag_cut_short(4000, 1500), {"tagged.aac can't be read as AAC", tag_cut}},
        {"tagged.ac3", id3_tag_cut_short(4000, 1500), {"tagged.ac3 can't be read as AC3", tag_cut}},
    };
    {
        ffmpeg("-f lavfi -i sine=r=48000:d=0.5 -c:a aac -movflags faststart " + dir / "index-first.mp4");
        Bytes file = read_file(dir / "index-first.mp4");
        const std::string_view moov = "moov";
        const auto type = std::search(file.begin() + 4, file.end(), moov.begin(), moov.end());
        ASSERT_NE(type, file.end());
        const auto payload = type - file.begin() + 4;
        const uint32_t stated = (uint32_t{type[-4]} << 24 | type[-3] << 16 | type[-2] << 8 | type[-1]) - 8;
        file.resize(payload + 100);
        cases.push_back({"index-first.mp4",
                         file,
                         {"The file ends inside the movie box (moov) that indexes its media, 100 of its " +
                          std::to_string(stated) + " bytes on: it is cut."}});
        file.resize(20);
        cases.push_back({"opening.mp4",
                         file,
                         {"The file ends before the movie box (moov) that indexes its media: it is cut. Its last box, "
                          "'ftyp' at byte 0, runs past the end of the file, at byte 20."}});
    }
    {
        // The first page holds the Vorbis identification header alone, of 30 bytes, in one segment.
        ffmpeg("-f lavfi -i sine=r=48000:d=0.5 -c:a libvorbis " + dir / "sound.ogg");
        Bytes file = read_file(dir / "sound.ogg");
        file.resize(40);
        cases.push_back(
            {"sound.ogg", file, {"The file ends at byte 40, within its first page, of 58 bytes: it is cut."}});
        // Cut in front of its first page of sound, the first whose granule position isn't 0 (RFC 3533 6), the file
        // fails as its sound is read, where the message named no input.
        file = read_file(dir / "sound.ogg");
        const std::string_view capture = "OggS";
        auto page = file.begin();
        while ((page = std::search(page + 1, file.end(), capture.begin(), capture.end())) != file.end() &&
               std::all_of(page + 6, page + 14, [](uint8_t byte) { return byte == 0; })) {
        }
        ASSERT_NE(page, file.end());
        file.erase(page, file.end());
        cases.push_back({"headers.ogg",
                         file,
                         {"Input #0 (" + dir / "headers.ogg" + "): ogg-demuxer", "The file ends before the sound"}});
    }
    {
        // The header of an RCV file (SMPTE 421M Annex L) of 24 frames of simple profile at 96x64, 25 a second.
        Bytes rcv = {24, 0, 0, 0xC5, 4, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0, 96, 0, 0, 0, 12, 0, 0, 0};
        rcv.resize(rcv.size() + 8);
        rcv.insert(rcv.end(), {25, 0, 0, 0});
        const Bytes header = rcv;
        rcv.resize(rcv.size() + 4);
        cases.push_back({"frames.rcv",
                         rcv,
                         {"The file ends at byte 40, before the first of the 24 frames that its header gives it"}});
        cases.push_back({"header.rcv",
                         Bytes(header.begin(), header.begin() + 30),
                         {"The file ends at byte 30, within its header, which gives itself 36 bytes: it is cut."},
                         CodecError::InitFailed});
        // A sequence header of the advanced profile (SMPTE 421M 6.1) that ends in its second byte.
        cases.push_back({"header.vc1",
                         Bytes{0, 0, 1, 0x0F, 0xC0},
                         {"The file ends at byte 5, within its sequence header: it is cut."},
                         CodecError::InitFailed});
    }
    {
        // Shorter than any file of the container that the name gives, whose opening bytes they begin as or not.
        Bytes packet(188);
        packet[0] = 0x47;
        cases.push_back({"packet.ts", packet, {"packet.ts holds 188 bytes, fewer than the 189 of a transport packet"}});
        cases.push_back({"riff.avi",
                         {'R', 'I', 'F', 'F', 36, 0, 0, 0},
                         {"riff.avi holds 8 bytes, fewer than the 12 of the RIFF header that opens an AVI file: it "
                          "is cut ("},
                         CodecError::NoOutput});
        cases.push_back(
            {"box.mp4",
             {0, 0, 0, 32, 'f', 't'},
             {"box.mp4 holds 6 bytes, fewer than the 8 of the header of the box that opens an MP4 file ("}});
        cases.push_back({"sequence.m2v",
                         {0, 0, 1, 0xB3, 0x06, 0x00},
                         {"The stream ends 6 bytes from its sequence header on, within the headers of the sequence: "
                          "it is cut."}});
    }
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string output = dir / "out.wav";
        EXPECT_TRUE(refused(run(file_socket(dir.write(row.name, row.file)), file_socket(output, {pcm(48000, 1)})),
                            codec_error(row.error), row.causes, output));
    }
}

// A name that a file gives stands in a message as far as it prints, and no longer than a name: the document type of a
// Matroska file went into the message whole, with the bytes that a terminal takes for commands.
TEST(FailureCauses, ANameThatAFileGivesIsShownAsFarAsItPrints) {
    const TempDir dir;
    // An EBML header (RFC 8794, 11.2) whose DocType holds an escape sequence, a bell and 100 letters.
    const std::string doc_type = "matroska\x1b[2J\x07" + std::string(100, 'A');
    Bytes body = {0x42, 0x82, static_cast<uint8_t>(0x80 | doc_type.size())};
    body.insert(body.end(), doc_type.begin(), doc_type.end());
    Bytes file = {0x1A, 0x45, 0xDF, 0xA3, static_cast<uint8_t>(0x80 | body.size())};
    file.insert(file.end(), body.begin(), body.end());
    file.resize(file.size() + 64);
    const std::string shown = "\"matroska?[2J?" + std::string(51, 'A') + "...\"";
    // Read as WebM, and found where the name says that the file is another kind.
    for (const std::string name : {"named.webm", "misnamed.ts"}) {
        SCOPED_TRACE(name);
        const Outcome outcome = run(file_socket(dir.write(name, file)), file_socket(dir / "out.wav", {pcm(48000, 1)}));
        EXPECT_NE(outcome, kSuccess);
        EXPECT_NE(outcome.text.find("the document type " + shown), std::string::npos) << outcome;
        EXPECT_TRUE(std::ranges::none_of(outcome.text, [](char c) { return c > 0 && c < ' ' && c != '\n'; }))
            << outcome;
    }
}

// Sound that an encoder can't code is refused by the value that it can't code: sound of no channels, where MPEG audio
// failed as an unsupported operation and Vorbis as a codec that didn't start, and MPEG audio in a subtype that names
// no layer, where it failed to start, each with nothing more than the encoder's name.
TEST(FailureCauses, SoundThatAnEncoderCantCodeIsRefusedByTheValue) {
    struct Case {
        Ref<AudioStreamInfo> input, output;
        Outcome refusal;
        const char* cause;
    };
    const Outcome invalid = codec_error(CodecError::InvalidParams);
    for (const Case& row :
         {Case{pcm(48000, 0), audio_of(StreamType::MpegAudio), invalid, "MPEG audio codes one channel or more, not 0."},
          Case{pcm(48000, 0), audio_of(StreamType::Vorbis), invalid, "Vorbis codes one to 255 channels, not 0."},
          Case{pcm(48000, 0), audio_of(StreamType::Aac), invalid, "of one to six or eight channels, not 0."},
          Case{pcm(48000, 2), audio_of(StreamType::MpegAudio, StreamSubType::AacAdts),
               codec_error(CodecError::InitFailed),
               "MPEG audio is coded here in the layer that the output's subtype names, MpegAudioLayer1, "
               "MpegAudioLayer2 or MpegAudioLayer3 (6 to 8), or in layer 3 for none, not subtype 1."}}) {
        Job job(host_socket({row.input}), host_socket({row.output}));
        EXPECT_TRUE(refused(job.run(), row.refusal, {row.cause}));
    }
}

}  // namespace
}  // namespace jobs
