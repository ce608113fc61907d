#include "containers/mp4/writer/movie_box.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "media/core/peak_rate.h"
#include "media/core/system.h"
#include "primitives/bitstream/byte_writer.h"

namespace kovix::codecs::mp4 {
namespace {

using kvx::ByteWriter;
using kvx::fourcc;
using kvx::mp4::DescriptorTag;

constexpr uint32_t kFixedOne = 0x10000;  ///< 1.0 in 16.16.
constexpr uint16_t kFullVolume = 0x100;

/// Writes a box's header, and its size when the scope ends.
class Box {
public:
    Box(ByteWriter& out, uint32_t type) : out_(out), start_(out.size()) {
        out.be32(0);
        out.be32(type);
    }
    /// A full box, of version 0 unless it is told.
    Box(ByteWriter& out, uint32_t type, uint32_t flags, uint8_t version = 0) : Box(out, type) {
        out.be32(uint32_t{version} << 24 | flags);
    }
    ~Box() { out_.patch_be(start_, out_.size() - start_, 4); }

private:
    ByteWriter& out_;
    size_t start_;
};

/// Likewise a descriptor, whose length is always given four bytes of seven bits.
class Descriptor {
public:
    Descriptor(ByteWriter& out, DescriptorTag tag) : out_(out), length_at_(out.size() + 1) {
        out.u8(static_cast<uint8_t>(tag));
        out.be32(0);
    }
    ~Descriptor() {
        const size_t length = out_.size() - length_at_ - 4;
        for (int i = 0; i < 4; ++i)
            out_.patch_be(length_at_ + i, (length >> 7 * (3 - i) & 0x7F) | (i < 3 ? 0x80 : 0), 1);
    }

private:
    ByteWriter& out_;
    size_t length_at_;
};

void write_matrix(ByteWriter& out, const kvx::DisplayMatrix& matrix) {
    for (const int32_t value : matrix.values) out.be32(static_cast<uint32_t>(value));
}

/// In bits a second, of the track as written; and its largest sample, in bytes.
struct StreamRates {
    uint32_t average = 0;
    uint32_t maximum = 0;
    uint32_t largest_sample = 0;
};

/// ISO/IEC 14496-1 7.2.6.6: the average over the whole stream, and the most that any window of one second of decoding
/// time holds; a stream shorter than a second peaks at its average.
StreamRates measure_rates(const TrackIndex& track) {
    const std::span<const SampleRecord> samples = track.samples;
    const int64_t second = track.timing.time_scale;
    std::vector<int64_t> decode_times;
    decode_times.reserve(samples.size());
    int64_t time = 0;
    for (const TimingRun& run : track.timing.time_to_sample)
        for (uint32_t i = 0; i < run.sample_count && decode_times.size() < samples.size(); ++i, time += run.value)
            decode_times.push_back(time);
    if (decode_times.size() < samples.size() || track.timing.duration == 0) return {};

    const uint64_t most = kvx::most_in_any_window(
        samples.size(), [&](size_t i) { return decode_times[i]; }, [&](size_t i) { return samples[i].size; }, second);
    uint64_t total = 0;
    uint32_t largest = 0;
    for (const SampleRecord& sample : samples) {
        total += sample.size;
        largest = std::max<uint32_t>(largest, sample.size);
    }
    const auto bits_per_second = [](double rate) {
        return static_cast<uint32_t>(std::min<double>(std::round(rate), UINT32_MAX));
    };
    const uint32_t average = bits_per_second(8.0 * total * second / track.timing.duration);
    return {average, std::max(average, bits_per_second(8.0 * most)), largest};
}

void write_esds(ByteWriter& out, const SampleDescription& description, bool video, StreamRates rates) {
    constexpr uint8_t kStreamPriority = 16, kVisualStream = 4, kAudioStream = 5, kPredefinedForMp4 = 2;
    // bufferSizeDB, in bytes (ISO/IEC 14496-1 7.2.6.6): what a decoder of any sound stream holds, and never less than
    // the largest sample, which pictures often outgrow.
    constexpr uint32_t kBufferSize = 6144, kMostBufferSize = (1 << 24) - 1;
    const Box esds(out, fourcc("esds"), 0);
    const Descriptor stream(out, DescriptorTag::kElementaryStream);
    out.be16(1);  // ES_ID
    out.u8(kStreamPriority);
    {
        const Descriptor decoder(out, DescriptorTag::kDecoderConfig);
        out.u8(static_cast<uint8_t>(description.object_type));
        out.u8((video ? kVisualStream : kAudioStream) << 2 | 1);
        out.be24(std::clamp(rates.largest_sample, kBufferSize, kMostBufferSize));
        out.be32(rates.maximum);
        out.be32(rates.average);
        // Common players refuse a file in which this descriptor is empty.
        if (!description.configuration.empty()) {
            const Descriptor info(out, DescriptorTag::kDecoderSpecificInfo);
            out.append(description.configuration);
        }
    }
    out.u8(static_cast<uint8_t>(DescriptorTag::kSyncLayerConfig));
    out.u8(1);
    out.u8(kPredefinedForMp4);
}

/// Interlaced H.264, MPEG-2 and Motion JPEG video tell players their fields' order in the QuickTime file format's
/// "fiel" extension of the sample entry: two fields, then 1 for the top field shown and stored first, 6 for the bottom
/// one. The order is the one that the stream's own headers state, which the description carries, or of Motion JPEG,
/// whose headers have no field for it, the source's container; progressive pictures need none.
void write_field_order(ByteWriter& out, const SampleDescription& description, const kvx::VideoStreamRecord& video) {
    constexpr uint8_t kFields = 2, kTopFirst = 1, kBottomFirst = 6;
    const bool has_fields = description.format == fourcc("avc1") || description.object_type == ObjectType::kJpeg ||
                            (description.object_type >= ObjectType::kMpeg2VideoSimple &&
                             description.object_type <= ObjectType::kMpeg2Video422);
    if (!has_fields || video.interlace_type == kvx::InterlaceType::kProgressive) return;
    const Box fiel(out, fourcc("fiel"));
    out.u8(kFields);
    out.u8(video.interlace_type == kvx::InterlaceType::kTopFieldFirst ? kTopFirst : kBottomFirst);
}

// 12.1.5: "nclx" states the numbers of ISO/IEC 23091-2 and the range. A description without a range takes the one
// that the stream's own headers tell. QuickTime's own "nclc" has the same numbers and no range, which its players take
// for video range: a movie says full range in "nclx" alone.
void write_colour(ByteWriter& out, const std::optional<kvx::ColourDescription>& colour, bool stream_full_range,
                  bool quick_time) {
    constexpr uint8_t kFullRange = 0x80;
    if (!colour) return;
    const bool full_range = colour->full_range.value_or(stream_full_range);
    const Box colr(out, fourcc("colr"));
    out.be32(fourcc(quick_time && !full_range ? "nclc" : "nclx"));
    out.be16(colour->colour_primaries);
    out.be16(colour->transfer_characteristics);
    out.be16(colour->matrix_coefficients);
    if (!quick_time || full_range) out.u8(full_range ? kFullRange : 0);
}

void write_entry_fields(ByteWriter& out, const SampleDescription& description, const kvx::VideoStreamRecord& video,
                        StreamRates rates, const std::optional<kvx::ColourDescription>& colour, bool quick_time) {
    constexpr uint32_t kResolution = 72 * kFixedOne;
    out.fill(16);
    out.be16(description.width ? description.width : video.width);
    out.be16(description.height ? description.height : video.height);
    out.be32(kResolution);
    out.be32(kResolution);
    out.be32(0);
    out.be16(1);       // frame_count
    out.fill(32);      // compressorname
    out.be16(24);      // depth
    out.be16(0xFFFF);  // pre_defined
    if (description.format == fourcc("mp4v")) {
        write_esds(out, description, true, rates);
    } else {
        const Box record(out, description.format == fourcc("avc1") ? fourcc("avcC") : fourcc("hvcC"));
        out.append(description.configuration);
    }
    if (video.aspect_width > 0 && video.aspect_height > 0 && video.aspect_width != video.aspect_height) {
        const Box pasp(out, fourcc("pasp"));
        out.be32(video.aspect_width);
        out.be32(video.aspect_height);
    }
    write_field_order(out, description, video);
    write_colour(out, colour, video.full_range, quick_time);
}

void write_entry_fields(ByteWriter& out, const SampleDescription& description, const kvx::AudioStreamRecord& audio,
                        StreamRates rates, const std::optional<kvx::ColourDescription>&, bool) {
    // The "ac-3" entry states two channels, whatever the AC3SpecificBox says (ETSI TS 102 366 F.3).
    constexpr int kAc3EntryChannels = 2;
    const bool ac3 = description.format == fourcc("ac-3");
    out.fill(8);
    out.be16(ac3 ? kAc3EntryChannels : description.channels ? description.channels : audio.channels);
    out.be16(16);  // samplesize
    out.fill(4);
    // A rate above 65535 Hz doesn't fit the 16.16 field and is written as 0, unknown, rather than cut to another
    // rate; players take it from the decoder configuration.
    const int rate = description.sample_rate ? description.sample_rate : audio.sample_rate;
    out.be32(rate > 0 && rate <= UINT16_MAX ? static_cast<uint32_t>(rate) * kFixedOne : 0);
    if (!ac3) {
        write_esds(out, description, false, rates);
        return;
    }
    const Box dac3(out, fourcc("dac3"));
    out.append(description.configuration);
}

void write_runs(ByteWriter& out, uint32_t type, std::span<const TimingRun> runs) {
    const Box box(out, type, 0);
    out.be32(runs.size());
    for (const TimingRun& run : runs) {
        out.be32(run.sample_count);
        out.be32(run.value);
    }
}

class MovieWriter {
public:
    MovieWriter(std::span<const TrackIndex> tracks, uint64_t data_offset, bool quick_time, uint64_t created)
        : tracks_(tracks), data_offset_(data_offset), quick_time_(quick_time), created_(created) {
        for (const TrackIndex& track : tracks) {
            duration_ = std::max(duration_, track.timing.movie_duration());
            if (!track.samples.empty() && data_offset + track.samples.back().offset > UINT32_MAX) offset_size_ = 8;
        }
    }

