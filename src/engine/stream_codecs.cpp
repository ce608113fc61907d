#include "engine/stream_codecs.h"

#include "api/conversion_registry.h"
#include "api/stream_info.h"
#include "engine/components/components.h"

namespace kovix::corvana {

using namespace codecs;

int uncompressed_type_of(const StreamInfo& info) {
    if (as_audio(&info)) return StreamType::Lpcm;
    if (as_video(&info)) return StreamType::UncompressedVideo;
    return info.streamType();
}

Ref<Codec> decoder_for(const StreamInfo& coded) {
    if (is_uncompressed(coded.streamType())) return nullptr;
    return createCodecForConversion(coded.streamType(), uncompressed_type_of(coded), nullptr).component;
}

Ref<Codec> encoder_for(const StreamInfo& coded) {
    return createCodecForConversion(uncompressed_type_of(coded), coded.streamType(), nullptr).component;
}

}  // namespace kovix::corvana
