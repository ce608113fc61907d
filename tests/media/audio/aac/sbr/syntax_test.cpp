// Band tables, grids and payloads, over all that a stream can say.
#include <gtest/gtest.h>

#include "media/audio/aac/ps/stereo_bands.h"
#include "media/audio/aac/sbr/decoder/element_decoder.h"
#include "media/audio/aac/sbr/encoder/delta_coder.h"
#include "media/audio/aac/sbr/encoder/grid_generator.h"
#include "support/signals.h"

namespace kvx::aac::sbr {
namespace {

constexpr int kRate44100 = 4;

// Neighbours that are equal count as a failure, so an empty band, whose two borders coincide, is
// caught as well as a falling one.
bool rises(const Borders& borders) {
    return std::ranges::adjacent_find(borders, std::greater_equal()) == borders.end();
}

/// Reads a frame of one channel with one envelope. `spare_bits` is what the payload has beyond the data.
bool parse(PayloadParser& parser, const SBRHeader* header, const SBRChannelFrame& frame = {}, int spare_bits = 0) {
    // The data is laid out by the tables of default settings, so a header passed in must keep the
    // default band settings or the parser would read other lengths.
    const SBRFrequencyTables tables = *sbr_build_frequency_tables({}, kRate44100);
    DeltaCoder coder;
    coder.sbr_code_deltas(frame, tables, true);
    BitWriter bits;
    bits.write_flag(header != nullptr);
    if (header) sbr_write_header(*header, bits);
    // No extra data bits. The order of the writes from here on is the order of the syntax, and the
    // parser finds each part only by the length of those before it.
    bits.write_flag(false);
    sbr_write_grid(frame.grid, bits);
    bits.append(coder.directions());
    // Two bits of inverse filtering mode for each noise band.
    bits.write(0, 2 * band_count(tables.f_noise));
    bits.append(coder.envelopes());
    bits.append(coder.noise_floors());
    // Neither added sinusoids nor extended data.
    bits.write(0, 2);
    // The size handed over is that of the data plus `spare_bits`, so -1 gives a payload that ends
    // one bit before its data does.
    return parser.sbr_parse_extension_payload({BitReader(bits.bytes()), bits.position() + spare_bits});
}

TEST(SbrTables, EveryHeaderGivesSoundTablesOrNone) {
    int accepted = 0;
    for (int rate = -1; rate < 10; ++rate) {
        for (int code = 0; code < 1 << 14; ++code) {
            // The 14 bits of `code` run through each combination of the first five settings; the
            // last is derived from `code` to vary along with them without a longer loop.
            const BandSettings settings{code & 15,      code >> 4 & 15,  code >> 8 & 7,
                                        code >> 11 & 3, code >> 13 != 0, code % 7 % 4};
            const auto tables = sbr_build_frequency_tables(settings, rate);
            if (!tables) continue;
            ++accepted;
            const Borders f_lim = sbr_build_limiter_table(*tables, code % 5 % 4);
            ASSERT_TRUE(rises(tables->f_high) && rises(tables->f_low) && rises(f_lim) && tables->k2() <= kQmfBands);
            for (const Borders* borders : {&tables->f_low, &tables->f_noise, &f_lim})
                ASSERT_TRUE(borders->front() == tables->kx() && borders->back() == tables->k2());
            // The patches must join without gaps from kx upwards and copy only from bands below
            // k0. They may end short of k2, hence the weaker check after the loop.
            int target = tables->kx();
            for (const Patch& patch : tables->patches) {
                ASSERT_TRUE(patch.target == target && patch.source >= 0 && patch.source + patch.bands <= tables->k0);
                target += patch.bands;
            }
            ASSERT_LE(target, tables->k2());
        }
    }
    // Without this, a builder that refused everything would pass. The loops try 11 * 16384 =
    // 180224 combinations.
    EXPECT_GT(accepted, 50000);
}

TEST(SbrTables, NoTuningHasAnEmptyNoiseBand) {
    for (const int rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000}) {
        for (int channels = 1; channels <= 2; ++channels) {
            for (int bitrate = 10000; bitrate < 48000 * channels; bitrate += 2000) {
                const auto setup = sbr_select_tuning(rate, channels, bitrate);
                EXPECT_TRUE(!setup || rises(setup->tables.f_noise)) << rate << " " << channels << " " << bitrate;
            }
        }
    }
}

TEST(SbrGrid, AnyRunOfTransientsGivesGridsThatJoinAndCanBeSent) {
    constexpr int kChoices = kTimeSlots + 1;
    // `run` is a number of three digits in base kChoices, one for each of the first frames. Digit
    // 0 means no transient, digit d an onset at kEarliestOnset + d - 1. The fourth frame finds no
    // digit left and so has no transient.
    for (int run = 0; run < kChoices * kChoices * kChoices; ++run) {
        GridGenerator generator;
        for (int frame = 0, choices = run, start = 0; frame < 4; ++frame, choices /= kChoices) {
            FrameEvents events;
            if (choices % kChoices > 0) events.onset = FrameEvents::kEarliestOnset + choices % kChoices - 1;
            const Grid grid = generator.sbr_frame_grid(events);
            BitWriter bits;
            sbr_write_grid(grid, bits);
            BitReader reader(bits.bytes());
            ASSERT_TRUE(sbr_parse_grid(reader) == grid) << run;
            // Borders count from the start of their own frame: one that ends 2 slots past
            // kTimeSlots makes the next begin at 2.
            ASSERT_EQ(grid.borders[0], start);
            start = grid.borders[grid.envelopes] - kTimeSlots;
        }
    }
}

TEST(SbrPayload, AFaultStopsTheToolUntilTheNextHeader) {
    const SBRHeader header;
    // The last border falls from 24 back to 16.
    const Grid falling{FrameClass::kVarFix, 4, {0, 8, 16, 24, 16}, {}, 3};
    const Grid wild_pointer{FrameClass::kFixVar, 4, {0, 4, 8, 12, 16}, {}, 0, 6};
    const std::pair<Grid, int> faults[] = {{falling, 0}, {wild_pointer, 0}, {Grid{}, -1}};
    PayloadParser parser(1, kRate44100);
    for (const auto& [grid, spare_bits] : faults) {
        // The parser is shared, so this fails at first for want of any header, and in later rounds
        // because the previous fault took the header's effect away.
        EXPECT_FALSE(parse(parser, nullptr));
        EXPECT_TRUE(parse(parser, &header) && parser.frame().reset);
        // A frame without a header is accepted here, which leaves the fault itself as the only
        // cause of the next refusal.
        EXPECT_TRUE(parse(parser, nullptr));
        EXPECT_FALSE(parse(parser, nullptr, {grid}, spare_bits));
    }
}

TEST(SbrPayload, NewLimiterBandsApplyWithoutAReset) {
    PayloadParser parser(1, kRate44100);
    SBRHeader header;
    ASSERT_TRUE(parse(parser, &header));
    EXPECT_GT(band_count(parser.configuration().f_lim), 1);
    // Only the limiter setting changes, so the frequency tables stay as they were and no reset is
    // due.
    header.bs_limiter_bands = 0;
    ASSERT_TRUE(parse(parser, &header));
    EXPECT_EQ(band_count(parser.configuration().f_lim), 1);
    EXPECT_FALSE(parser.frame().reset);
}

TEST(SbrPayload, AStepBeyondTheCodeIsMadeUpInTheNextBand) {
    const Borders f_low = sbr_build_frequency_tables({}, kRate44100)->f_low;
    const SBRHeader header;
    SBRChannelFrame frame;
    // The envelope is 0 in the lowest band and 70 above it. A coded step reaches 60 at most, so
    // the first band gets 60 and the next adds the remaining 10.
    std::fill(frame.envelopes[0].begin() + f_low[1], frame.envelopes[0].end(), 70);
    PayloadParser parser(1, kRate44100);
    ASSERT_TRUE(parse(parser, &header, frame));
    const Row& decoded = parser.frame().channels[0].envelopes[0];
    EXPECT_EQ(decoded[f_low[1]], 60);
    EXPECT_EQ(decoded[f_low[2]], 70);
}

TEST(SbrPayload, RandomDataGivesFiniteSamples) {
    const support::Bytes noise = support::random_bytes(kFrameLength);
    const std::vector<float> samples(noise.begin(), noise.end());
    const std::array core = {samples.data(), samples.data()};
    const std::pair<int, Mode> cases[] = {
        {2, {false, false}}, {2, {true, true}}, {1, {false, false, ps::Level::kFull}}};
    for (const auto& [channels, mode] : cases) {
        // One decoder takes all the payloads of a case, so state left by one meets the next.
        // Whether a payload is accepted isn't checked, only that the samples stay finite.
        ElementDecoder decoder(channels, kRate44100);
        for (unsigned seed = 1; seed < 2000; ++seed) {
            const support::Bytes bytes = support::random_bytes(600, seed * 2654435761u);
            decoder.decode(core, Payload{BitReader(bytes), 8 * bytes.size()}, mode);
            ASSERT_TRUE(std::all_of(decoder.output(1), decoder.output(1) + kFrameLength,
                                    [](float x) { return std::isfinite(x); }));
        }
    }
}

TEST(ParametricStereo, BandMapsUndoEachOtherWhereBandsAreOnlyRepeated) {
    ps::Indices indices{};
    // Bands 0 to 3 stay zero, as the maps may mix the low bands. The others get distinct values
    // from -6 to 9, so a band that lands in the wrong place shows.
    for (int b = 4; b < 20; ++b) indices[b] = b - 10;
    EXPECT_EQ(ps::ps_map_34_to_20(ps::ps_map_20_to_34(indices)), indices);
}

}  // namespace
}  // namespace kvx::aac::sbr
