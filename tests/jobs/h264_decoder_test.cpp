#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "jobs/support/job.h"
#include "support/quality.h"

namespace jobs {
namespace {

/// The bits of a NAL unit's payload without its emulation prevention, read and rewritten one by one.
class PayloadBits {
public:
    explicit PayloadBits(std::span<const uint8_t> escaped) {
        int zeros = 0;
        for (const uint8_t byte : escaped) {
            if (zeros >= 2 && byte == 3) {
                zeros = 0;
                continue;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            for (int bit = 7; bit >= 0; --bit) bits_.push_back((byte >> bit) & 1);
        }
    }

    uint32_t u(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 1 | bits_.at(position_++);
        return value;
    }
    uint32_t ue() {
        int zeros = 0;
        while (u(1) == 0) ++zeros;
        return (1u << zeros) - 1 + u(zeros);
    }
    int32_t se() {
        const uint32_t code = ue();
        return code & 1 ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
    }
    size_t position() const { return position_; }

    /// Puts `value` as ue(v) in place of the bits from `from` to the position, and gives the payload escaped again.
    Bytes replaced_by_ue(size_t from, uint32_t value) const {
        std::vector<bool> bits(bits_.begin(), bits_.begin() + static_cast<ptrdiff_t>(from));
        const int length = std::bit_width(value + 1);
        for (int bit = 2 * length - 2; bit >= 0; --bit) bits.push_back(((value + 1) >> bit) & 1);
        // Up to the stop bit; the alignment after it is made anew.
        size_t end = bits_.size();
        while (end > position_ && !bits_[end - 1]) --end;
        bits.insert(bits.end(), bits_.begin() + static_cast<ptrdiff_t>(position_),
                    bits_.begin() + static_cast<ptrdiff_t>(end));
        while (bits.size() % 8 != 0) bits.push_back(false);
        Bytes escaped;
        int zeros = 0;
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t bit = 0; bit < 8; ++bit) byte = static_cast<uint8_t>(byte << 1 | bits[i + bit]);
            if (zeros >= 2 && byte <= 3) {
                escaped.push_back(3);
                zeros = 0;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            escaped.push_back(byte);
        }
        return escaped;
    }

private:
    std::vector<bool> bits_;
    size_t position_ = 0;
};

/// Where the VUI of a sequence parameter set states max_num_reorder_frames (ISO/IEC 14496-10 7.3.2.1.1, E.1.1),
/// for the sets that the encoder of the fixtures writes: no scaling lists, no HRD parameters.
size_t reorder_position(PayloadBits& sps) {
    const uint32_t profile_idc = sps.u(8);
    sps.u(16);
    sps.ue();
    if (std::set<uint32_t>{100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135}.contains(profile_idc)) {
        if (sps.ue() == 3) sps.u(1);
        sps.ue();
        sps.ue();
        sps.u(1);
        EXPECT_EQ(sps.u(1), 0u) << "scaling lists";
    }
    sps.ue();
    if (const uint32_t poc_type = sps.ue(); poc_type == 0) {
        sps.ue();
    } else if (poc_type == 1) {
        sps.u(1);
        sps.se();
        sps.se();
        for (uint32_t cycle = sps.ue(); cycle > 0; --cycle) sps.se();
    }
    sps.ue();
    sps.u(1);
    sps.ue();
    sps.ue();
    if (sps.u(1) == 0) sps.u(1);
    sps.u(1);
    if (sps.u(1))
        for (int side = 0; side < 4; ++side) sps.ue();
    EXPECT_EQ(sps.u(1), 1u) << "vui_parameters_present_flag";
    if (sps.u(1) && sps.u(8) == 255) sps.u(32);
    if (sps.u(1)) sps.u(1);
    if (sps.u(1)) {
        sps.u(4);
        if (sps.u(1)) sps.u(24);
    }
    if (sps.u(1)) {
        sps.ue();
        sps.ue();
    }
    if (sps.u(1)) {
        sps.u(32);
        sps.u(32);
        sps.u(1);
    }
    EXPECT_EQ(sps.u(2), 0u) << "HRD parameters";
    sps.u(1);
    EXPECT_EQ(sps.u(1), 1u) << "bitstream_restriction_flag";
    sps.u(1);
    for (int field = 0; field < 4; ++field) sps.ue();
    return sps.position();
}

/// The elementary stream with each of its sequence parameter sets stating `reorder` as max_num_reorder_frames, as
/// an encoder that states less reordering than it uses writes them.
Bytes stating_reorder(const Bytes& stream, uint32_t reorder) {
    const auto start_code = [&](size_t at) {
        return at + 3 <= stream.size() && stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1;
    };
    Bytes patched;
    size_t unit = 0;
    for (size_t at = 0; at < stream.size(); ++at) {
        if (!start_code(at)) continue;
        const size_t begin = at + 3;
        size_t end = begin;
        while (end < stream.size() && !start_code(end)) ++end;
        while (end > begin && stream[end - 1] == 0) --end;
        patched.insert(patched.end(), stream.begin() + static_cast<ptrdiff_t>(unit),
                       stream.begin() + static_cast<ptrdiff_t>(begin));
        if (begin < end && (stream[begin] & 0x1F) == 7) {
            PayloadBits sps(std::span<const uint8_t>(stream).subspan(begin + 1, end - begin - 1));
            const size_t from = reorder_position(sps);
            EXPECT_GT(sps.ue(), reorder) << "the stream reorders no more than it is to state";
            patched.push_back(stream[begin]);
            std::ranges::copy(sps.replaced_by_ue(from, reorder), std::back_inserter(patched));
        } else {
            patched.insert(patched.end(), stream.begin() + static_cast<ptrdiff_t>(begin),
                           stream.begin() + static_cast<ptrdiff_t>(end));
        }
        unit = end;
        at = end - 1;
    }
    patched.insert(patched.end(), stream.begin() + static_cast<ptrdiff_t>(unit), stream.end());
    return patched;
}

class H264Decoding : public testing::Test {
protected:
    std::string encode(const std::string& name, const std::string& options, const std::string& size = "100x52") const {
        ffmpeg("-f lavfi -i testsrc2=s=" + size + ":r=25:d=0.6 -c:v libx264 " + options + " " + dir_ / name);
        return dir_ / name;
    }

