#include "media/mp4/picture_times.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "media/index/index_splitter.h"
#include "media/mp4/object_type.h"
#include "media/mp4/track_description.h"
#include "media/mpeg2/headers/description.h"
#include "media/mpeg2/headers/mpeg_video_clock.h"
#include "media/mpeg2/headers/unit_reader.h"
#include "media/mpeg4/headers/presentation_rank.h"
#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::mp4 {
namespace {

static_assert(kPictureHeadSize <= kMaxRunBytes);
/// Reads the samples of a track in their order, each once: those that lie back to back are read together, as the
/// splitter reads them, and of a larger sample only the head.
class SampleReader {
public:
    /// `first_sample` is all of the first, empty where it couldn't be read.
    SampleReader(DataReader& reader, const TrackIndex& index, ByteSpan first_sample)
        : reader_(reader), entries_(index.entries()), first_sample_(first_sample) {}

    /// At least the head of sample `n`; all of it where it was read along with others. Nothing where the file can't
    /// give it.
    std::optional<ByteSpan> head(size_t n) {
        const IndexEntry& entry = entries_[n];
        if (n == 0) return first_sample_.size() == entry.size ? std::optional(first_sample_) : std::nullopt;
        if (!holds(entry)) {
            run_offset_ = entry.offset;
            run_ = std::span(buffer_).first(run_from(n));
            if (read_at(reader_, entry.offset, run_, false) != Status::kOk) {
                run_ = {};
                return std::nullopt;
            }
        }
        return run_.subspan(entry.offset - run_offset_,
                            std::min<uint64_t>(entry.size, run_offset_ + run_.size() - entry.offset));
    }

    /// All of sample `n`, whose head was not enough.
    std::optional<ByteSpan> whole(size_t n) {
        const IndexEntry& entry = entries_[n];
        if (n == 0 || holds(entry)) return head(n);
        if (read_at(reader_, entry.offset, entry.size, whole_, false) != Status::kOk) return std::nullopt;
        return ByteSpan(whole_);
    }

private:
    bool holds(const IndexEntry& entry) const {
        return entry.offset >= run_offset_ && entry.offset - run_offset_ <= run_.size() &&
               entry.size <= run_.size() - (entry.offset - run_offset_);
    }

    /// The bytes to read from sample `n` on: the head of a sample too large for a run, or of one that the file cuts
    /// short.
    uint64_t run_from(size_t n) const {
        const uint64_t file_size = reader_.GetSize();
        const IndexEntry& entry = entries_[n];
        if (entry.size > kMaxRunBytes || entry.offset > file_size || entry.size > file_size - entry.offset)
            return std::min<uint64_t>(entry.size, kPictureHeadSize);
        return run_size_from(entries_, n, file_size);
    }

    DataReader& reader_;
    const std::vector<IndexEntry>& entries_;
    ByteSpan first_sample_;
    /// A run is at most `kMaxRunBytes`, and a head fewer.
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kMaxRunBytes);
    std::span<uint8_t> run_;
    uint64_t run_offset_ = 0;
    std::vector<uint8_t> whole_;
};

