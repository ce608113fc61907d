/*
 * Turns the payloads of one element into frames, under the last header that gave tables. A header
 * is applied first, because the band tables decide how many values the rest of the payload holds.
 * The grids then fix the number of envelopes and noise floors, and the directions how each of
 * their rows is coded. The last row of each kind stays in deltas_ as the reference for the next,
 * also across frames, so payloads must be parsed in order.
 */
#include "media/audio/aac/sbr/decoder/payload_parser.h"

#include "media/audio/aac/headers/syntax_elements.h"

namespace kvx::aac::sbr {
namespace {

/// `row` holds the row before, to which differences in the time direction are added.
void read_row(BitReader& bits, const Codebook& book, bool time_direction, const Borders& bands, Row& row) {
    // In the frequency direction this runs on from band to band: with a step of 2, a start of 10
    // and differences 1 and -3 give 20, 22 and 16. In the time direction the old value is looked
    // up by the QMF band where the band starts, so the row before may have had another resolution.
    int value = 0;
    for (int band = 0; band < band_count(bands); ++band) {
        if (time_direction)
            value = row[bands[band]] + book.step * book.time.read(bits);
        else if (band == 0)
            value = book.step * static_cast<int>(bits.read(book.start_bits));
        else
            value += book.step * book.frequency.read(bits);
        set_band(row, bands, band, value);
    }
}

}  // namespace

bool PayloadParser::sbr_parse_extension_payload(Payload payload) {
    frame_.reset = false;
    if (payload.bits.read_flag()) apply_header(sbr_parse_header(payload.bits));
    // A failed frame drops the configuration, so later payloads give nothing until a header comes,
    // and that header then counts as a reset even if its bands are the old ones.
    if (configuration_ && !parse_frame(payload.bits, payload.end)) configuration_.reset();
    return configuration_.has_value();
}

void PayloadParser::apply_header(const SBRHeader& header) {
    frame_.reset = !configuration_ || header.bands != configuration_->header.bands;
    if (frame_.reset) {
        // Dropped before the tables are built, so that a header without valid tables leaves no
        // configuration rather than the old one.
        configuration_.reset();
        std::optional<SBRFrequencyTables> tables = sbr_build_frequency_tables(header.bands, rate_index_);
        if (!tables) return;
        configuration_ = {header, std::move(*tables)};
    }
    // Must compare before the new header is stored below, or a change of bs_limiter_bands alone
    // would go unnoticed.
    if (frame_.reset || header.bs_limiter_bands != configuration_->header.bs_limiter_bands)
        configuration_->f_lim = sbr_build_limiter_table(configuration_->tables, header.bs_limiter_bands);
    configuration_->header = header;
}

bool PayloadParser::parse_frame(BitReader& bits, size_t end) {
    if (bits.read_flag()) bits.skip(4 * channels_);  // bs_data_extra, bs_reserved
    // The flag is read only for a pair; a single channel has no such bit.
    frame_.bs_coupling = channels_ == 2 && bits.read_flag();
    if (!parse_grids(bits)) return false;
    for (int c = 0; c < channels_; ++c) parse_directions(bits, c);

    // A coupled pair sends all of channel 0 before the balance values of channel 1, while
    // uncoupled channels alternate within each kind of data.
    if (frame_.bs_coupling) {
        parse_inverse_filtering(bits, 0);
        frame_.channels[1].bs_invf_mode = frame_.channels[0].bs_invf_mode;
        parse_envelopes(bits, 0, Quantity::kLevel);
        parse_noise_floors(bits, 0, Quantity::kLevel);
        parse_envelopes(bits, 1, Quantity::kBalance);
        parse_noise_floors(bits, 1, Quantity::kBalance);
    } else {
        for (int c = 0; c < channels_; ++c) parse_inverse_filtering(bits, c);
        for (int c = 0; c < channels_; ++c) parse_envelopes(bits, c, Quantity::kLevel);
        for (int c = 0; c < channels_; ++c) parse_noise_floors(bits, c, Quantity::kLevel);
    }

    for (int c = 0; c < channels_; ++c) parse_sinusoids(bits, c);
    parse_extended_data(bits);
    // Checked only once everything is read, when frame_ and deltas_ have already changed; the
    // caller therefore must not use the frame after false.
    return bits.position() <= end;
}

bool PayloadParser::parse_grids(BitReader& bits) {
    std::optional<Grid> grid;
    for (int c = 0; c < channels_; ++c) {
        // With coupling, the second pass keeps the grid of the first, so both channels get the
        // same one.
        if (c == 0 || !frame_.bs_coupling) grid = sbr_parse_grid(bits);
        if (!grid) return false;
        frame_.channels[c].grid = *grid;
        // Settled here because it picks the codebook, and so the step, of the envelopes.
        frame_.channels[c].coarse_steps = grid->coarse_steps(configuration_->header.bs_amp_res);
    }
    return true;
}

void PayloadParser::parse_directions(BitReader& bits, int channel) {
    const Grid& grid = frame_.channels[channel].grid;
    for (int l = 0; l < grid.envelopes; ++l) deltas_[channel].bs_df_env[l] = bits.read_flag();
    for (int l = 0; l < grid.noise_floors(); ++l) deltas_[channel].bs_df_noise[l] = bits.read_flag();
}

void PayloadParser::parse_inverse_filtering(BitReader& bits, int channel) {
    for (int band = 0; band < band_count(configuration_->tables.f_noise); ++band)
        frame_.channels[channel].bs_invf_mode[band] = bits.read(2);
}

void PayloadParser::parse_envelopes(BitReader& bits, int channel, Quantity quantity) {
    SBRChannelFrame& frame = frame_.channels[channel];
    Deltas& deltas = deltas_[channel];
    const Codebook& book = envelope_codebook(quantity, frame.coarse_steps);
    for (int l = 0; l < frame.grid.envelopes; ++l) {
        const Borders& bands = configuration_->tables.envelope_bands(frame.grid.bs_freq_res[l]);
        read_row(bits, book, deltas.bs_df_env[l], bands, deltas.last_envelope);
        // The row is kept twice: as the frame's result, and as the reference for the next
        // envelope, which may belong to the next frame.
        frame.envelopes[l] = deltas.last_envelope;
    }
}

void PayloadParser::parse_noise_floors(BitReader& bits, int channel, Quantity quantity) {
    SBRChannelFrame& frame = frame_.channels[channel];
    Deltas& deltas = deltas_[channel];
    const Borders& bands = configuration_->tables.f_noise;
    for (int l = 0; l < frame.grid.noise_floors(); ++l) {
        read_row(bits, noise_codebook(quantity), deltas.bs_df_noise[l], bands, deltas.last_noise_floor);
        frame.noise_floors[l] = deltas.last_noise_floor;
    }
}

void PayloadParser::parse_sinusoids(BitReader& bits, int channel) {
    auto& bs_add_harmonic = frame_.channels[channel].bs_add_harmonic;
    // Cleared first, so a frame without the flag has no sinusoids instead of those of the frame
    // before.
    bs_add_harmonic.reset();
    if (!bits.read_flag()) return;
    for (int band = 0; band < band_count(configuration_->tables.f_high); ++band)
        bs_add_harmonic[band] = bits.read_flag();
}

void PayloadParser::parse_extended_data(BitReader& bits) {
    constexpr uint32_t kParametricStereoId = 2;
    frame_.parametric_stereo.reset();
    if (!bits.read_flag()) return;
    const size_t bytes = read_escaped_count(bits, 4, 8);

    const size_t end = bits.position() + 8 * bytes;
    if (bytes > 0 && bits.read(2) == kParametricStereoId) frame_.parametric_stereo = {bits, end};
    // Goes to the end whatever the id was, which skips unknown extensions and lets parse_frame
    // check the full stated size.
    bits.seek(end);
}

}  // namespace kvx::aac::sbr