    Outcome decode(const std::string& input, bool conceal = true) const {
        std::remove(output_.c_str());
        const Socket output = file_socket(output_, {video_of(StreamType::UncompressedVideo)});
        if (!conceal) output->pins()->at(0)->params()->addInt(Param::DecoderVideoConcealDefects, 0);
        return run(file_socket(input), output);
    }

    /// Expects the copies of `input` into MP4, a transport stream and a stream of start codes to show `pictures`.
    void expect_copies_show(const std::string& input, const Bytes& pictures) const {
        for (const std::string copy : {"copy.mp4", "copy.ts", "copy.h264"}) {
            const std::string output = dir_ / copy;
            std::filesystem::remove(output);
            const CommandResult result = transcode("--video copy " + input + " " + output);
            EXPECT_TRUE(result.silent_success()) << copy << ": " << result.messages;
            if (result.silent_success()) {
                EXPECT_TRUE(ffmpeg_decode_video(output) == pictures) << copy;
            }
        }
    }

    /// Where the second sequence parameter set of the High profile begins in `stream`, from its NAL unit header; the
    /// stream's size where there is none.
    static size_t second_high_sequence_set(const Bytes& stream) {
        const Bytes sequence_set = {0x67, 0x64};
        const auto second = std::search(std::ranges::search(stream, sequence_set).end(), stream.end(),
                                        sequence_set.begin(), sequence_set.end());
        return static_cast<size_t>(second - stream.begin());
    }

