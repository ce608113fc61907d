/*
 * Codes each row twice into a bit counter, once per direction, and then writes the chosen one for
 * real. Directions, envelopes and noise floors go to separate buffers, so that the caller can
 * interleave the channels. The rows kept between calls are the decoder's, so each frame must be
 * coded once and in order.
 */
#include "media/audio/aac/sbr/encoder/delta_coder.h"

namespace kvx::aac::sbr {
namespace {

struct RowCoding {
    /// Returns the row that a decoder gets.
    template <typename Sink>
    Row write(bool time_direction, Row decoded, Sink& bits) const {
        const DeltaCode& code = time_direction ? book.time : book.frequency;
        for (int band = 0, value = 0; band < band_count(bands); ++band) {
            const int wanted = row[bands[band]];
            if (band == 0 && !time_direction) {
                // The start value has no codeword, so it is capped at what its bits hold, for
                // instance 63 for 6 bits.
                value = std::min(wanted, (1 << book.start_bits) - 1);
                bits.write(value, book.start_bits);
            } else {
                // The reference is what the decoder has, not what was wanted, so a clamped
                // difference is made up for later. If differences end at 12, the wanted values 10,
                // 25, 25 become 10, 22, 25.
                const int reference = time_direction ? decoded[bands[band]] : value;
                const int difference = code.limit(wanted - reference);
                bits.write_code(code.word(difference));
                value = reference + difference;
            }
            set_band(decoded, bands, band, value);
        }
        return decoded;
    }

    /// `bias` is the share by which the time direction must be cheaper.
    bool prefers_time(const Row& previous, float bias) const {
        BitCounter time, frequency;
        write(true, previous, time);
        write(false, previous, frequency);
        // With a bias of 0.3 and 100 bits for frequency, time wins at 76 bits (98.8) but not at 77
        // (100.1). A tie goes to frequency.
        return static_cast<float>(frequency.position()) > (1 + bias) * static_cast<float>(time.position());
    }

    const Codebook& book;
    const Borders& bands;
    const Row& row;
};

}  // namespace

void DeltaCoder::sbr_code_deltas(const SBRChannelFrame& frame, const SBRFrequencyTables& tables, bool independent) {
    // A chain of dependent frames carries an error far, so each further link must save more.
    constexpr float kBiasPerFrame = 0.3f;
    // After a change of step size the old row is in other units, so the first rows can't refer to
    // it.
    const bool may_depend = !independent && frame.coarse_steps == last_coarse_steps_;
    last_coarse_steps_ = frame.coarse_steps;
    for (BitWriter* bits : {&directions_, &envelopes_, &noise_floors_}) bits->clear();

    for (int l = 0; l < frame.grid.envelopes; ++l) {
        const RowCoding coding{envelope_codebook(Quantity::kLevel, frame.coarse_steps),
                               tables.envelope_bands(frame.grid.bs_freq_res[l]), frame.envelopes[l]};
        // Only the first envelope reaches back to the frame before. After two dependent frames its
        // bias is 0.9; later envelopes need no margin.
        const float bias = l == 0 ? kBiasPerFrame * static_cast<float>(dependent_frames_ + 1) : 0;
        const bool time_direction = (l > 0 || may_depend) && coding.prefers_time(last_envelope_, bias);
        if (l == 0) dependent_frames_ = time_direction ? dependent_frames_ + 1 : 0;
        directions_.write_flag(time_direction);
        last_envelope_ = coding.write(time_direction, last_envelope_, envelopes_);
    }
    for (int l = 0; l < frame.grid.noise_floors(); ++l) {
        const RowCoding coding{noise_codebook(Quantity::kLevel), tables.f_noise, frame.noise_floors[l]};
        // Noise floors neither pay the bias nor count towards the chain of dependent frames.
        const bool time_direction = (l > 0 || may_depend) && coding.prefers_time(last_noise_floor_, 0);
        directions_.write_flag(time_direction);
        last_noise_floor_ = coding.write(time_direction, last_noise_floor_, noise_floors_);
    }
}

}  // namespace kvx::aac::sbr
