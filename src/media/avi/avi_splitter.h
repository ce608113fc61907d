// Reads AVI files by their index, original or OpenDML, or by walking their chunks where the index is missing or cut.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "media/avi/avi_header.h"
#include "media/avi/avi_index.h"
#include "media/index/index_splitter.h"
#include "media/mpeg2/headers/leading_pictures.h"
#include "media/systems/frames/audio_frame_constructor.h"

namespace kvx {

/// AVI stores no presentation times: pictures are stamped in the order of decoding, and MPEG-1 and MPEG-2 pictures
/// are shown as their decoder would show them. RGB pictures come top down.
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
    void ProcessSample(uint32_t track, const IndexEntry& entry, std::span<uint8_t> sample) override;
    double KeyShownAt(uint32_t track, size_t n) override;
    /// A frame of sound whose chunks count bytes begins up to a frame before the time that plays in it, and a reading
    /// that begins inside a frame takes the next header for a frame's only where the one behind it confirms it: the
    /// last frame is found behind a whole frame before it.
    double SoundSeekLead(uint32_t track) const override {
        return track < cutters_.size() && cutters_[track] ? 2 * cutters_[track]->first_frame_seconds : 0;
    }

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
        /// When the stream's first frame begins, read from its start, and how long it lasts: the frames that follow
        /// it by their lengths lie on that grid, where the bytes before one tell its place to within a byte's time.
        std::optional<double> first_frame_time;
        double first_frame_seconds = 0;
        /// Bytes pushed since the restart, the first chunk's time, and when the next frame plays.
        uint64_t pushed = 0;
        std::optional<double> first_chunk_time;
        std::optional<double> next_time;
        std::optional<Status> end;
    };

    /// Of an MPEG-1 or MPEG-2 video track.
    struct MpegPictures {
        /// The end of the track, when its last reference is shown.
        double end_time = 0;
        /// A sequence without B pictures is shown as it is decoded; MPEG-1 has no flag to say so.
        bool low_delay = false;
        /// Behind the entry of the picture read last, in decoding order, whatever the rate of play.
        size_t next_entry = 0;
        mpeg2::LeadingPictures leading;
        std::vector<uint8_t> head;
    };

    /// The first bytes, at most `most`, of the first chunk that holds any, which tell what a stream's headers don't.
    std::vector<uint8_t> first_chunk_head(const avi::ChunkList& chunks, size_t most);
    void time_sound_by_frames(avi::Stream& stream, const avi::ChunkList& chunks, const TrackInfo& info);
    /// Gives the empty chunks that a writer leaves behind the first VOP their meaning: an encoder's delay, dropped, or
    /// a late start, which the first VOP's chunk moves to the end of.
    void place_first_vop(avi::ChunkList& chunks);
    /// The same for H.264 whose first picture B pictures follow: the wait is a late start, which delays the stream.
    void place_first_h264_picture(avi::Stream& stream, avi::ChunkList& chunks, ByteSpan configuration);
    /// The bytes a second of a stream of sound whose chunks count bytes; 0 for others.
    double bytes_per_second(uint32_t track) const;
    /// Reads the first frame of a track that a cutter reads where no reading has begun at its start yet, so that a
    /// seek knows the grid that its frames lie on. Leaves the track to be placed anew.
    void find_first_frame(uint32_t track);
    Status next_frame(FrameCutter& cutter, MediaData* out, uint32_t track);
    void present_mpeg_picture(uint32_t track, MediaData& picture);
    /// From the first picture shown of an MPEG-1 or MPEG-2 video track to the end of the last.
    avi::PresentedSpan shown_mpeg_pictures(uint32_t track);
    /// A picture whose header can't be read is taken for one.
    static bool is_reference(ByteSpan picture);
    /// When the next reference of the track after the one just read is decoded: the end of the track after the last.
    /// None where that can't be read.
    std::optional<double> next_reference_time(uint32_t track);

    avi::Header header_;
    /// Null for the tracks whose chunks are given as they stand.
    std::vector<std::unique_ptr<FrameCutter>> cutters_;
    /// Null for the tracks of other codings.
    std::vector<std::unique_ptr<MpegPictures>> mpeg_pictures_;
};

}  // namespace kvx