/// What `read` makes of the head of each sample, or of the whole sample where the head doesn't tell; nothing once it
/// can't tell for a sample.
template <typename Read>
std::optional<std::vector<int64_t>> read_each_sample(SampleReader& samples, const TrackIndex& index, Read read) {
    std::vector<int64_t> values;
    values.reserve(index.entries().size());
    for (size_t n = 0; n < index.entries().size(); ++n) {
        const uint64_t size = index.entries()[n].size;
        const std::optional<ByteSpan> bytes = samples.head(n);
        if (!bytes) return std::nullopt;
        std::optional<int64_t> value = read(bytes->first(std::min<uint64_t>(size, kPictureHeadSize)));
        if (!value && kPictureHeadSize < size) {
            const std::optional<ByteSpan> all = samples.whole(n);
            if (!all) return std::nullopt;
            value = read(*all);
        }
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

/// The picture's header and coding extension, if `bytes` hold them; MPEG-1 has no extension.
struct MpegPicture {
    mpeg2::PictureHeader header;
    mpeg2::PictureCodingExtension coding;
    bool starts_group = false;
};

std::optional<MpegPicture> find_mpeg_picture(ByteSpan bytes, bool has_extensions) {
    using namespace mpeg2;
    MpegPicture picture;
    UnitReader units(bytes);
    for (; !units.at_end() && !units.is(start_code::kPicture); units.next())
        picture.starts_group |= units.is(start_code::kGroup);
    if (units.at_end()) return std::nullopt;
    BitReader bits = units.bits();
    const auto header = parse_picture_header(bits);
    if (!header || bits.overrun()) return std::nullopt;
    picture.header = *header;
    if (!has_extensions) return picture;
    units.next();
    if (units.is_last()) return std::nullopt;
    const auto coding = find_picture_coding_extension(units.unit());
    if (!coding) return std::nullopt;
    picture.coding = *coding;
    return picture;
}

/// When each sample is shown, in seconds from any origin, by temporal_reference, picture_coding_type and
/// repeat_first_field (ISO/IEC 13818-2 6.3.9, 6.3.10).
std::optional<std::vector<double>> time_mpeg_video(const TrackBox& track, ByteSpan first_sample, DataReader& reader,
                                                   const TrackIndex& index) {
    if (first_sample.size() != index.entries().front().size) return std::nullopt;
    VideoStreamRecord record;
    if (parse_mpeg2_sequence_header(track.entry.configuration, record) != Status::kOk &&
        parse_mpeg2_sequence_header(first_sample, record) != Status::kOk) {
        return std::nullopt;
    }
    if (record.frame_rate <= 0) return std::nullopt;
    const bool has_extensions = record.stream_type == VideoStreamType::kMpeg2;

    // A writer may give each field a sample, or both fields of a frame one, and a stream may code some frames as
    // fields and others as frames. The head of a sample shows its first picture only: a field may be the second of
    // the field before. Otherwise the sample before held the second field too.
    mpeg2::MpegVideoClock clock(record.interlace_type == InterlaceType::kProgressive);
    std::optional<MpegPicture> open_field;
    SampleReader samples(reader, index, first_sample);
    auto times = read_each_sample(samples, index, [&](ByteSpan bytes) -> std::optional<int64_t> {
        const auto picture = find_mpeg_picture(bytes, has_extensions);
        if (!picture) return std::nullopt;
        const mpeg2::PictureStructure structure = picture->coding.picture_structure;
        if (open_field) {
            const bool completes =
                !picture->starts_group &&
                mpeg2::is_second_field(open_field->header, open_field->coding, picture->header, picture->coding);
            if (!completes) clock.next(open_field->header, open_field->coding, false);
            open_field.reset();
            if (completes) return clock.next(picture->header, picture->coding, false).presentation;
        }
        if (structure != mpeg2::PictureStructure::kFrame) open_field = picture;
        return clock.next(picture->header, picture->coding, picture->starts_group).presentation;
    });
    if (!times) return std::nullopt;
    std::vector<double> shown(times->size());
    for (size_t n = 0; n < shown.size(); ++n) shown[n] = static_cast<double>((*times)[n]) / (2 * record.frame_rate);
    return shown;
}

/// Whether a B-VOP stands behind the first VOP of `bytes`, packed into the sample of the reference before it.
bool packs_b_vop(ByteSpan bytes) {
    const size_t first = mpeg4::find_vop(bytes);
    if (first == bytes.size()) return false;
    const size_t second = mpeg4::find_vop(bytes, first + 1);
    return mpeg4::is_b_vop_at(bytes, second);
}

/// When each sample is shown: by the rank of its VOP, at the times of the samples in that order. The VOP times of the
/// headers would say more, but they start again with each layer header of a joined stream. A VOP that is not coded may
/// mark the time of a B-VOP packed into the sample of the reference before it: then the samples hold their VOPs in the
/// order of decoding, each at the time of its place in that order, as an AVI file's chunks do, and `packed` is set.
std::optional<std::vector<double>> time_mpeg4_video(const TrackBox& track, ByteSpan first_sample, DataReader& reader,
                                                    const TrackIndex& index, bool& packed) {
    std::optional<mpeg4::VideoObjectLayer> layer;
    if (mpeg4::VideoObjectLayer found; mpeg4::find_video_object_layer(track.entry.configuration, found)) layer = found;
    const std::span<const IndexEntry> entries = index.entries();
    mpeg4::PresentationRank rank;
    std::optional<size_t> last_reference;
    size_t sample = 0;
    SampleReader samples(reader, index, first_sample);
    const auto ranks = read_each_sample(samples, index, [&](ByteSpan bytes) -> std::optional<int64_t> {
        if (mpeg4::VideoObjectLayer found; mpeg4::find_video_object_layer(bytes, found)) layer = found;
        if (!layer) return std::nullopt;
        const size_t at = mpeg4::find_vop(bytes);
        if (at == bytes.size()) return std::nullopt;
        BitReader bits(bytes.subspan(at + kStartCodeSize));
        const auto vop = mpeg4::parse_vop_header_start(bits, *layer);
        if (!vop || bits.overrun()) return std::nullopt;
        if (!vop->vop_coded) {
            // The reference is mostly among the samples read along with this one. Reading it may take the place of
            // `bytes`, which are not looked at again.
            const std::optional<ByteSpan> reference = last_reference ? samples.whole(*last_reference) : std::nullopt;
            packed = reference && packs_b_vop(*reference);
            return std::nullopt;
        }
        if (vop->coding_type != mpeg4::VopCodingType::kB) last_reference = sample;
        ++sample;
        return rank.next(vop->coding_type);
    });
    if (!ranks) return std::nullopt;
    std::vector<size_t> order(ranks->size());
    for (size_t n = 0; n < order.size(); ++n) order[n] = n;
    std::ranges::stable_sort(order, {}, [&](size_t n) { return (*ranks)[n]; });
    std::vector<double> shown(order.size());
    for (size_t n = 0; n < order.size(); ++n) shown[order[n]] = entries[n].presentation_time;
    return shown;
}

bool is_mpeg_video(ObjectType type) {
    return is_mpeg_video(track_type_of(type));
}

}  // namespace

HeaderTiming time_pictures_by_headers(const TrackBox& track, ByteSpan first_sample, DataReader& reader,
                                      TrackIndex& index) {
    const ObjectType type = track.entry.object_type;
    std::span<IndexEntry> entries = index.MutableEntries();
    if (track.kind != MediaKind::kVideo || entries.empty() ||
        std::ranges::any_of(entries, [](const IndexEntry& entry) { return entry.decode_time >= 0; })) {
        return {};
    }
    bool packed = false;
    const std::optional<std::vector<double>> shown_at =
        is_mpeg_video(type)                ? time_mpeg_video(track, first_sample, reader, index)
        : type == ObjectType::kMpeg4Visual ? time_mpeg4_video(track, first_sample, reader, index, packed)
                                           : std::nullopt;
    if (packed) return {.in_decoding_order = true};
    if (!shown_at || std::ranges::is_sorted(*shown_at)) return {};

    // The n-th sample may be decoded when the n-th picture to be shown is due, less the most that any picture would
    // then be shown before it is decoded.
    std::vector<double> shown = *shown_at;
    std::ranges::sort(shown);
    double lead = 0;
    for (size_t n = 0; n < shown.size(); ++n) lead = std::max(lead, shown[n] - (*shown_at)[n]);
    const double start = entries.front().presentation_time;
    for (size_t n = 0; n < entries.size(); ++n) {
        entries[n].presentation_time = start + (*shown_at)[n] - shown.front() + lead;
        entries[n].decode_time = start + shown[n] - shown.front();
    }
    return {.lead = lead};
}

}  // namespace kvx::mp4
