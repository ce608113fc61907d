/*
 * Finds the cheapest coding it can for a granule's quantised lines and writes it. The lines split
 * into pairs of big values, in up to three regions with a table each, then quadruples of
 * magnitudes up to 1, then zeros that aren't coded. The choosing methods store their decisions in
 * the granule's info, and write() follows them, so the values and scalefactors must not change in
 * between.
 */
#include "media/audio/mpeg/encoder/layer3/huffman_coding.h"

#include <algorithm>
#include <climits>
#include <tuple>

#include "media/audio/mpeg/layer3/huffman_codes.h"
#include "primitives/audio/spectral_pairs.h"

namespace kvx::mpa {
namespace {

using Values = std::span<const int16_t>;

constexpr int kQuadruple = 4;
/// The two families of tables with linbits start here; the first has one without.
constexpr int kEscapeFamilies[] = {15, 24};

/// region0_count and region1_count, by the number of bands that hold big values.
constexpr std::pair<int, int> kRegionCounts[kLongBands + 1] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {2, 3},
    {3, 4}, {3, 4}, {3, 4}, {4, 5}, {4, 5}, {4, 6}, {5, 6}, {5, 6}, {5, 7}, {6, 7}, {6, 7}};

int largest_magnitude(Values values) {
    int16_t largest = 0;
    for (const int16_t value : values) largest = std::max({largest, value, static_cast<int16_t>(-value)});
    return largest;
}

/// The end of the last pair that isn't zero.
int coded_lines(const QuantizedSpectrum& values) {
    // Steps by pairs, so the result is even, as big_values counts pairs.
    int end = kGranuleLines;
    while (end > 0 && values[end - 1] == 0 && values[end - 2] == 0) end -= 2;
    return end;
}

int bands_with_big_values(const BandTables& tables, const GranuleInfo& info) {
    int bands = 0;
    while (tables.long_edge(bands) < 2 * info.big_values) ++bands;
    return bands;
}

template <typename Sink>
void write_quadruples(const Granule& granule, int end, int count1table_select, Sink& bits) {
    const SpectralCode& code = quadruple_code(count1table_select);
    for (int line = 2 * granule.info.big_values; line < end; line += kQuadruple)
        bits.write_code(code.codeword(std::span(granule.values).subspan(line, kQuadruple)));
}

/// Sets big_values and count1table_select, and gives the bits of the quadruples.
int choose_count1_region(Granule& granule) {
    const int end = coded_lines(granule.values);
    int start = end;
    // Goes down from the end in whole quadruples, so that none is cut short. If the coded lines
    // end at 102 and the last 12 are at most 1 in magnitude, `start` is 90 and big_values 45.
    while (start >= kQuadruple &&
           largest_magnitude(std::span(granule.values).subspan(start - kQuadruple, kQuadruple)) <= 1)
        start -= kQuadruple;
    granule.info.big_values = start / 2;
    BitCounter a, b;
    write_quadruples(granule, end, 0, a);
    write_quadruples(granule, end, 1, b);
    granule.info.count1table_select = a.position() >= b.position();
    return static_cast<int>(std::min(a.position(), b.position()));
}

}  // namespace

int MainDataCoder::choose_scalefactor_format(Granule& granule) const {
    GranuleInfo& info = granule.info;
    // scalefactor_format() reads this field, so it needs a defined value before the run lengths
    // are asked for.
    info.scalefac_compress = 0;
    std::array<int, 4> slen{};
    const uint8_t* run = granule.scalefactors.data();
    for (int i = 0; const int count : scalefactor_format(info, lsf_).count) {
        slen[i++] = std::bit_width(*std::max_element(run, run + count));
        run += count;
    }
    if (lsf_) {
        // The four lengths are packed into one number: 3, 2, 1 and 0 give 240 + 32 + 4 = 276.
        // Scalefactors up to 7 need at most 3 bits, which every place can hold.
        info.scalefac_compress = 80 * slen[0] + 16 * slen[1] + 4 * slen[2] + slen[3];
    } else {
        // Takes the first entry whose lengths all suffice. With scalefactors up to 7 one exists,
        // so the loop ends; a larger value could run it past the table.
        while (!std::ranges::equal(slen, scalefactor_format(info, lsf_).slen, std::less_equal<>()))
            ++info.scalefac_compress;
    }
    return scalefactor_format(info, lsf_).bits();
}