    std::vector<uint8_t> write() {
        {
            const Box moov(out_, fourcc("moov"));
            write_movie_header();
            write_object_descriptor();
            for (size_t i = 0; i < tracks_.size(); ++i) write_track(tracks_[i], i + 1);
        }
        return out_.release();
    }

private:
    static const kvx::VideoStreamRecord* video_of(const TrackIndex& track) {
        return std::get_if<kvx::VideoStreamRecord>(&track.format);
    }

    /// Version 1 of the boxes that tell a duration gives it, and the times of their creation, 64 bits where 32 don't
    /// hold them: a time of creation takes 64 bits from February 2040 on.
    uint8_t version_for(uint64_t duration) const { return duration > UINT32_MAX || created_ > UINT32_MAX ? 1 : 0; }

    void write_creation_times(uint8_t version) {
        out_.be(created_, version == 1 ? 8 : 4);
        out_.be(created_, version == 1 ? 8 : 4);
    }

    void write_movie_header() {
        const uint8_t version = version_for(duration_);
        const Box mvhd(out_, fourcc("mvhd"), 0, version);
        write_creation_times(version);
        out_.be32(kTimeScale);
        out_.be(duration_, version == 1 ? 8 : 4);
        out_.be32(kFixedOne);  // rate
        out_.be16(kFullVolume);
        out_.fill(10);
        write_matrix(out_, kvx::DisplayMatrix{});
        out_.fill(24);
        out_.be32(tracks_.size() + 1);  // next_track_ID
    }

