/*
 * Decodes the spectrum of one element from a base layer and the enhancement layers that refine it.
 * Each layer brings the number of bit planes of its new units, then the side information of its
 * new bands, then as many magnitude bits as its share of the bit budget allows. All layers add to
 * the same `Line` states, so decoding may stop after any layer and still leave a coarser spectrum.
 * Only when the last layer is done are the lines given their signs and AAC order in the result.
 */
#include "media/audio/aac/bsac/layer_decoder.h"

#include <algorithm>
#include <optional>

#include "media/audio/aac/bsac/arithmetic_decoder.h"
#include "media/audio/aac/bsac/models.h"
#include "media/audio/aac/codewords.h"

namespace kvx::aac::bsac {
namespace {

constexpr int kSignProbability = kCertain / 2;
constexpr int kVectorLines = 4;
// Marks the entries of `kZeroContexts` that lead to no probability table; probability() then takes
// 0 and 1 as equally likely.
constexpr int kNoContext = 255;

constexpr int kNoiseOffsetBias = kNoiseOffsetSymbols / 2;

// A uniform model in the falling form that the arithmetic decoder expects: each symbol has 32 of
// 16384. Symbol 0 lies above 16352, symbol 1 between 16320 and 16352.
constexpr auto kNoiseOffsetModel = [] {
    std::array<uint16_t, kNoiseOffsetSymbols> model{};
    for (int s = 0; s < kNoiseOffsetSymbols; ++s) model[s] = static_cast<uint16_t>(kCertain - 32 * (s + 1));
    return model;
}();

/// stereo_info, when ms_mask_present is 3.
enum StereoInfo { kIndependent, kMidSide, kIntensityInPhaseBand, kIntensityOutOfPhaseBand };

/// The state of one spectral line of one channel, in its group's order of lines.
struct Line {
    // Built up from the top: a 1 in plane p adds 1 << (p - 1), so ones in planes 3 and 1 give 5.
    uint16_t magnitude = 0;
    bool negative = false;
    int8_t next_plane = 0;  ///< planes are numbered from 1; 0 when all are decoded
};

class ElementDecoder {
public:
    ElementDecoder(ByteSpan frame, const Header& header, const IcsInfo& ics, int sampling_frequency, DecodedLayers& out)
        : frame_(frame),
          header_(header),
          ics_(ics),
          groups_(bsac_groups(ics)),
          sampling_frequency_(sampling_frequency),
          out_(out) {}

    bool decode(size_t header_end_bit, int layer_limit);

private:
    // A group owns the stretch of lines that its windows would fill: after a group of 3 windows
    // the next one starts at 3 * kShortLength.
    int line_index(int group, int line) const { return groups_[group].first_window * kShortLength + line; }

    /// Points the arithmetic decoder at the bits from `start` up to `end`, which it reads as if nothing followed.
    void start_segment(size_t start, size_t end);
    std::optional<int> symbol(std::span<const uint16_t> model);
    bool bit(int p0);

    bool bsac_decode_layer(int k);
    bool bsac_decode_cband_si(const Layer& layer);
    bool bsac_decode_side_info(const Layer& layer);
    /// The side information of one band of the layer's group: its stereo_info, its noise flags and its scale factors.
    bool decode_band(const Layer& layer, int band);
    /// `kIndependent` where the element has one channel.
    std::optional<int> decode_stereo_info(int band);
    bool decode_noise_flags(int band, int stereo_info);
    bool decode_scalefactors(int band, int stereo_info);
    void bsac_decode_bit_planes(int group, int start_line, int end_line, int lowest_plane);
    void decode_remaining_planes();
    int probability(int channel, int group, int line, int plane) const;
    void bsac_reorder_short_windows();

    ByteSpan frame_;
    const Header& header_;
    const IcsInfo& ics_;
    // Must stay declared before `coded_lines_`, whose initialiser takes its size from here.
    std::vector<GroupLayout> groups_;
    int sampling_frequency_;
    DecodedLayers& out_;