MainDataCoder::Choice MainDataCoder::best_table(const Granule& granule, int start, int end) const {
    const Values values = std::span(granule.values).subspan(start, end - start);
    const int largest = largest_magnitude(values);
    // A region of zeros takes table 0, which has no code and costs nothing.
    if (largest == 0) return {};

    Choice best = {0, INT_MAX};
    const auto consider = [&](int table_select) {
        const auto [code, linbits] = pair_table(table_select);
        const int bits = count_vlc_bits_linbits_pairs_mp3_s16(values, linbits, *code);
        if (bits < best.bits) best = {table_select, bits};
    };
    if (largest >= kMp3Escape) {
        for (int table : kEscapeFamilies) {
            while (largest - kMp3Escape >= 1 << pair_table(table).linbits) ++table;
            consider(table);
        }
        return best;
    }
    // Of the tables that are large enough, usually only the smallest are worth counting.
    for (int table = 1; table <= kEscapeFamilies[0]; ++table) {
        const SpectralCode* code = pair_table(table).code;
        // Some table numbers have no code.
        if (!code || code->largest() < largest) continue;
        // Tables of equal range are all counted: for a largest value of 2 these are tables 2 and
        // 3, and the search stops at table 5.
        if (!exhaustive_ && best.table != 0 && code->largest() > pair_table(best.table).code->largest()) break;
        consider(table);
    }
    return best;
}

void MainDataCoder::split_by_rule(GranuleInfo& info) const {
    std::tie(info.region0_count, info.region1_count) = kRegionCounts[bands_with_big_values(tables_, info)];
}

void MainDataCoder::split_by_search(Granule& granule) const {
    // Expects split_by_rule() to have run: with fewer than two bands of big values the loops below
    // try nothing, and its counts stay.
    GranuleInfo& info = granule.info;
    const int bands = bands_with_big_values(tables_, info);
    const auto bits_of = [&](int first_band, int end_band) {
        // The last band may be only partly filled with big values, so its edge is clipped to them.
        const auto edge = [&](int band) { return std::min(tables_.long_edge(band), 2 * info.big_values); };
        return best_table(granule, edge(first_band), edge(end_band)).bits;
    };
    std::array<int, kLongBands + 1> last_region_bits{};
    // The cost of the third region depends only on where it begins, so it is counted once per
    // start. The entry at `bands` stays 0, for an empty third region.
    for (int band = 2; band < bands; ++band) last_region_bits[band] = bits_of(band, bands);

    int fewest = INT_MAX;
    // The fields have four and three bits and store one less than the number of bands. With 3 and
    // 4, the regions hold bands 0 to 3 and 4 to 8, and `end` is 9.
    for (int count0 = 0; count0 < 16 && count0 + 2 <= bands; ++count0) {
        const int first_region_bits = bits_of(0, count0 + 1);
        for (int count1 = 0, end = count0 + 2; count1 < 8 && end <= bands; ++count1, ++end) {
            const int bits = first_region_bits + bits_of(count0 + 1, end) + last_region_bits[end];
            if (bits >= fewest) continue;
            fewest = bits;
            info.region0_count = count0;
            info.region1_count = count1;
        }
    }
}

int MainDataCoder::choose_tables(Granule& granule) const {
    // Has to come first, since the region edges depend on big_values.
    int bits = choose_count1_region(granule);
    split_by_rule(granule.info);
    if (exhaustive_ && !granule.info.window_switching_flag) split_by_search(granule);
    const std::array<int, 4> edges = tables_.region_edges(granule.info);
    for (int region = 0; region < 3; ++region) {
        const Choice choice = best_table(granule, edges[region], edges[region + 1]);
        granule.info.table_select[region] = choice.table;
        bits += choice.bits;
    }
    return bits;
}

void MainDataCoder::write(const Granule& granule, BitWriter& bits) const {
    const ScalefactorFormat format = scalefactor_format(granule.info, lsf_);
    for (int run = 0, band = 0; run < 4; ++run)
        for (int i = 0; i < format.count[run]; ++i) bits.write(granule.scalefactors[band++], format.slen[run]);

    const std::array<int, 4> edges = tables_.region_edges(granule.info);
    for (int region = 0; region < 3; ++region) {
        const auto [code, linbits] = pair_table(granule.info.table_select[region]);
        const Values values = std::span(granule.values).subspan(edges[region], edges[region + 1] - edges[region]);
        // Table 0 has no code; its region is all zeros and a decoder needs no bits for it.
        if (code) encode_vlc_linbits_pairs_mp3_s16(values, linbits, bits, *code);
    }
    write_quadruples(granule, coded_lines(granule.values), granule.info.count1table_select, bits);
}

}  // namespace kvx::mpa
