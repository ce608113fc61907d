/*
 * Ties each G.711 and G.726 codec to its names, stream type, default bit rate and choice of kvx
 * table, which is all that sets them apart. The create functions hand one of three `SpeechFormat`
 * records to the shared `LudDecoder` or `LudEncoder`, which do the work.
 */
#include "adapters/audio/speech/speech_codecs.h"

#include "adapters/audio/speech/lud_codec.h"
#include "media/speech/g711/g711_codec.h"
#include "media/speech/g726/g726_codec.h"

namespace kovix::codecs {
namespace {

using namespace kvx::speech;

const SpeechCodecFunctions* choose_g726_table(const AudioStreamInfo& coded) {
    if (coded.streamType() != StreamType::G726Adpcm) return nullptr;
    switch (coded.streamSubType()) {
        case StreamSubType::G726MsbFirst: return &g726_msb_first_table;
        case StreamSubType::G726LsbFirst: return &g726_lsb_first_table;
        // Null makes `acceptFormat` refuse the stream, with the text in `kG726`.
        default: return nullptr;
    }
}

// The codecs keep a reference to their record, so the records have to outlive them. For G.711 the
// table is the same whatever the subtype.
constexpr SpeechFormat kAlaw = {StreamType::AlawPcm, 64000, [](const AudioStreamInfo&) { return &g711_alaw_table; }};
constexpr SpeechFormat kMulaw = {StreamType::MulawPcm, 64000, [](const AudioStreamInfo&) { return &g711_mulaw_table; }};
// The codes of G.726 are packed into bytes from either end, and nothing in the codes tells which.
constexpr SpeechFormat kG726 = {StreamType::G726Adpcm, 32000, choose_g726_table,
                                "G.726 is coded here in the order of bits that the stream's subtype names, "
                                "G726MsbFirst (9) or G726LsbFirst (10)"};

}  // namespace

Ref<Codec> create_alaw_pcm_decoder() {
    return make_ref<LudDecoder>("alaw-pcm-dec", "g711-dec", kAlaw);
}

Ref<Codec> create_alaw_pcm_encoder() {
    return make_ref<LudEncoder>("alaw-pcm-enc", "g711-enc", kAlaw);
}

// Both laws share the alias, so only the first name tells them apart.
Ref<Codec> create_mulaw_pcm_decoder() {
    return make_ref<LudDecoder>("mulaw-pcm-dec", "g711-dec", kMulaw);
}

Ref<Codec> create_mulaw_pcm_encoder() {
    return make_ref<LudEncoder>("mulaw-pcm-enc", "g711-enc", kMulaw);
}

Ref<Codec> create_g726_adpcm_decoder() {
    return make_ref<LudDecoder>("g726-adpcm-dec", "g726-dec", kG726);
}

Ref<Codec> create_g726_adpcm_encoder() {
    return make_ref<LudEncoder>("g726-adpcm-enc", "g726-enc", kG726);
}

}  // namespace kovix::codecs