    void write_object_descriptor() {
        constexpr uint8_t kNotNeeded = 0xFF, kUnspecified = 0;
        const Box iods(out_, fourcc("iods"), 0);
        const Descriptor object(out_, DescriptorTag::kInitialObject);
        out_.be16(1 << 6 | 0xF);  // ObjectDescriptorID 1, reserved bits
        // The profiles: object descriptor, scene, audio, visual, graphics.
        for (const uint8_t profile : {kNotNeeded, kNotNeeded, kUnspecified, kUnspecified, kNotNeeded}) out_.u8(profile);
    }

    void write_track(const TrackIndex& track, uint32_t track_id) {
        const Box trak(out_, fourcc("trak"));
        write_track_header(track, track_id);
        write_edit_list(track.timing);
        const Box mdia(out_, fourcc("mdia"));
        write_media_header(track);
        write_handler(video_of(track));
        const Box minf(out_, fourcc("minf"));
        {
            const Box kind(out_, video_of(track) ? fourcc("vmhd") : fourcc("smhd"), 0);
            out_.fill(video_of(track) ? 8 : 4);
        }
        write_data_information();
        write_sample_table(track);
    }

    void write_track_header(const TrackIndex& track, uint32_t track_id) {
        constexpr uint32_t kTrackEnabled = 1;
        const kvx::VideoStreamRecord* video = video_of(track);
        const uint64_t duration = track.timing.movie_duration();
        const uint8_t version = version_for(duration);
        const Box tkhd(out_, fourcc("tkhd"), kTrackEnabled, version);
        write_creation_times(version);
        out_.be32(track_id);
        out_.be32(0);
        out_.be(duration, version == 1 ? 8 : 4);
        out_.fill(12);  // reserved, layer, alternate_group
        out_.be16(video ? 0 : kFullVolume);
        out_.be16(0);
        write_matrix(out_, video ? track.display_matrix : kvx::DisplayMatrix{});
        out_.be32(video ? presentation_width(*video) : 0);
        out_.be32(video ? video->height * kFixedOne : 0);
    }

