/*
 * Reads one channel's share of a granule in bit order, first scalefactors, then the pairs of three
 * regions, then quadruples, and requantises the integers band by band. The end of the share,
 * worked out from part2_3_length, decides which codes count. The limit left in the channel tells
 * stereo and synthesis where the zeros begin.
 */
#include "media/audio/mpeg/decoder/main_data.h"

#include <algorithm>

#include "media/audio/mpeg/layer3/huffman_codes.h"
#include "primitives/audio/quantization.h"
#include "primitives/audio/spectral_pairs.h"

namespace kvx::mpa {
namespace {

/// 32768 in quantiser steps.
constexpr int kPcmScaleSteps = 60;

void read_scalefactors(BitReader& bits, const ScalefactorFormat& format, int scfsi, Scalefactors& scalefactors) {
    auto next = scalefactors.begin();
    for (int run = 0; run < 4; ++run) {
        // The highest of the four bits stands for run 0: with scfsi 4, run 1 keeps its values and
        // takes no bits.
        if (!(scfsi & 8 >> run))
            std::generate_n(next, format.count[run], [&] { return static_cast<uint8_t>(bits.read(format.slen[run])); });
        next += format.count[run];
    }
    // Bands behind the last run have no coded scalefactor, but requantize reads one for them too.
    std::fill(next, scalefactors.end(), 0);
}

inline void read_pairs(BitReader& bits, PairTable table, std::span<int16_t> values) {
    if (table.linbits > 0) return decode_vlc_linbits_pairs_mp3_s16(bits, table.linbits, values, *table.code);
    table.code->read_run<2>(bits, values.data(), values.size() / 2);
}

/// Pairs that begin at or after the bit `end` are zero.
void read_region(BitReader& bits, size_t end, PairTable table, std::span<int16_t> values) {
    // The region is first read on a copy, without a check at each pair. If that stays within the
    // end, the result stands. If not, `bits` is still at the region's start, and the region is
    // cleared and read again pair by pair, so that nothing remains of codes made from bits behind
    // the end.
    BitReader unbounded = bits;
    read_pairs(unbounded, table, values);
    if (unbounded.position() <= end) {
        bits = unbounded;
        return;
    }
    std::ranges::fill(values, 0);
    for (size_t i = 0; i < values.size() && bits.position() < end; i += 2)
        read_pairs(bits, table, values.subspan(i, 2));
}

/// Gives the line behind the last quadruple that lies within the bits.
int read_quadruples(BitReader bits, size_t end, const SpectralCode& code, int line, QuantizedSpectrum& values) {
    CodeWindow window(bits, code.longest());
    for (; line + 4 <= kGranuleLines && window.position() < end; line += 4) {
        window.skip(code.read<4>(window.bits(), &values[line]));
        // The values of this quadruple are written already, but `line` stays before them, so the
        // limit keeps them out of the spectrum.
        if (window.position() > end) break;
    }
    return line;
}

void requantize(const QuantizedSpectrum& values, const Bands& bands, GranuleChannel& channel) {
    const QuantizationTables& tables = QuantizationTables::shared();
    const GranuleInfo& info = channel.info;
    const bool preflag = info.preflag || channel.format.implies_preflag;
    for (size_t b = 0; b < bands.size() && bands[b].start < channel.limit; ++b) {
        const Band& band = bands[b];
        const bool is_long = band.window == Band::kLong;
        const int scalefactor = channel.scalefactors[b] + (is_long && preflag ? kPretab[b] : 0);
        // The sum counts steps of 2^(1/4); 8 steps for each unit of subblock_gain are a factor of
        // four. In a long band with global_gain at kUnityGain, a scalefactor of 3 and a multiplier
        // of 2, it is 60 - 6 = 54.
        const float gain =
            tables.gain(info.global_gain - kUnityGain + kPcmScaleSteps - scalefactor * info.scalefactor_multiplier() -
                        (is_long ? 0 : 8 * info.subblock_gain[band.window]));
        for (int i = band.start, end = std::min(band.end(), channel.limit); i < end; ++i)
            channel.spectrum[i] = tables.pow43(values[i]) * gain;
    }
    // The spectrum still holds lines of the granule before.
    std::fill(channel.spectrum.begin() + channel.limit, channel.spectrum.end(), 0.0f);
}

}  // namespace

bool read_main_data(BitReader bits, const BandTables& tables, int scfsi, GranuleChannel& channel) {
    const GranuleInfo& info = channel.info;
    // part2_3_length counts the scalefactors too, so the end is fixed before they are read.
    const size_t end = bits.position() + info.part2_3_length;
    read_scalefactors(bits, channel.format, scfsi, channel.scalefactors);

    QuantizedSpectrum values{};
    const std::array<int, 4> edges = tables.region_edges(info);
    for (int region = 0; region < 3; ++region) {
        // Table 0 stands for zeros that take no bits, and `values` starts out as zeros.
        if (info.table_select[region] == 0 || edges[region] == edges[region + 1]) continue;
        const PairTable table = pair_table(info.table_select[region]);
        if (!table.code) return false;
        read_region(bits, end, table, std::span(values).subspan(edges[region], edges[region + 1] - edges[region]));
    }
    channel.limit = read_quadruples(bits, end, quadruple_code(info.count1table_select), edges.back(), values);
    requantize(values, tables.bands(info), channel);
    return true;
}

}  // namespace kvx::mpa
