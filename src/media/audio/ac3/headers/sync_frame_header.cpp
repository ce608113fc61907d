/*
 * Reads the headers that open AC-3 and E-AC-3 syncframes, and checks the CRCs of the former.
 * Parsing goes in stages: the fixed five bytes of syncinfo give size and rate, the sixth byte
 * tells which syntax follows, and only then are the bit fields of bsi read. Functions on byte
 * spans check the length themselves, while those on a BitReader continue from where it stands and
 * advance it. Streams that can't be decoded get a refusal text, which is empty when there is
 * nothing to refuse.
 */
#include "media/audio/ac3/headers/sync_frame_header.h"

#include "media/audio/crc16.h"
#include "media/core/stream_records.h"

namespace kvx::ac3 {
namespace {

// The encoder picks each check word so that the register ends at zero over its whole region,
// wherever in it the word stands. No stored value has to be located and compared.
bool crc_holds(ByteSpan region) {
    Crc16 crc(0);
    crc.update_bits(region, 0, 8 * region.size());
    return crc.value() == 0;
}

// Each optional field follows its own presence flag. An absent compr stays empty, which differs
// from a coded 0.
BitStreamInfo::Programme parse_programme(BitReader& bits) {
    BitStreamInfo::Programme programme;
    programme.dialnorm = bits.read(5);
    if (bits.read_flag()) programme.compr = static_cast<uint8_t>(bits.read(8));
    if (bits.read_flag()) bits.skip(8);  // langcod
    if (bits.read_flag()) bits.skip(7);  // mixlevel, roomtyp
    return programme;
}

/// bsid, the five bits that open the sixth byte: behind the syncinfo of AC-3 (A/52 5.4.2.1), and behind the fields up
/// to lfeon in E-AC-3 (A/52 Annex E), so that a reader of one can tell the other.
int bsid_behind_syncinfo(ByteSpan bytes) {
    // Callers must have checked for at least six bytes. A sixth byte of 0x40 gives bsid 8.
    return bytes[kSyncInfoSize] >> 3;
}

}  // namespace

// For example, frmsizecod 0 at 44.1 kHz gives 32000 * 96 / 44100 = 69 words, or 138 bytes; code 1
// has the same bit rate but 70 words, or 140 bytes.
size_t SyncInfo::frame_size() const {
    // At 44.1 kHz a frame is no whole number of words: the odd codes round up.
    const int words = bit_rate() * (kSamplesPerFrame / 16) / sample_rate() + (fscod == 1 ? frmsizecod & 1 : 0);
    return static_cast<size_t>(2 * words);
}

std::optional<SyncInfo> parse_sync_info(ByteSpan bytes) {
    if (bytes.size() < kSyncInfoSize || (bytes[0] << 8 | bytes[1]) != kSyncWord) return std::nullopt;
    const SyncInfo info = {.fscod = bytes[4] >> 6, .frmsizecod = bytes[4] & 0x3F};
    // Keeps the table lookups of SyncInfo in range. Two codes share a bit rate, so frmsizecod 37
    // still finds the last entry, 18, and 38 is refused.
    if (info.fscod >= std::ssize(kSampleRates) || info.frmsizecod / 2 >= std::ssize(kBitRates)) return std::nullopt;
    return info;
}

std::optional<SoundFrame> frame_at(ByteSpan bytes) {
    const std::optional<SyncInfo> sync = parse_sync_info(bytes);
    if (!sync) return std::nullopt;
    return SoundFrame{sync->frame_size(), kSamplesPerFrame, sync->sample_rate()};
}

std::optional<int> parse_bsid(ByteSpan bytes) {
    if (bytes.size() <= kSyncInfoSize || !parse_sync_info(bytes)) return std::nullopt;
    return bsid_behind_syncinfo(bytes);
}

int count_protected_blocks(ByteSpan frame) {
    // The two shares are rounded down separately, as the standard defines the boundary: 69 words
    // give 34 + 8 = 42, or 84 bytes, where 5/8 taken at once would give 43.
    const size_t words = frame.size() / 2, five_eighths = 2 * (words / 2 + words / 8);
    // The sync word isn't covered by the check. If this part fails, nothing counts, even if the
    // second part is intact, because the header itself is in doubt.
    if (!crc_holds(frame.first(five_eighths).subspan(sizeof kSyncWord))) return 0;
    return crc_holds(frame.subspan(five_eighths)) ? kBlocksPerFrame : 2;
}

std::string refusal_of_reduced_rate(ByteSpan bytes) {
    const std::optional<int> bsid = parse_bsid(bytes);
    if (!bsid || !is_reduced_rate(*bsid)) return {};
    const int fscod_rate = parse_sync_info(bytes)->sample_rate();
    // 1 for bsid 9 and 2 for bsid 10, so that 48000 Hz becomes 24000 or 12000.
    const int shift = *bsid - kMaxBsid;
    return "AC-3 of bsid " + std::to_string(*bsid) + ", whose sound runs at " + (shift == 1 ? "half" : "a quarter of") +
           " the sample rate that fscod names (" + std::to_string(fscod_rate >> shift) + " Hz for " +
           std::to_string(fscod_rate) + " Hz), is neither decoded nor copied here.";
}

std::optional<size_t> enhanced_syncframe_size(ByteSpan bytes) {
    if (bytes.size() <= kSyncInfoSize || (bytes[0] << 8 | bytes[1]) != kSyncWord) return std::nullopt;
    if (bsid_behind_syncinfo(bytes) <= kLastAc3Bsid) return std::nullopt;
    // Bytes 0x02 and 0xFF give 767, hence 768 words or 1536 bytes.
    const int frmsiz = (bytes[2] & 7) << 8 | bytes[3];  // In 16-bit words, less one
    return 2 * static_cast<size_t>(frmsiz + 1);
}

std::optional<EnhancedSyncInfo> parse_enhanced_sync_info(ByteSpan bytes) {
    const std::optional<size_t> size = enhanced_syncframe_size(bytes);
    if (!size) return std::nullopt;
    // The size check has ensured six bytes, and the reads below end with the fifth, so they can't
    // overrun.
    BitReader bits(bytes.subspan(sizeof kSyncWord));
    bits.skip(2 + 3 + 11);  // strmtyp, substreamid, frmsiz
    const int fscod = bits.read(2);
    // Syncframes of the halved rates that fscod2 names always hold six blocks.
    constexpr int kBlocksByCode[4] = {1, 2, 3, 6};
    // Either way two bits are read here, so acmod follows at the same place. With fscod 3 they are
    // fscod2, and code 3 stands in for the block count: 6 * 256 = 1536 samples.
    const int fscod2 = fscod == 3 ? bits.read(2) : 0, numblkscod = fscod == 3 ? 3 : bits.read(2);
    if (fscod2 == 3) return std::nullopt;
    BitStreamInfo coding;
    coding.acmod = bits.read(3);
    coding.lfeon = bits.read_flag();
    constexpr int kSamplesPerBlock = 256;
    return EnhancedSyncInfo{.frame_size = *size,
                            .sample_rate = fscod == 3 ? kSampleRates[fscod2] / 2 : kSampleRates[fscod],
                            .samples = kSamplesPerBlock * kBlocksByCode[numblkscod],
                            .channels = coding.channels(),
                            .channel_mask = coding.channel_mask()};
}

std::string refusal_of_enhanced(ByteSpan bytes) {
    for (size_t at = 0; at + kSyncInfoSize < bytes.size(); ++at) {
        const std::optional<size_t> size = enhanced_syncframe_size(bytes.subspan(at));
        // A sync word can turn up by chance inside other data, so a second header must stand
        // exactly where the first syncframe ends. A syncframe that fills the rest of the bytes
        // therefore proves nothing.
        if (!size || *size >= bytes.size() - at || !enhanced_syncframe_size(bytes.subspan(at + *size))) continue;
        return "E-AC-3 (A/52 Annex E, bsid " + std::to_string(bsid_behind_syncinfo(bytes.subspan(at))) +
               ") is neither decoded nor copied here.";
    }
    return {};
}

int BitStreamInfo::nfchans() const {
    constexpr int kChannelsByAcmod[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    return kChannelsByAcmod[acmod];
}

uint32_t BitStreamInfo::channel_mask() const {
    constexpr uint32_t kPair = kFrontLeft | kFrontRight;
    // By acmod: 1+1, 1/0, 2/0, 3/0, 2/1, 3/1, 2/2, 3/2. One surround channel stands behind, two are a pair there.
    constexpr uint32_t kMasks[8] = {kPair,
                                    kFrontCenter,
                                    kPair,
                                    kPair | kFrontCenter,
                                    kPair | kBackCenter,
                                    kPair | kFrontCenter | kBackCenter,
                                    kPair | kBackLeft | kBackRight,
                                    kPair | kFrontCenter | kBackLeft | kBackRight};
    return kMasks[acmod & 7] | (lfeon ? kLowFrequency : 0u);
}

// The mix levels are present only in some modes, and each shifts what follows. Acmod 7 has both
// cmixlev and surmixlev, acmod 2 has only dsurmod, and acmod 1 has none of them. Absent ones stay
// 0.
BitStreamInfo parse_coding_mode(BitReader& bits) {
    BitStreamInfo bsi;
    bsi.bsid = bits.read(5);
    bsi.bsmod = bits.read(3);
    bsi.acmod = bits.read(3);
    if ((bsi.acmod & 1) && bsi.acmod != 1) bsi.cmixlev = bits.read(2);
    if (bsi.acmod & 4) bsi.surmixlev = bits.read(2);
    if (bsi.acmod == 2) bsi.dsurmod = bits.read(2);
    bsi.lfeon = bits.read_flag();
    return bsi;
}

std::optional<BitStreamInfo> parse_bit_stream_info(BitReader& bits) {
    BitStreamInfo bsi = parse_coding_mode(bits);
    // Must come before the remaining reads, which assume the syntax of the main body.
    if (bsi.bsid > kMaxBsid) return std::nullopt;
    bsi.programmes[0] = parse_programme(bits);
    if (bsi.acmod == 0) bsi.programmes[1] = parse_programme(bits);
    bits.skip(2);                                             // copyrightb, origbs
    if (bits.read_flag()) bits.skip(14);                      // timecod1
    if (bits.read_flag()) bits.skip(14);                      // timecod2
    // The length is coded less one: 0 skips one byte and 63 skips 64.
    if (bits.read_flag()) bits.skip(8 * (bits.read(6) + 1));  // addbsi
    // One check at the end covers all the reads above, since the values are dropped if any of them
    // ran past the end.
    if (bits.overrun()) return std::nullopt;
    return bsi;
}

}  // namespace kvx::ac3
