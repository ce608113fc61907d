// What the readers of raw PCM and of WAV share: one audio stream, which is a run of bytes at a constant rate.
#pragma once

#include <cstdint>
#include <optional>

#include "api/demuxer.h"
#include "api/stream_reader.h"

namespace kovix::codecs {

/// Where the samples lie in the file, and how to cut them.
struct AudioRun {
    int64_t start = 0;
    int64_t size = INT64_MAX;  ///< May reach beyond the end of the file.
    int block_bytes = 1;       ///< A seek lands on a multiple of this.
    int sample_bytes = 1;      ///< What one `pull` gives.
    double bytes_per_second = 1;
    bool drops_partial_block = false;
};

class SingleStreamDemuxer : public Component<Demuxer> {
public:
    void close() final;
    bool isOpen() const final { return info_.has_value(); }
    bool seek(double seconds) final;
    /// The stream index is not looked at.
    bool pull(MediaSample* sample, int stream_index) final;
    const SplitterInfo* splitterInfo() const final { return requireOpen() ? &*info_ : nullptr; }
    bool enableStream(int index, bool enabled) final;

protected:
    using Component::Component;

    /// The end of a successful `open`. The reader stands at the start of the run.
    void start(StreamReader reader, const AudioRun& run, SplitterInfo info);

private:
    std::optional<StreamReader> reader_;
    std::optional<SplitterInfo> info_;
    AudioRun run_;
    int64_t offset_ = 0;  ///< Of the next sample, within the run.
};

}  // namespace kovix::codecs
