// The side information of an audio block: all of audblk() before the mantissas (ATSC A/52 5.3.3).
#pragma once

#include "media/audio/ac3/bit_allocation.h"
#include "media/audio/ac3/headers/sync_frame_header.h"

namespace kvx::ac3 {

inline constexpr int kMaxCouplingSubbands = 18;
inline constexpr int kCouplingSubbandBins = 12;

struct CodedChannel : Envelope {
    bool blksw = false;
    bool dithflag = false;
    bool chincpl = false;
    bool has_coordinates = false;
    /// By coupling sub-band, with the phase flag as their sign.
    std::array<float, kMaxCouplingSubbands> coordinates{};
};

struct Coupling {
    bool cplinu = false;
    bool phsflginu = false;
    int cplbegf = 0;
    int cplendf = 0;
    std::array<bool, kMaxCouplingSubbands> cplbndstrc{};

    // A skip field may tell how to adjust the coordinates for a downmix.
    int target_configuration = kThreeFrontTwoSurround;
    std::array<uint8_t, kMaxCouplingSubbands> adjustments{};

    int subbands() const { return 3 + cplendf - cplbegf; }
    int start_bin() const { return 37 + kCouplingSubbandBins * cplbegf; }
    int end_bin() const { return 73 + kCouplingSubbandBins * cplendf; }
    int rematrixing_bands() const { return !cplinu || cplbegf > 2 ? 4 : cplbegf > 0 ? 3 : 2; }
};

/// What a block doesn't send stays as the block before left it.
struct AudioBlock {
    std::array<int8_t, 2> dynrng{};  ///< the second for the other programme of the 1+1 mode
    Coupling coupling;
    std::array<bool, 4> rematflg{};
    AllocationParameters allocation;
    std::array<CodedChannel, kCouplingChannel + 1> channels;
};

/// Reads block `number` of a frame, decodes its exponents and brings the bit allocation up to date. False if the block
/// breaks a rule; nothing more of the frame can be read then.
bool ac3_parse_audio_block(BitReader& bits, const BitStreamInfo& bsi, int number, AudioBlock& block);

}  // namespace kvx::ac3
