// The annexes of H.263 that the judge can't write, in hand-built streams with computed results.
#include <functional>

#include "media/h26x/h263/decoding/h263_video_decoder.h"
#include "media/h26x/h263_coding/decoding/picture_decoder.h"
#include "media/h26x/h263_coding/picture_header.h"
#include "media/h26x/h263_coding/reversible_vectors.h"
#include "support/damage.h"
#include "support/video_codecs.h"

namespace {

using namespace kvx;
using namespace support;
using enum h263::PictureType;

constexpr int kWidth = 128, kHeight = 96, kMacroblocks = 48;
/// With quantiser 5 a DC level of 6 is 65, which adds 8 to each sample.
constexpr int kQuant = 5, kResidual = 8;

/// The luma of the I picture, with its edges repeated.
int tiles(int x, int y) {
    return 20 + (std::clamp(x, 0, kWidth - 1) / 8 * 37 + std::clamp(y, 0, kHeight - 1) / 8 * 59) % 100 * 2;
}

class Stream : public BitWriter {
public:
    void put(std::string_view digits) {
        for (const char digit : digits)
            if (digit != ' ') write_flag(digit == '1');
    }

    /// A header with PLUSPTYPE, except for PB-frames. `source_format` kForbidden leaves out the optional part (UFEP
    /// 000), and with it RLNUM; B, EI and EP pictures name their layer and the one they refer to (O.3).
    void header(h263::PictureType type, int time, uint32_t source_format = h263::kSubQcif,
                const char* resampling = nullptr, int layer = 1, int reference_layer = 1) {
        align();
        write_code(h263::kPictureStartCode);
        write(time, 8);
        put("10 000");
        if (type == kPb) {
            put("001 1 000 1 00101 0 001 00 0");
            return;
        }
        const bool complete = source_format != h263::kForbidden;
        put("111");
        write(complete, 3);
        if (complete) {
            write(source_format, 3);
            put("0 0000000000 1000");
        }
        write(static_cast<int>(type), 3);
        put(resampling ? "1 0 0 001 0" : "0 0 0 001 0");
        const bool layered = type == kB || type == kEi || type == kEp;
        if (layered) write(layer, 4);
        if (layered && complete) write(reference_layer, 4);
        if (resampling) put(resampling);
        write(kQuant, 5);
        put(type == kImprovedPb ? "001 00 0" : "0");  // TRB and DBQUANT of improved PB-frames, PEI
    }

    void intra_picture() {
        header(kI, 0);
        for (int index = 0; index < kMacroblocks; ++index) {
            put("1 0011");
            for (int block = 0; block < 6; ++block)
                encode_intra_dc_h263(tiles(index % 8 * 16 + block % 2 * 8, index / 8 * 16 + block / 2 * 8), *this);
        }
    }

    void luma_residual() {
        for (int block = 0; block < 4; ++block) encode_inter_block_coeffs_h263_s16({{6}}, *this);
    }

    /// Everything comes from 2 samples to the right, plus the residual. `b_vector` follows each vector.
    void moved_macroblocks(const char* modb = "", const std::function<const char*(int)>& b_vector = nullptr) {
        for (int index = 0; index < kMacroblocks; ++index) {
            put("0 1");
            put(modb);
            put(index == 0 ? "0011 0000110 1" : "0011 1 1");
            if (b_vector) put(b_vector(index));
            luma_residual();
        }
    }

    void repeat(const char* macroblock, int count = kMacroblocks) {
        while (count-- > 0) put(macroblock);
    }