    const TempDir dir_;
    const std::string output_ = dir_ / "out.yuv";
};

TEST_F(H264Decoding, EveryContainerGivesTheExactPictures) {
    // Rows of 128 samples are written from the decoder's pictures as they lie, with the rows of the last macroblocks
    // cropped; rows of 100 samples are copied out of them.
    for (const char* size : {"100x52", "128x40"}) {
        for (const char* name : {"in.h264", "in.mp4", "in.ts"}) {
            const std::string input = encode(name, "-x264-params slices=2:b-adapt=0", size);
            ASSERT_EQ(decode(input), kSuccess) << name;
            EXPECT_TRUE(read_file(output_) == ffmpeg_decode_video(input)) << name << " " << size;
        }
    }
}

// An interlaced sequence coded in frames (MBAFF) tells which field is shown first by its picture timing and by the
// fields' order counts (ISO/IEC 14496-10 D.2.2, 8.2.1). Every reader tells it as the judge decodes it, so that a new
// coding keeps it: MP4 took the top field to come first, transport streams, elementary streams and AVI took the frames
// for progressive ones.
TEST_F(H264Decoding, InterlacedFramesKeepTheirFieldOrderFromEveryContainer) {
    for (const char* top : {"1", "0"}) {
        for (const char* name : {"in.h264", "in.mp4", "in.ts", "in.avi"}) {
            SCOPED_TRACE(std::string(name) + " -top " + top);
            // The encoder's timing follows its own setting, its counts the pictures' -top.
            const std::string order = top[0] == '1' ? " -x264opts tff=1" : " -x264opts bff=1";
            const std::string input = encode(name, "-flags +ilme+ildct -top " + std::string(top) + order, "176x144");
            // The judge's word for it, behind which csv may list side data.
            const std::string shown_first = ffprobe(
                "-select_streams v -read_intervals %+#1 -show_entries frame=top_field_first -of csv=p=0 " + input);
            ASSERT_EQ(shown_first.substr(0, 1), top);
            const std::string output = input + ".m2v";
            ASSERT_TRUE(transcode("--force --video mpeg2 " + input + " " + output).silent_success());
            EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=field_order -of csv=p=0 " + output).substr(0, 2),
                      top[0] == '1' ? "tt" : "bb");
        }
    }
}

// Where the two disagree, a frame's picture timing tells how it is shown (D.2.2), also where it shows the frame whole;
// without timing, the counts of its fields do, and fields of equal counts are shown at once, as one progressive frame.
// The readers told such frames of an interlaced sequence top field first, and took the counts over the timing.
TEST_F(H264Decoding, EveryReaderTellsTheFieldOrderThatTheStreamStates) {
    const auto field_order = [](const std::string& path) {
        const std::string order = ffprobe("-select_streams v -show_entries stream=field_order -of csv=p=0 " + path);
        return order.substr(0, order.find(','));
    };
    const std::string stream = dir_ / "in.h264";
    const auto expect_every_reader_tells = [&](const std::string& judged, const std::string& probed) {
        ASSERT_EQ(field_order(stream), judged);
        ffmpeg("-r 25 -i " + stream + " -c copy " + dir_ / "in.mp4");
        for (const std::string input : {"in.h264", "in.mp4", "in.ts", "in.avi"}) {
            if (input.ends_with(".ts") || input.ends_with(".avi"))
                ffmpeg("-i " + dir_ / "in.mp4" + " -c copy " + dir_ / input);
            EXPECT_THAT(probe(dir_ / input).text(), testing::HasSubstr(probed)) << input;
        }
        ASSERT_TRUE(transcode("--force --video mpeg2 " + stream + " " + dir_ / "out.m2v").silent_success());
        EXPECT_EQ(field_order(dir_ / "out.m2v"), judged);
    };
    const std::string interlaced = "-flags +ilme+ildct -x264opts ";
    for (const auto& [options, filter, judged, probed] :
         {std::tuple{interlaced + "tff=1", "", "tt", "scan=tff"},  // The counts put the bottom field first.
          {interlaced + "bff=1", "", "bb", "scan=bff"},
          {interlaced + "tff=1", "-bsf:v filter_units=remove_types=6 ", "bb", "scan=bff"},
          {std::string("-x264opts fake-interlaced=1"), "", "progressive", "scan=progressive"}}) {
        SCOPED_TRACE(options + " " + filter);
        ffmpeg("-i " + encode("coded.h264", options, "176x144") + " -c copy " + filter + stream);
        expect_every_reader_tells(judged, probed);
    }
    {
        // Timing that shows each frame whole (pic_struct 0) outweighs counts that differ: the judge's timing of a
        // frame whose top field comes first (pic_struct 3, its two clock timestamps unflagged) becomes that.
        SCOPED_TRACE("frames shown whole");
        Bytes coded = read_file(encode("coded.h264", interlaced + "tff=1", "176x144"));
        ASSERT_EQ(time_top_first_frames_as_whole(coded), 15);
        dir_.write("in.h264", coded);
        expect_every_reader_tells("progressive", "scan=progressive");
    }
    // The judge's encoder codes no field pictures; ours codes interlaced pictures as pairs of them.
    for (const auto& [top, judged, probed] : {std::tuple{"1", "tt", "scan=tff"}, {"0", "bb", "scan=bff"}}) {
        SCOPED_TRACE(std::string("field pictures, -top ") + top);
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.6 -c:v mpeg2video -flags +ilme+ildct -top " + std::string(top) +
               " " + dir_ / "fields.m2v");
        ASSERT_TRUE(transcode("--force --video h264 " + dir_ / "fields.m2v" + " " + stream).silent_success());
        expect_every_reader_tells(judged, probed);
    }
}

struct Chunk {
    double time;  ///< Negative where the container gives none.
    size_t size, position;
    bool key;
};

/// The video packets of a file, in the order of decoding, as the judge lists them.
std::vector<Chunk> chunks_of(const std::string& path) {
    std::istringstream lines(
        ffprobe("-select_streams v -show_entries packet=pts_time,size,pos,flags -of csv=p=0 " + path));
    std::vector<Chunk> chunks;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.starts_with("side_data")) continue;
        std::istringstream fields(line);
        std::string time, size, position, flags;
        for (std::string* field : {&time, &size, &position, &flags}) std::getline(fields, *field, ',');
        chunks.push_back(
            {time == "N/A" ? -1 : std::stod(time), std::stoul(size), std::stoul(position), flags.starts_with('K')});
    }
    return chunks;
}