    /// The track's visual presentation size is the pictures' shown on square pixels (8.3.2.3): players that size the
    /// picture by the track header, rather than by the pixel aspect of the sample entry, stretch it by the aspect.
    static uint32_t presentation_width(const kvx::VideoStreamRecord& video) {
        const uint64_t width = uint64_t{static_cast<uint32_t>(video.width)} * kFixedOne;
        if (video.aspect_width <= 0 || video.aspect_height <= 0) return static_cast<uint32_t>(width);
        const uint64_t aspect_height = static_cast<uint32_t>(video.aspect_height);
        const uint64_t shown = (width * static_cast<uint32_t>(video.aspect_width) + aspect_height / 2) / aspect_height;
        return static_cast<uint32_t>(std::min<uint64_t>(shown, UINT32_MAX));
    }

    /// The track presents its media from `edit_media_time` on (8.6.6), after an empty edit if it starts late.
    /// Version 1 where a duration needs 64 bits, or a media time more than 31.
    void write_edit_list(const TrackTiming& timing) {
        constexpr uint64_t kEmpty = UINT64_MAX;  // -1
        if (!timing.edited) return;
        const uint64_t delay = timing.in_movie_ticks(timing.edit_delay);
        const uint64_t duration = timing.in_movie_ticks(timing.edit_duration);
        const size_t width = std::max({delay, duration, timing.edit_media_time * 2}) > UINT32_MAX ? 8 : 4;
        const Box edts(out_, fourcc("edts"));
        const Box elst(out_, fourcc("elst"), 0, width == 8 ? 1 : 0);
        out_.be32(timing.edit_delay ? 2 : 1);  // entry_count
        if (timing.edit_delay) write_edit(delay, kEmpty, width);
        write_edit(duration, timing.edit_media_time, width);
    }

    void write_edit(uint64_t segment_duration, uint64_t media_time, size_t width) {
        out_.be(segment_duration, width);
        out_.be(media_time, width);
        out_.be16(1);  // media_rate_integer
        out_.be16(0);
    }

    void write_media_header(const TrackIndex& track) {
        const uint8_t version = version_for(track.timing.duration);
        const Box mdhd(out_, fourcc("mdhd"), 0, version);
        write_creation_times(version);
        out_.be32(track.timing.time_scale);
        out_.be(track.timing.duration, version == 1 ? 8 : 4);
        out_.be16(packed_language(track.language));
        out_.be16(0);  // pre_defined
    }

    /// Three letters of five bits each, a letter's code less 0x60 (ISO/IEC 14496-12 8.4.2); "und" where the language
    /// isn't known. A value of 0 would be a QuickTime language code, which readers take for English.
    static uint16_t packed_language(std::string_view code) {
        const std::string_view letters = code.size() == 3 ? code : "und";
        uint16_t packed = 0;
        for (const char letter : letters) packed = static_cast<uint16_t>(packed << 5 | ((letter - 0x60) & 0x1F));
        return packed;
    }

    void write_handler(bool video) {
        constexpr size_t kNameSize = 26;
        const std::string_view name = video ? "Kovix Video Handler" : "Kovix Audio Handler";
        const Box hdlr(out_, fourcc("hdlr"), 0);
        out_.be32(0);
        out_.be32(video ? fourcc("vide") : fourcc("soun"));
        out_.fill(12);
        out_.text(name);
        out_.fill(kNameSize - name.size());
    }

