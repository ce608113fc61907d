// Bit-sliced arithmetic coding. No outside decoder judges it: these tests hold the arithmetic decoder to an encoder
// written from the interval arithmetic, and the frame decoder to properties that hold whatever the layers contain.
#include <random>

#include "decoding.h"
#include "media/audio/aac/bsac/arithmetic_decoder.h"
#include "media/audio/aac/bsac/layer_decoder.h"
#include "media/audio/aac/bsac/models.h"
#include "media/audio/aac/codewords.h"
#include "media/audio/aac/scalefactor_bands.h"
#include "primitives/bitstream/bit_writer.h"
#include "support/damage.h"
#include "support/signals.h"

namespace kvx::aac::bsac {
namespace {

/// The encoder that the decoder inverts: the same register arithmetic, with the low end of the interval kept exactly
/// as a growing string of bits.
class ArithmeticEncoder {
public:
    void symbol(std::span<const uint16_t> cumulative, int s) {
        const uint64_t high = s == 0 ? kCertain : cumulative[s - 1];
        narrow(cumulative[s], high);
    }
    void bit(int p0, bool one) { one ? narrow(p0, kCertain) : narrow(0, p0); }

    /// What the next decision reads.
    int pending() const { return pending_; }

    /// A code inside the final interval; with `kept_bits`, one whose bits from there on are 0.
    support::Bytes finish(size_t kept_bits = SIZE_MAX) {
        take_pending();
        if (kept_bits < low_.size()) {
            const size_t dropped = low_.size() - kept_bits;
            add((uint64_t{1} << dropped) - 1);
            std::fill(low_.end() - static_cast<ptrdiff_t>(dropped), low_.end(), 0);
        } else {
            add(range_ / 2);
        }
        BitWriter bits;
        for (const uint8_t bit : low_) bits.write(bit, 1);
        bits.align();
        return bits.to_vector();
    }

private:
    // The decoder measures the symbol's interval from the top: its value falls by r times the lower bound.
    void narrow(uint64_t low, uint64_t high) {
        take_pending();
        const uint64_t r = range_ >> kProbabilityBits;
        add(r * low);
        range_ = r * (high - low);
        pending_ = 0;
        while ((range_ << pending_) < (uint64_t{1} << 29)) ++pending_;
    }
    void take_pending() {
        low_.insert(low_.end(), pending_, 0);
        range_ <<= pending_;
        pending_ = 0;
    }
    void add(uint64_t value) {
        uint64_t carry = value;
        for (size_t i = low_.size(); i-- > 0 && carry;) {
            carry += low_[i];
            low_[i] = carry & 1;
            carry >>= 1;
        }
    }

