/*
 * Checks the caller's parameters and derives the stream's header, channel order and coding options
 * from them. The channels are settled first, because a multichannel layout forces the MPEG-1
 * version, and version, layer and mode must stand before a bit rate can be looked up. A step that
 * refuses ends the setup with its status, and `setup` may then be partly filled.
 */
#include "media/audio/mpeg/encoder/framing/encoder_setup.h"

#include <bit>

namespace kvx::mpa {
namespace {

constexpr uint32_t kBackPair = kBackLeft | kBackRight;
constexpr uint32_t kSidePair = kSideLeft | kSideRight;

/// Nothing for speakers that the extension can't carry.
std::optional<McHeader> multichannel_layout(uint32_t mask, int channels) {
    constexpr uint32_t kFronts = kFrontLeft | kFrontRight | kFrontCenter;
    constexpr uint32_t kUsualMasks[] = {kFronts, kFronts | kLowFrequency, kFronts | kBackPair,
                                        kFronts | kLowFrequency | kBackPair};
    if (channels > kMaxChannels) return std::nullopt;
    // No mask means the usual speakers for the count: 3 channels take the first entry, 6 the last.
    // The caller passes no fewer than 3, and the test above bounds the index from the other side.
    if (mask == 0) mask = kUsualMasks[channels - 3];
    // A side pair without back speakers is carried as the back pair: the XOR clears the one and
    // sets the other. With any back speaker present the mask stays as it is.
    if ((mask & (kSidePair | kBackPair)) == kSidePair) mask ^= kSidePair | kBackPair;

    const McHeader layout = {.center = (mask & kFrontCenter) != 0,
                             .surround = mask & kBackPair     ? kStereoSurround
                                         : mask & kBackCenter ? kMonoSurround
                                                              : kNoSurround,
                             .lfe = (mask & kLowFrequency) != 0};
    // The layout is turned back into a mask, and a speaker that it couldn't take up shows as a
    // difference. A lone back left, for example, gives stereo surround, whose mask has both. Left,
    // right and low frequency are refused too, having no full channel beyond the base pair.
    if (layout.channel_mask() != mask || layout.full_channels() == kBaseChannels) return std::nullopt;
    return layout;
}

Status set_channels(const MP3EncoderParams& params, EncoderSetup& setup) {
    const int channels = params.input.channels;
    const uint32_t mask = params.input.channel_mask;
    // A mask of 0 leaves the speakers open; any other must name as many as there are channels.
    if (params.layer == 2 && (channels < 1 || (mask != 0 && std::popcount(mask) != channels)))
        return Status::kInvalidParams;
    if (params.layer == 2 && channels > kBaseChannels) {
        setup.multichannel = multichannel_layout(mask, channels);
        if (!setup.multichannel || params.dematrixProcedure < 0 || params.dematrixProcedure > kNoMatrixing)
            return Status::kInvalidParams;
        setup.multichannel->dematrix_procedure = params.dematrixProcedure;
        // Interleaved input comes in mask order, so this maps each position in it to the
        // extension's channel number.
        setup.input_channels = setup.multichannel->channels_in_mask_order();
        return Status::kOk;
    }
    if (channels < 1 || channels > kBaseChannels) return Status::kUnsupported;
    setup.input_channels = channels == 1 ? std::vector{0} : std::vector{0, 1};
    return Status::kOk;
}

// A mode that the layer or the channel count doesn't allow falls back to left/right instead of
// failing: mid/side in layer II, for example.
StereoMode stereo_mode_of(const MP3EncoderParams& params) {
    if (params.input.channels == 1) return StereoMode::kSingleChannel;
    const bool is_possible = params.stereoMode == StereoMode::kJoint
                                 ? params.layer > 1 && params.input.channels == 2
                                 : params.stereoMode == StereoMode::kMidSide && params.layer == 3;
    return is_possible ? params.stereoMode : StereoMode::kLeftRight;
}

}  // namespace

// Tries the versions from the highest rates down: 22050 Hz matches none of MPEG-1, then index 0 of
// MPEG-2.
std::optional<FrameHeader> header_for_sample_rate(int sample_rate) {
    for (const Version version : {Version::kMpeg1, Version::kMpeg2, Version::kMpeg25}) {
        for (int index = 0; index < 3; ++index) {
            const FrameHeader header = {.version = version, .sampling_frequency = index};
            if (header.sample_rate() == sample_rate) return header;
        }
    }
    return std::nullopt;
}

std::optional<int> mpa_bitrate_index_lookup(FrameHeader header, int channels, int kbps) {
    if ((header.layer == 1 && kbps == 32) || (header.layer == 2 && channels == 1 && kbps > 192)) return std::nullopt;
    // The header is a copy, so the search can write each index into it. Index 0 is the free format
    // and is left out; 128 kbit/s in layer III of MPEG-1 ends at 9.
    for (header.bitrate_index = 1; header.bitrate_index <= kMaxBitrateIndex; ++header.bitrate_index)
        if (header.bit_rate() / 1000 == kbps) return header.bitrate_index;
    return std::nullopt;
}

Status make_encoder_setup(const MP3EncoderParams& params, EncoderSetup& setup) {
    const std::optional<FrameHeader> input_format = header_for_sample_rate(params.input.sample_rate);
    if (!input_format || params.layer < 1 || params.layer > 3) return Status::kInvalidParams;
    KVX_TRY(set_channels(params, setup));

    FrameHeader& header = setup.header = *input_format;
    // MPEG-2.5 is never written: such input is raised at least to MPEG-2. The sampling frequency
    // index stays, as the same index means twice the rate one version up.
    header.version = params.forceMpeg1 || setup.multichannel || !header.is_lsf() ? Version::kMpeg1 : Version::kMpeg2;
    header.layer = params.layer;
    header.has_crc = true;
    header.mode = params.input.channels == 1 ? Mode::kSingleChannel : Mode::kStereo;
    const std::optional<int> bitrate_index =
        mpa_bitrate_index_lookup(header, header.channels(), params.output.bit_rate / 1000);
    if (!bitrate_index) return Status::kInvalidParams;
    header.bitrate_index = *bitrate_index;

    // Counts the versions climbed: input at 11025 Hz gives 1 for a stream at 22050 Hz, and 2 with
    // `forceMpeg1` for 44100 Hz.
    setup.upsample_shift = static_cast<int>(input_format->version) - static_cast<int>(header.version);
    setup.stereo_mode = stereo_mode_of(params);
    setup.vbr = params.vbr && header.layer == 3 && header.bitrate_index > 1;
    setup.exhaustive_huffman_search = params.exhaustiveHuffmanSearch;
    setup.lfe_unfiltered = params.lfeUnfiltered;
    return Status::kOk;
}

}  // namespace kvx::mpa