// An AVI file times its chunks in decoding order, MP4 and transport streams give each picture its own time: either
// way the pictures leave in the order shown, each at its time. A picture that is never decoded takes no time from the
// others: neither those before the first picture that decoding can start at, nor one that is lost.
TEST_F(H264Decoding, PicturesKeepTheirTimesWhateverOrderTheTimesCameInAndWhateverIsLost) {
    constexpr double kPeriod = 0.04;
    enum class Damage { kNone, kFirstPicture, kOneBPicture };
    for (const auto& [name, damage] : {std::pair{"in.avi", Damage::kNone},
                                       {"in.mp4", Damage::kNone},
                                       {"in.ts", Damage::kNone},
                                       {"in.avi", Damage::kFirstPicture},
                                       {"in.mp4", Damage::kOneBPicture}}) {
        SCOPED_TRACE(std::string(name) + " damage " + std::to_string(static_cast<int>(damage)));
        const std::string whole = encode(name, "-bf 3 -b-pyramid normal -g 8");
        const std::vector<Chunk> chunks = chunks_of(whole);
        std::vector<double> expected;
        for (size_t n = 0; n < chunks.size(); ++n) expected.push_back(static_cast<double>(n) * kPeriod);

        Bytes file = read_file(whole);
        size_t lost = chunks.size();
        if (damage == Damage::kFirstPicture) {
            // The parameter sets go with it, so decoding starts at the next key picture, at its time in the file.
            lost = 0;
            const auto next_key = std::find_if(chunks.begin() + 1, chunks.end(), [](const Chunk& c) { return c.key; });
            ASSERT_NE(next_key, chunks.end());
            expected.erase(expected.begin(), expected.begin() + (next_key - chunks.begin()));
        } else if (damage == Damage::kOneBPicture) {
            for (lost = chunks.size() / 2; chunks[lost].time > chunks[lost - 1].time; ++lost) continue;
            std::erase_if(expected, [&](double time) { return std::abs(time - chunks[lost].time) < kPeriod / 2; });
        }
        if (lost < chunks.size()) std::fill_n(file.begin() + chunks[lost].position, chunks[lost].size, uint8_t{0});
        const std::string input = dir_.write(std::string("read-") + name, file);

        Job job(file_socket(input), host_socket({raw_video(100, 52, 0)}));
        ASSERT_TRUE(job->open()) << job.outcome();
        const std::vector<Packet> pictures = job.pull_all();
        if (damage == Damage::kNone) {
            EXPECT_TRUE(joined(pictures) == ffmpeg_decode_video(input));
        }
        ASSERT_EQ(pictures.size(), expected.size());
        // MP4 and transport streams may start the timeline later; AVI starts it at its first chunk.
        const double offset = chunks.front().time < 0 ? 0 : pictures.front().start_time - expected.front();
        for (size_t n = 0; n < pictures.size(); ++n)
            EXPECT_NEAR(pictures[n].start_time - offset, expected[n], 1e-4) << n;
    }
}

TEST_F(H264Decoding, PicturesThatNoHostCanTakeEndInAnError) {
    for (const char* options : {"-pix_fmt yuv444p", "-pix_fmt yuv420p10le"})
        EXPECT_NE(decode(encode("in.h264", options)), kSuccess) << options;
}

/// A monochrome picture is 4:2:0 with chroma 1 << (BitDepthC - 1) when a job needs that (ISO/IEC 14496-10, 6.2), as
/// the judge decodes it: raw pictures are its exact decode, and encoders get its luma and flat chroma.
TEST_F(H264Decoding, MonochromePicturesBecome420WithNeutralChroma) {
    constexpr size_t kLuma = 100 * 52, kFrame = kLuma * 3 / 2;
    const std::string input = encode("in.h264", "-pix_fmt gray");
    const Bytes reference = ffmpeg_decode_video(input);
    ASSERT_EQ(reference.size(), 15 * kFrame);
    ASSERT_TRUE(std::all_of(reference.begin() + kLuma, reference.begin() + kFrame, [](uint8_t c) { return c == 128; }));

    const struct {
        const char* name;
        const char* pin;
        double least_psnr;
    } cases[] = {
        {"out.yuv", "raw,format=yuv420", kInfinity},
        {"out.h264", "h264,bitrate=300000", 45},
        {"out.mp4", "h264,bitrate=300000", 45},
        {"out.webm", "vp8", 27},
        {"out.m2v", "mpeg2", 38},
    };
    for (const auto& [name, pin, least_psnr] : cases) {
        SCOPED_TRACE(name);
        const std::string output = dir_ / name;
        ASSERT_TRUE(transcode(std::string("--video ") + pin + " " + input + " " + output).silent_success());
        // The strictest decode takes the stuffing of MPEG-2 for damage.
        const Bytes decoded = std::string_view(name) == "out.yuv"
                                  ? read_file(output)
                                  : ffmpeg("-err_detect explode -xerror -i " + output + " -vsync 0 -f rawvideo -");
        ASSERT_EQ(decoded.size(), reference.size());
        Bytes luma, decoded_luma;
        for (size_t frame = 0; frame < decoded.size(); frame += kFrame) {
            luma.insert(luma.end(), reference.begin() + frame, reference.begin() + frame + kLuma);
            decoded_luma.insert(decoded_luma.end(), decoded.begin() + frame, decoded.begin() + frame + kLuma);
            EXPECT_TRUE(std::all_of(decoded.begin() + frame + kLuma, decoded.begin() + frame + kFrame, [](uint8_t c) {
                return c == 128;
            })) << frame / kFrame;
        }
        EXPECT_GE(psnr(luma, decoded_luma), least_psnr);
    }
}

