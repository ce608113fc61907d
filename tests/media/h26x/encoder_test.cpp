/*
 * Encodes clips with the H.261 and H.263 encoders and checks that the reconstruction they report
 * is what decoders make of their streams. `encode` sets up an encoder and feeds it a whole clip,
 * and several tests pass the result to `expect_sound`, which compares it with the source, this
 * library's decoder and the judge. The intra refresh test instead walks the syntax of the streams
 * and counts codings in `PredictedRuns`. The remaining tests cover the bit rate, refused settings,
 * parameter files and the bit count of motion vectors.
 */
#include "media/h26x/h261/decoding/h261_video_decoder.h"
#include "media/h26x/h261/encoding/h261_video_encoder.h"
#include "media/h26x/h261/macroblock_layer.h"
#include "media/h26x/h263/decoding/h263_video_decoder.h"
#include "media/h26x/h263/encoding/h263_video_encoder.h"
#include "media/h26x/h263_coding/decoding/macroblock_parser.h"
#include "media/h26x/macroblock/macroblock_codes.h"
#include "primitives/video/h263/h261_coefficients.h"
#include "support/video_codecs.h"

namespace {

using namespace kvx;
using namespace support;

// Size and rate are written into the caller's `params`, over what stood there, so one object can
// serve several encoders in turn. The other settings stay as the caller left them. A failed `Init`
// is reported but doesn't stop the encode.
template <typename Encoder>
EncodedVideo encode(const Clip& clip, VideoEncoderParams& params, double frame_rate = 29.97) {
    params.info.width = clip.width;
    params.info.height = clip.height;
    params.info.frame_rate = frame_rate;
    Encoder encoder;
    EXPECT_EQ(encoder.Init(&params), Status::kOk);
    return encode_all(encoder, clip);
}

// Three checks: the worst picture, not the average, must be close to the source; the decoder here
// must give the encoder's reconstruction to the byte, or prediction would drift; and the judge
// must agree with it too. `is_judged` turns off the last where the judge itself misreads the
// stream.
void expect_sound(const Clip& source, const EncodedVideo& encoded, const std::string& format, bool is_judged = true) {
    EXPECT_GT(worst_frame_psnr(source.bytes, encoded.reconstruction.bytes, source.frame_size()),
              source.width < 176 ? 31 : 33);
    const auto decoded =
        decode_stream(format == "h261" ? create_h261_video_decoder() : create_h263_video_decoder(), encoded.stream);
    EXPECT_EQ(decoded.damaged_count, 0);
    // Compared inside `EXPECT_TRUE`, so a mismatch doesn't print two whole clips.
    EXPECT_TRUE(decoded.clip.bytes == encoded.reconstruction.bytes);
    if (is_judged) expect_same_pictures(encoded.reconstruction, judge_decode(encoded.stream, format));
}

TEST(H261Encoder, DecodersSeeItsReconstruction) {
    // These are the two picture sizes that H.261 has, each with another quantizer and search
    // method.
    for (const auto& [width, height, quant, search] : {std::tuple(176, 144, 2, 0), {352, 288, 7, 1}}) {
        const Clip clip = judge_clip(width, height, 14);
        H261EncoderParams params;
        params.quantIFrame = params.quantPFrame = quant;
        params.searchMethod = search;
        expect_sound(clip, encode<H261VideoEncoder>(clip, params), "h261");
    }
}

TEST(H263Encoder, DecodersSeeItsReconstructionAtEverySizeAndRate) {
    // 176x144 and 352x288 are standard formats of H.263, while the other three sizes must be
    // written as custom ones.
    for (const auto& [width, height, rate] :
         {std::tuple(176, 144, 29.97), {352, 288, 25}, {200, 152, 25}, {1280, 720, 29.97}, {64, 48, 2.5}}) {
        SCOPED_TRACE(width);
        // Wide pictures get three frames to save time, which is the fewest that the look at the
        // third picture's time below allows.
        const Clip clip = judge_clip(width, height, width > 352 ? 3 : 14);
        VideoEncoderParams params;
        const EncodedVideo encoded = encode<H263VideoEncoder>(clip, params, rate);
        expect_sound(clip, encoded, "h263");
        // At 25 pictures a second the third is due at 0.08 s, about 2.4 ticks of the standard
        // clock of 30000/1001 Hz. No whole tick comes within the tolerance, so the stream has to
        // carry a clock of its own.
        EXPECT_NEAR(decode_stream(create_h263_video_decoder(), encoded.stream).times.at(2), 2 / rate, 1e-4);
        const TempDir folder;
        EXPECT_EQ(
            ffprobe("-show_entries stream=sample_aspect_ratio -of csv=p=0 " + folder.write("a.h263", encoded.stream)),
            width % 176 == 0 ? "12:11" : "1:1");
    }
}

TEST(H263Encoder, DecodersSeeItsReconstructionWithEveryOption) {
    using Params = H263EncoderParams;
    // Each row is one encoder setup, as pointers to members with the values to store there; fields
    // that a row doesn't name keep their defaults.
    const std::vector<std::pair<int Params::*, int>> kOptions[] = {
        {{&Params::GOBHeaders, 1}, {&Params::SearchMethod, 0}, {&Params::PelAccuracy, 1}},
        {{&Params::GOBHeaders, 2}, {&Params::UMVMode, 1}},
        {{&Params::UMVMode, 2}, {&Params::PARWidth, 7}},
        {{&Params::UMVMode, 3}, {&Params::AdvancedIntraCoding, 1}, {&Params::GOBHeaders, 2}},
        {{&Params::ModifiedQuantization, 1}, {&Params::quantIPic, 1}, {&Params::quantPPic, 9}},
        {{&Params::AdvancedPrediction, 1}, {&Params::UMVMode, 1}},
    };
    const Clip clip = judge_clip(176, 144, 14);
    for (const auto& option : kOptions) {
        // `option` refers into the array, so the difference of the addresses is the row's index.
        SCOPED_TRACE(&option - kOptions);
        Params params;
        for (const auto& [field, value] : option) params.*field = value;
        // The judge misreads the vectors to the right in overlapped prediction.
        expect_sound(clip, encode<H263VideoEncoder>(clip, params), "h263", !params.AdvancedPrediction);
    }
}

TEST(H26xEncoders, EveryInputGivesOnePicture) {
    for (const int count : {1, 2, 7, 50}) {
        const Clip clip = judge_clip(176, 144, count);
        VideoEncoderParams params;
        expect_sound(clip, encode<H261VideoEncoder>(clip, params), "h261");
        expect_sound(clip, encode<H263VideoEncoder>(clip, params), "h263");
    }
}

// Where the rate has no room for a picture, it repeats the one before, for a few bits, and keeps its place.
TEST(H26xEncoders, MeetTheRateAndRepeatPicturesWhenTheyMust) {
    const Clip clip = judge_clip(176, 144, 600);
    for (const int bit_rate : {200000, 12000}) {
        VideoEncoderParams params;
        params.info.bit_rate = bit_rate;
        for (const auto& [encoded, format] : {std::pair{encode<H261VideoEncoder>(clip, params), "h261"},
                                              {encode<H263VideoEncoder>(clip, params), "h263"}}) {
            // 600 pictures at 29.97 a second last about 20 s. The lower rate leaves some 400 bits
            // for each picture, which forces repeats. The tolerance is a tenth of the rate, so
            // 12000 allows 10800 to 13200.
            EXPECT_NEAR(encoded.stream.size() * 8 / 20.0, bit_rate, bit_rate / 10);
            EXPECT_EQ(encoded.types.size(), 600u);
            // Not `expect_sound`, as its PSNR floor needn't hold where pictures are repeated.
            expect_same_pictures(encoded.reconstruction, judge_decode(encoded.stream, format));
        }
    }
    // Repeated pictures between group headers and under overlapped prediction, which the judge misreads.
    H263EncoderParams options;
    options.info.bit_rate = 12000;
    options.AdvancedPrediction = options.GOBHeaders = 1;
    const EncodedVideo encoded = encode<H263VideoEncoder>(clip, options);
    EXPECT_EQ(encoded.types.size(), 600u);
    const auto decoded = decode_stream(create_h263_video_decoder(), encoded.stream);
    EXPECT_EQ(decoded.damaged_count, 0);
    EXPECT_TRUE(decoded.clip.bytes == encoded.reconstruction.bytes);
}

/// Of each macroblock, the most times that P pictures sent it predicted in a row, without an intra coding between.
class PredictedRuns {
public:
    explicit PredictedRuns(int macroblocks) : runs_(macroblocks) {}