    void write_data_information() {
        constexpr uint32_t kInThisFile = 1;
        const Box dinf(out_, fourcc("dinf"));
        const Box dref(out_, fourcc("dref"), 0);
        out_.be32(1);  // entry_count
        const Box url(out_, fourcc("url "), kInThisFile);
    }

    void write_sample_table(const TrackIndex& track) {
        const Box stbl(out_, fourcc("stbl"));
        write_sample_description(track);
        write_runs(out_, fourcc("stts"), track.timing.time_to_sample);
        if (!track.timing.composition_offsets.empty())
            write_runs(out_, fourcc("ctts"), track.timing.composition_offsets);
        write_sample_to_chunk(track.samples);
        write_sample_sizes(track.samples);
        write_chunk_offsets(track.samples);
        if (video_of(track) && track.descriptions.front().object_type != ObjectType::kJpeg)
            write_sync_samples(track.samples);
    }

    void write_sample_description(const TrackIndex& track) {
        const Box stsd(out_, fourcc("stsd"), 0);
        out_.be32(track.descriptions.size());  // entry_count
        const StreamRates rates = measure_rates(track);
        for (const SampleDescription& description : track.descriptions) {
            const Box entry(out_, description.format);
            out_.fill(6);
            out_.be16(1);  // data_reference_index
            std::visit(
                [&](const auto& format) {
                    write_entry_fields(out_, description, format, rates, track.colour, quick_time_);
                },
                track.format);
        }
    }

    /// Each chunk holds one sample, and an entry stands for the chunks from its first_chunk up to the next entry's
    /// (8.7.4): one for each run of samples of one description.
    void write_sample_to_chunk(std::span<const SampleRecord> samples) {
        const Box stsc(out_, fourcc("stsc"), 0);
        const size_t count_at = out_.size();
        out_.be32(0);
        uint32_t entry_count = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (i > 0 && samples[i].description == samples[i - 1].description) continue;
            out_.be32(i + 1);                       // first_chunk
            out_.be32(1);                           // samples_per_chunk
            out_.be32(samples[i].description + 1);  // sample_description_index
            ++entry_count;
        }
        out_.patch_be(count_at, entry_count, 4);
    }

    void write_sample_sizes(std::span<const SampleRecord> samples) {
        const Box stsz(out_, fourcc("stsz"), 0);
        out_.be32(0);  // no constant size
        out_.be32(samples.size());
        for (const SampleRecord& sample : samples) out_.be32(sample.size);
    }

    void write_chunk_offsets(std::span<const SampleRecord> samples) {
        const Box offsets(out_, offset_size_ == 8 ? fourcc("co64") : fourcc("stco"), 0);
        out_.be32(samples.size());
        for (const SampleRecord& sample : samples) out_.be(data_offset_ + sample.offset, offset_size_);
    }

    /// Without the box every sample is a sync sample (ISO/IEC 14496-12 8.6.2), so a track with none, such as H.264
    /// that refreshes gradually behind recovery points and has no IDR picture, gets one that lists none.
    void write_sync_samples(std::span<const SampleRecord> samples) {
        const auto count = std::ranges::count_if(samples, [](const SampleRecord& sample) { return sample.sync; });
        const Box stss(out_, fourcc("stss"), 0);
        out_.be32(count);
        for (size_t i = 0; i < samples.size(); ++i)
            if (samples[i].sync) out_.be32(i + 1);
    }

    std::span<const TrackIndex> tracks_;
    uint64_t data_offset_;
    bool quick_time_;
    size_t offset_size_ = 4;
    uint64_t duration_ = 0;
    uint64_t created_;
    ByteWriter out_;
};

}  // namespace

uint64_t time_now() {
    constexpr int64_t kSecondsFrom1904To1970 = 2'082'844'800;
    return static_cast<uint64_t>(std::max<int64_t>(kvx::sys_time_us() / 1'000'000 + kSecondsFrom1904To1970, 0));
}

std::vector<uint8_t> build_movie_box(std::span<const TrackIndex> tracks, uint64_t data_offset, bool in_front,
                                     bool quick_time, uint64_t created) {
    // The box's size depends on the offsets only through their width, so this settles by the third round.
    for (size_t own_size = 0;;) {
        std::vector<uint8_t> box = MovieWriter(tracks, data_offset + own_size, quick_time, created).write();
        if (!in_front || box.size() == own_size) return box;
        own_size = box.size();
    }
}

}  // namespace kovix::codecs::mp4