/// Level 5.2 has the frame size and buffer of 5.1; what lies beyond is a limit of this decoder, not damage, and is
/// named with the size. Pictures within it decode whatever level the stream names: an encoder that takes the 90 kHz
/// clock of variable-rate video for its frame rate names level 6.2 for the smallest pictures.
TEST_F(H264Decoding, StreamsBeyondLevel52AreUnsupportedNotInvalid) {
    for (const char* options : {"-level 5.2", "-level 6", "-level 6.2", "-vf settb=1/90000 -vsync vfr"}) {
        const std::string input = encode("in.mp4", options);
        ASSERT_EQ(decode(input), kSuccess) << options;
        EXPECT_TRUE(read_file(output_) == ffmpeg_decode_video(input)) << options;
    }
    for (const char* level : {"5.2", "6.2"}) {
        const std::string input =
            encode("in.h264", std::string("-frames 1 -s 4112x2304 -preset ultrafast -level ") + level);
        EXPECT_EQ(decode(input), codec_error(CodecError::Unsupported)) << level;
        EXPECT_TRUE(refused(transcode("--force --video mpeg2 " + input + " " + dir_ / "out.m2v"),
                            {"Unsupported format/operation (Input #0 (" + input +
                             ") stream #0 (video AVC/H.264) can't be decoded. Pictures of "
                             "4112x2304 (37008 macroblocks) are larger than the 36864 that level 5.2, the highest "
                             "decoded here, holds.)"},
                            dir_ / "out.m2v"))
            << level;
    }
}

/// A valid stream whose profile calls for tools that aren't decoded here (4:4:4 with each colour coded as luma) is
/// refused as unsupported, naming its profile, whether its parameter sets come in the stream or in a configuration,
/// and whatever the output: raw pictures of the input's 4:4:4 would want a converter that has nothing to convert.
TEST_F(H264Decoding, StreamsOfAProfileNotDecodedHereAreUnsupportedAndNameIt) {
    const std::pair<const char*, const char*> outputs[] = {
        {"mpeg2", "out.m2v"}, {"raw", "out.yuv"}, {"raw,format=yuv420", "out.yuv"}};
    for (const char* name : {"in.h264", "in.mp4"}) {
        const std::string input = encode(name, "-pix_fmt yuv444p");
        for (const auto& [pin, out] : outputs) {
            const CommandResult result = transcode("--video " + std::string(pin) + " " + input + " " + dir_ / out);
            EXPECT_TRUE(refused(result,
                                {"Unsupported format/operation (Input #0 (" + input +
                                 ") stream #0 (video AVC/H.264) can't be decoded. "
                                 "Pictures of the High 4:4:4 Predictive profile (profile_idc 244) are not decoded "
                                 "here.)"},
                                dir_ / out))
                << name << " " << pin;
        }
    }
}

/// A stream that uses a coding tool that isn't decoded here is refused as unsupported, naming the tool: here the IDR
/// slice of a stream made an SI slice, or its first P slice made partition A of a partitioned one, each in a sequence
/// made of the Extended profile, the one that has both tools.
TEST_F(H264Decoding, StreamsOfToolsNotDecodedHereAreUnsupportedAndNameThem) {
    const Bytes stream = read_file(encode("in.h264", "-bf 0 -profile:v baseline"));
    const auto first_unit_of_type = [&](int type) {
        for (size_t at = 3; at < stream.size(); ++at) {
            if (stream[at - 3] == 0 && stream[at - 2] == 0 && stream[at - 1] == 1 && (stream[at] & 0x1F) == type)
                return at;
        }
        return size_t{0};
    };
    const size_t idr = first_unit_of_type(5), p_slice = first_unit_of_type(1), sps = first_unit_of_type(7);
    ASSERT_NE(idr, 0u);
    ASSERT_NE(p_slice, 0u);
    ASSERT_EQ(stream[sps + 1], 66);  // profile_idc: Baseline, whose syntax the Extended profile shares
    // first_mb_in_slice 0 ('1') and slice_type 7 ('0001000') become slice_type 9, an SI slice.
    ASSERT_EQ(stream[idr + 1], 0x88);
    Bytes switching = stream, partitioned = stream;
    switching[idr + 1] = 0x8A;
    switching[sps + 1] = 88;
    partitioned[p_slice] = static_cast<uint8_t>((stream[p_slice] & 0xE0) | 2);
    partitioned[sps + 1] = 88;
    for (const auto& [name, patched, tool] : {std::tuple{"switching.h264", switching, "SP or SI slices"},
                                              {"partitioned.h264", partitioned, "data partitioning"}}) {
        const Outcome outcome = decode(dir_.write(name, patched));
        EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported),
                            {std::string("Pictures coded with ") + tool + " are not decoded here."}))
            << name;
    }
}

