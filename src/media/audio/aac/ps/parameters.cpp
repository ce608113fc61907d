/*
 * Reads the stereo parameters of a frame and brings them into a form the mixer can use directly.
 * ps_parse_data() parses an optional header, the envelope borders, the indices and the extensions,
 * then completes the envelopes and converts them to one band mode. `header_` and `last_` persist,
 * since a frame may omit the header or code its values as differences from the envelope before. A
 * failed parse resets all of it.
 */
#include "media/audio/aac/ps/parameters.h"

#include <algorithm>

#include "media/audio/aac/headers/syntax_elements.h"
#include "media/audio/aac/ps/codewords.h"
#include "media/audio/aac/sbr/delta_code.h"

namespace kvx::aac::ps {
namespace {

using sbr::DeltaCode;

// iid_mode and icc_mode name one of three resolutions, first for the plain form and then for the refined one.
constexpr int kResolutions = 3;
constexpr int kModes = 2 * kResolutions;
constexpr int kParameterCounts[kResolutions] = {10, 20, 34};
constexpr int kPhaseCounts[kResolutions] = {5, 11, 17};

// Modes 2 and 5 have 34 bands; the others fit the 20.
BandMode band_mode_of(int mode) {
    return mode % kResolutions == 2 ? BandMode::k34 : BandMode::k20;
}

/// How one kind of parameter is coded.
struct Kind {
    DeltaCode frequency, time;
    int lowest, highest;
    bool is_phase = false;
};

struct Kinds {
    Kind iid_default{DeltaCode(kIidDefaultFrequency), DeltaCode(kIidDefaultTime), -7, 7};
    Kind iid_fine{DeltaCode(kIidFineFrequency), DeltaCode(kIidFineTime), -15, 15};
    Kind icc{DeltaCode(kIccFrequency), DeltaCode(kIccTime), 0, 7};
    Kind ipd{DeltaCode(kIpdFrequency, 0), DeltaCode(kIpdTime, 0), 0, 7, true};
    Kind opd{DeltaCode(kOpdFrequency, 0), DeltaCode(kOpdTime, 0), 0, 7, true};
};

// The code tables are built on the first call and then shared by all parsers.
const Kinds& kinds() {
    static const Kinds shared;
    return shared;
}

/// A value of the coarsest resolution serves two bands.
Indices read_indices(BitReader& bits, const Kind& kind, int mode, const Indices& previous) {
    const int resolution = mode % kResolutions;
    const int count = kind.is_phase ? kPhaseCounts[resolution] : kParameterCounts[resolution];
    const int width = resolution == 0 ? 2 : 1;
    const bool time_direction = bits.read_flag();

    Indices indices{};
    for (int i = 0, value = 0; i < count; ++i) {
        // Across frequency the sum starts from 0, so the first value is absolute. Across time each
        // value builds on its own band in `previous`, which is stored widened: with a width of 2,
        // entries 0, 2, 4 and so on are read.
        value = time_direction ? previous[i * width] + kind.time.read(bits) : value + kind.frequency.read(bits);
        // Phases wrap round, so 7 + 3 becomes 2, while the others stop at their limits, so an iid
        // of 6 + 4 becomes 7 on the default grid.
        value = kind.is_phase ? value & kind.highest : std::clamp(value, kind.lowest, kind.highest);
        std::fill_n(&indices[i * width], width, value);
    }
    return indices;
}

}  // namespace

// The reader is a copy, so the caller's position doesn't move. `end` is a bit position, and
// reading beyond it counts as a failure.
void ParameterParser::ps_parse_data(BitReader bits, size_t end) {
    if (!parse_frame(bits) || bits.position() > end) {
        *this = ParameterParser(level_);
        return;
    }
    complete_envelopes();
    unify_resolutions();
}

bool ParameterParser::parse_header(BitReader& bits) {
    header_.enable_iid = bits.read_flag();
    // A mode is sent just for an enabled parameter; otherwise the earlier one stays in the header.
    if (header_.enable_iid) header_.iid_mode = bits.read(3);
    header_.enable_icc = bits.read_flag();
    if (header_.enable_icc) header_.icc_mode = bits.read(3);
    header_.enable_ext = bits.read_flag();

    parameters_.fine_iid = header_.iid_mode >= kResolutions;
    parameters_.mixing_b = header_.icc_mode >= kResolutions && level_ == Level::kFull;
    // Three bits can also give 6 and 7, which name no resolution and fail the frame.
    return header_.iid_mode < kModes && header_.icc_mode < kModes;
}

void ParameterParser::parse_borders(BitReader& bits) {
    constexpr int kFixedCounts[] = {0, 1, 2, 4};
    const bool variable = bits.read_flag();
    const int num_env_idx = bits.read(2);
    // A count of 0 means that the frame sends no new values, and complete_envelopes() then
    // supplies the last ones.
    const int count = variable ? num_env_idx + 1 : kFixedCounts[num_env_idx];
    parameters_.envelopes.assign(count, {});
    // Coded borders are taken as they come, even out of order, until complete_envelopes() limits
    // them. Fixed ones divide the frame evenly.
    for (int e = 0; e < count; ++e)
        parameters_.envelopes[e].end_slot = variable ? static_cast<int>(bits.read(5)) + 1 : (e + 1) * kSlots / count;
}

bool ParameterParser::parse_frame(BitReader& bits) {
    if (bits.read_flag() && !parse_header(bits)) return false;
    parse_borders(bits);

    const Kind& iid = parameters_.fine_iid ? kinds().iid_fine : kinds().iid_default;
    if (header_.enable_iid) {
        // `last_` moves on with each envelope, so a difference in time refers to the envelope just
        // before, within the frame or across its start.
        for (Envelope& envelope : parameters_.envelopes)
            envelope.iid = last_.iid = read_indices(bits, iid, header_.iid_mode, last_.iid);
    }
    if (header_.enable_icc) {
        for (Envelope& envelope : parameters_.envelopes)
            envelope.icc = last_.icc = read_indices(bits, kinds().icc, header_.icc_mode, last_.icc);
    }
    // An image that is carried over from a frame with finer steps must fit the present ones.
    for (int& index : last_.iid) index = std::clamp(index, iid.lowest, iid.highest);

    if (header_.enable_ext) return parse_extensions(bits);
    parameters_.phases = false;
    return true;
}

bool ParameterParser::parse_extensions(BitReader& bits) {
    constexpr uint32_t kPhaseExtensionId = 0;
    const size_t bytes = read_escaped_count(bits, 4, 8);

    const size_t end = bits.position() + 8 * bytes;
    // An unknown id, or fewer than 8 bits left, ends the loop, and the seek below passes over the
    // remainder.
    while (bits.position() + 8 <= end && bits.read(2) == kPhaseExtensionId) {
        parameters_.phases = bits.read_flag();
        if (parameters_.phases) {
            for (Envelope& envelope : parameters_.envelopes) {
                envelope.ipd = last_.ipd = read_indices(bits, kinds().ipd, header_.iid_mode, last_.ipd);
                envelope.opd = last_.opd = read_indices(bits, kinds().opd, header_.iid_mode, last_.opd);
            }
        }
        bits.skip(1);  // reserved_ps
    }
    // Indices that ran beyond the declared size make the whole frame fail.
    if (bits.position() > end) return false;
    bits.seek(end);
    return true;
}

void ParameterParser::complete_envelopes() {
    // Phases are dropped after parsing, since their bits had to be read in any case.
    if (level_ == Level::kBaseline) parameters_.phases = false;
    // What is switched off returns to 0, so that neither an appended envelope nor later
    // differences in time build on old values.
    if (!header_.enable_iid) last_.iid = {};
    if (!header_.enable_icc) last_.icc = {};
    if (!parameters_.phases) last_.ipd = last_.opd = {};

    // The last image holds to the end of the frame, and no envelope is empty.
    std::vector<Envelope>& envelopes = parameters_.envelopes;
    if (envelopes.empty() || envelopes.back().end_slot < kSlots) envelopes.push_back(last_);
    // `following` counts the envelopes still to come and reserves a slot for each, while start + 1
    // gives this one at least a slot. Two borders at 8 become 8 and 9.
    int start = 0, following = static_cast<int>(envelopes.size());
    for (Envelope& envelope : envelopes)
        start = envelope.end_slot = std::clamp(envelope.end_slot, start + 1, kSlots - --following);
}

void ParameterParser::unify_resolutions() {
    const BandMode iid = header_.enable_iid ? band_mode_of(header_.iid_mode) : BandMode::k20;
    const BandMode icc = header_.enable_icc ? band_mode_of(header_.icc_mode) : BandMode::k20;
    BandMode& mode = parameters_.band_mode;
    // If either kind has 34 bands, both are brought to 34. With neither enabled the mode of the
    // frame before stays.
    if (level_ == Level::kFull && (header_.enable_iid || header_.enable_icc)) mode = std::max(iid, icc);

    for (Envelope& envelope : parameters_.envelopes) {
        envelope.icc = convert(envelope.icc, icc, mode);
        // Phases are read with `iid_mode` and so share its resolution. `last_` isn't converted, as
        // the next differences in time refer to values at the coded resolution.
        for (Indices* indices : {&envelope.iid, &envelope.ipd, &envelope.opd}) *indices = convert(*indices, iid, mode);
    }
}

}  // namespace kvx::aac::ps