    std::vector<uint8_t> low_;
    uint64_t range_ = 1;
    int pending_ = ArithmeticDecoder::kRegisterBits;
};

TEST(BsacArithmeticDecoder, InvertsTheIntervalArithmetic) {
    std::mt19937 random(3);
    const std::span<const uint16_t> models[] = {kScfModels[1],    kScfModels[7],   kCbandSiModels[7],
                                                kStereoInfoModel, kNoiseFlagModel, kCbandSiModels[0]};
    for (int round = 0; round < 20; ++round) {
        struct Decision {
            int model;  ///< -1 for a bit
            int p0;
            int value;
        };
        std::vector<Decision> decisions;
        ArithmeticEncoder encoder;
        for (int i = 0; i < 300; ++i) {
            if (random() % 2) {
                const int model = static_cast<int>(random() % std::size(models));
                const int value = static_cast<int>(random() % models[model].size());
                decisions.push_back({model, 0, value});
                encoder.symbol(models[model], value);
            } else {
                const int p0 = random() % 4 == 0 ? kCertain / 2 : 1 + static_cast<int>(random() % (kCertain - 1));
                const bool one = random() % kCertain >= static_cast<unsigned>(p0);
                decisions.push_back({-1, p0, one});
                encoder.bit(p0, one);
            }
        }
        const support::Bytes code = encoder.finish();
        ArithmeticDecoder decoder{BitReader(code)};
        EXPECT_EQ(decoder.pending_bits(), 30);  // the first decision reads 30 bits
        for (const Decision& decision : decisions) {
            if (decision.model < 0)
                ASSERT_EQ(decoder.bsac_decode_bit(decision.p0), decision.value != 0);
            else
                ASSERT_EQ(decoder.bsac_decode_symbol(models[decision.model]), decision.value);
        }
    }
}

TEST(BsacArithmeticDecoder, HalvesTheRangeOnAnEvenBit) {
    // With p0 = 1/2 each bit of the code is one decision: the first reads 30 bits, the second none, then one each.
    const support::Bytes code = {0b10110010, 0x55, 0xAA, 0x0F, 0xF0, 0x33, 0xCC, 0x81};
    ArithmeticDecoder decoder{BitReader(code)};
    BitReader plain(code);
    for (int i = 0; i < 34; ++i) {
        EXPECT_EQ(decoder.pending_bits(), i == 0 ? 30 : i == 1 ? 0 : 1);
        EXPECT_EQ(decoder.bsac_decode_bit(kCertain / 2), plain.read_flag()) << i;
    }
}

/// A frame whose header and general header are written plainly, and whose layers are arbitrary bytes.
struct FrameTools {
    int channels = 2;
    bool eight_short = false;
    int ms_mask_present = 0;
    bool pns = false;
    int top_layer = 6;
    int base_band = 3;
    int max_sfb = 30;
    int bytes = 300;
    bool sba_mode = false;
    unsigned seed = 1;
};

support::Bytes bsac_frame(const FrameTools& tools) {
    BitWriter bits;
    bits.write(tools.bytes, 11);
    bits.write(0, 4);  // header_length
    bits.write(tools.sba_mode, 1);
    bits.write(tools.top_layer, 6);
    bits.write(1, 2);                                             // base_snf_thr
    for (int c = 0; c < tools.channels; ++c) bits.write(140, 8);  // max_scalefactor: a gain of 2^10
    bits.write(tools.base_band, 5);
    for (int c = 0; c < tools.channels; ++c) {
        bits.write(4, 5);  // cband_si_type
        bits.write(2, 3);  // base_scf_model
        bits.write(1, 3);  // enh_scf_model
        bits.write(6, 4);  // max_sfb_si_len
    }
    bits.write(0, 1);
    bits.write(tools.eight_short ? 2 : 0, 2);
    bits.write(0, 1);
    if (tools.eight_short) {
        bits.write(std::min(tools.max_sfb, 14), 4);
        bits.write(0b0110011, 7);  // three groups
    } else {
        bits.write(tools.max_sfb, 6);
    }
    bits.write(tools.pns, 1);
    if (tools.pns) bits.write(10, 6);
    if (tools.channels == 2) bits.write(tools.ms_mask_present, 2);
    for (int c = 0; c < tools.channels; ++c) bits.write(0, 2);  // no TNS, no LTP
    bits.align();
    support::Bytes frame = bits.to_vector();
    const support::Bytes layers = support::random_bytes(tools.bytes - frame.size(), tools.seed);
    frame.insert(frame.end(), layers.begin(), layers.end());
    return frame;
}

support::Bytes bsac_config(int channels) {
    BitWriter bits;
    bits.write(22, 5);
    bits.write(3, 4);  // 48 kHz
    bits.write(channels, 4);
    bits.write(0b001, 3);  // 1024 samples, no core coder, extension flag
    bits.write(0, 16);     // numOfSubFrame, layer_length
    bits.write(0, 2);      // epConfig
    bits.align();
    return bits.to_vector();
}

Pcm decode_frames(int channels, const std::vector<support::Bytes>& frames, int layer_limit = -1) {
    AACDecoder decoder;
    const support::Bytes config = bsac_config(channels);
    MediaData data{ByteSpan(config)};
    AACDecoderParams params;
    params.input.stream_type = AudioStreamType::kAacMp4;
    params.initial_data = &data;
    params.layerToDecode = layer_limit;
    EXPECT_EQ(decoder.Init(&params), Status::kOk);
    Pcm pcm;
    for (const support::Bytes& frame : frames) {
        MediaData in{ByteSpan(frame)}, out(1 << 14);
        EXPECT_EQ(decoder.ProcessFrame(&in, &out), Status::kOk);
        const Pcm samples = support::samples_of<int16_t>(out.Data());
        pcm.insert(pcm.end(), samples.begin(), samples.end());
    }
    return pcm;
}

DecodedLayers decode_layers(const FrameTools& tools, ByteSpan frame, int layer_limit) {
    BitReader bits(frame);
    Header header;
    bsac_parse_header(bits, tools.channels, header);
    IcsInfo ics;
    ics.swb_offset = scalefactor_bands(3).swb_offset_long;
    ics.max_sfb = tools.max_sfb;
    bits.skip(1 + 2 + 1 + 6 + 1 + (tools.channels == 2 ? 2 : 0) + 2 * tools.channels);
    bits.align();
    DecodedLayers decoded;
    EXPECT_TRUE(bsac_decode_layers(frame, bits.position(), header, ics, 48000, layer_limit, decoded));
    return decoded;
}

TEST(BsacDecoder, MidSideOnEveryBandIsTheSumAndDifferenceOfTheChannels) {
    // ms_mask_present 0 and 2 code no stereo symbols, so the same layers give the same spectra.
    for (const bool eight_short : {false, true}) {
        std::vector<support::Bytes> independent, mid_side;
        for (unsigned seed = 1; seed <= 3; ++seed) {
            independent.push_back(bsac_frame({.eight_short = eight_short, .seed = seed}));
            mid_side.push_back(bsac_frame({.eight_short = eight_short, .ms_mask_present = 2, .seed = seed}));
        }
        const Pcm plain = decode_frames(2, independent), joint = decode_frames(2, mid_side);
        ASSERT_EQ(plain.size(), joint.size());
        int nonzero = 0, mismatches = 0;
        for (size_t i = 0; i < plain.size(); i += 2) {
            nonzero += plain[i] != 0;
            mismatches += std::abs(joint[i] - (plain[i] + plain[i + 1])) > 2;
            mismatches += std::abs(joint[i + 1] - (plain[i] - plain[i + 1])) > 2;
        }
        EXPECT_GT(nonzero, 1000) << eight_short;
        EXPECT_EQ(mismatches, 0) << eight_short;
    }
}

TEST(BsacDecoder, DecodesOnlyTheLayersThatTheLimitAndTheFrameAllow) {
    const FrameTools tools{.channels = 1};
    const support::Bytes frame = bsac_frame(tools);
    const DecodedLayers all = decode_layers(tools, frame, -1);
    const DecodedLayers base = decode_layers(tools, frame, 0);
    const int base_layers = tools.base_band;  // a sub-layer for each unit of 32 lines
    EXPECT_EQ(all.layers_decoded, base_layers + tools.top_layer);
    EXPECT_EQ(base.layers_decoded, base_layers);
    // The base layer ends where 16 kbit/s do: 1024 samples at 48 kHz take 336 bits; the next layer at 360.
    const DecodedLayers cut = decode_layers(tools, ByteSpan(frame).first(44), -1);
    EXPECT_EQ(cut.layers_decoded, base_layers);

    // The base layer's lines are the same, and the lines above it are silent.
    const auto& lines = base.channels[0].quant_spectrum;
    const auto& cut_lines = cut.channels[0].quant_spectrum;
    EXPECT_TRUE(std::equal(lines.begin(), lines.begin() + 32 * base_layers, cut_lines.begin()));
    EXPECT_TRUE(std::all_of(lines.begin() + 32 * base_layers, lines.end(), [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::any_of(all.channels[0].quant_spectrum.begin() + 32 * base_layers,
                            all.channels[0].quant_spectrum.end(), [](int16_t v) { return v != 0; }));
}

TEST(BsacDecoder, GivesTheChannelsOfItsOneElement) {
    // A frame holds one element; a configuration of more channels than two gets the element's two.
    EXPECT_EQ(decode_frames(6, {bsac_frame({})}).size(), 2u * kFrameLength);
    EXPECT_EQ(decode_frames(1, {bsac_frame({.channels = 1})}).size(), size_t{kFrameLength});
    AACDecoder decoder;
    EXPECT_EQ(init_with_config(decoder, bsac_config(0)), Status::kInvalidParams);
}

// One unit of 32 lines, coded plane after plane: the cband symbol, then per line its bit with the probability of its
// depth and, for a line with no 1 above, of the bits around it in its vector of four; a sign bit with each first 1.
TEST(BsacDecoder, DecodesTheLinesThatAHandCodedLayerSends) {
    // A frame of one layer is one segment also in sba_mode, with a budget to spare. In a group of eight short windows
    // the unit's 4-line vectors go window after window: four lines of each window.
    struct Case {
        int cband;
        bool sba_mode;
        bool eight_short;
    };
    for (const auto& [cband, sba_mode, eight_short] :
         {Case{1, false, false}, {3, false, false}, {5, false, false}, {5, true, false}, {3, false, true}}) {
        const auto [planes, table] = kCbandPlanes[cband];
        std::mt19937 random(9 + cband);
        std::array<int, kUnitLines> values;
        for (int& value : values)
            value = random() % 3 == 0 ? 0 : static_cast<int>(random() % (1 << planes)) * (random() % 2 ? -1 : 1);

        ArithmeticEncoder encoder;
        encoder.symbol(kCbandSiModels[kFirstUnitModel], cband);
        for (int plane = planes; plane >= 1; --plane) {
            const int depth = planes - plane;
            for (int line = 0; line < kUnitLines; ++line) {
                const int magnitude = std::abs(values[line]);
                const int higher = magnitude >> plane;
                int p0;
                if (higher > 0) {
                    p0 = kNonzeroProbabilities[table - 1][std::min(depth, 4)][std::min(higher, 16) - 1];
                } else {
                    int pattern = 0, earlier = 0;
                    for (int k = line - line % 4; k < line - line % 4 + 4; ++k) {
                        pattern = pattern << 1 | (std::abs(values[k]) >> plane != 0);
                        if (k < line) earlier = earlier << 1 | (std::abs(values[k]) >> (plane - 1) & 1);
                    }
                    p0 = kZeroProbabilities[table - 1][std::min(depth, 3)][kZeroContexts[pattern][line % 4][earlier]];
                }
                const bool one = magnitude >> (plane - 1) & 1;
                encoder.bit(p0, one);
                if (one && higher == 0) encoder.bit(kCertain / 2, values[line] < 0);
            }
        }
        const support::Bytes code = encoder.finish();

        constexpr int kFrameBytes = 80;
        BitWriter bits;
        bits.write(kFrameBytes, 11);
        bits.write(0, 4);  // header_length
        bits.write(sba_mode, 1);
        bits.write(0, 6 + 2);  // top_layer, base_snf_thr
        bits.write(100, 8);
        bits.write(1, 5);   // base_band
        bits.write(0, 15);  // cband_si_type 0, both scalefactor models 0, max_sfb_si_len 0
        bits.write(0, 4);
        bits.write(8, 6);  // max_sfb: bands up to line 32
        bits.write(0, 3);  // pns_data_present, tns_data_present, ltp_data_present
        bits.align();
        const size_t header_end = bits.to_vector().size() * 8;
        bits.write_bytes(code);
        support::Bytes frame = bits.to_vector();
        ASSERT_LE(frame.size(), size_t{kFrameBytes});
        frame.resize(kFrameBytes);

        BitReader reader(frame);
        Header header;
        bsac_parse_header(reader, 1, header);
        IcsInfo ics;
        ics.swb_offset = scalefactor_bands(3).swb_offset_long;
        ics.max_sfb = 8;
        if (eight_short) {
            ics = {.window_sequence = WindowSequence::kEightShort, .max_sfb = 1, .window_group_length = {8}};
            ics.swb_offset = scalefactor_bands(3).swb_offset_short;
        }
        DecodedLayers decoded;
        ASSERT_TRUE(bsac_decode_layers(frame, header_end, header, ics, 48000, -1, decoded));
        EXPECT_EQ(decoded.layers_decoded, 1);
        std::array<int, kFrameLength> lines{};
        for (int j = 0; j < kUnitLines; ++j) lines[eight_short ? j / 4 * kShortLength + j % 4 : j] = values[j];
        for (int line = 0; line < kFrameLength; ++line)
            ASSERT_EQ(decoded.channels[0].quant_spectrum[line], lines[line]) << cband << " " << line;
        for (int band = 0; band < ics.max_sfb; ++band) {
            EXPECT_EQ(decoded.channels[0].sfb_cb[band], kEscapeCodebook);
            EXPECT_EQ(decoded.channels[0].scale_factors[band], 100);
        }
    }
}

// A segment of sba_mode that ends inside a bit plane: below 14 bits of budget the probabilities are held between the
// limits of the bits that remain, and the lines that the budget doesn't reach keep 0 in their lower planes.
TEST(BsacDecoder, StopsWhereTheSegmentsBudgetEnds) {
    constexpr int kCband = 5;
    const auto [planes, table] = kCbandPlanes[kCband];
    std::mt19937 random(21);
    std::array<int, kUnitLines> values;
    for (int& value : values) value = static_cast<int>(random() % (1 << planes)) * (random() % 2 ? -1 : 1);

    BitWriter head;
    head.write(0, 11);  // frame_length, below
    head.write(0, 4);
    head.write(1, 1);  // sba_mode
    head.write(0, 8);
    head.write(100, 8);
    head.write(1, 5);
    head.write(0, 19);
    head.write(8, 6);
    head.write(0, 3);
    head.align();
    const size_t header_bytes = head.to_vector().size();
    const int frame_bytes = static_cast<int>(header_bytes) + 9;
    const int segment_bits = 8 * (frame_bytes - static_cast<int>(header_bytes));

    ArithmeticEncoder encoder;
    std::array<int, kUnitLines> expected{};
    int64_t budget = segment_bits - 1;
    const auto decide = [&](int p0, bool one) {
        budget -= encoder.pending();
        encoder.bit(p0, one);
    };
    budget -= encoder.pending();
    encoder.symbol(kCbandSiModels[kFirstUnitModel], kCband);
    int limited = 0;
    for (int plane = planes; plane >= 1 && budget > 0; --plane) {
        for (int line = 0; line < kUnitLines && budget > 0; ++line) {
            const int magnitude = std::abs(expected[line]);
            const int higher = magnitude >> plane;
            int p0;
            if (higher > 0) {
                p0 = kNonzeroProbabilities[table - 1][std::min(planes - plane, 4)][std::min(higher, 16) - 1];
            } else {
                int pattern = 0, earlier = 0;
                for (int k = line - line % 4; k < line - line % 4 + 4; ++k) {
                    pattern = pattern << 1 | (std::abs(expected[k]) >> plane != 0);
                    if (k < line) earlier = earlier << 1 | (std::abs(expected[k]) >> (plane - 1) & 1);
                }
                p0 = kZeroProbabilities[table - 1][std::min(planes - plane, 3)]
                                       [kZeroContexts[pattern][line % 4][earlier]];
            }
            if (budget < kP0LimitBits) {
                p0 = std::clamp<int>(p0, kP0Limits[budget].min_p0, kP0Limits[budget].max_p0);
                ++limited;
            }
            const bool one = std::abs(values[line]) >> (plane - 1) & 1;
            decide(p0, one);
            if (!one) continue;
            const bool negative = values[line] < 0;
            expected[line] = (magnitude | 1 << (plane - 1)) * (negative ? -1 : 1);
            if (higher == 0) decide(kCertain / 2, negative);
        }
    }
    ASSERT_GT(limited, 0);
    ASSERT_NE(expected, values);  // the budget ran out
    support::Bytes frame = head.to_vector();
    frame[0] = static_cast<uint8_t>(frame_bytes >> 3);
    frame[1] = static_cast<uint8_t>((frame_bytes & 7) << 5 | (frame[1] & 0x1F));
    const support::Bytes code = encoder.finish(segment_bits);
    frame.insert(frame.end(), code.begin(), code.end());
    frame.resize(frame_bytes);
    frame.push_back(0xFF);  // what follows the frame is no part of it

    BitReader reader(frame);
    Header header;
    bsac_parse_header(reader, 1, header);
    ASSERT_EQ(header.frame_length, frame_bytes);
    IcsInfo ics;
    ics.swb_offset = scalefactor_bands(3).swb_offset_long;
    ics.max_sfb = 8;
    DecodedLayers decoded;
    ASSERT_TRUE(
        bsac_decode_layers(ByteSpan(frame).first(frame_bytes), 8 * header_bytes, header, ics, 48000, -1, decoded));
    for (int line = 0; line < kUnitLines; ++line)
        EXPECT_EQ(decoded.channels[0].quant_spectrum[line], expected[line]) << line;
}

// The side information of a pair's new bands, in the order of the syntax: the band's stereo_info, the noise flags of
// both channels (with a correlation mode where both have noise in an out-of-phase intensity band), and per channel
// the noise offset at its first noise band, then a symbol of its scalefactor model.
TEST(BsacDecoder, ReadsThePairsSideInformationBandByBand) {
    constexpr int kBands = 8, kPnsStart = 4, kMaxScalefactor = 100;
    constexpr int kModels[] = {3, 2};
    std::array<uint16_t, kNoiseOffsetSymbols> offset_model;
    for (int s = 0; s < kNoiseOffsetSymbols; ++s) offset_model[s] = static_cast<uint16_t>(kCertain - 32 * (s + 1));

    std::mt19937 random(5);
    const auto pick = [&random](size_t count) { return static_cast<int>(random() % count); };
    ArithmeticEncoder encoder;
    for (int channel = 0; channel < 2; ++channel) encoder.symbol(kCbandSiModels[kFirstUnitModel], 0);  // no planes
    std::array<ChannelSpectrum, 2> expected{};
    PerBand<bool> ms_used{}, correlated{};
    std::array<std::optional<int>, 2> offsets;
    for (int band = 0; band < kBands; ++band) {
        const int stereo_info = pick(4);
        encoder.symbol(kStereoInfoModel, stereo_info);
        ms_used[band] = stereo_info == 1;
        std::array<bool, 2> noise{};
        if (band >= kPnsStart) {
            for (bool& flag : noise) encoder.symbol(kNoiseFlagModel, flag = pick(2));
            if (stereo_info == 3 && noise[0] && noise[1]) {
                const int mode = pick(4);
                encoder.symbol(kNoiseModeModel, mode);
                correlated[band] = mode != 0;
            }
        }
        for (int channel = 0; channel < 2; ++channel) {
            if (noise[channel] && !offsets[channel]) encoder.symbol(offset_model, *(offsets[channel] = pick(512)));
            const int value = pick(kScfModels[kModels[channel]].size());
            encoder.symbol(kScfModels[kModels[channel]], value);
            ChannelSpectrum& spectrum = expected[channel];
            if (noise[channel]) {
                spectrum.sfb_cb[band] = kNoiseCodebook;
                spectrum.scale_factors[band] =
                    static_cast<int16_t>(kMaxScalefactor - 90 + *offsets[channel] - 256 - value);
            } else if (channel == 1 && stereo_info >= 2) {
                spectrum.sfb_cb[band] = stereo_info == 2 ? kIntensityInPhase : kIntensityOutOfPhase;
                spectrum.scale_factors[band] = static_cast<int16_t>(value % 2 ? -(value + 1) / 2 : value / 2);
            } else {
                spectrum.sfb_cb[band] = kEscapeCodebook;
                spectrum.scale_factors[band] = static_cast<int16_t>(kMaxScalefactor - value);
            }
        }
    }
    const support::Bytes code = encoder.finish();
    ASSERT_TRUE(std::ranges::count(expected[0].sfb_cb, kNoiseCodebook) &&
                std::ranges::count(expected[1].sfb_cb, kIntensityOutOfPhase) && std::ranges::count(ms_used, true));

    constexpr int kFrameBytes = 100;
    BitWriter bits;
    bits.write(kFrameBytes, 11);
    bits.write(0, 4 + 1 + 6 + 2);  // header_length, sba_mode, top_layer, base_snf_thr
    bits.write(kMaxScalefactor, 8);
    bits.write(kMaxScalefactor, 8);
    bits.write(1, 5);  // base_band
    for (const int model : kModels) {
        bits.write(0, 5);  // cband_si_type
        bits.write(model, 3);
        bits.write(0, 3 + 4);
    }
    bits.write(0, 4);
    bits.write(kBands, 6);
    bits.write(1, 1);  // pns_data_present
    bits.write(kPnsStart, 6);
    bits.write(3, 2);  // ms_mask_present
    bits.write(0, 4);  // no TNS or LTP in either channel
    bits.align();
    const size_t header_end = bits.to_vector().size() * 8;
    bits.write_bytes(code);
    support::Bytes frame = bits.to_vector();
    ASSERT_LE(frame.size(), size_t{kFrameBytes});
    frame.resize(kFrameBytes);

    BitReader reader(frame);
    Header header;
    bsac_parse_header(reader, 2, header);
    header.pns_data_present = true;
    header.pns_start_sfb = kPnsStart;
    header.ms_mask_present = 3;
    IcsInfo ics;
    ics.swb_offset = scalefactor_bands(3).swb_offset_long;
    ics.max_sfb = kBands;
    DecodedLayers decoded;
    ASSERT_TRUE(bsac_decode_layers(frame, header_end, header, ics, 48000, -1, decoded));
    for (int channel = 0; channel < 2; ++channel) {
        EXPECT_EQ(decoded.channels[channel].sfb_cb, expected[channel].sfb_cb) << channel;
        EXPECT_EQ(decoded.channels[channel].scale_factors, expected[channel].scale_factors) << channel;
    }
    EXPECT_EQ(decoded.ms_used, ms_used);
    EXPECT_EQ(decoded.noise_correlated, correlated);
}

TEST(BsacDecoder, SurvivesDamage) {
    for (const FrameTools tools : {FrameTools{}, FrameTools{.channels = 1, .eight_short = true, .pns = true},
                                   FrameTools{.ms_mask_present = 3, .pns = true, .top_layer = 63, .base_band = 31},
                                   FrameTools{.eight_short = true, .ms_mask_present = 1, .max_sfb = 15},
                                   FrameTools{.ms_mask_present = 3, .pns = true, .sba_mode = true, .seed = 2},
                                   FrameTools{.channels = 1, .eight_short = true, .top_layer = 40, .sba_mode = true}}) {
        const support::Bytes frame = bsac_frame(tools);
        for (const support::Bytes& damaged : support::damaged_copies(frame, 40, tools.seed)) {
            AACDecoder decoder;
            const support::Bytes config = bsac_config(tools.channels);
            MediaData data{ByteSpan(config)};
            AACDecoderParams params;
            params.input.stream_type = AudioStreamType::kAacMp4;
            params.initial_data = &data;
            ASSERT_EQ(decoder.Init(&params), Status::kOk);
            MediaData in{ByteSpan(damaged)}, out(1 << 14);
            const Status status = decoder.ProcessFrame(&in, &out);
            EXPECT_TRUE(damaged.empty() ? status == Status::kNeedMoreInput
                                        : status == Status::kOk || status == Status::kInvalidStream)
                << static_cast<int>(status);
        }
    }
}

}  // namespace
}  // namespace kvx::aac::bsac