/// Public frames hold 8-bit samples, so a job refuses deeper pictures as a format not decoded here, with a hint that
/// says how deep they are.
TEST_F(H264Decoding, PicturesOfDeeperSamplesFailNamingTheirDepth) {
    for (const char* name : {"in.h264", "in.mp4"}) {
        const Outcome outcome = decode(encode(name, "-pix_fmt yuv420p10le"));
        EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported),
                            {"Pictures of 10 bits a sample are not decoded here."}))
            << name;
    }
}

/// Once a stream is under way, a parameter set that damage spoilt, or a partition or a switching slice in a profile
/// that has none, is passed over: the pictures are those that the judge shows of the stream.
TEST_F(H264Decoding, SpoiltUnitsInAStreamUnderWayArePassedOver) {
    const Bytes stream = read_file(encode("in.h264", "-bf 2 -g 6"));
    std::vector<size_t> slices;
    for (size_t at = 3; at < stream.size(); ++at)
        if (stream[at - 3] == 0 && stream[at - 2] == 0 && stream[at - 1] == 1 && ((stream[at] & 0x1F) % 4) == 1)
            slices.push_back(at - 3);
    ASSERT_GT(slices.size(), 8u);
    // The stream's sequence parameter set again, with `bits` of its byte `at` flipped.
    const auto sequence_set_with = [&](size_t at, uint8_t bits) {
        const Bytes sequence_start = {0, 0, 1, 0x67}, start_code = {0, 0, 1};
        const auto start = std::ranges::search(stream, sequence_start).begin();
        Bytes unit(start, std::search(start + 3, stream.end(), start_code.begin(), start_code.end()));
        while (unit.back() == 0) unit.pop_back();  // the zero_byte of the next unit's start code
        unit[at] ^= bits;
        return unit;
    };
    const struct {
        const char* name;
        Bytes unit;
    } cases[] = {
        // profile_idc 100 or 66 with its top bit set, and level_idc with its bit 16 flipped: none that a profile or a
        // level has. The sequence was replaced by them, and the pictures that followed were lost, or misread.
        {"a sequence parameter set again, of no profile", sequence_set_with(4, 0x80)},
        {"a sequence parameter set again, of no level", sequence_set_with(6, 0x10)},
        // pic_parameter_set_id 5 of seq_parameter_set_id 9, which the stream doesn't have.
        {"a picture parameter set of no sequence", {0, 0, 1, 0x68, 0x30, 0xA8, 0x80}},
        // A seq_parameter_set_id of 40, beyond the 31 that ISO/IEC 14496-10 7.4.2.1.1 allows.
        {"a sequence parameter set out of range", {0, 0, 1, 0x67, 100, 0, 30, 0x05, 0x20, 0x80}},
        {"a partition", {0, 0, 1, 0x02, 0x12, 0x34, 0x56, 0x78}},
    };
    for (const auto& [name, unit] : cases) {
        SCOPED_TRACE(name);
        Bytes spoilt = stream;
        spoilt.insert(spoilt.begin() + static_cast<ptrdiff_t>(slices[8]), unit.begin(), unit.end());
        const std::string input = dir_.write("spoilt.h264", spoilt);
        ASSERT_EQ(decode(input), kSuccess);
        // The judge complains of the unit, and shows the pictures.
        EXPECT_TRUE(read_file(output_) == run_ffmpeg("-i " + input + " -f rawvideo -pix_fmt yuv420p -").output);
    }
    // first_mb_in_slice 0, slice_type 9 (SI), pic_parameter_set_id 0, in a profile without switching slices. The
    // judge makes a picture of it; it is damage, and the pictures are those of the stream.
    const Bytes switching = {0, 0, 1, 0x21, 0x96, 0x12, 0x34, 0x56, 0x78};
    Bytes spoilt = stream;
    spoilt.insert(spoilt.begin() + static_cast<ptrdiff_t>(slices[8]), switching.begin(), switching.end());
    ASSERT_EQ(decode(dir_.write("spoilt.h264", spoilt)), kSuccess);
    EXPECT_TRUE(read_file(output_) == run_ffmpeg("-i " + dir_ / "in.h264" + " -f rawvideo -pix_fmt yuv420p -").output);
}

