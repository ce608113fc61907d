/*
 * Picks the filters that take one uncompressed form of a stream to another. Raw pictures go to the
 * video filter builder; other streams must match already or be PCM at both ends, else a failure is
 * thrown.
 */
#include "engine/converters.h"

#include "api/stream_info.h"
#include "engine/components/components.h"
#include "engine/descriptions.h"
#include "engine/failure.h"
#include "engine/video_filter_chain.h"

namespace kovix::corvana {

using namespace codecs;

Filters create_converters(const StreamInfo& from, const StreamInfo& to, const ParameterList* params, bool remix,
                          bool onto_grid) {
    if (as_video(&from) && from.streamType() == StreamType::UncompressedVideo && to.streamType() == from.streamType()) {
        return build_video_filter_blocks(*as_video(&from), *as_video(&to), params, onto_grid);
    }

    Filters converters;
    // The match looks at channel counts, not speakers: two 6-channel layouts pass as equal, so
    // `remix` has to force the converter.
    if (formatsMatch(from, to) && !remix) return converters;
    const bool is_pcm = as_audio(&from) && from.streamType() == StreamType::Lpcm && to.streamType() == StreamType::Lpcm;
    // Null covers both a pair that isn't PCM and a missing converter, so one check below fails for
    // either.
    const Ref<Codec> converter = is_pcm ? create_filter(FilterRole::kPcmConverter) : nullptr;
    if (!converter) fail_for_lack_of_codec(from.streamType(), to.streamType());
    converters.emplace_back(BlockKind::kConverter, converter, nullptr, from, to);
    return converters;
}

Filters converters_to_planned_format(const StreamInfo& decoded, const StreamInfo& planned) {
    const Ref<StreamInfo> from = clone_of(&decoded);
    // A planned layout is often only a guess from the channel count. Mixing towards it would smear channels that fit.
    if (AudioStreamInfo* audio = as_audio(from.get()); audio && audio->channels() == as_audio(&planned)->channels()) {
        // With 6 channels on both sides the planned speakers are taken over; going from 6 to 2
        // keeps the decoded ones for the mix.
        audio->setChannelLayout(as_audio(&planned)->channelLayout());
    }
    return create_converters(*from, planned, nullptr);
}

}  // namespace kovix::corvana