    // An intra coding sets the run back to 0: predicted, predicted, intra, predicted counts 1, 2,
    // 0, 1 and leaves 2 as the longest. `at` checks the address first, so the plain index below it
    // is in range.
    void count(int address, bool is_intra) {
        runs_.at(address) = is_intra ? 0 : runs_.at(address) + 1;
        longest_ = std::max(longest_, runs_[address]);
    }
    int longest() const { return longest_; }

private:
    std::vector<int> runs_;
    int longest_ = 0;
};

/// Reads each macroblock's type from a stream of baseline pictures, each of which ends on a byte.
int longest_predicted_run_h263(std::span<const uint8_t> stream) {
    h263::HeaderParser headers;
    h26x::BlockEdgeStore edges;
    std::optional<PredictedRuns> runs;
    // Aligning after each picture steps over its stuffing bits, so that the next header is read
    // from a byte boundary.
    for (BitReader bits(stream); bits.bits_left() > 0; bits.align()) {
        h263::PictureHeader header;
        EXPECT_EQ(headers.parse(bits, header), h263::HeaderStatus::kOk);
        h26x::MotionField motion(header.format.width / 16, header.format.height / 16), unused;
        // Made once, from the first picture's size, and kept for the whole stream, as runs go on
        // from picture to picture.
        if (!runs) runs.emplace(motion.count());
        h263::MacroblockParser parser(header, motion, unused, edges);
        // One call covers the whole picture, and the loop then takes every macroblock in order.
        parser.start_gob(0, header.quant);
        for (int address = 0; address < motion.count(); ++address) {
            h263::Macroblock macroblock;
            EXPECT_TRUE(parser.parse(bits, motion.position_of(address), macroblock));
            // Macroblocks that aren't coded neither lengthen a run nor end it, as the rule counts
            // codings and not pictures.
            if (!motion[motion.position_of(address)].not_coded)
                runs->count(address, macroblock.prediction == h263::Prediction::kIntra);
        }
    }
    return runs ? runs->longest() : 0;
}

/// PSC, TR, PTYPE and PEI, GBSC, GN, GQUANT and GEI, then MBA, MTYPE, MQUANT, MVD, CBP and TCOEFF of each macroblock
/// that is sent (ITU-T H.261 4.2), the addresses numbered by group.
int longest_predicted_run_h261(std::span<const uint8_t> stream) {
    // Room for the 12 groups of 352x288. A 176x144 picture uses group numbers 1, 3 and 5 only, and
    // the other places stay at 0.
    PredictedRuns runs(12 * h261::kGobSize);
    for (BitReader bits(stream); bits.bits_left() > 0; bits.align()) {
        // A picture start code is the 16 bits of a group's start code with four zeros where the
        // group number would stand.
        EXPECT_EQ(bits.read(20), h261::kStartCode.code << 4);
        // Passes over TR, of 5 bits, and PTYPE, of 6.
        bits.skip(5 + 6);
        EXPECT_FALSE(bits.read_flag());
        // A group number of 0 begins the next picture. Past the end, the reader gives zeros.
        while (bits.peek(16) == h261::kStartCode.code && bits.peek(20) != h261::kStartCode.code << 4) {
            bits.skip(16);
            const int group = static_cast<int>(bits.read(4)) - 1;
            int quant = static_cast<int>(bits.read(5));
            EXPECT_FALSE(bits.read_flag());
            // Eleven zeros, which no MBA begins with, end the group.
            for (int address = -1; bits.peek(11) != 0;) {
                // The first address in a group is absolute and later ones are steps from the last
                // macroblock sent. Starting from -1 makes both the same sum: a first value of 1
                // gives address 0.
                address += h261::read_address_increment(bits);
                // The codes of MTYPE are runs of zeros ended by a one, so the count of zeros is
                // the index into the table.
                const int type = h261::kMacroblockTypes.at(bits.read_unary(true, h261::kMacroblockTypes.size()));
                // MQUANT stays in force for the macroblocks behind it, until another or the next
                // group's GQUANT.
                if (type & h261::kMquant) quant = static_cast<int>(bits.read(5));
                if (type & h261::kMvd) h26x::MacroblockReader::instance().read_mvd(bits, 1);
                // Intra macroblocks send all their blocks and no CBP, others send the blocks that
                // CBP names, and those without one send none.
                const int pattern = type & h261::kIntra ? h26x::kAllBlocks
                                    : type & h261::kCbp ? h261::read_pattern(bits)
                                                        : 0;
                const auto read_block =
                    type & h261::kIntra ? decode_dequant_intra_block_h261_s16 : decode_dequant_inter_block_h261_s16;
                // The coefficients are of no use here, but only reading them finds where the next
                // macroblock begins.
                CoefficientBlock block;
                h26x::for_each_block(pattern, [&](int) { EXPECT_TRUE(read_block(bits, block, quant)); });
                // With 33 macroblocks to a group, address 4 of the third group counts at 2 * 33 +
                // 4 = 70. Addresses that were stepped over aren't counted.
                runs.count(group * h261::kGobSize + address, type & h261::kIntra);
            }
        }
    }
    return runs.longest();
}

// ITU-T H.261 3.4 and H.263 4.4: of each 132 codings of a macroblock one at least is intra, so that the mismatch of two
// inverse transforms can't build up without bound. A zoom into a fractal predicts each macroblock in each picture, and
// over 300 of them the judge's decode fell to 47.4 dB of our reconstruction where nothing was coded intra again.
TEST(H26xEncoders, CodeEachMacroblockIntraOnceInEvery132Codings) {
    const Clip clip = {176, 144,
                       ffmpeg("-f lavfi -i mandelbrot=s=176x144:r=25 -frames:v 300 -pix_fmt yuv420p -f rawvideo -")};
    H261EncoderParams h261;
    h261.IFramedist = 1000;
    H263EncoderParams h263, overlapped;
    h263.IPicdist = overlapped.IPicdist = 1000;
    overlapped.AdvancedPrediction = 1;
    const std::tuple<EncodedVideo, std::string, bool> kCases[] = {
        {encode<H261VideoEncoder>(clip, h261), "h261", true},
        {encode<H263VideoEncoder>(clip, h263), "h263", true},
        // The judge misreads the vectors to the right in overlapped prediction.
        {encode<H263VideoEncoder>(clip, overlapped), "h263", false},
    };
    for (const auto& [encoded, format, is_judged] : kCases) {
        SCOPED_TRACE(format + (is_judged ? "" : " overlapped"));
        EXPECT_EQ(encoded.types.find('I', 1), std::string::npos);
        // 131 predicted codings and the intra one that must follow them make the 132. The 300
        // pictures are more than twice that, so a macroblock coded in each has to be refreshed at
        // least twice.
        EXPECT_LE((format == "h261" ? longest_predicted_run_h261 : longest_predicted_run_h263)(encoded.stream), 131);
        const auto decoded =
            decode_stream(format == "h261" ? create_h261_video_decoder() : create_h263_video_decoder(), encoded.stream);
        EXPECT_TRUE(decoded.clip.bytes == encoded.reconstruction.bytes);
        if (!is_judged) continue;
        const Bytes judged = judge_decode(encoded.stream, format);
        EXPECT_GE(worst_frame_psnr(encoded.reconstruction.bytes, judged, clip.frame_size()), 52);
    }
}

TEST(H26xEncoders, RefuseWhatTheyCannotCode) {
    // Each record breaks one rule: a width above H.263's limit of 2048, a width that isn't a
    // multiple of 4, a chroma format other than 4:2:0, no frame rate, and a bit rate that leaves
    // less than one bit a picture (20 / 25).
    const VideoStreamRecord kRefused[] = {
        {.width = 2052, .height = 288, .color_format = ColorFormat::kYuv420, .frame_rate = 25},
        {.width = 322, .height = 240, .color_format = ColorFormat::kYuv420, .frame_rate = 25},
        {.width = 352, .height = 288, .color_format = ColorFormat::kYuv422, .frame_rate = 25},
        {.width = 352, .height = 288, .color_format = ColorFormat::kYuv420, .frame_rate = 0},
        {.width = 352, .height = 288, .color_format = ColorFormat::kYuv420, .bit_rate = 20, .frame_rate = 25},
    };
    for (const VideoStreamRecord& info : kRefused) {
        VideoEncoderParams params;
        params.info = info;
        EXPECT_EQ(H261VideoEncoder().Init(&params), Status::kOutOfRange);
        EXPECT_EQ(H263VideoEncoder().Init(&params), Status::kOutOfRange);
    }
}

TEST(H26xEncoders, ReadTheirParameterFiles) {
    const TempDir folder;
    // Both encoders read the same text but give its later lines different meanings: the last one,
    // 3, is `calcPSNR` for H.261 and `UMVMode` for H.263. Words behind a number, as in "176
    // width", are passed over.
    const std::string text = "title\n\n176 width\n144\n\n25\n2\n5\n6\n1\n12\n3\n";
    const std::string path = folder.write("settings", Bytes(text.begin(), text.end()));
    H261EncoderParams h261;
    ASSERT_EQ(h261.ReadParamFile(path.c_str()), Status::kOk);
    EXPECT_EQ(std::tuple(h261.info.width, h261.IFramedist, h261.calcPSNR, h261.frameRateDivisor),
              std::tuple(176, 5, 3, 1));
    H263EncoderParams h263;
    ASSERT_EQ(h263.ReadParamFile(path.c_str()), Status::kOk);
    // The frame rate is 25 divided by the 2 on the next line. No line holds a 0, so `GOBHeaders`
    // is not set from the file.
    EXPECT_EQ(std::tuple(h263.info.frame_rate, h263.IPicdist, h263.UMVMode, h263.GOBHeaders),
              std::tuple(12.5, 12, 3, 0));
}

// A search counts the bits of every vector that it measures, by table inside twice a vector's range and by rule beyond.
TEST(H26xEncoders, CountTheBitsOfAVectorAsTheyWriteThem) {
    for (int f_code = 1; f_code <= 7; ++f_code) {
        // For an `f_code` of 1, x runs from -192 to 192, and for 7 from -12288 to 12288.
        const int beyond = 96 << f_code;
        for (int x = -beyond; x <= beyond; ++x) {
            // The values of y pair each x with no vector, a short one, one near the far end and an
            // equal one, so that a count which left out either component would show.
            for (const int y : {0, -1, 1 - beyond, x}) {
                // A new writer for each vector starts at position 0, so its position afterwards is
                // the length of that vector alone.
                BitWriter bits;
                h26x::write_mvd({x, y}, f_code, bits);
                ASSERT_EQ(h26x::mvd_bits({x, y}, f_code), static_cast<int>(bits.position())) << f_code << ' ' << x;
            }
        }
    }
}

}  // namespace
