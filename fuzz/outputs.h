// What a finished output holds, as our own reader sees it.
#pragma once

#include <map>
#include <vector>

#include "jobs/support/job.h"

namespace fuzz {

/// Whether each stream of a finished output has a sample, by media type: none where the reader refuses the file.
inline std::map<int, int> samples_in(const jobs::Bytes& output, int type) {
    using namespace jobs;
    FallibleStream file(output);
    const auto info = adopt(crv_create_media_info());
    info->setInputStream(&file);
    info->setInputStreamType(type);
    std::map<int, int> counts;
    if (!info->open()) return counts;
    std::vector<int> media_types;
    std::vector<Socket> outputs;
    for (int index = 0; index < info->streams()->count(); ++index) {
        const int media_type = info->streams()->at(index)->mediaType();
        media_types.push_back(media_type);
        outputs.push_back(host_socket({media_type == MediaType::Video ? Ref<StreamInfo>(video_of(StreamType::Unknown))
                                                                      : audio_of(StreamType::Unknown)}));
    }
    file.seek(0);
    Job job({stream_socket(file, type)}, outputs);
    if (!job->open()) return counts;
    const auto sample = adopt(crv_create_media_sample());
    constexpr int kEnoughPulls = 400;
    for (int pulls = 0, index = 0;
         pulls < kEnoughPulls && counts.size() < outputs.size() && job->pull(index, sample.get()); ++pulls)
        ++counts[media_types[index]];
    return counts;
}

}  // namespace fuzz
