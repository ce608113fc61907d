// What opens an AC-3 syncframe: syncinfo() and bsi() (ATSC A/52 5.3.1, 5.3.2).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "media/audio/sound_frame.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::ac3 {

inline constexpr uint16_t kSyncWord = 0x0B77;
inline constexpr size_t kSyncInfoSize = 5;
inline constexpr int kSamplesPerFrame = 1536;
inline constexpr int kBlocksPerFrame = 6;
/// The highest bsid whose syntax is that of A/52's main body.
inline constexpr int kMaxBsid = 8;
/// E-AC-3 (A/52 Annex E) numbers its syntax above this. Its syncframes open with the same sync word, and keep bsid
/// in the sixth byte, so that a decoder of the main body can tell them apart. Between this and kMaxBsid, bsid 9 and
/// 10 mark syncframes of the main body's syntax whose sound runs at half and at a quarter of the rate that fscod
/// names: 24, 22.05 and 16 kHz, or 12, 11.025 and 8 kHz. Nothing here decodes or times them.
inline constexpr int kLastAc3Bsid = 10;

constexpr bool is_reduced_rate(int bsid) {
    return bsid > kMaxBsid && bsid <= kLastAc3Bsid;
}

/// By fscod.
inline constexpr std::array<int, 3> kSampleRates = {48000, 44100, 32000};
/// kbit/s by frmsizecod / 2 (Table 5.18).
inline constexpr std::array<int, 19> kBitRates = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                  192, 224, 256, 320, 384, 448, 512, 576, 640};

struct SyncInfo {
    int fscod = 0;
    int frmsizecod = 0;

    int sample_rate() const { return kSampleRates[fscod]; }
    int bit_rate() const { return 1000 * kBitRates[frmsizecod / 2]; }
    /// Of the whole syncframe, in bytes.
    size_t frame_size() const;
};

/// Reads the first five of `bytes`. Refuses fewer, a missing sync word and reserved codes.
std::optional<SyncInfo> parse_sync_info(ByteSpan bytes);

/// The syncframe that `bytes` begin with, as its syncinfo tells, if they begin with one.
std::optional<SoundFrame> frame_at(ByteSpan bytes);

/// How many blocks the two check words vouch for: the first covers the header and two blocks, the second the rest.
int count_protected_blocks(ByteSpan frame);

/// The bsid of the syncframe that `bytes` open, which stands right behind its syncinfo; nothing where they open none.
std::optional<int> parse_bsid(ByteSpan bytes);

/// Why no job can have a stream that begins with the syncframe that `bytes` open: one of bsid 9 or 10, named with
/// the rate that its sound runs at. Empty for any other stream.
std::string refusal_of_reduced_rate(ByteSpan bytes);

/// Why no job can have a stream of E-AC-3 syncframes: two of them in a row, the second where the first one's frmsiz
/// ends it, from the first such place in `bytes`. Empty where `bytes` hold no such pair.
std::string refusal_of_enhanced(ByteSpan bytes);

/// The size in bytes of the E-AC-3 syncframe that `bytes` open, from its frmsiz; nothing where they open none.
std::optional<size_t> enhanced_syncframe_size(ByteSpan bytes);

/// What the syncinfo and bsi of an E-AC-3 syncframe state of its sound, up to lfeon (A/52 Annex E, E.1.2.1 and
/// E.1.2.2). Nothing here decodes it: it describes the stream for a host.
struct EnhancedSyncInfo {
    size_t frame_size = 0;
    int sample_rate = 0;
    int samples = 0;  ///< Of each channel, in the syncframe
    int channels = 0;
    uint32_t channel_mask = 0;

    int bit_rate() const { return static_cast<int>(8 * frame_size * static_cast<size_t>(sample_rate) / samples); }
};

/// Refuses bytes that open no E-AC-3 syncframe, and the reserved rate.
std::optional<EnhancedSyncInfo> parse_enhanced_sync_info(ByteSpan bytes);

/// The elements that a decoder acts on; the merely informative ones are passed over.
struct BitStreamInfo {
    /// What is coded once for a programme, and twice in the 1+1 mode.
    struct Programme {
        int dialnorm = 0;
        std::optional<uint8_t> compr;
    };

    int bsid = 0;
    int bsmod = 0;
    int acmod = 0;
    int cmixlev = 0;
    int surmixlev = 0;
    int dsurmod = 0;
    bool lfeon = false;
    std::array<Programme, 2> programmes;

    /// The number of full-bandwidth channels.
    int nfchans() const;
    int channels() const { return nfchans() + lfeon; }
    /// The speakers of the channels as acmod and lfeon arrange them (Table 5.8), in the bits of a WAVE channel mask;
    /// the two programmes of the 1+1 mode take the front pair.
    uint32_t channel_mask() const;
};

/// The elements up to lfeon, whatever the bsid. `bits` stands behind the syncinfo.
BitStreamInfo parse_coding_mode(BitReader& bits);

/// `bits` stands behind the syncinfo and is left at the first audio block. Refuses a bsid above kMaxBsid.
std::optional<BitStreamInfo> parse_bit_stream_info(BitReader& bits);

}  // namespace kvx::ac3