/// A copy leaves out a sequence parameter set that decoding passes over as damage, so that a player decodes it by the
/// set before, as the stream is decoded here: the damaged set was copied, into MP4, a transport stream or a stream of
/// start codes, and the judge decoded the pictures behind it by the damage. The stream repeats its sets at each IDR
/// picture, and damage spoilt the second time.
TEST_F(H264Decoding, ASequenceSetThatDecodingPassesOverIsLeftOutOfACopy) {
    for (const char* name : {"in.h264", "in.mp4"}) {
        const std::string whole = encode(name, "-bf 2 -g 6 -x264-params repeat-headers=1", "176x144");
        const Bytes stream = read_file(whole), pictures = ffmpeg_decode_video(whole);
        const size_t second = second_high_sequence_set(stream);
        ASSERT_LT(second, stream.size());
        // profile_idc 101, which names no profile, and bits of the fields behind level_idc, by which the set no longer
        // ends where its bits do.
        for (const auto& [at, bits] : {std::pair{1, 0x01}, {5, 0x01}, {6, 0x02}, {7, 0x04}}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(at));
            Bytes spoilt = stream;
            spoilt[second + at] ^= bits;
            expect_copies_show(dir_.write(std::string("spoilt") + name, spoilt), pictures);
        }
    }
}

/// A repeated sequence parameter set whose content differs from the one in force in front of a picture other than an
/// IDR picture is damage, however well it reads, for its content may change only where an IDR picture activates it
/// (ISO/IEC 14496-10 7.4.1.2.1): it is passed over, in decoding and in copies alike, and the pictures are those of the
/// stream. Open groups repeat the sets at each I picture, which isn't an IDR picture; damage to the second spoilt a
/// field that every check passes. The judge decodes by it, as a copy that carried it had made players do.
TEST_F(H264Decoding, ASequenceSetThatChangesInFrontOfAPictureOtherThanIdrIsDamage) {
    for (const char* name : {"in.h264", "in.mp4"}) {
        const std::string whole = encode(name, "-bf 2 -g 6 -x264-params repeat-headers=1:open-gop=1", "176x144");
        const Bytes stream = read_file(whole), pictures = ffmpeg_decode_video(whole);
        const size_t second = second_high_sequence_set(stream);
        ASSERT_LT(second, stream.size());
        // Bits of the fields behind level_idc that leave the set ending where its bits do.
        for (const auto& [at, bits] : {std::pair{4, 0x10}, {5, 0x08}, {7, 0x01}, {8, 0x80}}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(at));
            Bytes spoilt = stream;
            spoilt[second + at] ^= bits;
            const std::string input = dir_.write(std::string("spoilt") + name, spoilt);
            ASSERT_NE(run_ffmpeg("-i " + input + " -f rawvideo -").output, pictures);
            ASSERT_EQ(decode(input), kSuccess);
            EXPECT_TRUE(read_file(output_) == pictures);
            expect_copies_show(input, pictures);
        }
    }
}

// A first sequence parameter set whose level_idc damage made name no level (ISO/IEC 14496-10 Table A-1) is decoded by
// its other fields, the pictures buffered as the highest level buffers them, and a program stream takes it for H.264
// where an IDR picture's slice follows the sets. The job had failed, "The decoder configuration of the stream is
// damaged", from every container but a program stream, which lost the group with exit 0, 13 of 25 pictures.
TEST_F(H264Decoding, AFirstSequenceSetOfNoLevelIsDecodedByItsOtherFields) {
    for (const char* name : {"in.h264", "in.ts", "in.vob", "in.mp4"}) {
        SCOPED_TRACE(name);
        const std::string whole = encode(name, "-bf 2 -g 12 -x264-params repeat-headers=1", "176x144");
        const Bytes pictures = ffmpeg_decode_video(whole);
        Bytes stream = read_file(whole);
        // level_idc behind profile_idc and the constraint flags: of the first set, and in MP4 of every one, in the
        // configuration record and the samples alike.
        const Bytes sequence_set = {0x67, 0x64, 0x00};
        for (auto at = std::ranges::search(stream, sequence_set).begin(); at != stream.end();
             at = std::search(at + 1, stream.end(), sequence_set.begin(), sequence_set.end())) {
            at[3] = 0x25;
            if (std::string(name) != "in.mp4") break;
        }
        const std::string input = dir_.write(std::string("spoilt-") + name, stream);
        ASSERT_EQ(decode(input), kSuccess);
        EXPECT_TRUE(read_file(output_) == pictures);
        expect_copies_show(input, pictures);
    }
}

