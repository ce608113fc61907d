// What a multiplex will look like: its form, and the stream type and identifiers of each input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/core/muxer.h"
#include "media/systems/syntax/codes.h"
#include "media/systems/syntax/lpcm.h"

namespace kvx {

/// The stream id of an input's record asks for that PID, stream id or sub-stream id; 0 leaves the choice open.
struct MPEG2MuxerParams : MuxerParams {
    KVX_CLASS_IDENTITY(MPEG2MuxerParams, MuxerParams);

    uint8_t alignment_mask = 0;   ///< The `ChunkType`s that start a new pack
    double delay = 0.3;           ///< How many seconds before its time data is sent
    uint16_t packet_size = 2048;  ///< Of a pack; at least 256
    uint16_t program_number = 1;
    uint16_t program_map_pid = 0x100;
    uint16_t transport_stream_id = 0;
};

enum class MultiplexForm { kElementary, kPes, kProgram, kTransport, kBdav };

struct StreamPlan : MuxerInput {
    systems::StreamType stream_type = systems::StreamType::kNone;
    int stream_id = 0;
    int sub_stream_id = 0;
    int pid = 0;
    int bit_rate = 0;       ///< Never 0
    double frame_rate = 0;  ///< Never 0 for video

    /// For audio.
    systems::LpcmFormat lpcm_format() const {
        return {audio()->bits_per_sample, audio()->sample_rate, audio()->channels};
    }
};

/// The buffer of a stream id in the decoder of a program stream, as its system header states it (ISO/IEC 13818-1
/// 2.5.3.6).
struct BufferBound {
    int stream_id = 0;
    int64_t bytes = 0;
    bool in_kilobytes = false;  ///< P-STD_buffer_bound_scale: of 1024 bytes, else of 128
};

struct MultiplexPlan {
    /// The PID of the packets that carry a BDAV stream's clock.
    static constexpr int kBdavPcrPid = 0x1001;
    /// program_mux_rate and rate_bound count 50 bytes a second in 22 bits.
    static constexpr int64_t kRateUnit = 50, kHighestMuxRate = ((1 << 22) - 1) * kRateUnit;

    MPEG2MuxerParams params;
    MultiplexForm form = MultiplexForm::kElementary;
    std::vector<StreamPlan> streams;
    int pcr_pid = 0;
    int64_t bytes_per_second = 0;  ///< Of all streams
    /// Of a program stream: the rate at which its packs arrive, in bytes per second, unless a pack's data would come
    /// late at it; the highest rate that any pack states; and its decoder's buffers, the private streams' shared in
    /// the last entry.
    int64_t mux_rate = 0;
    int64_t rate_bound = 0;
    std::vector<BufferBound> buffer_bounds;
    /// Of a transport stream: time stamp ticks that every time stamp adds to its data's time, so that the clock leads
    /// them by more than the delay where a stream's receiver takes longer to fill. Set before the first packet.
    int64_t time_stamp_lead = 0;

    bool is_transport() const { return form == MultiplexForm::kTransport || form == MultiplexForm::kBdav; }
    /// The 27 MHz ticks that a pack of a program stream takes to arrive at `rate` bytes a second: the least by which
    /// the next pack's SCR follows its own (ISO/IEC 13818-1 2.5.2). The SCR of an MPEG-1 system stream counts 90 kHz
    /// alone (ISO/IEC 11172-1 2.4.3.2), so there it is of whole ticks of that.
    int64_t pack_ticks(int64_t rate) const;
};

/// Whether a multiplex of the type has a stream type for the input's codec.
bool can_carry(const MuxerInput& input, SystemStreamType type);
/// Why a multiplex of the type can't carry the input where more than its codec is the cause: the rate, sample size or
/// channels of PCM that the discs' form of the multiplex has no code for. Empty otherwise.
std::string refusal_of(const MuxerInput& input, SystemStreamType type);

/// `kUnsupported` for a stream that the form can't carry; `kOutOfRange` for inputs that don't suit it, and for
/// identifiers that are out of range, asked for twice or used up.
Status plan_multiplex(const MPEG2MuxerParams& params, MultiplexPlan& plan);

}  // namespace kvx
