/*
 * Reads picture headers into a PictureHeader, for H.263 and for the variant stream. An extended
 * header may leave out its format and modes, so HeaderParser keeps a record for each layer and
 * completes such a header from it, which makes stream order matter. The parser works on a local
 * record and stores it after the last check, so a header that fails on the way changes nothing for
 * later ones. The variant header is complete in itself and uses no stored state.
 */
#include "media/h26x/h263_coding/picture_header.h"

#include "media/h26x/h263_coding/reversible_vectors.h"

namespace kvx::h263 {
namespace {

using enum PictureType;
using enum HeaderStatus;

// Bits 5 to 14 of OPPTYPE; a braced list is read in order.
OptionalModes parse_optional_modes(BitReader& bits) {
    // The flags fill OptionalModes by position, so its fields must stay in the order of the bits.
    return {bits.read_flag(), bits.read_flag(), bits.read_flag(), bits.read_flag(), bits.read_flag(),
            bits.read_flag(), bits.read_flag(), bits.read_flag(), bits.read_flag(), bits.read_flag()};
}

void parse_baseline_type(BitReader& bits, PictureHeader& header) {
    header.type = bits.read_flag() ? kP : kI;
    header.modes.unrestricted_vectors = bits.read_flag();
    header.modes.arithmetic_coding = bits.read_flag();
    header.modes.advanced_prediction = bits.read_flag();
    if (bits.read_flag()) header.type = kPb;
}

void parse_continuous_presence(BitReader& bits, PictureHeader& header) {
    // These bits follow the quantiser in a baseline header but precede it in an extended one, so
    // each path calls this at its own place.
    header.continuous_presence = bits.read_flag();
    if (header.continuous_presence) bits.skip(2);  // PSBI
}

// 5.1.4.5, O.3
void drop_modes_without_effect(PictureHeader& header) {
    OptionalModes& modes = header.modes;
    if (header.type == kI || header.type == kEi) {
        modes.advanced_prediction = modes.alternative_inter_vlc = false;
        header.resampling.reset();
    }
    if (header.type == kB || header.type == kEi || header.type == kEp)
        modes.advanced_prediction = modes.arithmetic_coding = false;
    if (header.type == kB) modes.deblocking = false;
}

// PEI and PSUPP
HeaderStatus finish_header(BitReader& bits, const PictureHeader& header) {
    while (bits.read_flag()) bits.skip(8);
    return bits.overrun() || header.quant == 0 || header.format.width == 0 || header.format.height == 0 ? kBroken : kOk;
}

}  // namespace

HeaderStatus HeaderParser::parse(BitReader& bits, PictureHeader& header) {
    header = {};
    bits.skip(kPictureStartCode.length);
    header.temporal_reference = bits.read(8);
    if (bits.read(2) != 0b10) return kBroken;
    bits.skip(3);  // Split screen, document camera, freeze release
    const uint32_t source_format = bits.read(3);
    if (source_format == kForbidden || source_format == kCustom) return kBroken;

    Layer layer;
    if (source_format == kExtendedType) {
        if (const HeaderStatus status = parse_extended(bits, header, layer); status != kOk) return status;
        header.quant = bits.read(5);
    } else {
        // The record keeps its default modes, all off, so a later extended header without modes
        // inherits none from before this picture.
        header.format = layer.format = standard_format(source_format);
        parse_baseline_type(bits, header);
        header.quant = bits.read(5);
        parse_continuous_presence(bits, header);
    }
    if (header.is_pb()) {
        header.trb = bits.read(header.custom_clock ? 5 : 3);
        header.dbquant = bits.read(2);
    }
    // Has to come before the check for arithmetic coding, which would otherwise refuse B, EI and
    // EP pictures on which that mode has no effect.
    drop_modes_without_effect(header);
    if (finish_header(bits, header) != kOk) return kBroken;
    if (header.modes.arithmetic_coding) {
        header.unsupported_tool = "syntax-based arithmetic coding (Annex E)";
        return kUnsupported;
    }
    if (header.modes.modified_quantisation) header.escape = H263Escape::kExtended;

    if (header.resampling) {
        last_resampling_ = *header.resampling;
        layer.warp = header.resampling->warp;
    }
    layer.last_type = header.type;
    layers_[header.layer] = layer;
    return kOk;
}

// 5.1.4 to 5.1.18
HeaderStatus HeaderParser::parse_extended(BitReader& bits, PictureHeader& header, Layer& layer) const {
    header.extended = true;
    const bool is_complete = bits.read(3) != 0;  // UFEP
    uint32_t source_format = kForbidden;
    layer = layers_[kBaseLayer];
    if (is_complete) {
        source_format = bits.read(3);
        if (source_format == kForbidden || source_format == kExtendedType) return kBroken;
        layer.format = standard_format(source_format);
        layer.custom_clock = bits.read_flag();
        layer.modes = parse_optional_modes(bits);
        bits.skip(4);
    }
    header.type = static_cast<PictureType>(bits.read(3));
    if (header.type > kEp) return kBroken;
    const bool has_resampling = bits.read_flag();
    const bool reduced_resolution = bits.read_flag() && header.type != kI && header.type != kEi;
    header.rounding_type = bits.read(1);
    bits.skip(3);
    parse_continuous_presence(bits, header);

    if (source_format == kCustom && !parse_custom_format(bits, layer.format)) return kBroken;
    if (is_complete && layer.custom_clock && !parse_custom_clock(bits, layer.format)) return kBroken;
    header.custom_clock = layer.custom_clock;
    // These are the high two bits: 88 from the first field and 2 here give 600.
    if (header.custom_clock) header.temporal_reference += bits.read(2) << 8;
    // The valid codes are 1 and 01; two zeros count to 2 and are refused.
    if (is_complete && layer.modes.unrestricted_vectors && bits.read_unary(true, 2) == 2) return kBroken;  // UUI
    if (layer.modes.slices) header.unsupported_tool = "the slice structured mode (Annex K)";
    if (layer.modes.reference_picture_selection) header.unsupported_tool = "reference picture selection (Annex N)";
    if (reduced_resolution) header.unsupported_tool = "reduced-resolution update (Annex Q)";
    if (layer.modes.independent_segments) header.unsupported_tool = "independent segment decoding (Annex R)";
    if (!header.unsupported_tool.empty()) return kUnsupported;

    if (header.type >= kB) {
        header.layer = bits.read(4);
        if (is_complete) {
            header.reference_layer = layer.reference_layer = bits.read(4);
        } else {
            // A header without the optional part continues its own layer's record. A B picture
            // after another B picture keeps that one's reference layer; after another type it
            // refers to its own layer, so in layer 2 after an EP picture it gets 2.
            layer = layers_[header.layer];
            const int b_reference = layer.last_type == kB ? layer.b_reference_layer : header.layer;
            header.reference_layer = header.type == kB ? b_reference : layer.reference_layer;
        }
        if (header.layer == 0 || header.reference_layer == 0) return kBroken;
        if (header.type != kB && header.layer == kBaseLayer) return kBroken;
        layer.b_reference_layer = header.reference_layer;
    }
    // Format, type and reference layer must be set by now, because parse_resampling compares this
    // format with that of the layer below.
    header.format = layer.format;
    header.modes = layer.modes;
    return !has_resampling || parse_resampling(bits, header) ? kOk : kBroken;
}

// P.2
bool HeaderParser::parse_resampling(BitReader& bits, PictureHeader& header) const {
    if (!bits.read_flag()) return false;
    Resampling& resampling = header.resampling.emplace();
    resampling.warp.sixteenth_accuracy = bits.read_flag();
    std::array<int16_t, 8>& parameters = resampling.warp.displacements;

    if (header.type == kEp) {
        // One more bit refines each parameter of the layer below.
        const Layer& below = layers_[header.reference_layer];
        const bool wider = header.format.width != below.format.width,
                   higher = header.format.height != below.format.height;
        // If the size differs along one axis, only that axis is doubled; if along both or neither,
        // both are. With only the width different and a bit of 1, an x of 5 becomes 11 and a y of
        // 5 becomes 6.
        const bool doubles[2] = {wider || !higher, higher || !wider};
        for (int i = 0; i < 8; ++i)
            parameters[i] = static_cast<int16_t>((below.warp.displacements[i] << doubles[i % 2]) + bits.read(1));
        resampling.fill = last_resampling_.fill;
        return true;
    }
    for (int i = 0; i < 8; i += 2) {
        const std::optional<MotionVector> pair = read_reversible_mvd(bits);
        // The reader refuses components of 16384 and more, so the values fit 16 bits.
        if (!pair) return false;
        parameters[i] = pair->x;
        parameters[i + 1] = pair->y;
    }
    enum FillMode : uint32_t { kColour, kBlack, kGrey };
    const auto component = [&](int size) { return static_cast<uint8_t>(bits.read(size)); };
    switch (bits.read(2)) {
        // Braces fix the order of the reads. Each chroma value takes nine bits, of which the cast
        // drops the first: 0x180 becomes 128.
        case kColour: resampling.fill = {component(8), component(9), component(9)}; break;
        case kBlack: resampling.fill = {16, 128, 128}; break;
        case kGrey: resampling.fill = {128, 128, 128}; break;
        // Code 3 leaves fill absent, so the edges of the reference are repeated.
        default: break;
    }
    return true;
}

HeaderStatus parse_variant_header(BitReader& bits, PictureHeader& header) {
    constexpr int kSizes[][2] = {{352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}, {0, 0}};
    constexpr PictureType kTypes[] = {kI, kP, kDisposable};
    constexpr int kMaxSize = 4096;
    header = {.has_gob_headers = false};
    bits.skip(kGobStartCode.length + 4);
    if (bits.read_flag()) header.escape = H263Escape::kVariant;
    header.temporal_reference = bits.read(8);
    const int size_code = bits.read(3);
    // Codes 0 and 1 send each side in 8 or 16 bits; 2 to 7 index the table, so 3 means 176 by 144.
    // Code 7 gives 0 by 0, which finish_header refuses.
    header.format.width = size_code < 2 ? bits.read(8 << size_code) : kSizes[size_code - 2][0];
    header.format.height = size_code < 2 ? bits.read(8 << size_code) : kSizes[size_code - 2][1];
    const uint32_t type_code = bits.read(2);
    if (type_code >= std::size(kTypes)) return kBroken;
    header.type = kTypes[type_code];
    bits.skip(1);
    header.quant = bits.read(5);
    if (finish_header(bits, header) != kOk) return kBroken;
    // The header is well formed by now. The limit concerns sizes sent in 16 bits, which can reach
    // 65535.
    return header.format.width <= kMaxSize && header.format.height <= kMaxSize ? kOk : kUnsupported;
}

}  // namespace kvx::h263