// The slices of an IDR picture are I or SI slices (ISO/IEC 14496-10 7.4.3), and only the Extended profile has SI
// slices: one that a flipped bit of slice_type made SI of I, 9 of 7 in a code as long, is decoded as the I slice it is.
// It had been passed over as damage, and with the first picture every picture of the group was lost, 13 of 25 shown
// with exit 0.
TEST_F(H264Decoding, AnIdrSliceWhoseTypeDamageMadeSwitchingIsDecodedAsIntra) {
    const std::string whole = encode("in.h264", "-bf 2 -g 12", "176x144");
    Bytes stream = read_file(whole);
    // first_mb_in_slice 0 and slice_type 7 behind the header of an IDR slice: 1 0001000
    const Bytes idr_slice = {0, 0, 1, 0x65, 0x88};
    const auto slice = std::ranges::search(stream, idr_slice).begin();
    ASSERT_NE(slice, stream.end());
    slice[4] ^= 0x02;
    const std::string input = dir_.write("spoilt.h264", stream);
    ASSERT_EQ(decode(input), kSuccess);
    EXPECT_TRUE(read_file(output_) == ffmpeg_decode_video(whole));
}

/// A splice of two encoders' outputs at a picture other than an IDR picture changes the sequence parameter set there,
/// which 7.4.1.2.1 doesn't allow but players follow. Such a set differs from the one in force in more than the one bit
/// that damage flips, and is taken, in decoding and in copies alike: the pictures behind the splice are decoded by it.
/// Decoded by the set in force, they were lost for us and for players of a copy, which left the new set out.
TEST_F(H264Decoding, ASequenceSetOfAnotherStreamSplicedInFrontOfAPictureOtherThanIdrIsFollowed) {
    const std::string options = "-bf 2 -g 6 -x264-params repeat-headers=1:open-gop=1";
    const Bytes first = read_file(encode("first.h264", options, "176x144"));
    const Bytes second = read_file(encode("second.h264", options, "160x112"));
    // Both repeat the sets at each I picture, of which only the first is an IDR picture; the second stream takes over
    // at its second I picture, the seventh, where the first stream's second group would begin.
    const Bytes sequence_set = {0, 0, 0, 1, 0x67};
    const auto second_group = [&](const Bytes& stream) {
        const auto first_set = std::ranges::search(stream, sequence_set).begin();
        return std::search(first_set + 1, stream.end(), sequence_set.begin(), sequence_set.end());
    };
    Bytes spliced(first.begin(), second_group(first));
    spliced.insert(spliced.end(), second_group(second), second.end());
    const std::string source = dir_.write("spliced.h264", spliced);
    // The judge scales the second stream's pictures to the first size.
    const Bytes pictures = ffmpeg_decode_video(source);
    constexpr size_t kFrameSize = 176 * 144 * 3 / 2;
    ASSERT_EQ(pictures.size(), 15 * kFrameSize);
    const std::string mp4 = dir_ / "spliced.mp4";
    ASSERT_TRUE(transcode("--video copy " + source + " " + mp4).silent_success());
    for (const std::string& input : {source, mp4}) {
        SCOPED_TRACE(input);
        ASSERT_EQ(decode(input), kSuccess);
        const Bytes decoded = read_file(output_);
        ASSERT_EQ(decoded.size(), pictures.size());
        // Our scaling differs from the judge's by a little, and pictures decoded by the wrong set bear no likeness. The
        // fifth and sixth, shown before the I picture of the splice and decoded after it, refer to a picture of the
        // first stream, of the other size, and no two decoders make the same of them.
        for (size_t frame = 0; frame < 15; ++frame) {
            if (frame == 4 || frame == 5) continue;
            const auto of = [&](const Bytes& frames) {
                return std::span(frames).subspan(frame * kFrameSize, kFrameSize);
            };
            EXPECT_GE(psnr(of(pictures), of(decoded)), 40) << "picture " << frame;
        }
        expect_copies_show(input, pictures);
    }
}

TEST_F(H264Decoding, DamageFailsTheJobOnlyWithoutConcealment) {
    Bytes stream = read_file(encode("whole.h264", "-qp 10"));
    stream.resize(stream.size() - 20);
    const std::string cut = dir_.write("cut.h264", stream);
    EXPECT_EQ(decode(cut), kSuccess);
    EXPECT_EQ(decode(cut, false), codec_error(CodecError::Failed));
}

// A stream may state less reordering than its pictures take (ISO/IEC 14496-10 E.2.1), as some encoders write it. Once
// a picture comes that is shown before one already given out, the decoder holds back as many as the stream has shown
// that it reorders, as players do; pictures that leave by the bound before that comes are never given out of order.
TEST_F(H264Decoding, AStreamThatStatesLessReorderingThanItUsesIsShownInOrder) {
    const std::string coded = encode("in.h264", "-bf 3 -x264-params b-adapt=0:b-pyramid=normal");
    const Bytes unpatched = ffmpeg_decode_video(coded);
    for (const uint32_t reorder : {0u, 1u}) {
        SCOPED_TRACE("max_num_reorder_frames " + std::to_string(reorder));
        const std::string patched = dir_ / "patched.h264";
        write_file(patched, stating_reorder(read_file(coded), reorder));
        ASSERT_EQ(decode(patched), kSuccess);
        EXPECT_TRUE(read_file(output_) == unpatched);
    }
}

}  // namespace
}  // namespace jobs
