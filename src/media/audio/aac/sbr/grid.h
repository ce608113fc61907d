// How a frame of a channel is divided in time into envelopes and noise floors (ISO/IEC 14496-3, 4.6.18.3.3).
#pragma once

#include <array>
#include <optional>

#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::aac::sbr {

/// Borders count time slots, each of two QMF slots.
inline constexpr int kTimeSlots = 16;
inline constexpr int kQmfSlotsPerTimeSlot = 2;
inline constexpr int kQmfSlots = kTimeSlots * kQmfSlotsPerTimeSlot;

/// The QMF slots by which the last envelope may reach into the next frame.
inline constexpr int kMaxOverhang = 3 * kQmfSlotsPerTimeSlot;

inline constexpr int kMaxEnvelopes = 5;
inline constexpr int kMaxNoiseFloors = 2;

/// Whether the first and the last border lie at the frame's own.
enum class FrameClass { kFixFix, kFixVar, kVarFix, kVarVar };

struct Grid {
    static constexpr int kNoTransient = -1;

    /// Envelopes of equal length and resolution.
    static Grid even(int envelopes, bool high_resolution);

    FrameClass bs_frame_class = FrameClass::kFixFix;
    int envelopes = 1;
    std::array<int, kMaxEnvelopes + 1> borders = {0, kTimeSlots};
    std::array<bool, kMaxEnvelopes> bs_freq_res{};
    int bs_num_rel_0 = 0;  ///< the inner borders that are counted from the first; the rest are from the last
    int bs_pointer = 0;

    bool operator==(const Grid&) const = default;

    bool variable_start() const { return static_cast<int>(bs_frame_class) & 2; }
    bool variable_end() const { return static_cast<int>(bs_frame_class) & 1; }

    /// The QMF slot at which an envelope begins, or with `envelopes` the one at which the last ends.
    int first_slot(int envelope) const { return kQmfSlotsPerTimeSlot * borders[envelope]; }
    int end_slot() const { return first_slot(envelopes); }

    /// l_A: the envelope that begins with a transient. It may be the one behind the last.
    int transient_envelope() const;

    int noise_floors() const { return envelopes > 1 ? 2 : 1; }
    int noise_floor_of(int envelope) const;

    /// A frame of one fixed envelope has steps of 1.5 dB, whatever the header says.
    bool coarse_steps(bool bs_amp_res) const {
        return bs_amp_res && (bs_frame_class != FrameClass::kFixFix || envelopes > 1);
    }
};

/// Nothing for too many envelopes, borders that don't rise, or a pointer beyond them.
std::optional<Grid> sbr_parse_grid(BitReader& bits);

void sbr_write_grid(const Grid& grid, BitWriter& bits);

}  // namespace kvx::aac::sbr
