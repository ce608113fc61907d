// Inputs that once hurt the fuzzers' targets, remade from the judge's files or written out, and replayed through the
// same targets, which must come back without a crash, a leak, a hang or an allocation that the input can't justify.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <utility>

#include "fuzz/targets.h"
#include "support/allocation_limit.h"
#include "support/files.h"
#include "support/judge.h"

namespace fuzz {
namespace {

using namespace support;

/// The most that one allocation may take for inputs of a few kilobytes.
constexpr size_t kMostAllocation = size_t{1} << 26;

/// Lengthens the file so that a container target runs `job` on it.
Bytes for_job(Bytes file, size_t job) {
    file.resize(file.size() + (job + kContainerJobs - file.size() % kContainerJobs) % kContainerJobs);
    return file;
}

/// Overwrites each run of `from` with `to`, which is as long.
void overwrite(Bytes& file, std::string_view from, std::string_view to) {
    for (auto at = file.begin(); (at = std::search(at, file.end(), from.begin(), from.end())) != file.end();)
        at = std::copy(to.begin(), to.end(), at);
}

/// Zeroes the payload of every chunk with this identifier.
void erase_chunks(Bytes& file, std::string_view id) {
    for (auto at = file.begin(); (at = std::search(at, file.end(), id.begin(), id.end())) != file.end();) {
        const size_t size = std::min<size_t>(at[4] | at[5] << 8 | at[6] << 16, file.end() - at - 8);
        at = std::fill_n(at + 8, size, uint8_t{0});
    }
}

/// An AVI whose header declares pictures of 64 x 16775472, 1.6 GB each, but whose chunks hold none that decodes. The
/// converters behind the decoder were drained with a buffer for the declared size.
Bytes declared_size_without_pictures() {
    Bytes file = ffmpeg(
        "-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -f lavfi -i sine=r=32000:d=0.2 -c:v mpeg4 -c:a ac3 "
        "-f avi -");
    using namespace std::string_view_literals;
    overwrite(file, "\x40\0\0\0\x30\0\0\0"sv, "\x40\0\0\0\x30\xf9\xff\0"sv);
    erase_chunks(file, "00dc");
    return for_job(std::move(file), 1);
}

/// An ADTS stream followed by an ID3v2 tag that declares 256 MiB. The reader stood beyond the end after it, so that
/// the bytes counted for the bit rate were the tag's declared size, and the rate passed what an int holds.
Bytes tag_beyond_the_end() {
    Bytes file = ffmpeg("-f lavfi -i sine=r=48000:d=0.05 -c:a aac -f adts -");
    using namespace std::string_view_literals;
    constexpr std::string_view kTag = "ID3\x04\0\0\x7f\x7f\x7f\x7f"sv;
    file.insert(file.end(), kTag.begin(), kTag.end());
    return for_job(std::move(file), 0);
}

/// Pictures as the pictures target reads them: MPEG-2 video from four NV12 pictures of 255 x 511 whose rows are as
/// long as the picture is wide, so that the chroma rows of the odd width have no room for the last Cr; at 240 a second
/// and 20 Mbit/s. The conversion to the encoder's 4:2:0 read one byte beyond the last row.
Bytes nv12_without_room_for_the_last_cr() {
    return {1, 0x40, 0xFF, 0xFF, 0xFF, 0x2F, 0, 0xB0, 1, 0xBB, 0, 3, 0xBB, 0x4B, 0x1D};
}

/// H.264 from two 468 x 478 pictures at 20 Mbit/s, the second of alternating blocks at full swing, which doesn't fit
/// the output of one uncompressed picture until the quantiser has risen from 9 to 18, one coding at each: 8 s under
/// the sanitizers.
Bytes h264_picture_coded_ten_times() {
    return {0xCF, 0xD1, 0xD4, 0x41, 0xDE, 0x38, 0, 0xFF, 0x20, 0xA7, 0, 0xA5, 0xFD, 0xFF};
}

/// A settings file as the settings targets read it: the text, the zero byte that ends it, and what fills the pictures.
std::function<Bytes()> settings(std::string_view text, std::string_view pictures = {}) {
    return [=] {
        Bytes file(text.begin(), text.end());
        file.push_back(0);
        file.insert(file.end(), pictures.begin(), pictures.end());
        return file;
    };
}

/// MPEG-4 of 98 x 3248 with a full search 988 rows up and down, and four motion vectors a macroblock: 7 s a run under
/// the sanitizers. Each picture is filled from the text behind the zero byte that chooses that.
constexpr std::string_view kMpeg4TallSearch =
    "Settings\n\n98 width\n3248 height\n\n15 ticks a second\n\n0\n5\n5\n1\n-\n-\n\n2 I distance\n\n"
    "1 search range x\n988 search range y\n2\n3\n215\n\n0 full search\n5\n5 four vectors\n7\n\n";

/// A request as the request target reads it: the source, the output type, the video codec, which fields follow and
/// their choices, each an index into its table in fuzz/requests.cpp; then no sound, no parameters and no seek.
std::function<Bytes()> request(const Bytes& choices) {
    return [=] { return choices; };
}

/// MPEG video as a program stream reader takes it without packs: a sequence header, then picture start codes with no
/// picture header between them. The clock of the pictures read the header of a picture that its frame didn't hold,
/// from a span beyond the frame's end.
Bytes frame_without_a_picture() {
    return {0, 0, 1, 0xB3, 0, 0x44, 0, 0xB5, 0, 0xB5, 0, 0, 1, 0, 0, 1, 0};
}

/// A WAV file of 65535 channels of 65535-bit samples, each frame 512 MiB. The refusal that names such samples counted
/// their bits in an int.
Bytes samples_of_65535_bits() {
    using namespace std::string_view_literals;
    // PCM, 65535 channels, 8000 frames a second, 8000 bytes a second, blocks of 65535 bytes, 65535 bits a sample.
    constexpr std::string_view kHeader =
        "RIFF\x64\0\0\0WAVEfmt \x10\0\0\0"
        "\x01\0\xFF\xFF\x40\x1F\0\0\x40\x1F\0\0\xFF\xFF\xFF\xFF"
        "data\x40\0\0\0"sv;
    Bytes file(kHeader.begin(), kHeader.end());
    file.resize(kHeader.size() + 64);
    return for_job(std::move(file), 1);
}

/// An RCV file whose header (NUMFRAMES 0, a STRUCT_C of 6 bytes for 37 x 9, no STRUCT_B) is followed by 6 bytes, fewer
/// than a frame's header, and a copy that seeks. The seek found no frame behind the header, and left the header's size
/// as the size of the next unit: 26 bytes handed out from where 6 were left.
Bytes rcv_header_without_a_frame() {
    return for_job({0, 0, 0, 0x25, 6, 0, 0, 0, 0, 0, 0,    0xFA, 0xBF, 0x5F, 0x25, 0,
                    0, 0, 9, 0,    0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xE8, 6,    0,    0},
                   2);
}

/// A transport stream as the fuzzer reduced it: 0xFF but for these bytes, read with a seek of 0.2 s. A program map
/// that names H.264 on PID 0x100 and AAC on 0x101 with the clock on 0x100; the video's parameter sets and a slice under
/// a PCR of all ones, then a PCR near 0; the start of two ADTS frames; null packets between; and last a map of the
/// same program that names no clock (PCR_PID 0x1FFF). Each map measured the timeline again by its own clock, and a seek
/// whose tracks had taken nothing was settled again from the start, where reading met the other map: it never ended.
Bytes maps_that_name_the_clock_by_turns() {
    using namespace std::string_view_literals;
    constexpr std::pair<size_t, std::string_view> kRuns[] = {
        // The program association: program 0xFFFF's map on PID 0x1000.
        {11, "\x47\x40\x00\x10\x00\x00\x00\x0D"sv},
        {22, "\x00\x00"sv},
        {26, "\xF0\x00"sv},
        // Its map: PCR_PID 0x100; stream_type 0x1B on 0x100, 0x0F on 0x101.
        {199, "\x47\x50\x00\x10\x00\x02\x00\x17"sv},
        {210, "\x00\x00\xE1\x00\x00\x00\x1B\xE1\x00\x00\x00\x0F\xE1\x01\x00\x00"sv},
        {387, "\x47"sv},
        {586, "\x47"sv},
        {774, "\x47"sv},
        // The video's PES packet under an adaptation field of 108 bytes: a sequence and a picture parameter set,
        // then a slice in the packet that follows.
        {962, "\x47\x41\x00\x39\x6C"sv},
        {1075, "\x00\x00\x01\xE0"sv},
        {1081, "\x80"sv},
        {1083, "\x0A"sv},
        {1099, "\x00\x00\x01\x67"sv},
        {1127, "\x00\x00\x01\x68"sv},
        {1157, "\x47\x01\x00\x14"sv},
        {1185, "\x00\x00\x01\x65\x88"sv},
        {1345, "\x47"sv},
        {1533, "\x47"sv},
        {1721, "\x47"sv},
        // A PCR of the video's PID.
        {1909, "\x47\x41\x00\x3C\x91\x10\x00\x00"sv},
        // The sound's PES packet and its ADTS headers.
        {2099, "\x47\x41\x01\x30\x01"sv},
        {2105, "\x00\x00\x01\xC0"sv},
        {2111, "\x80\x80\x05"sv},
        {2120, "\xF1\x54\x00\x25\x3F"sv},
        {2287, "\x47\x01\x01\x11"sv},
        {2421, "\xF1\x54"sv},
        {2475, "\x47"sv},
        // The map again, with no clock and streams of type 0xFF on PID 0x1FFF.
        {2664, "\x47\x50\x00\x10\x00\x02\x00\x17"sv},
        {2675, "\x00\x00"sv},
        {2679, "\x00\x00"sv},
        {2684, "\x00\x00"sv},
        {2689, "\x00\x00"sv},
    };
    Bytes file(2847, 0xFF);
    for (const auto& [at, bytes] : kRuns) std::copy(bytes.begin(), bytes.end(), file.begin() + at);
    return for_job(std::move(file), 2);
}

/// An MP4 of three MPEG-4 pictures, each of which lasts 2^28 ticks of 1/12800 s, 5.8 hours, by its sample table, as the
/// unsigned deltas of ISO/IEC 14496-12 8.6.1.2 allow; copied into a transport stream, which carries its clock every
/// 40 ms however long a picture is shown. The copy rightly wrote gigabytes, which the target held in memory.
Bytes pictures_of_hours_copied_into_a_transport_stream() {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.12 -c:v mpeg4 -video_track_timescale 12800 " + dir / "in.mp4");
    Bytes file = read_file(dir / "in.mp4");
    using namespace std::string_view_literals;
    // One entry of three samples of 512 ticks
    overwrite(file, "stts\0\0\0\0\0\0\0\x01\0\0\0\x03\0\0\x02\0"sv, "stts\0\0\0\0\0\0\0\x01\0\0\0\x03\x10\0\0\0"sv);
    return for_job(std::move(file), 3);
}

/// H.264 of the High profile whose P slice's data begins with the bits 1111 1111 1, an offset of 511 in a CABAC range
/// of 510, which 9.3.1.2 rules out. A conditional bin that was absent then took the range to 0, and the engine went on
/// into a shift by a negative amount.
Bytes cabac_offset_beyond_its_range() {
    return {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x15, 0xAC, 0xD9, 0x44, 0x4F, 0xCB, 0x80, 0x88,
            0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x68, 0xFB, 0x25, 0xCB, 0x22, 0x4E, 0x64, 0x75, 0x76,
            0xF1, 0x00, 0x00, 0x01, 0x65, 0x28, 0x88, 0x20, 0xB0, 0x57, 0xD0, 0xCD, 0xED, 0x00, 0x00,
            0x01, 0x41, 0x29, 0xE8, 0x2D, 0xC5, 0x11, 0x2C, 0xFF, 0xFF, 0xFF, 0x5C, 0xFF, 0xFF, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00};
}

/// Vorbis in Ogg pages of 20 ms whose fifth page, the third of sound, states the granule position -2^63. The step from
/// the position before it was taken by a subtraction that overflowed.
Bytes ogg_granule_of_minus_two_to_the_63() {
    Bytes file = ffmpeg("-f lavfi -i sine=r=8000:d=0.3 -c:a libvorbis -page_duration 20000 -f ogg -");
    constexpr size_t kGranuleAt = 6, kNumberAt = 18;
    constexpr std::string_view kCapture = "OggS";
    for (auto at = file.begin(); (at = std::search(at, file.end(), kCapture.begin(), kCapture.end())) != file.end();
         ++at) {
        constexpr std::array<uint8_t, 4> kFifth = {4, 0, 0, 0};
        if (file.end() - at > 22 && std::equal(kFifth.begin(), kFifth.end(), at + kNumberAt)) {
            std::fill_n(at + kGranuleAt, 7, uint8_t{0});
            at[kGranuleAt + 7] = 0x80;
        }
    }
    return for_job(std::move(file), 3);
}

/// Sound of 1 sample a second converted to 1025: four blocks of 8000 bytes of 8-bit mono, which make 33 million samples
/// of 24 bits, 19 s under the sanitizers.
Bytes sound_of_hours() {
    return {0x80, 0, 0, 0x31, 0x20, 0x3A, 0x04, 0x01, 0, 0, 0xFE, 0, 0xFF, 0x3F, 0x03, 0xFF};
}

struct Finding {
    const char* name;
    const char* target;  ///< HARNESS-TARGET, as fuzz/run names it.
    std::function<Bytes()> make;
};

const Finding kFindings[] = {
    {"AviDeclaredSizeWithoutPictures", "containers-avi", declared_size_without_pictures},
    // A float-to-int conversion out of range (undefined behaviour).
    {"AdtsTagBeyondTheEnd", "containers-adts", tag_beyond_the_end},
    // An elementary file of another codec took the stream and wrote none of its samples.
    {"H264IntoAnMpegAudioFile", "requests-jobs", request({1, 11, 3, 0})},
    // H.264 at a billion pictures a second, which made two billion pictures of a short clip.
    {"H264AtABillionFramesASecond", "requests-jobs", request({0, 0, 3, 2, 13})},
    // VP8 at 8192x8192, whose encoder took 2.3 GB.
    {"Vp8At8192x8192", "requests-jobs", request({0, 5, 10, 1, 17, 17})},
    // A read beyond the host's picture (heap buffer overflow).
    {"Nv12WithoutRoomForTheLastCr", "encoders-pictures", nv12_without_room_for_the_last_cr},
    // A timeout of the target's own making: the target asks for no H.264 picture this large.
    {"H264PictureCodedTenTimes", "encoders-pictures", h264_picture_coded_ten_times},
    // VC-1 at 400 bit/s, less than a byte a picture: targets of nothing, and a step scaled by an infinite or undefined
    // ratio, a float-to-int conversion out of range (undefined behaviour); with groups of pictures, and intra only.
    {"Vc1GroupTargetsOfNothing", "encoders-vc1-settings",
     settings("Profile: Simple\nWidth: 64\nHeight: 948\nBitrate: 400\nGOPLength: 6\n")},
    {"Vc1IntraTargetsOfNothing", "encoders-vc1-settings", settings("Width: 64\nHeight: 948\nBitrate: 400\n")},
    // A group of a million pictures, whose budget in bytes passed what a signed 32-bit product holds (undefined
    // behaviour).
    {"Vc1GroupBudgetBeyond32Bits", "encoders-vc1-settings",
     settings("Profile: Simple\nWidth: 64\nHeight: 48\nGOPLength: 1000000\n")},
    // A timeout of the target's own making: the target asks for no exhaustive search over VC-1's whole vector range
    // for each block of 264 x 1000 pictures with mixed vectors, 17 s a run under the sanitizers.
    {"Vc1ExhaustiveSearchOfMixedVectors", "encoders-vc1-settings",
     settings("Width: 264\nHeight: 1000\nMESearchSpeed: 0\nMixedMV: 1\nGOPLength: 1000000\n")},
    // A timeout of the target's own making: the target asks for no exhaustive search this long.
    {"Mpeg4FullSearchOf988Rows", "encoders-mpeg4-settings",
     settings(kMpeg4TallSearch, std::string_view("\0MPEG-4 pictures of text", 24))},
    // A subspan beyond the end of its span (undefined behaviour; an assertion with the library's checks).
    {"MpegVideoFrameWithoutAPicture", "containers-ps", frame_without_a_picture},
    // A signed integer overflow (undefined behaviour).
    {"WavSamplesOf65535Bits", "containers-wav", samples_of_65535_bits},
    // A subspan beyond the end of its span, after a unit handed out beyond the bytes read (undefined behaviour).
    {"RcvSeekWithoutAFrame", "containers-vc1", rcv_header_without_a_frame},
    // A hang.
    {"TsMapsThatNameTheClockByTurns", "containers-ts", maps_that_name_the_clock_by_turns},
    // Out of memory.
    {"Mp4PicturesOfHoursCopiedIntoATransportStream", "containers-mp4",
     pictures_of_hours_copied_into_a_transport_stream},
    // A shift by a negative amount (undefined behaviour).
    {"H264CabacOffsetBeyondItsRange", "containers-h264", cabac_offset_beyond_its_range},
    // A signed integer overflow (undefined behaviour).
    {"OggGranuleOfMinusTwoToThe63", "containers-ogg", ogg_granule_of_minus_two_to_the_63},
    // A timeout of the target's own making: the target asks for no sound of hours.
    {"ConvertedSoundOfHours", "encoders-converted-sound", sound_of_hours},
    // A pointer moved before the bytes of a picture whose access unit delimiter the transport stream keeps apart in
    // front of it, to tell the time of a byte of the delimiter (undefined behaviour).
    {"H264CopiedIntoATransportStreamBesideItsDelimiter", "requests-jobs", request({4, 2, 3})},
    // A timeout: VC-1 of 4096x720 into an MP4 file, which can't carry it, was refused once its encoder had coded a
    // picture as it opened, 27 s under the sanitizers.
    {"Vc1OfALargePictureIntoAnMp4File", "requests-jobs", request({1, 0, 9, 1, 16, 9})},
};

Targets all_targets() {
    Targets all;
    for (const auto& [harness, targets] : {std::pair{"containers", containers()},
                                           {"decoders", decoders()},
                                           {"encoders", encoders()},
                                           {"requests", requests()}}) {
        for (const auto& [name, body] : targets) all[harness + ("-" + name)] = body;
    }
    return all;
}

class Replaying : public testing::TestWithParam<Finding> {};

TEST_P(Replaying, TakesNoMoreMemoryThanTheInputJustifies) {
    static const Targets targets = all_targets();
    const Bytes input = GetParam().make();
    largest_allocation = 0;
    targets.at(GetParam().target)(input);
    EXPECT_LT(largest_allocation, kMostAllocation);
}

INSTANTIATE_TEST_SUITE_P(, Replaying, testing::ValuesIn(kFindings), [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fuzz
