// Reads AVI files by their index, original or OpenDML, or by walking their chunks where the index is missing or cut.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "media/avi/avi_header.h"
#include "media/index/index_splitter.h"
#include "media/systems/frames/audio_frame_constructor.h"

namespace kvx {

/// AVI stores no presentation times: pictures are stamped in the order of decoding. RGB pictures come top down.
/// Sound whose frames tell their size (MPEG audio, AC-3, ADTS) is given frame by frame, however its chunks cut it.
class AVISplitter : public IndexSplitter {
public:
    KVX_CLASS_IDENTITY(AVISplitter, IndexSplitter);

    Status Close() override;
    Status LockNextData(MediaData* out, uint32_t track) override;
    Status ReadNextData(MediaData* out, uint32_t track) override { return LockNextData(out, track); }
    Status SeekTime(double seconds) override;
    Status EnableTrack(uint32_t track, bool enabled) override;

protected:
    Status ReadIndex() override;
    void ProcessSample(uint32_t track, const IndexEntry& entry, std::vector<uint8_t>& sample) override;

private:
    /// A chunk of sound at a constant rate holds any number of bytes: a frame may begin anywhere in one and end in a
    /// later one. Its time is that of its first byte.
    struct FrameCutter {
        explicit FrameCutter(const TrackInfo& info);
        /// Forgets the chunks read, because reading goes on elsewhere, where it looks for a frame header anew.
        void restart();

        /// The constructor describes the stream from its headers, which the track's own description is not.
        TrackInfo stream;
        BufferedAudioFrameConstructor frames{stream, 0};
        std::vector<uint8_t> frame;
        /// Bytes pushed since the restart, the first chunk's time, and when the next frame plays.
        uint64_t pushed = 0;
        std::optional<double> first_chunk_time;
        std::optional<double> next_time;
        std::optional<Status> end;
    };

    Status next_frame(FrameCutter& cutter, MediaData* out, uint32_t track, double bytes_per_second);

    avi::Header header_;
    /// Null for the tracks whose chunks are given as they stand.
    std::vector<std::unique_ptr<FrameCutter>> cutters_;
};

}  // namespace kvx