    DecodedVideo decode() const {
        for (const Bytes& copy : damaged_copies(bytes(), 24)) decode_stream(create_h263_video_decoder(), copy);
        DecodedVideo decoded = decode_stream(create_h263_video_decoder(), bytes());
        EXPECT_EQ(decoded.damaged_count, 0);
        return decoded;
    }
};

/// Leaves out the last macroblock of each row, where vectors pass the edge.
void expect_luma(Plane<const uint8_t> luma, const std::function<int(int, int)>& expected) {
    for (int y = 0; y < luma.height; ++y)
        for (int x = 0; x < luma.width - 16; ++x) ASSERT_EQ(luma.at(x, y), expected(x, y)) << x << ", " << y;
}

int moved(int x, int y) {
    return tiles(x + 2, y) + kResidual;
}

TEST(H263Annexes, PbFramesGiveTheirBPartFirst) {
    const auto bidirectional = [](int x, int y) { return tiles(x + 1, y) + (x % 16 == 0 ? 0 : kResidual / 2); };
    const struct {
        h263::PictureType type;
        const char* modb;
        std::function<const char*(int)> mvdb;
        std::function<int(int, int)> b_part;
    } kCases[] = {
        {kPb, "0", nullptr, bidirectional},
        // A delta of one sample makes the forward vector that of the P part, and the backward one zero.
        {kPb, "10", [](int) { return "0010 1"; }, [](int x, int y) { return tiles(x + 2, y) + kResidual / 2; }},
        {kImprovedPb, "0", nullptr, bidirectional},
        {kImprovedPb, "110", [](int index) { return index % 8 ? "1 1" : "1 0011"; },
         [](int x, int y) { return tiles(x, y - 1); }},
        {kImprovedPb, "11110", nullptr, moved},
    };
    for (const auto& [type, modb, mvdb, b_part] : kCases) {
        SCOPED_TRACE(modb);
        Stream stream;
        stream.intra_picture();
        stream.header(type, 2);
        stream.moved_macroblocks(modb, mvdb);
        DecodedVideo decoded = stream.decode();
        ASSERT_EQ(decoded.clip.frame_count(), 3);
        expect_luma(decoded.clip.plane(1, 0), b_part);
        expect_luma(decoded.clip.plane(2, 0), moved);
        for (const int n : {0, 1, 2}) EXPECT_NEAR(decoded.times[n], n * 1001 / 30000.0, 1e-9);
    }
}

TEST(H263Annexes, BPicturesComeBetweenTheirReferences) {
    const std::pair<const char*, std::function<int(int, int)>> kCases[] = {
        {"1", [](int x, int y) { return (tiles(x + 1, y) + moved(std::max(x - 1, 0), y)) / 2; }},
        {"0 100 1 1", tiles},
        {"0 000000001 0 010 1 1", moved},
        {"0 00100 1 1 1 1", [](int x, int y) { return (tiles(x, y) + moved(x, y)) / 2; }},
    };
    for (const auto& [macroblock, expected] : kCases) {
        SCOPED_TRACE(macroblock);
        Stream stream;
        stream.intra_picture();
        stream.header(kP, 2);
        stream.moved_macroblocks();
        stream.header(kB, 1);
        stream.repeat(macroblock);
        DecodedVideo decoded = stream.decode();
        ASSERT_EQ(decoded.clip.frame_count(), 3);
        expect_luma(decoded.clip.plane(1, 0), expected);
    }
}

TEST(H263Annexes, ResamplingMovesTheReferenceAndFillsWhatIsMissing) {
    Stream stream;
    stream.intra_picture();
    // The upper left corner comes from 2 samples to the left, and the others follow; black fills in.
    stream.header(kP, 1, h263::kSubQcif, "10 0 01 01 10 1  11 11 11 01");
    stream.repeat("1");
    DecodedVideo decoded = stream.decode();
    expect_luma(decoded.clip.plane(1, 0), [](int x, int y) { return x < 2 ? 16 : tiles(x - 2, y); });
}

TEST(H263Annexes, APPictureOfAnotherSizeStretchesItsReference) {
    Stream stream;
    stream.intra_picture();
    stream.header(kP, 1, h263::kQcif);
    stream.repeat("1", 99);
    const Bytes pictures = stream.decode().clip.bytes;
    ASSERT_EQ(pictures.size(), (kWidth * kHeight + 176 * 144) * 3u / 2);
    const Plane<const uint8_t> luma = {&pictures[kWidth * kHeight * 3 / 2], 176, 176, 144};
    for (int y = 6; y < 144; y += 12)
        for (int x = 5; x < 176; x += 11) ASSERT_EQ(luma.at(x, y), tiles(x * kWidth / 176, y * kHeight / 144));
}

// No caller gets to see these layers.
TEST(H263Annexes, EnhancementPicturesPredictFromTheLayerBelow) {
    const std::tuple<h263::PictureType, const char*, bool, int> kCases[] = {
        {kEi, "1", false, 101},
        {kEi, "0 1 11", true, 101 + kResidual},
        {kEp, "1", false, 50},
        {kEp, "0 010", false, 101},
        {kEp, "0 1 0 0011 1 1", true, 50 + kResidual},
        {kEp, "0 00011 0 11 1 1", true, 75 + kResidual},
    };
    h26x::Picture earlier(32, 16), below(32, 16);
    earlier.samples.fill(50, 50);
    below.samples.fill(101, 101);
    for (const auto& [type, macroblock, has_residual, expected] : kCases) {
        SCOPED_TRACE(macroblock);
        Stream stream;
        for (int count = 0; count < 2; ++count) {
            stream.put(macroblock);
            if (has_residual) stream.luma_residual();
        }
        h26x::Picture picture(32, 16);
        h26x::BlockEdgeStore edges;
        BitReader bits(stream.bytes());
        const h263::PictureHeader header = {.type = type, .quant = kQuant};
        h263::PictureDecoder(header, {&earlier, &below}, picture, nullptr, edges).decode(bits);
        EXPECT_FALSE(picture.damaged);
        expect_luma(picture.samples.plane(0), [value = expected](int, int) { return value; });
    }
}

// O.3: ELNUM, and RLNUM when UFEP brings the full set, which later headers of the layer may leave out.
TEST(H263Annexes, EnhancementHeadersNameTheirLayersAndInheritWhatTheyLeaveOut) {
    using enum h263::HeaderStatus;
    struct Row {
        h263::PictureType type;
        uint32_t source_format;  ///< kForbidden: UFEP 000
        int layer, reference_layer;
        h263::HeaderStatus status;
        int expected_reference, expected_width;
    };
    const Row kRows[] = {
        {kI, h263::kQcif, 1, 1, kOk, 1, 176},       {kEi, h263::kCif, 2, 1, kOk, 1, 352},
        {kEp, h263::kForbidden, 2, 0, kOk, 1, 352}, {kP, h263::kForbidden, 1, 0, kOk, 1, 176},
        {kEi, h263::kQcif, 3, 2, kOk, 2, 176},      {kEp, h263::kForbidden, 3, 0, kOk, 2, 176},
        {kEi, h263::kQcif, 1, 1, kBroken},          {kEp, h263::kQcif, 0, 1, kBroken},
        {kEi, h263::kCif, 2, 0, kBroken},           {kEp, h263::kForbidden, 2, 0, kOk, 1, 352},
    };
    h263::HeaderParser parser;
    for (int time = 0; const Row& row : kRows) {
        SCOPED_TRACE(testing::Message() << "row " << time);
        Stream stream;
        stream.header(row.type, time++, row.source_format, nullptr, row.layer, row.reference_layer);

        BitReader bits(stream.bytes());
        h263::PictureHeader header;
        ASSERT_EQ(parser.parse(bits, header), row.status);
        if (row.status != kOk) continue;
        EXPECT_EQ(header.type, row.type);
        EXPECT_EQ(header.layer, row.layer);
        EXPECT_EQ(header.reference_layer, row.expected_reference);
        EXPECT_EQ(header.format.width, row.expected_width);
        EXPECT_EQ(header.quant, kQuant);
    }
}

// Pictures of other layers are decoded but not delivered (O.1): an EI picture of layer 2 beside the base layer's I
// picture, and an EP picture beside its P picture, change nothing that a caller sees.
TEST(H263Annexes, EnhancementLayersLeaveTheBaseLayerAsItIs) {
    Stream plain, layered;
    for (Stream* stream : {&plain, &layered}) stream->intra_picture();
    layered.header(kEi, 0, h263::kSubQcif, nullptr, 2, 1);
    layered.repeat("1");
    for (Stream* stream : {&plain, &layered}) {
        stream->header(kP, 2);
        stream->moved_macroblocks();
    }
    layered.header(kEp, 2, h263::kForbidden, nullptr, 2, 0);
    layered.repeat("1");
    const DecodedVideo expected = plain.decode(), decoded = layered.decode();
    EXPECT_EQ(decoded.failure, Status::kOk);
    EXPECT_EQ(decoded.clip.frame_count(), 2);
    EXPECT_EQ(decoded.clip.bytes, expected.clip.bytes);
    EXPECT_EQ(decoded.times, expected.times);
}

TEST(H263Annexes, AReversibleVectorCodeWithoutEndIsRefused) {
    const Bytes endless = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    BitReader bits(endless);
    EXPECT_FALSE(h263::read_reversible_mvd(bits));
}

}  // namespace
