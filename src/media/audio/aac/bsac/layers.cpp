#include "media/audio/aac/bsac/layers.h"

#include <algorithm>

#include "media/audio/aac/bsac/models.h"

namespace kvx::aac::bsac {
namespace {

constexpr int kFrameSamples = 1024;
constexpr int kBaseRate = 16000;  ///< bit/s of each channel in the base layer
constexpr int kLayerRateStep = 1000;

int units_of(int lines) {
    return (lines + kUnitLines - 1) / kUnitLines;
}

/// The base layer's lines in a group of short windows, rounded as the rate allows.
int round_short_base(int lines, int sampling_frequency) {
    if (sampling_frequency >= 44100) {
        const int remainder = lines % kUnitLines;
        if (remainder < 3) return lines;
        return lines - remainder + (remainder < 15 ? 8 : 20);
    }
    if (sampling_frequency >= 22050) return lines / 16 * 16;
    if (sampling_frequency >= 11025) return lines / 32 * 32;
    return lines / 64 * 64;
}

int enhancement_step(int end, int sampling_frequency) {
    if (sampling_frequency >= 44100) return end % kUnitLines == 24 ? 8 : 12;
    if (sampling_frequency >= 22050) return 16;
    if (sampling_frequency >= 11025) return 32;
    return 64;
}

/// The first band whose lines start at or above `line`.
int band_end(const IcsInfo& ics, const GroupLayout& group, int line) {
    int band = 0;
    while (band < ics.max_sfb && ics.swb_offset[band] * group.length < line) ++band;
    return band;
}

/// What the side information of a layer costs, which the layer must have room for.
int side_info_cost(const Header& header, const Layer& layer) {
    int bits = header.side_info_bits() * (layer.end_band - layer.first_band);
    for (int channel = 0; channel < header.channels; ++channel)
        for (int unit = layer.start_unit; unit < layer.end_unit; ++unit)
            bits += unit == 0 ? kFirstUnitSiLength : kCbandSiTypes[header.cband_si_type[channel]].max_cband_si_len;
    return bits;
}

/// The lines that each layer brings: the base layer, a sub-layer for each of its units, then the enhancement layers,
/// each a step further into one window group after the other.
std::vector<Layer> layer_lines(const Header& header, const IcsInfo& ics, const std::vector<GroupLayout>& groups,
                               int sampling_frequency) {
    std::vector<Layer> layers;
    std::vector<int> coded(groups.size());
    const auto add_layer = [&](int group, int end, bool base) {
        Layer& layer = layers.emplace_back();
        layer.group = group;
        layer.base = base;
        layer.start_line = coded[group];
        layer.end_line = std::max(end, coded[group]);
        layer.start_unit = units_of(layer.start_line);
        layer.end_unit = units_of(layer.end_line);
        coded[group] = layer.end_line;
    };
    for (size_t group = 0; group < groups.size(); ++group) {
        int lines = ics.eight_short()
                        ? round_short_base(groups[group].length * header.base_band * 4, sampling_frequency)
                        : header.base_band * kUnitLines;
        lines = std::min(lines, groups[group].lines);
        for (int unit = 0; unit < units_of(lines); ++unit)
            add_layer(static_cast<int>(group), std::min(lines, (unit + 1) * kUnitLines), true);
    }
    for (int layer = 0; layer < header.top_layer; ++layer) {
        const int group = layer % static_cast<int>(groups.size());
        const int end = coded[group] + enhancement_step(coded[group], sampling_frequency);
        add_layer(group, std::min(end, groups[group].lines), false);
    }
    return layers;
}

/// In sba_mode consecutive layers of a group within the same 32-line units share an arithmetic-coding segment, whose
/// first layer brings the side information of the bands up to the segment's end. Without sba_mode all layers form one
/// segment, and each brings the bands of its own lines.
void assign_segments_and_bands(const Header& header, const IcsInfo& ics, const std::vector<GroupLayout>& groups,
                               std::vector<Layer>& layers) {
    const int count = static_cast<int>(layers.size());
    const auto same_segment = [&](const Layer& earlier, const Layer& later) {
        return earlier.group == later.group && earlier.start_line / kUnitLines == later.start_line / kUnitLines &&
               units_of(earlier.end_line) == units_of(later.end_line);
    };
    for (int k = 0; k < count; ++k)
        layers[k].new_segment = k == 0 || (header.sba_mode && !same_segment(layers[k - 1], layers[k]));
    std::vector<int> bands(groups.size());
    for (int k = 0; k < count; ++k) {
        Layer& layer = layers[k];
        int reach = k;
        while (header.sba_mode && reach + 1 < count && !layers[reach + 1].new_segment) ++reach;
        layer.first_band = bands[layer.group];
        layer.end_band = std::max(bands[layer.group], band_end(ics, groups[layer.group], layers[reach].end_line));
        bands[layer.group] = layer.end_band;
    }
}

/// Where each layer lies in the frame. Ends: the base layer at the base rate, each enhancement layer a step above, the
/// last at least at the frame's end; then from the top down each layer keeps room for its side information.
void place_layers(const Header& header, int sampling_frequency, size_t header_end_bit, std::vector<Layer>& layers) {
    const int count = static_cast<int>(layers.size());
    const auto base_layers = static_cast<int>(std::ranges::count_if(layers, &Layer::base));
    const int64_t frame_end = int64_t{8} * header.frame_length;
    std::vector<int64_t> ends(count);
    for (int k = std::max(base_layers - 1, 0); k < count; ++k) {
        const int64_t rate = kBaseRate + int64_t{kLayerRateStep} * (k - base_layers + 1);
        ends[k] = rate * kFrameSamples / sampling_frequency / 8 * 8 * header.channels;
    }
    ends[count - 1] = std::max(ends[count - 1], frame_end);
    for (int k = count - 2; k >= 0; --k) {
        const int64_t room = ends[k + 1] - side_info_cost(header, layers[k + 1]);
        ends[k] = k < base_layers - 1 ? room : std::min(ends[k], room);
    }
    std::vector<int64_t> sizes(count);
    int64_t start = ends[0] - side_info_cost(header, layers[0]);
    for (int k = 0; k < count; ++k) sizes[k] = ends[k] - (k == 0 ? start : ends[k - 1]);

    const auto header_end = static_cast<int64_t>(header_end_bit);
    if (start > header_end) {
        // The surplus goes to the base sub-layers, the remainder to the first ones.
        const int64_t surplus = start - header_end;
        const int sharing = std::max(base_layers, 1);
        for (int k = 0; k < sharing; ++k) sizes[k] += surplus / sharing + (k < surplus % sharing);
    } else {
        // The deficit comes from what the enhancement layers have beyond their side information, the top one first.
        int64_t deficit = header_end - start;
        for (int k = count - 1; k >= base_layers && deficit > 0; --k) {
            const int64_t spare = std::max<int64_t>(0, sizes[k] - side_info_cost(header, layers[k]));
            const int64_t taken = std::min(spare, deficit);
            sizes[k] -= taken;
            deficit -= taken;
        }
    }
    int64_t position = header_end;
    for (int k = 0; k < count; ++k) {
        layers[k].start_bit = static_cast<size_t>(std::clamp<int64_t>(position, 0, frame_end));
        position += sizes[k];
        layers[k].end_bit = static_cast<size_t>(std::clamp<int64_t>(position, 0, frame_end));
    }
}

}  // namespace

int Header::side_info_bits() const {
    int bits = 0;
    for (int channel = 0; channel < channels; ++channel) bits += max_sfb_si_len[channel] + 5;
    return bits;
}

void bsac_parse_header(BitReader& bits, int channels, Header& header) {
    header.channels = channels;
    header.frame_length = bits.read(11);
    header.header_length = bits.read(4);
    header.sba_mode = bits.read_flag();
    header.top_layer = bits.read(6);
    header.base_snf_thr = bits.read(2);
    for (int channel = 0; channel < channels; ++channel) header.max_scalefactor[channel] = bits.read(8);
    header.base_band = bits.read(5);
    for (int channel = 0; channel < channels; ++channel) {
        header.cband_si_type[channel] = bits.read(5);
        header.base_scf_model[channel] = bits.read(3);
        header.enh_scf_model[channel] = bits.read(3);
        header.max_sfb_si_len[channel] = bits.read(4);
    }
}

std::vector<GroupLayout> bsac_groups(const IcsInfo& ics) {
    std::vector<GroupLayout> groups;
    for (int group = 0, window = 0; group < ics.num_window_groups; window += ics.window_group_length[group++]) {
        const int length = ics.window_group_length[group];
        groups.push_back({window, length, ics.swb_offset[ics.max_sfb] * length});
    }
    return groups;
}

std::vector<Layer> bsac_layer_structure(const Header& header, const IcsInfo& ics, int sampling_frequency,
                                        size_t header_end_bit) {
    const std::vector<GroupLayout> groups = bsac_groups(ics);
    std::vector<Layer> layers = layer_lines(header, ics, groups, sampling_frequency);
    if (layers.empty()) return layers;
    assign_segments_and_bands(header, ics, groups, layers);
    place_layers(header, sampling_frequency, header_end_bit, layers);
    return layers;
}

}  // namespace kvx::aac::bsac