    std::vector<Layer> layers_;
    // The bytes that `coder_` reads, so the two are renewed together.
    std::vector<uint8_t> segment_;
    std::optional<ArithmeticDecoder> coder_;
    // Bits that may still be spent. It can fall below zero, as side information and signs are read
    // without a check.
    int64_t budget_ = 0;

    std::array<std::array<Line, kFrameLength>, kMaxChannels> lines_{};
    std::array<std::array<uint8_t, kFrameLength / kUnitLines>, kMaxChannels> unit_cband_{};
    // For each group, the end of the lines that layers have reached so far; the leftover budget is
    // spent below it.
    std::vector<int> coded_lines_ = std::vector<int>(groups_.size());
    // Empty until the channel's first noise band, which brings the level that its later noise
    // bands share.
    std::array<std::optional<int>, kMaxChannels> noise_energy_;
    std::array<PerBand<bool>, kMaxChannels> noise_{};
    bool base_layer_ = true;
};

void ElementDecoder::start_segment(size_t start, size_t end) {
    // The copy masks what lies beyond the segment, so that damage there can't change the decoded values.
    BitReader bits(frame_);
    bits.seek(start);
    // The segment may start and end inside a byte. One of 13 bits takes two bytes, the second with
    // 5 bits moved up by 3 and zeros below them.
    segment_.assign((end - start + 7) / 8, 0);
    for (size_t i = 0; i < segment_.size(); ++i) {
        const int count = static_cast<int>(std::min<size_t>(8, end - start - 8 * i));
        segment_[i] = static_cast<uint8_t>(bits.read(count) << (8 - count));
    }
    coder_.emplace(BitReader(segment_));
}

std::optional<int> ElementDecoder::symbol(std::span<const uint16_t> model) {
    // Charged before the decision, because the decoder takes in the bits freed by the previous
    // decision only when the next one starts. The first decision of a segment costs 30 bits.
    budget_ -= coder_->pending_bits();
    return coder_->bsac_decode_symbol(model);
}

bool ElementDecoder::bit(int p0) {
    budget_ -= coder_->pending_bits();
    return coder_->bsac_decode_bit(p0);
}

bool ElementDecoder::decode(size_t header_end_bit, int layer_limit) {
    layers_ = bsac_layer_structure(header_, ics_, sampling_frequency_, header_end_bit);
    const int base_layers = static_cast<int>(std::ranges::count_if(layers_, &Layer::base));
    // A negative limit asks for all the enhancement layers. The base may consist of several
    // entries of `layers_`, which the limit doesn't touch.
    const int enhancement = layer_limit < 0 ? header_.top_layer : std::min(header_.top_layer, layer_limit);
    int count = std::min<int>(std::ssize(layers_), base_layers + enhancement);
    // A layer that ends beyond the frame is dropped with those after it, so a shortened frame
    // still gives its lower layers.
    const size_t available = 8 * frame_.size();
    while (count > 0 && layers_[count - 1].end_bit > available) --count;
    out_.layers_decoded = count;

    for (int k = 0; k < count; ++k) {
        const Layer& layer = layers_[k];
        if (layer.new_segment) {
            // Without sba_mode one segment runs through all the layers to be decoded; with it, a
            // segment ends where the next begins.
            int last = k;
            while (last + 1 < count && (!header_.sba_mode || !layers_[last + 1].new_segment)) ++last;
            start_segment(layer.start_bit, layers_[last].end_bit);
            // With sba_mode the whole segment is available at once, less one bit. Otherwise each
            // layer adds its own size: after layers of 200 and 120 bits, of which the first left 5
            // unspent, the second may use 125.
            const size_t size = (header_.sba_mode ? layers_[last].end_bit : layer.end_bit) - layer.start_bit;
            budget_ = static_cast<int64_t>(size) - header_.sba_mode;
        } else if (!header_.sba_mode) {
            budget_ += static_cast<int64_t>(layer.end_bit - layer.start_bit);
        }
        base_layer_ = layer.base;
        if (!bsac_decode_layer(k)) return false;
    }
    bsac_reorder_short_windows();
    return true;
}

bool ElementDecoder::bsac_decode_layer(int k) {
    const Layer& layer = layers_[k];
    if (!bsac_decode_cband_si(layer) || !bsac_decode_side_info(layer)) return false;
    // The base layer leaves out the planes up to base_snf_thr. They stay pending in `next_plane`
    // for the calls that spend leftover bits.
    bsac_decode_bit_planes(layer.group, layer.start_line, layer.end_line, layer.base ? header_.base_snf_thr : 0);
    coded_lines_[layer.group] = layer.end_line;
    const bool segment_ends = k + 1 == std::ssize(layers_) || layers_[k + 1].new_segment;
    // Bits that the layer's own lines did not need go to planes still open in any line reached so
    // far. With sba_mode this waits for the end of the segment.
    if (!header_.sba_mode || segment_ends) decode_remaining_planes();
    return true;
}

bool ElementDecoder::bsac_decode_cband_si(const Layer& layer) {
    for (int channel = 0; channel < header_.channels; ++channel) {
        const CbandSiType& type = kCbandSiTypes[header_.cband_si_type[channel]];
        for (int unit = layer.start_unit; unit < layer.end_unit; ++unit) {
            // The first unit of each group has its own model and its own upper limit.
            const bool first = unit == 0;
            const std::optional<int> cband = symbol(kCbandSiModels[first ? kFirstUnitModel : type.model]);
            if (!cband) return false;
            // A value above the limit of its type is lowered to it, and the second limit keeps the
            // lookup of planes inside its table.
            const int capped = std::min<int>(*cband, first ? type.largest_first : type.largest);
            const int planes = kCbandPlanes[std::min(capped, kMaxCbandSi)].planes;
            const int unit_index = line_index(layer.group, unit * kUnitLines) / kUnitLines;
            unit_cband_[channel][unit_index] = static_cast<uint8_t>(capped);
            for (int line = unit * kUnitLines; line < (unit + 1) * kUnitLines; ++line)
                lines_[channel][line_index(layer.group, line)].next_plane = static_cast<int8_t>(planes);
        }
    }
    return true;
}

bool ElementDecoder::bsac_decode_side_info(const Layer& layer) {
    for (int sfb = layer.first_band; sfb < layer.end_band; ++sfb)
        if (!decode_band(layer, layer.group * ics_.max_sfb + sfb)) return false;
    return true;
}

bool ElementDecoder::decode_band(const Layer& layer, int band) {
    // Comes first because the noise mode and the meaning of the scale factors depend on it.
    const std::optional<int> stereo_info = decode_stereo_info(band);
    if (!stereo_info) return false;
    const int sfb = band - layer.group * ics_.max_sfb;
    if (header_.pns_data_present && sfb >= header_.pns_start_sfb && !decode_noise_flags(band, *stereo_info))
        return false;
    return decode_scalefactors(band, *stereo_info);
}

std::optional<int> ElementDecoder::decode_stereo_info(int band) {
    // A single channel has no stereo_info in the stream, and its `ms_used` entries are left alone.
    if (header_.channels != 2) return kIndependent;
    int stereo_info = kIndependent;
    if (header_.ms_mask_present == 1) {
        const std::optional<int> s = symbol(kMsUsedModel);
        if (!s) return std::nullopt;
        stereo_info = *s == 1 ? kMidSide : kIndependent;
    } else if (header_.ms_mask_present == 3) {
        const std::optional<int> s = symbol(kStereoInfoModel);
        if (!s) return std::nullopt;
        stereo_info = *s;
    } else if (header_.ms_mask_present == 2) {
        // With a mask of 2 each band is mid/side, and no symbol is read.
        stereo_info = kMidSide;
    }
    out_.ms_used[band] = stereo_info == kMidSide;
    return stereo_info;
}

bool ElementDecoder::decode_noise_flags(int band, int stereo_info) {
    for (int channel = 0; channel < header_.channels; ++channel) {
        const std::optional<int> flag = symbol(kNoiseFlagModel);
        if (!flag) return false;
        noise_[channel][band] = *flag == 1;
    }
    // The mode is in the stream only under these conditions, so testing anything else would put
    // all later symbols out of step.
    if (stereo_info == kIntensityOutOfPhaseBand && noise_[0][band] && noise_[1][band]) {
        // Any mode but 0 makes the noise of the two channels the same.
        const std::optional<int> mode = symbol(kNoiseModeModel);
        if (!mode) return false;
        out_.noise_correlated[band] = *mode != 0;
    }
    return true;
}

bool ElementDecoder::decode_scalefactors(int band, int stereo_info) {
    for (int channel = 0; channel < header_.channels; ++channel) {
        ChannelSpectrum& spectrum = out_.channels[channel];
        // The level stands directly before the scale factor of the first noise band, so it must be
        // read here and just once per channel.
        if (noise_[channel][band] && !noise_energy_[channel]) {
            const std::optional<int> offset = symbol(kNoiseOffsetModel);
            if (!offset) return false;
            noise_energy_[channel] = header_.max_scalefactor[channel] - kNoiseOffset + *offset - kNoiseOffsetBias;
        }
        const int model = base_layer_ ? header_.base_scf_model[channel] : header_.enh_scf_model[channel];
        int value = 0;
        // Model 0 has no symbols: the value stays 0, and an ordinary band gets the channel's
        // largest scale factor.
        if (model > 0) {
            const std::optional<int> s = symbol(kScfModels[model]);
            if (!s) return false;
            value = *s;
        }
        // Noise is tested before intensity, so a band of the second channel that has both is
        // treated as noise.
        if (noise_[channel][band]) {
            spectrum.sfb_cb[band] = kNoiseCodebook;
            spectrum.scale_factors[band] = static_cast<int16_t>(*noise_energy_[channel] - value);
        } else if (channel == 1 && (stereo_info == kIntensityInPhaseBand || stereo_info == kIntensityOutOfPhaseBand)) {
            spectrum.sfb_cb[band] = stereo_info == kIntensityInPhaseBand ? kIntensityInPhase : kIntensityOutOfPhase;
            // Intensity positions are signed and folded: values 0, 1, 2, 3, 4 stand for 0, -1, 1,
            // -2, 2.
            spectrum.scale_factors[band] = static_cast<int16_t>(value % 2 ? -(value + 1) / 2 : value / 2);
        } else {
            spectrum.sfb_cb[band] = kEscapeCodebook;  // any that has spectral data
            // Values count down from the maximum: 5 under a maximum of 120 gives 115.
            spectrum.scale_factors[band] = static_cast<int16_t>(header_.max_scalefactor[channel] - value);
        }
    }
    return true;
}

int ElementDecoder::probability(int channel, int group, int line, int plane) const {
    const std::array<Line, kFrameLength>& lines = lines_[channel];
    const int index = line_index(group, line);
    const CbandPlanes& unit = kCbandPlanes[unit_cband_[channel][index / kUnitLines]];
    const int table = unit.table - 1;
    const int depth = unit.planes - plane;
    // The bits already known above this plane. For a magnitude of 4 at plane 1 this is 2, which
    // selects the second column.
    const int higher = lines[index].magnitude >> plane;
    if (higher > 0)
        return kNonzeroProbabilities[table][std::min(depth, kNonzeroDepths - 1)][std::min(higher, kNonzeroValues) - 1];

    // A line still at zero is judged by its vector of four. `pattern` marks which lines are
    // nonzero above this plane, and `earlier` holds this plane's bits of the lines before it. For
    // magnitudes 4, 2, 0, 0 at plane 2, the third line has pattern 1000 and earlier 01 in binary.
    const int first = index - line % kVectorLines;
    int pattern = 0, earlier = 0;
    for (int k = 0; k < kVectorLines; ++k) {
        const Line& other = lines[first + k];
        pattern = pattern << 1 | (other.magnitude >> plane != 0);
        if (k < line % kVectorLines) earlier = earlier << 1 | (other.magnitude >> (plane - 1) & 1);
    }
    const int position = kZeroContexts[pattern][line % kVectorLines][earlier];
    if (position == kNoContext) return kSignProbability;
    return kZeroProbabilities[table][std::min(depth, kZeroDepths - 1)][position];
}

// Plane by plane, group by group, line by line and channel by channel, until the budget is spent.
void ElementDecoder::bsac_decode_bit_planes(int group, int start_line, int end_line, int lowest_plane) {
    int top = 0;
    for (int channel = 0; channel < header_.channels; ++channel)
        for (int line = start_line; line < end_line; ++line)
            top = std::max<int>(top, lines_[channel][line_index(group, line)].next_plane);

    for (int plane = top; plane > lowest_plane; --plane) {
        for (int line = start_line; line < end_line; ++line) {
            for (int channel = 0; channel < header_.channels; ++channel) {
                Line& state = lines_[channel][line_index(group, line)];
                // Skips lines whose planes start lower as well as those already past this plane,
                // so a range can be visited again without decoding a bit twice.
                if (state.next_plane != plane) continue;
                // `next_plane` still names this plane, so a later call goes on exactly here.
                if (budget_ <= 0) return;
                // Either end of the scale would leave one of the two outcomes without any range.
                int p0 = std::clamp(probability(channel, group, line, plane), 1, kCertain - 1);
                // Near the end of a segment, the number of bits left bounds how uneven the
                // probability may be.
                if (header_.sba_mode && budget_ < kP0LimitBits) {
                    const P0Limit limit = kP0Limits[budget_];
                    p0 = std::clamp<int>(p0, limit.min_p0, limit.max_p0);
                }
                const bool one = bit(p0);
                state.next_plane = static_cast<int8_t>(plane - 1);
                if (!one) continue;
                const bool first_one = state.magnitude == 0;
                state.magnitude = static_cast<uint16_t>(state.magnitude | 1 << (plane - 1));
                // The sign follows the first 1 of a line at once, so lines that stay zero cost no
                // sign bit.
                if (first_one) state.negative = bit(kSignProbability);
            }
        }
    }
}

void ElementDecoder::decode_remaining_planes() {
    int top = 0;
    for (int channel = 0; channel < header_.channels; ++channel)
        for (size_t group = 0; group < groups_.size(); ++group)
            for (int line = 0; line < coded_lines_[group]; ++line)
                top = std::max<int>(top, lines_[channel][line_index(static_cast<int>(group), line)].next_plane);
    for (int plane = top; plane > 0 && budget_ > 0; --plane)
        for (size_t group = 0; group < groups_.size(); ++group)
            bsac_decode_bit_planes(static_cast<int>(group), 0, coded_lines_[group], plane - 1);
}

// Gives each line its sign and its place: BSAC takes the lines of a group of short windows in 4-line units, window
// after window; AAC takes them window after window.
void ElementDecoder::bsac_reorder_short_windows() {
    for (int channel = 0; channel < header_.channels; ++channel) {
        std::array<int16_t, kFrameLength>& quant = out_.channels[channel].quant_spectrum;
        for (const GroupLayout& group : groups_) {
            for (int line = 0; line < group.lines; ++line) {
                const int quad = line / kVectorLines;
                const int window = group.first_window + quad % group.length;
                const int position = window * kShortLength * (ics_.eight_short() ? 1 : 0) +
                                     quad / group.length * kVectorLines + line % kVectorLines;
                const Line& state = lines_[channel][group.first_window * kShortLength + line];
                // The planes may build a magnitude beyond the largest quantised value, so it is
                // capped before it is narrowed.
                const int value = std::min<int>(state.magnitude, kMaxQuantizedValue);
                quant[position] = static_cast<int16_t>(state.negative ? -value : value);
            }
        }
    }
}

}  // namespace

bool bsac_decode_layers(ByteSpan frame, size_t header_end_bit, const Header& header, const IcsInfo& ics,
                        int sampling_frequency, int layer_limit, DecodedLayers& decoded) {
    // Cleared first, since the decoder writes only the bands it reaches. On failure the result may
    // be partly filled.
    decoded = {};
    ElementDecoder decoder(frame, header, ics, sampling_frequency, decoded);
    return decoder.decode(header_end_bit, layer_limit);
}

}  // namespace kvx::aac::bsac
