// Reads MP4, QuickTime and 3GP files, plain or fragmented.
// Of an edit list only the first edit that presents media is applied, with the empty ones before it.
#pragma once

#include <span>
#include <string>
#include <utility>

#include "media/audio/aac/decoder/played_format.h"
#include "media/audio/aac/headers/adts_header.h"
#include "media/index/index_splitter.h"
#include "media/mp4/edit_list.h"
#include "media/mp4/picture_times.h"
#include "media/mp4/sample_table.h"

namespace kvx {

struct MP4TrackInfo : TrackInfo {
    KVX_CLASS_IDENTITY(MP4TrackInfo, TrackInfo);

    uint32_t depends_on_track_id = 0;
    bool track_enabled = true;  ///< As tkhd marks the track: false for one that is treated as not present
    /// Whether the samples have no times but those of their places in the order of decoding, as where they pack B-VOPs
    bool in_decoding_order = false;
};

/// Delivers PCM as WAVE files have it: little-endian, and unsigned at 8 bits.
class MP4Splitter : public IndexSplitter {
public:
    KVX_CLASS_IDENTITY(MP4Splitter, IndexSplitter);

protected:
    Status ReadIndex() override;
    ByteSpan SamplePrefix(uint32_t track, const IndexEntry& entry) override;
    void ProcessSample(uint32_t track, const IndexEntry& entry, std::span<uint8_t> sample) override;
    double KeyShownAt(uint32_t track, size_t n) override;
    bool SharesOneTimeline() const override { return true; }

private:
    class FileBoxes;

    /// Walks `boxes` up to the movie box.
    /// `cut_in_track` where the file ends inside the movie box's last track, whose tracks before it are whole.
    Status read_movie_box(FileBoxes& boxes, std::vector<uint8_t>& moov, uint64_t& start, uint64_t& end,
                          bool& cut_in_track);
    Status load_fragments(uint64_t offset, const mp4::Movie& movie, std::span<mp4::Timeline> timelines);
    /// Into `track.sample`, for the track's description and the timing of its pictures by their headers, where the
    /// format needs it; empty where the file cuts it short.
    Status read_first_sample(const mp4::TrackBox& box, Track& track);
    /// The samples behind the first, one at a time, for a description that its first sample, which damage spoilt,
    /// can't tell; no more than the bytes that the start of a stream is looked at for.
    aac::NextAccessUnit later_samples(const Track& track);
    /// `is_extended`: whether fragments may extend the track; `damage`: why it can't be read, or empty.
    Status describe(const mp4::TrackBox& box, const mp4::Timeline& timeline, const mp4::EditedTiming& edit,
                    const mp4::HeaderTiming& timing, bool is_extended, const std::string& damage, Track& track);

    /// Of a track whose chunks choose among several sample entries, as where its parameter sets change: where they
    /// change, and each entry's parameter sets in the form of the samples, which go in front of every key sample and
    /// of every sample where the entry changes. The track's own description is that of the first entry. AAC whose
    /// entries are configured otherwise is given as ADTS, each sample behind the header of its own entry, so that the
    /// decoder follows each change.
    /// What goes in front of an access unit to make it an ADTS frame of its entry's configuration. A layout that
    /// the header can't name, channel configuration 0, opens each frame's raw data block with its program config
    /// element (ISO/IEC 13818-7 8.5.2.1), which ends byte-aligned.
    struct AdtsFraming {
        aac::AdtsHeader header;
        std::vector<uint8_t> program;
    };
    struct SampleEntries {
        std::vector<mp4::Timeline::DescriptionChange> changes;
        std::vector<std::vector<uint8_t>> parameter_sets;
        std::vector<AdtsFraming> adts_framings;  ///< By entry; empty where the samples are given as they stand
        std::vector<uint8_t> adts_bytes;         ///< Of the sample given last
        /// Why a track of AAC can't be read: its entries configure it otherwise, in a way that no ADTS header tells.
        std::string refusal;
    };

    /// Of the entries of `box` that the track's samples use, where they are several configurations of AAC that ADTS
    /// headers can all describe; else none, and where they can't, `refusal` says why.
    static std::vector<AdtsFraming> adts_framings_of(const mp4::TrackBox& box,
                                                     std::span<const mp4::Timeline::DescriptionChange> changes,
                                                     std::string& refusal);
    /// The entry, from 1, of the `number`th sample of the track's index, and whether that is where the entry changes.
    static std::pair<uint32_t, bool> entry_of(const SampleEntries& entries, size_t number);

    /// `dropped` samples in front of the track's edit are no longer in its index.
    static SampleEntries in_band_parameter_sets(const mp4::TrackBox& box, const mp4::Timeline& timeline,
                                                size_t dropped);

    /// How the PCM of a track's first sample entry lies in its samples.
    struct PcmLayout {
        bool big_endian = true;
        bool offset_binary = false;
    };
    std::vector<PcmLayout> pcm_layouts_;  ///< By track
    std::vector<SampleEntries> sample_entries_;
};

}  // namespace kvx
