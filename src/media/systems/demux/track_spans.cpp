#include "media/systems/demux/track_spans.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <span>
#include <utility>

#include "media/h264/nal_unit.h"
#include "media/h264/parameter_set_table.h"
#include "media/h264/parameter_set_units.h"
#include "media/h264/picture_counts.h"
#include "media/hevc/hevc_configuration.h"
#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "media/mpeg2/headers/start_codes.h"
#include "media/mpeg2/headers/unit_reader.h"
#include "media/mpeg4/headers/start_codes.h"
#include "media/systems/frames/audio_header.h"
#include "media/systems/syntax/codes.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

/// The last shown picture is decoded before the B pictures that precede it, and a closed group of pictures shows B
/// pictures before the first: so many packets of a video track, or all it has, are read at each end.
constexpr int kEdgePackets = 16;
constexpr uint64_t kMaxHeadSize = uint64_t{16} << 20;
/// A stream is stamped at least every 0.7 s (ISO/IEC 13818-1 2.7.4), so no more than this comes before its first stamp,
/// even at the 80 Mbit/s of MPEG-2 video's highest level.
constexpr size_t kMaxUntimedSize = size_t{8} << 20;
/// So many pictures behind the last stamped one show that the writer stamps only some.
constexpr int kSparseStamps = 2;
/// The pictures of a stream without times are counted in so many bytes at most.
constexpr uint64_t kMaxCountedSize = uint64_t{1} << 30;
/// A rise of the stamps below so many frames is a field's.
constexpr double kMostFieldStep = 0.75;
constexpr uint64_t kFirstTailSize = uint64_t{256} << 10, kMaxTailSize = uint64_t{64} << 20;
/// No decoder holds back more pictures than a decoded picture buffer of 16 frames (ISO/IEC 14496-10 A.3.1), and so
/// many at most follow an I picture and are shown before it.
constexpr int kMostLeadingPictures = 16;

/// So many of a track's first pictures are read to measure its rate: those shown first are all among them however
/// deeply the stream reorders, with enough besides that one gap doesn't decide.
constexpr int kRatePictures = 3 * kMostLeadingPictures;
/// Steps between time stamps that differ by so little are one interval: a rate that no whole number of ticks of the
/// 90 kHz clock makes, as 60000/1001, steps by the two nearest.
constexpr double kStampTolerance = 1.5 / systems::kTimeStampRate;
/// A measured mean this close to a whole rate, or to one of the rates that divide a whole one by 1.001, is that rate.
constexpr double kRateTolerance = 1e-4;

enum class Entry { kNone, kShownFirst, kClosedGroup };

/// Sound plays in the order that its packets come: its first timed packet begins it and its last ends it, so one
/// packet at each end tells it, where a sparse track's 16 would have the whole input read.
int edge_packets(TrackType type) {
    return is_video(type) ? kEdgePackets : 1;
}

struct TrackTimes {
    Entry entry = Entry::kNone;    ///< What the packet that decoding begins with has shown
    double packet_time = kNoTime;  ///< Of the packet that the pieces belong to
    double packet_lead = 0;        ///< Of its presentation over its decoding
    double first = kNoTime;        ///< Of the first timed packet from there on
    /// The lead of that packet's presentation over its decoding: the picture that decoding begins with is shown
    /// first, so this is how long the decoder holds pictures back.
    double first_lead = 0;
    int first_count = 0;
    /// Of sound that no packet stamps: the time of the first packet that the programme's clock times
    /// (`TimeStamps::by_clock`), and its payload, which tells which of its frames that time is of.
    double clock_first = kNoTime;
    std::vector<uint8_t> clock_first_packet;
    bool in_clock_first = false;  ///< Whether the pieces come of that packet
    /// Where packets that decoding can begin with come before the first timed one, what decoding begins with there,
    /// and their payload: its frames are timed back from that packet's stamp, as a reader times them.
    Entry untimed_entry = Entry::kNone;
    std::vector<uint8_t> before_first;
    /// Of MPEG video whose decoding begins before the first timed packet: that packet's payload, whose stamp is of the
    /// first picture whose start code begins in it (ISO/IEC 13818-1 2.4.3.7), and the first bytes of the next, which
    /// end a start code that it cuts.
    std::vector<uint8_t> first_timed_packet;
    size_t first_timed_size = 0;
    bool in_first_timed = false;  ///< Whether the pieces come of that packet
    /// The last bytes of the packet's pieces so far: a start code may begin in them whose code, or the byte behind it
    /// that tells whether a slice begins a picture, the next piece holds, as the cut into transport packets falls.
    std::array<uint8_t, kStartCodeSize> piece_tail{};
    size_t piece_tail_size = 0;
    /// Of MPEG video, whether a picture begins in the packet before the sequence header that decoding would begin
    /// with: the packet's stamp is that picture's (ISO/IEC 13818-1 2.4.3.7), and the entry is untimed.
    bool picture_in_packet = false;
    bool stamp_is_earlier = false;  ///< The packet's stamp is of a picture before the entry
    bool untimed_overflow = false;  ///< More came before the first timed packet than a stream may carry unstamped
    /// The presentation stamps of the timed packets at the front, and the decoding time of the last of them.
    std::vector<double> front_stamps;
    double front_decoding = kNoTime;
    double latest = kNoTime;  ///< The latest presentation among the packets at the back
    int last_count = 0;
    double last = kNoTime;  ///< Of the last timed packet
    bool stamped = false;   ///< Whether a packet at the back carries a stamp
    double last_decoding = kNoTime;
    /// The least lead of presentation over decoding among the packets that state both: the decoder's delay.
    double delay = kNoTime;
    /// The least rise of the presentation stamp from a packet to the next that is stamped.
    double least_step = kNoTime;
    std::vector<uint8_t> since_last;   ///< The payload from the last timed packet on
    std::vector<uint8_t> before_last;  ///< From the timed packet before that on, up to the last
    /// Of MPEG video, for how many fields the picture of the latest presentation is shown, where its packet is not
    /// the last timed one and its bytes were read; else 0.
    int latest_fields = 0;
    std::vector<uint8_t> untimed;  ///< The payload at the back before its first timed packet
    int pictures = 0;              ///< That begin in the window at the back, for the kinds that count them
};

/// What the read at the front saw of a track's packets.
struct Seen {
    bool carried = false;  ///< A payload
    bool stamped = false;  ///< A time stamp
};

/// What a read of the window at the back gave for one piece of a packet: where it ended, and all that was taken
/// from it.
struct Piece {
    uint64_t end = 0;
    int track = kNoTrack;
    Payload::Kind kind = Payload::Kind::kPacketStart;
    double presentation = kNoTime, decoding = kNoTime;
    size_t size = 0;
    bool operator==(const Piece&) const = default;
};

/// One read of the window at the back, to the end of the input.
struct TailRead {
    std::vector<TrackTimes> times;
    std::vector<std::optional<Piece>> first;  ///< Of each measured track
    std::optional<Piece> first_stamped;       ///< Of any track: the first that set the clock
    std::optional<int64_t> clock;             ///< Where that piece left the clock
};

/// Sound and pictures, of the clock that `clock` names unless it is 0.
std::vector<bool> measured_tracks(const StreamParser& parser, const std::deque<Track>& tracks, int clock) {
    std::vector<bool> measured(tracks.size());
    for (int index = 0; index < std::ssize(tracks); ++index) {
        const TrackType type = tracks[index].info().type;
        measured[index] = (is_video(type) || is_audio(type)) && (clock == 0 || parser.ClockOf(index) == clock);
    }
    return measured;
}

double frame_duration(const Mpeg2TrackInfo& track) {
    const VideoStreamRecord* const video = track.video();
    return 1 / (video && video->frame_rate > 0 ? video->frame_rate : VideoStreamRecord::kDefaultFrameRate);
}

/// Whether a run of a track's sound tells how long it plays: its frames tell their length, or LPCM is sampled at a
/// rate that its header states.
bool bytes_tell_extent(const Mpeg2TrackInfo& track) {
    return frames_tell_extent(track) || (track.type == TrackType::kLpcm && track.lpcm_format);
}

std::optional<double> duration_of_audio(ByteSpan bytes, const Mpeg2TrackInfo& track) {
    if (track.type == TrackType::kLpcm) {
        if (!track.lpcm_format) return std::nullopt;
        const systems::LpcmFormat& format = *track.lpcm_format;
        const double frame_size = format.coding == systems::LpcmCoding::kBdav
                                      ? static_cast<double>(systems::bdav_lpcm_frame_size(format))
                                      : format.bits_per_sample * format.channels / 8.0;
        return static_cast<double>(bytes.size()) / (frame_size * format.sample_rate);
    }
    if (const auto seconds = duration_of_frames(bytes, track)) return seconds;
    const int bit_rate = track.audio()->bit_rate;
    return bit_rate > 0 ? std::optional(8.0 * static_cast<double>(bytes.size()) / bit_rate) : std::nullopt;
}

/// Whether the unit whose start code begins at `at` begins a picture: a picture header, a VOP, or an H.264 slice with
/// first_mb_in_slice 0, whose ue(v) code is the single bit 1 (ISO/IEC 14496-10 7.3.3). A field counts as a picture.
bool begins_picture(ByteSpan bytes, size_t at, TrackType type) {
    constexpr uint8_t kFirstMacroblock = 0x80;
    const uint8_t code = bytes[at + kStartCodePrefixSize];
    if (type == TrackType::kMpeg4Video) return code == mpeg4::start_code::kVop;
    if (type == TrackType::kH264) {
        const h264::NalUnitType nal = h264::nal_unit_type(code);
        const bool slice = nal == h264::NalUnitType::kSlice || nal == h264::NalUnitType::kIdrSlice;
        return slice && at + kStartCodeSize < bytes.size() && (bytes[at + kStartCodeSize] & kFirstMacroblock);
    }
    return code == mpeg2::start_code::kPicture;
}

/// The pictures that begin in `bytes`, for the kinds of video whose pictures have a start code of their own. The fields
/// of an interlaced H.264 stream are told apart from frames only by its parameter sets, so they are not counted.
int count_pictures(ByteSpan bytes, const Mpeg2TrackInfo& track) {
    using enum TrackType;
    const TrackType type = track.type;
    const VideoStreamRecord* const video = track.video();
    const bool frames = type == kH264 && video && video->interlace_type == InterlaceType::kProgressive;
    if (type != kMpeg4Video && type != kMpeg1Video && type != kMpeg2Video && !frames) return 0;
    int pictures = 0;
    for (size_t at = find_start_code(bytes); at + kStartCodeSize <= bytes.size();
         at = find_start_code(bytes, at + kStartCodeSize)) {
        pictures += begins_picture(bytes, at, type);
    }
    return pictures;
}

/// A picture of MPEG-1 or MPEG-2 video, as its headers tell: whether others are predicted from it, and for how many
/// field periods it is shown (ISO/IEC 13818-2 6.3.10). The two fields of a frame coded as fields count as one picture.
struct ShownPicture {
    bool is_reference = true;
    int fields = 2;
};

/// Whether the sequence is progressive_sequence, as the stream's header tells; MPEG-1 is.
bool is_progressive_sequence(const Mpeg2TrackInfo& track) {
    const auto sequence = mpeg2::find_sequence(track.header);
    return !sequence || !sequence->extension || sequence->extension->progressive_sequence;
}

/// The pictures that begin in `bytes`, in the order of decoding, up to `most`.
std::vector<ShownPicture> shown_pictures(ByteSpan bytes, bool progressive_sequence, size_t most = SIZE_MAX) {
    std::vector<ShownPicture> pictures;
    bool awaits_second_field = false;
    for (mpeg2::UnitReader units(bytes); !units.at_end() && pictures.size() <= most; units.next()) {
        if (!units.is(mpeg2::start_code::kPicture)) continue;
        BitReader bits = units.bits();
        const auto header = mpeg2::parse_picture_header(bits);
        if (!header) continue;
        mpeg2::UnitReader behind = units;
        behind.next();
        mpeg2::PictureCodingExtension coding;
        if (behind.is_extension(mpeg2::ExtensionId::kPictureCoding)) {
            BitReader extension = behind.bits();
            extension.skip(4);
            coding = mpeg2::parse_picture_coding_extension(extension).value_or(coding);
        }
        const bool is_field = coding.picture_structure != mpeg2::PictureStructure::kFrame;
        if (is_field && awaits_second_field) {
            ++pictures.back().fields;
            awaits_second_field = false;
            continue;
        }
        awaits_second_field = is_field;
        pictures.push_back({header->picture_coding_type != mpeg2::PictureCodingType::kB,
                            is_field ? 1 : mpeg2::fields_shown(coding, progressive_sequence)});
    }
    return pictures;
}

/// Of MPEG video, where the pictures from the last stamped one on end, the first of them being the stamped one
/// (ISO/IEC 13818-1 2.4.3.7). Where B pictures are decoded ahead of the reference pictures that they precede, as a lead
/// of the presentation stamps over the decoding stamps or a B picture shows, the next picture is decoded when the
/// picture shown meanwhile ends, which is a B picture itself or else the reference picture decoded before, and the
/// last picture decoded, or the reference before it, is shown last (ISO/IEC 13818-2 C.9). A B picture is shown as it is
/// decoded, so where the stamped one is a B picture its presentation stamp starts the count: a writer that decodes
/// pictures earlier than that model stamps it apart from its decoding. Else each is shown when it is decoded. Each is
/// shown for the fields that it states, which 3:2 pulldown makes 3 and 2 by turns. Nothing where no picture begins
/// behind the last stamp.
std::optional<double> end_by_fields(const TrackTimes& times, const Mpeg2TrackInfo& track) {
    const bool progressive = is_progressive_sequence(track);
    const std::vector<ShownPicture> pictures = shown_pictures(times.since_last, progressive);
    if (pictures.empty()) return std::nullopt;
    const std::vector<ShownPicture> before = shown_pictures(times.before_last, progressive);
    const auto is_b = [](const ShownPicture& picture) { return !picture.is_reference; };
    const bool reorders = times.delay > 0 || std::ranges::any_of(pictures, is_b) || std::ranges::any_of(before, is_b);
    int reference = 2;  // The fields of the reference picture decoded before the first, where the bytes tell
    for (const ShownPicture& picture : before)
        if (picture.is_reference) reference = picture.fields;
    int fields = 0;  // From the last stamp's decoding on
    for (size_t i = 0; i + 1 < pictures.size(); ++i) {
        const ShownPicture& picture = pictures[i];
        fields += !reorders || !picture.is_reference ? picture.fields : reference;
        if (picture.is_reference) reference = picture.fields;
    }
    fields += pictures.back().fields + (reorders ? reference : 0);
    const double start = reorders && !pictures.front().is_reference ? times.last : times.last_decoding;
    return start + fields * frame_duration(track) / 2;
}

/// For how many fields the H.264 picture whose units begin `bytes` is shown, as its slices tell against the parameter
/// sets of the track's header and of `bytes`: one for a field (field_pic_flag, ISO/IEC 14496-10 7.4.3) unless the
/// other field of its frame follows it there, else two. 0 where no slice header can be read.
int h264_fields_of_first(ByteSpan bytes, const Mpeg2TrackInfo& track) {
    h264::ParameterSetTable sets;
    for (ByteSpan header = track.header, unit; !(unit = next_start_code_unit(header)).empty();) sets.take(unit);
    std::optional<h264::SliceHeader> first;
    for (ByteSpan unit; !(unit = next_start_code_unit(bytes)).empty();) {
        const h264::NalUnitType type = h264::nal_unit_type(unit[0]);
        if (type != h264::NalUnitType::kSlice && type != h264::NalUnitType::kIdrSlice) {
            sets.take(unit);
            continue;
        }
        const std::optional<h264::SliceHeader> slice = sets.parse_slice(unit);
        if (!slice) return first ? 1 : 0;
        if (!first) {
            if (!slice->field_pic_flag) return 2;
            first = slice;
        } else if (h264::starts_new_picture(*first, *slice)) {
            return h264::may_complete_field_pair(*first, *slice) && slice->frame_num == first->frame_num ? 2 : 1;
        }
    }
    return first ? 1 : 0;
}

/// Whether the pictures of a track tell for how many fields each is shown: MPEG video and H.264.
bool tells_fields(const Mpeg2TrackInfo& track) {
    return is_mpeg_video(track.type) || track.type == TrackType::kH264;
}

/// For how many fields the first picture that begins in `bytes` is shown; 0 where none does.
int fields_of_first(ByteSpan bytes, const Mpeg2TrackInfo& track) {
    if (track.type == TrackType::kH264) return h264_fields_of_first(bytes, track);
    const std::vector<ShownPicture> pictures = shown_pictures(bytes, is_progressive_sequence(track), 1);
    return pictures.empty() ? 0 : pictures.front().fields;
}

std::optional<double> end_of(const TrackTimes& times, const Mpeg2TrackInfo& track) {
    if (is_video(track.type)) {
        // Where every picture is stamped, the latest stamp is the last picture's. Where some are not, as where
        // several begin in a packet or a writer stamps only those that begin a group, the pictures from the last
        // stamped one on are decoded one a frame period. In a stream that is decoded ahead of its showing, the picture
        // decoded last is shown a period after its decoding, or the reference picture decoded before it is, if it is
        // a B picture: so an unstamped reference picture counts where the stamps alone would miss it. An H.264 stream
        // may hold back more pictures than one (num_reorder_frames, ISO/IEC 14496-10 E.2.1), as the lead of its first
        // picture's stamps shows; it is reckoned so only where pictures follow the last stamp, since a writer may give
        // a picture of unknown decoding time its presentation time for both. Where no
        // decoding time shows the delay, a stamp that misses a picture or two tells more than that reckoning, which
        // the order of the pictures around it would upset. The stamps of an interlaced stream that rise by half a
        // frame are those of fields, each in a packet of its own: the latest is shown for a field. An H.264 picture
        // tells whether it is a field, where a stream codes some frames as fields and others whole.
        if (times.latest < 0) return std::nullopt;
        const double frame = frame_duration(track);
        const VideoStreamRecord* const video = track.video();
        const bool stamps_fields = video && video->interlace_type != InterlaceType::kProgressive &&
                                   times.least_step > 0 && times.least_step < frame * kMostFieldStep;
        // MPEG video tells for how many fields each picture is shown, which 3:2 pulldown makes 3 and 2 by turns.
        const bool mpeg_video = is_mpeg_video(track.type);
        const bool h264 = track.type == TrackType::kH264;
        const int latest_fields = !tells_fields(track)         ? 0
                                  : times.latest_fields        ? times.latest_fields
                                  : times.latest == times.last ? fields_of_first(times.since_last, track)
                                                               : 0;
        const double shown_for = h264 && latest_fields         ? latest_fields * frame / 2
                                 : stamps_fields               ? frame / 2
                                 : mpeg_video && latest_fields ? latest_fields * frame / 2
                                                               : frame;
        const double shown = times.latest + shown_for;
        const int unstamped = count_pictures(times.since_last, track) - 1;
        const double held_back = h264 ? std::max(frame, times.first_lead) : frame;
        if (mpeg_video && !stamps_fields)
            if (const auto end = end_by_fields(times, track)) return std::max(shown, *end);
        if (unstamped >= (h264 ? 1 : 0) && times.delay > 0)
            return std::max(shown, times.last_decoding + unstamped * frame + held_back + frame);
        if (times.pictures <= times.last_count || unstamped < kSparseStamps) return shown;
        return std::max(shown, times.last_decoding + (unstamped + 1) * frame);
    }
    if (times.last < 0) return std::nullopt;
    const auto rest = duration_of_audio(times.since_last, track);
    return rest ? std::optional(times.last + *rest) : std::nullopt;
}

/// Reads from `position` to the end, or until `done` says so after a packet.
template <typename Visit, typename Done>
void read_packets(StreamParser& parser, uint64_t position, Visit visit, Done done) {
    parser.SetPosition(position);
    for (PacketInfo packet; !done(parser.GetPosition());) {
        if (parser.GetNextData(packet) != Status::kOk) return;
        if (packet.track != kNoTrack) visit(packet);
    }
}

/// Whether decoding can begin in this piece of a packet: pictures before the first sequence header, or before the
/// first parameter sets, are not shown. The picture that decoding begins with is shown first, unless it begins a
/// closed group of pictures (ISO/IEC 13818-2 6.3.8), whose B pictures come before it. Of video that nothing here
/// decodes, HEVC begins at its sequence parameter set too. Other kinds of track are decoded from their first packet.
Entry entry_in(ByteSpan bytes, TrackType type) {
    const bool mpeg_video = is_mpeg_video(type);
    const auto enters_at = [&](uint8_t code) {
        if (mpeg_video) return code == mpeg2::start_code::kSequenceHeader;
        if (type == TrackType::kMpeg4Video)
            return code == mpeg4::start_code::kVisualObjectSequence || mpeg4::start_code::is_video_object_layer(code);
        if (type == TrackType::kOtherVideo) return hevc::nal_unit_type(code) == hevc::NalUnitType::kSps;
        return h264::nal_unit_type(code) == h264::NalUnitType::kSps;
    };
    if (!is_video(type) || type == TrackType::kH261 || type == TrackType::kH263) return Entry::kShownFirst;
    Entry entry = Entry::kNone;
    for (size_t at = find_start_code(bytes); at + kStartCodeSize <= bytes.size();
         at = find_start_code(bytes, at + kStartCodeSize)) {
        const uint8_t code = bytes[at + kStartCodePrefixSize];
        if (entry == Entry::kNone && enters_at(code)) {
            entry = Entry::kShownFirst;
            if (!mpeg_video) return entry;
        } else if (entry != Entry::kNone && code == mpeg2::start_code::kGroup) {
            BitReader bits(bytes.subspan(at + kStartCodeSize));
            const std::optional<mpeg2::GroupHeader> group = mpeg2::parse_group_header(bits);
            return group && group->closed_gop ? Entry::kClosedGroup : entry;
        }
    }
    return entry;
}

/// Whether decoding can begin with the frame and the parameter sets that it brings.
bool brings_entry(const Frame& frame, TrackType type) {
    return !frame.has_opening_sets && entry_in(frame.bytes, type) != Entry::kNone;
}

/// Whether decoding can begin with the frame, with the parameter sets that it brings or, where `opening_sets_hold`,
/// with those that the track was opened with, which a reading that a seek starts takes for the sets in force.
bool enters_at(const Frame& frame, TrackType type, bool opening_sets_hold) {
    return (frame.random_access && opening_sets_hold) || brings_entry(frame, type);
}

/// Follows the H.264 parameter sets that frames bring: they hold as long as none replaces one of those that the track
/// was opened with.
class OpeningSets {
public:
    explicit OpeningSets(const Mpeg2TrackInfo& track) : h264_(track.type == TrackType::kH264) {
        if (!h264_) return;
        ByteSpan header = track.header;
        for (ByteSpan unit; !(unit = next_start_code_unit(header)).empty();) sets_.store(unit);
    }
    /// Notes the sets that the frame brings; answers whether the opening ones still hold.
    bool note(ByteSpan frame) {
        for (ByteSpan unit; h264_ && holds_ && !(unit = next_start_code_unit(frame)).empty();)
            holds_ = !h264::is_parameter_set(h264::nal_unit_type(unit[0])) || !sets_.conflicts_with(unit);
        return holds_;
    }
    bool hold() const { return holds_; }

private:
    bool h264_;
    h264::ParameterSetUnits sets_;
    bool holds_ = true;
};

/// Where the first sequence header of MPEG video, or the first sequence parameter set of H.264, begins in `bytes`, and
/// whether a picture begins before it, or in `bytes` at all where none does.
struct SequenceStart {
    std::optional<size_t> position;
    bool picture_before = false;
};

SequenceStart sequence_start(ByteSpan bytes, TrackType type) {
    SequenceStart start;
    if (type == TrackType::kH264) {
        for (size_t at = find_start_code(bytes); at + kStartCodeSize <= bytes.size() && !start.position;
             at = find_start_code(bytes, at + kStartCodeSize)) {
            if (h264::nal_unit_type(bytes[at + kStartCodePrefixSize]) == h264::NalUnitType::kSps) start.position = at;
            start.picture_before |= begins_picture(bytes, at, type);
        }
        return start;
    }
    for (mpeg2::UnitReader units(bytes); !units.at_end() && !start.position; units.next()) {
        if (units.is(mpeg2::start_code::kSequenceHeader)) start.position = units.position();
        start.picture_before |= units.is(mpeg2::start_code::kPicture);
    }
    return start;
}

/// Whether the stamps of a track's packets may be of a picture before the one that decoding begins with in the same
/// packet, which is then timed by its place among the pictures: MPEG video, and H.264 of frames.
bool places_untimed_entry(const Mpeg2TrackInfo& track) {
    const VideoStreamRecord* const video = track.video();
    return is_mpeg_video(track.type) ||
           (track.type == TrackType::kH264 && video && video->interlace_type == InterlaceType::kProgressive);
}

/// Keeps the payload of the packets before the first timed one from the first with which decoding can begin, up to
/// as much as the front is read of. A packet whose stamp is of a picture before the entry counts among them from its
/// sequence header on.
void note_untimed(TrackTimes& times, const Payload& payload, TrackType type) {
    if (times.first_count > 0 || (times.packet_time >= 0 && !times.stamp_is_earlier)) return;
    ByteSpan bytes = payload.bytes;
    if (times.untimed_entry == Entry::kNone) {
        // A recording cut within a packet begins with the rest of a frame.
        if (payload.kind != Payload::Kind::kPacketStart && !times.stamp_is_earlier) return;
        if ((times.untimed_entry = entry_in(bytes, type)) == Entry::kNone) return;
        if (times.stamp_is_earlier) bytes = bytes.subspan(sequence_start(bytes, type).position.value_or(0));
    }
    if (times.untimed_overflow) return;
    if (times.before_first.size() + bytes.size() > kMaxUntimedSize) {
        times.untimed_overflow = true;
        times.before_first.clear();
        return;
    }
    times.before_first.insert(times.before_first.end(), bytes.begin(), bytes.end());
}

/// The temporal_references of the pictures of the first group in `bytes`, a field pair once as it shares one
/// (ISO/IEC 13818-2 6.3.9), from the first sequence header on where `from_sequence`. Whether a sequence or group header
/// comes before the first of them, and whether one follows them, where another count begins.
struct GroupPictures {
    std::vector<int> references;
    size_t first_position = 0;  ///< Of the first picture's start code
    bool opened = false;
    bool closed = false;
};

GroupPictures group_pictures(ByteSpan bytes, bool from_sequence) {
    GroupPictures pictures;
    bool reading = !from_sequence;
    for (mpeg2::UnitReader units(bytes); !units.at_end(); units.next()) {
        const bool opens = units.is(mpeg2::start_code::kSequenceHeader) || units.is(mpeg2::start_code::kGroup);
        reading |= units.is(mpeg2::start_code::kSequenceHeader);
        if (!reading) continue;
        if (opens) {
            pictures.closed = !pictures.references.empty();
            if (pictures.closed) break;
            pictures.opened = true;
        } else if (units.is(mpeg2::start_code::kPicture)) {
            BitReader bits = units.bits();
            const auto header = mpeg2::parse_picture_header(bits);
            if (!header) break;
            if (pictures.references.empty()) pictures.first_position = units.position();
            if (pictures.references.empty() || pictures.references.back() != header->temporal_reference)
                pictures.references.push_back(header->temporal_reference);
        }
    }
    return pictures;
}

/// Of MPEG video whose decoding begins with a group of pictures before the first timed packet: where the first
/// picture that the group shows is shown. Of a closed group that is the picture of temporal_reference 0; of an open one
/// the group's first, with which decoding begins, as the B pictures that it shows before that one are predicted from a
/// picture before the input, and are never shown (ISO/IEC 13818-2 6.3.8). It lies as many frames from the stamp of the
/// first picture whose start code begins in the timed packet as their temporal_references are apart (6.3.9), where
/// that one belongs to the group too. Nothing where the pictures don't tell.
std::optional<double> group_start(const TrackTimes& times, const Mpeg2TrackInfo& track) {
    if (!is_mpeg_video(track.type) || times.front_stamps.empty()) return std::nullopt;
    const GroupPictures entered = group_pictures(times.before_first, true);
    const GroupPictures stamped = group_pictures(times.first_timed_packet, false);
    if (entered.references.empty() || entered.closed || stamped.references.empty() || stamped.opened ||
        stamped.first_position >= (times.in_first_timed ? times.first_timed_packet.size() : times.first_timed_size))
        return std::nullopt;
    const int shown_first = times.untimed_entry == Entry::kClosedGroup ? 0 : entered.references.front();
    return times.front_stamps.front() + (shown_first - stamped.references.front()) * frame_duration(track);
}

/// Of MPEG video whose decoding begins before the first timed packet, where the first picture that begins in that
/// packet is a B picture, as a copy of an elementary stream stamps only those: where the first picture is shown. A B
/// picture is shown as it is decoded, and of the pictures decoded before it only the reference picture that it is
/// predicted backwards from is shown after it (ISO/IEC 13818-2 6.1.1.11); the others are shown before it, each for the
/// fields that it states. The B pictures that follow the picture that decoding begins with in an open group are
/// predicted from one before the input, and are never shown (6.3.8). Nothing where the first timed picture is a
/// reference one.
std::optional<double> start_before_b_picture(const TrackTimes& times, const Mpeg2TrackInfo& track) {
    if (!is_mpeg_video(track.type) || times.front_stamps.empty()) return std::nullopt;
    const size_t first_timed_size = times.in_first_timed ? times.first_timed_packet.size() : times.first_timed_size;
    const ByteSpan timed = ByteSpan(times.first_timed_packet);
    size_t first_picture = timed.size();
    for (mpeg2::UnitReader units(timed); !units.at_end() && first_picture == timed.size(); units.next())
        if (units.is(mpeg2::start_code::kPicture)) first_picture = units.position();
    if (first_picture >= first_timed_size) return std::nullopt;
    const bool progressive = is_progressive_sequence(track);
    const std::vector<ShownPicture> stamped = shown_pictures(timed.subspan(first_picture), progressive, 0);
    if (stamped.empty() || stamped.front().is_reference) return std::nullopt;

    const ByteSpan entered = ByteSpan(times.before_first);
    std::vector<ShownPicture> decoded = shown_pictures(
        entered.subspan(sequence_start(entered, track.type).position.value_or(entered.size())), progressive);
    if (decoded.empty() || !decoded.front().is_reference) return std::nullopt;
    const auto is_reference = [](const ShownPicture& picture) { return picture.is_reference; };
    if (times.untimed_entry != Entry::kClosedGroup)
        decoded.erase(decoded.begin() + 1, std::find_if(decoded.begin() + 1, decoded.end(), is_reference));
    const auto backward = std::find_if(decoded.rbegin(), decoded.rend(), is_reference);
    int fields = 0;
    for (auto picture = decoded.rbegin(); picture != decoded.rend(); ++picture)
        if (picture != backward) fields += picture->fields;
    return times.front_stamps.front() - fields * frame_duration(track) / 2;
}

/// Of H.264 of frames whose decoding begins before the first timed packet: where the picture that it begins with, which
/// is shown first, is shown. It lies as many frames from the stamp of the first picture that begins in the timed packet
/// (ISO/IEC 13818-1 2.4.3.7) as their picture order counts are apart (ISO/IEC 14496-10 8.2.1), at two counts a frame
/// as a field counts one, or at one where some two counts lie an odd number apart. Nothing where the counts can't be
/// read, or where a picture between the two begins counting anew. With it, when that picture is decoded: as many
/// frames before the stamped one as come between them in the order of decoding.
struct PlacedEntry {
    double shown = kNoTime, decoded = kNoTime;
};
std::optional<PlacedEntry> counted_entry_start(const TrackTimes& times, const Mpeg2TrackInfo& track) {
    if (track.type != TrackType::kH264 || times.front_stamps.empty()) return std::nullopt;
    h264::PictureCounts counts;
    ByteSpan header = track.header;
    for (ByteSpan unit; !(unit = next_start_code_unit(header)).empty();) counts.take_parameter_set(unit);
    std::vector<int64_t> orders;
    // Takes the units of `bytes`, up to the first picture where `one_picture`, which begins before `limit`.
    const auto take = [&](ByteSpan bytes, bool one_picture, size_t limit) {
        const uint8_t* const start = bytes.data();
        for (ByteSpan unit; !(unit = next_start_code_unit(bytes)).empty();) {
            const auto at = static_cast<size_t>(unit.data() - start) - kStartCodePrefixSize;
            const h264::NalUnitType type = h264::nal_unit_type(unit[0]);
            if (h264::is_parameter_set(type)) counts.take_parameter_set(unit);
            if (!begins_picture(ByteSpan(start, at + kStartCodePrefixSize + unit.size()), at, TrackType::kH264))
                continue;
            const std::optional<h264::PictureCounts::Count> count = counts.take_first_slice(unit);
            if (!count || (count->idr && !orders.empty()) || at >= limit) return false;
            orders.push_back(count->order);
            if (one_picture) return true;
        }
        return !one_picture;
    };
    const ByteSpan entered = ByteSpan(times.before_first);
    const size_t first_timed_size = times.in_first_timed ? times.first_timed_packet.size() : times.first_timed_size;
    if (!take(entered.subspan(sequence_start(entered, TrackType::kH264).position.value_or(entered.size())), false,
              SIZE_MAX) ||
        orders.empty() || !take(times.first_timed_packet, true, first_timed_size))
        return std::nullopt;
    int64_t apart = 0;  // The greatest common divisor of the distances from the first count
    for (const int64_t order : orders) apart = std::gcd(apart, std::abs(order - orders.front()));
    if (apart == 0) return std::nullopt;
    const int per_frame = apart % 2 == 0 ? 2 : 1;
    const double frame = frame_duration(track), stamp = times.front_stamps.front();
    return PlacedEntry{.shown = stamp - static_cast<double>(orders.back() - orders.front()) / per_frame * frame,
                       .decoded = stamp - times.first_lead - static_cast<double>(orders.size() - 1) * frame};
}

/// When a track's first frame is shown where frames come before its first timed packet: its sound's frames play up
/// to that packet's stamp. Where the picture order counts of H.264 place the picture that decoding begins with, the
/// decoder holds pictures back by as much as that picture's showing follows its decoding (`first_lead`). Its pictures,
/// for the kinds of video whose pictures are counted, are shown a frame period apart up to the first stamped picture
/// shown, except those that are shown after it: they take the places between the stamps up to where a picture decoded
/// after the packets read could show, since none is shown before it is decoded.
double untimed_start(TrackTimes& times, const Mpeg2TrackInfo& track) {
    if (times.first_count == 0 || times.untimed_entry == Entry::kNone || times.before_first.empty()) return times.first;
    if (!is_video(track.type)) return times.first - duration_of_audio(times.before_first, track).value_or(0);
    if (const auto start = group_start(times, track)) return *start;
    if (const auto start = start_before_b_picture(times, track)) return *start;
    if (const auto entry = counted_entry_start(times, track)) {
        times.first_lead = entry->shown - entry->decoded;
        return entry->shown;
    }
    const int pictures = count_pictures(times.before_first, track);
    if (pictures == 0 || times.front_stamps.empty()) return times.first;
    const double frame = frame_duration(track), first_shown = std::ranges::min(times.front_stamps);
    int shown_later = 0;
    for (double place = first_shown + frame; place < times.front_decoding + frame / 2 && shown_later < pictures;
         place += frame) {
        const bool stamped =
            std::ranges::any_of(times.front_stamps, [&](double stamp) { return std::abs(stamp - place) < frame / 2; });
        shown_later += !stamped;
    }
    return std::min(times.first, first_shown - (pictures - shown_later) * frame);
}

/// Keeps the last bytes of a packet's pieces up to `piece`, of which those of the pieces before it are `before`.
void keep_piece_tail(TrackTimes& times, ByteSpan before, ByteSpan piece) {
    const size_t taken = std::min(piece.size(), kStartCodeSize), kept = std::min(before.size(), kStartCodeSize - taken);
    std::ranges::copy(before.last(kept), times.piece_tail.begin());
    std::ranges::copy(piece.last(taken), times.piece_tail.begin() + static_cast<ptrdiff_t>(kept));
    times.piece_tail_size = kept + taken;
}

/// What decoding begins with may come behind other units, such as SEI messages, in a later piece of its packet. Where
/// `keeps_untimed` (`places_untimed_entry`), a packet whose stamp is of a picture before the sequence header or
/// parameter set that decoding begins with is left to `note_untimed`, as an unstamped one is.
void note_first(TrackTimes& times, const Payload& payload, TrackType type, bool keeps_untimed = false) {
    const bool starts = payload.kind == Payload::Kind::kPacketStart;
    // More than a packet of sound holds
    constexpr size_t kMostPacketBytes = 64 << 10;
    if (starts) {
        const TimeStamps& stamps = payload.times;
        times.packet_time = stamps.known() ? stamps.presentation : kNoTime;
        times.packet_lead = stamps.known() && stamps.decoding >= 0 ? stamps.presentation - stamps.decoding : 0;
        times.in_clock_first = times.clock_first < 0 && !stamps.known() && stamps.by_clock >= 0;
        if (times.in_clock_first) {
            times.clock_first = stamps.by_clock;
            times.clock_first_packet.assign(payload.bytes.begin(), payload.bytes.end());
        }
    } else if (times.in_clock_first && times.clock_first_packet.size() + payload.bytes.size() <= kMostPacketBytes) {
        times.clock_first_packet.insert(times.clock_first_packet.end(), payload.bytes.begin(), payload.bytes.end());
    }
    if (starts && times.in_first_timed) {
        times.first_timed_size = times.first_timed_packet.size();
        const ByteSpan next = payload.bytes.first(std::min(payload.bytes.size(), kStartCodeSize + 4));
        times.first_timed_packet.insert(times.first_timed_packet.end(), next.begin(), next.end());
    }
    if (starts) {
        times.in_first_timed = times.picture_in_packet = times.stamp_is_earlier = false;
    } else if (times.in_first_timed && times.first_timed_packet.size() + payload.bytes.size() <= kMostPacketBytes) {
        times.first_timed_packet.insert(times.first_timed_packet.end(), payload.bytes.begin(), payload.bytes.end());
    }
    // A piece is scanned behind the end of the one before, so that a start code split between them is found.
    const std::array<uint8_t, kStartCodeSize> before = times.piece_tail;
    const size_t carried = starts ? 0 : times.piece_tail_size;
    keep_piece_tail(times, std::span(before).first(carried), payload.bytes);
    if (times.packet_time < 0 || times.first_count >= edge_packets(type) || times.stamp_is_earlier) return;
    if (times.entry == Entry::kNone && times.first_count == 0) times.entry = times.untimed_entry;
    if (times.entry == Entry::kNone) {
        std::vector<uint8_t> scanned(before.begin(), before.begin() + static_cast<ptrdiff_t>(carried));
        scanned.insert(scanned.end(), payload.bytes.begin(), payload.bytes.end());
        const Entry entry = entry_in(scanned, type);
        if (keeps_untimed) {
            times.picture_in_packet |= sequence_start(scanned, type).picture_before;
            times.stamp_is_earlier = entry != Entry::kNone && times.picture_in_packet;
            if (times.stamp_is_earlier) return;
        }
        if ((times.entry = entry) == Entry::kNone) return;
    } else if (!starts) {
        return;
    }
    const double time = times.packet_time;
    const bool earlier = times.entry == Entry::kClosedGroup && time < times.first;
    if (times.first_count == 0) {
        times.first_lead = times.packet_lead;
        times.in_first_timed = times.untimed_entry != Entry::kNone && keeps_untimed;
        if (times.in_first_timed) times.first_timed_packet.assign(payload.bytes.begin(), payload.bytes.end());
    }
    if (times.first_count++ == 0 || earlier) times.first = time;
    times.front_stamps.push_back(time);
    times.front_decoding = time - times.packet_lead;
}

void note_last(TrackTimes& times, const Payload& payload, const Mpeg2TrackInfo& track) {
    times.pictures += count_pictures(payload.bytes, track);
    const bool by_clock = !payload.times.known() && payload.times.by_clock >= 0 && !times.stamped;
    if (payload.kind == Payload::Kind::kPacketStart && (payload.times.known() || by_clock)) {
        const double time = by_clock ? payload.times.by_clock : payload.times.presentation;
        times.stamped |= !by_clock;
        const bool first_stamp = times.last_count == 0;
        if (const double step = time - times.last; times.last >= 0 && step > 0)
            times.least_step = times.least_step > 0 ? std::min(times.least_step, step) : step;
        // Where the last packet holds the picture of the latest presentation, all its bytes have now been read.
        if (tells_fields(track) && !first_stamp && times.latest == times.last)
            times.latest_fields = fields_of_first(times.since_last, track);
        if (first_stamp || time > times.latest) times.latest_fields = 0;
        times.latest = times.last_count++ == 0 ? time : std::max(times.latest, time);
        times.last = time;
        times.last_decoding = payload.times.decoding >= 0 ? payload.times.decoding : time;
        if (const double lead = time - times.last_decoding; lead > 0)
            times.delay = times.delay >= 0 ? std::min(times.delay, lead) : lead;
        times.before_last = first_stamp ? times.untimed : std::move(times.since_last);
        times.since_last.clear();
    }
    std::vector<uint8_t>& kept = times.last >= 0 ? times.since_last : times.untimed;
    kept.insert(kept.end(), payload.bytes.begin(), payload.bytes.end());
}

/// Continues `front`, the times of a read that stopped where `back` began, with `back`.
void join(TrackTimes& front, TrackTimes&& back, const Mpeg2TrackInfo& track) {
    front.pictures += back.pictures;
    if (back.delay >= 0) front.delay = front.delay >= 0 ? std::min(front.delay, back.delay) : back.delay;
    if (back.least_step > 0)
        front.least_step = front.least_step > 0 ? std::min(front.least_step, back.least_step) : back.least_step;
    std::vector<uint8_t>& kept = front.last >= 0 ? front.since_last : front.untimed;
    kept.insert(kept.end(), back.untimed.begin(), back.untimed.end());
    if (back.last_count == 0) return;
    // `kept` now runs from the front's last stamp, or its start, up to the back's first stamp.
    if (front.last_count > 0 && back.latest <= front.latest) {
        if (tells_fields(track) && !front.latest_fields && front.latest == front.last)
            front.latest_fields = fields_of_first(kept, track);
    } else {
        front.latest = back.latest;
        front.latest_fields = back.latest_fields;
    }
    front.before_last = back.last_count > 1 ? std::move(back.before_last) : kept;
    front.last_count += back.last_count;
    front.last = back.last;
    front.stamped |= back.stamped;
    front.last_decoding = back.last_decoding;
    front.since_last = std::move(back.since_last);
}

/// Reads the packets from `start` to `end`. Given `later`, the read of a smaller window, it stops as soon as what
/// follows is sure to be what `later` read: when each measured track has reached the first piece that `later` has of
/// it, which begins a packet there, and the clock has reached the first time stamp of `later` with the same time. A
/// parser that begins within a packet skips its rest, so up to those pieces the two reads differ. Nothing when they
/// don't meet as they should; the caller then reads all.
std::optional<TailRead> read_tail(const StreamParser& parser, const std::deque<Track>& tracks,
                                  const std::vector<bool>& measured, const std::vector<TrackTimes>& front,
                                  uint64_t start, uint64_t end, double expected_end, TailRead* later) {
    TailRead read{.first = std::vector<std::optional<Piece>>(tracks.size())};
    for (const TrackTimes& track : front)
        read.times.push_back({.first = track.first, .first_lead = track.first_lead, .first_count = track.first_count});
    struct Awaited {
        const Piece* piece;
        bool sets_clock;
    };
    std::vector<Awaited> awaited;  // Of `later`, by position
    if (later) {
        if (later->first_stamped) awaited.push_back({&*later->first_stamped, true});
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (!measured[i]) continue;
            if (!later->first[i]) {
                later = nullptr;  // A track that the later read lacks may have pieces there that it skipped
                awaited.clear();
                break;
            }
            awaited.push_back({&*later->first[i], false});
        }
        std::ranges::sort(awaited, {}, [](const Awaited& awaited) { return awaited.piece->end; });
    }
    std::vector<bool> joined(tracks.size());
    const std::unique_ptr<StreamParser> tail = parser.Clone();
    if (expected_end >= 0) tail->ExpectTime(expected_end);
    tail->ReadTablesBefore(start);
    tail->SetPosition(start);
    size_t met = 0;
    for (PacketInfo packet; !later || met < awaited.size();) {
        if (tail->GetNextData(packet) != Status::kOk || packet.payload.position >= end) break;
        if (packet.track == kNoTrack) continue;
        const int index = packet.track;
        const Payload& payload = packet.payload;
        const Piece piece{.end = tail->GetPosition(),
                          .track = index,
                          .kind = payload.kind,
                          .presentation = payload.times.presentation,
                          .decoding = payload.times.decoding,
                          .size = payload.bytes.size()};
        for (; met < awaited.size() && awaited[met].piece->end <= piece.end; ++met) {
            if (*awaited[met].piece != piece) return std::nullopt;
            if (!awaited[met].sets_clock) {
                joined[index] = true;
            } else if (tail->ClockReference() != later->clock) {
                return std::nullopt;
            }
        }
        if (!read.first_stamped && payload.kind == Payload::Kind::kPacketStart && payload.times.known()) {
            read.first_stamped = piece;
            read.clock = tail->ClockReference();
        }
        if (index >= std::ssize(tracks) || !measured[index]) continue;
        if (!read.first[index]) read.first[index] = piece;
        if (!joined[index]) note_last(read.times[index], payload, tracks[index].info());
    }
    if (later) {
        for (size_t i = 0; i < tracks.size(); ++i)
            if (joined[i] && measured[i]) join(read.times[i], std::move(later->times[i]), tracks[i].info());
    }
    return read;
}

/// Reads on after every packet.
struct ReadsOn {
    bool operator()(size_t, const Payload&, const FrameConstructor&) const { return true; }
};

/// Cuts `tracks`, whose indices the parser gives as `indices`, from `position` on into frames and shows each to
/// `visit` with the place of its track in the list, until it says no more, or `done` says so before a packet, with
/// the position read up to, or `passed` after one, with the place of its track, its payload and the constructor that
/// has cut the frames that it completed. For each track, whether it was read so far: not where the input fails, where
/// its packets don't make frames, or where nothing cuts frames of it. `expected` is the clock at `position`
/// (`kNoTime` where the parser already expects it). The input is taken to end before the first packet at or after
/// `end`.
template <typename Visit, typename Done, typename Passed = ReadsOn>
std::vector<bool> read_frames_of(const StreamParser& parser, std::span<const Track* const> tracks,
                                 std::span<const int> indices, const FrameRules& rules, Visit visit, Done done,
                                 double* frame_rate = nullptr, uint64_t position = 0, double expected = kNoTime,
                                 uint64_t end = UINT64_MAX, Passed passed = {}) {
    std::deque<Track> cuts;
    for (const Track* track : tracks)
        cuts.emplace_back(std::make_shared<Mpeg2TrackInfo>(track->info())).reset(position);
    std::vector<bool> failed(tracks.size());
    const std::unique_ptr<StreamParser> reader = parser.Clone();
    if (expected >= 0) reader->ExpectTime(expected);
    reader->ReadTablesBefore(position);
    reader->SetPosition(position);
    bool goes_on = true;
    const auto take_frames = [&](size_t which) {
        Track& cut = cuts[which];
        while (goes_on) {
            auto frame = cut.constructor()->ParseNextFrame();
            if (!frame) return;
            goes_on = visit(which, *frame);
            if (frame_rate && cut.info().video()) *frame_rate = cut.info().video()->frame_rate;
            // A visit keeps nothing of the bytes: the next frames are cut into them rather than into fresh memory.
            cut.constructor()->GiveBack(std::move(frame->bytes));
        }
    };
    const auto read_so_far = [&] {
        std::vector<bool> read(tracks.size());
        for (size_t which = 0; which < cuts.size(); ++which) read[which] = !failed[which];
        return read;
    };
    for (PacketInfo packet; goes_on;) {
        if (done(reader->GetPosition())) return read_so_far();
        const Status status = reader->GetNextData(packet);
        if (status == Status::kEndOfStream || (status == Status::kOk && packet.payload.position >= end)) break;
        if (status != Status::kOk) return std::vector<bool>(tracks.size());
        const auto found = std::ranges::find(indices, packet.track);
        if (found == indices.end()) continue;
        const auto which = static_cast<size_t>(found - indices.begin());
        if (failed[which] || !cuts[which].CreateFrameConstructor(rules)) continue;
        failed[which] = cuts[which].constructor()->PushData(packet.payload) != Status::kOk;
        if (!failed[which]) take_frames(which);
        if (!failed[which] && goes_on && !passed(which, packet.payload, *cuts[which].constructor()))
            return read_so_far();
    }
    if (!goes_on) return read_so_far();
    for (size_t which = 0; which < cuts.size(); ++which) {
        failed[which] = failed[which] || !cuts[which].constructor();
        if (failed[which]) continue;
        cuts[which].constructor()->PushEndOfStream();
        take_frames(which);
    }
    return read_so_far();
}

/// The same for one track.
template <typename Visit, typename Done, typename Passed = ReadsOn>
bool read_frames(const StreamParser& parser, const Track& track, int index, const FrameRules& rules, Visit visit,
                 Done done, double* frame_rate = nullptr, uint64_t position = 0, double expected = kNoTime,
                 uint64_t end = UINT64_MAX, Passed passed = {}) {
    const Track* const tracks[] = {&track};
    const int indices[] = {index};
    const auto visit_one = [&](size_t, const Frame& frame) { return visit(frame); };
    return read_frames_of(parser, tracks, indices, rules, visit_one, done, frame_rate, position, expected, end,
                          passed)[0];
}

}  // namespace

TrackSpans measure_track_spans(const StreamParser& parser, const std::deque<Track>& tracks, double expected_end) {
    return measure_track_spans(parser, tracks, {.end = parser.GetSize(), .expected_end = expected_end});
}

TrackSpans measure_track_spans(const StreamParser& parser, const std::deque<Track>& tracks, const InputPart& part) {
    TrackSpans result{std::vector<double>(tracks.size(), kNoTime), std::vector<bool>(tracks.size()),
                      std::vector<double>(tracks.size(), kNoTime), std::vector<double>(tracks.size(), kNoTime)};
    std::vector<double>& spans = result.spans;
    const uint64_t begin = part.begin, end = std::min(part.end, parser.GetSize());
    const double expected_end = part.expected_end;
    if (end <= begin) return result;
    std::vector<TrackTimes> times(tracks.size());
    std::vector<Seen> seen(tracks.size());
    const std::vector<bool> measured = measured_tracks(parser, tracks, part.clock);
    const auto known = [&](int track) { return track < std::ssize(tracks) && measured[track]; };

    const std::unique_ptr<StreamParser> head = parser.Clone();
    if (part.expected_start >= 0) head->ExpectTime(part.expected_start);
    head->ReadTablesBefore(begin);
    size_t waiting = 0;  // The tracks before it are not measured, or have shown enough packets
    const auto all_first = [&](uint64_t position) {
        if (position >= end || position - begin > kMaxHeadSize) return true;
        while (waiting < tracks.size() &&
               (!measured[waiting] || times[waiting].first_count >= edge_packets(tracks[waiting].info().type)))
            ++waiting;
        return waiting == tracks.size();
    };
    read_packets(
        *head, begin,
        [&](const PacketInfo& packet) {
            if (!known(packet.track) || packet.payload.position >= end) return;
            const Mpeg2TrackInfo& track = tracks[packet.track].info();
            note_first(times[packet.track], packet.payload, track.type, places_untimed_entry(track));
            note_untimed(times[packet.track], packet.payload, track.type);
            seen[packet.track].carried = true;
            seen[packet.track].stamped |= packet.payload.times.known();
        },
        all_first);

    std::vector<double> firsts(tracks.size(), kNoTime);
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!measured[i]) continue;
        TrackTimes& front = times[i];
        if (front.first_count == 0 && front.clock_first >= 0) {
            front.first_count = 1;
            const std::optional<double> lead = lead_of_sent_frame(front.clock_first_packet, tracks[i].info());
            front.first = firsts[i] = front.clock_first - lead.value_or(0);
        } else {
            firsts[i] = untimed_start(front, tracks[i].info());
        }
    }

    // The window at the back grows until each track that has a start shows enough of its end there. Each larger
    // window reads only up to where the smaller one's packets begin.
    std::optional<TailRead> back;
    for (uint64_t window = kFirstTailSize;; window *= 2) {
        const uint64_t start = end - std::min(window, end - begin);
        std::optional<TailRead> read =
            read_tail(parser, tracks, measured, times, start, end, expected_end, back ? &*back : nullptr);
        if (!read) read = read_tail(parser, tracks, measured, times, start, end, expected_end, nullptr);
        back = std::move(read);
        const bool enough = std::ranges::all_of(back->times, [](const TrackTimes& track) {
            return track.first_count == 0 || track.last_count >= std::min(track.first_count, kEdgePackets);
        });
        if (enough || start == begin || window >= kMaxTailSize) break;
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        const bool carried = seen[i].carried || back->first[i];
        result.unstamped[i] = measured[i] && carried && !seen[i].stamped && !back->times[i].stamped;
    }
    times = std::move(back->times);

    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!measured[i]) continue;
        const auto end = end_of(times[i], tracks[i].info());
        if (end) result.ends[i] = *end;
        if (times[i].first_count == 0) continue;
        const double start = firsts[i];
        result.starts[i] = start;
        if (end && *end > start) spans[i] = *end - start;
    }
    return result;
}

// Pictures before the first that decoding can begin with are never shown, as a recording cut at any packet begins
// with some: the first that is shown is taken as a track's span takes it (`note_first`). Where no picture that
// decoding can begin with is found, as where a track's headers stand in the container alone, the first timed packet.
std::optional<double> first_presentation(const StreamParser& parser, int index, double expected, uint64_t position) {
    const TrackType type = parser.GetTrackInfo(index)->type;
    std::optional<double> first_timed;
    TrackTimes times;
    // The bytes of an input without packets bring no times at all.
    bool untimed = false;
    const std::unique_ptr<StreamParser> head = parser.Clone();
    head->ExpectTime(expected);
    head->ReadTablesBefore(position);
    // The B pictures of a closed group, which come before its first picture, follow it within a few packets.
    const auto found = [&] { return times.first_count >= (times.entry == Entry::kClosedGroup ? kEdgePackets : 1); };
    read_packets(
        *head, position,
        [&](const PacketInfo& packet) {
            if (packet.track != index) return;
            const Payload& payload = packet.payload;
            untimed = payload.kind == Payload::Kind::kRaw;
            if (!first_timed && payload.kind == Payload::Kind::kPacketStart && payload.times.known())
                first_timed = payload.times.presentation;
            note_first(times, payload, type);
        },
        [&](uint64_t at) { return untimed || found() || at > position + kMaxHeadSize; });
    return times.first_count > 0 ? std::optional(times.first) : first_timed;
}

/// A reading of one track's frames from the input's start, which stops where it is told and goes on from there.
struct OpeningSetsReach::Reading {
    Reading(const StreamParser& parser, const Track& track) : reader(parser.Clone()), opening(track.info()) {
        cut.emplace_back(std::make_shared<Mpeg2TrackInfo>(track.info())).reset(0);
        reader->ReadTablesBefore(0);
        reader->SetPosition(0);
    }
    /// Reads on to `position`: where a frame replaces one of the opening sets, where it begins.
    std::optional<uint64_t> read_to(uint64_t position, int index, const FrameRules& rules) {
        for (PacketInfo packet; !ended && reader->GetPosition() <= position;) {
            const Status status = reader->GetNextData(packet);
            ended = status != Status::kOk;
            if (status == Status::kEndOfStream && cut.front().constructor()) {
                cut.front().constructor()->PushEndOfStream();
            } else if (status != Status::kOk || packet.track != index) {
                continue;
            } else if (!cut.front().CreateFrameConstructor(rules) ||
                       cut.front().constructor()->PushData(packet.payload) != Status::kOk) {
                // What can't be cut into frames tells nothing of the sets.
                ended = true;
                return std::nullopt;
            }
            while (const auto frame = cut.front().constructor()->ParseNextFrame())
                if (!opening.note(frame->bytes)) return frame->position;
        }
        return std::nullopt;
    }

    std::unique_ptr<StreamParser> reader;
    std::deque<Track> cut;
    OpeningSets opening;
    bool ended = false;
};

OpeningSetsReach::OpeningSetsReach() = default;
OpeningSetsReach::OpeningSetsReach(OpeningSetsReach&&) noexcept = default;
OpeningSetsReach& OpeningSetsReach::operator=(OpeningSetsReach&&) noexcept = default;
OpeningSetsReach::~OpeningSetsReach() = default;

bool OpeningSetsReach::hold_at(const StreamParser& parser, const Track& track, int index, const FrameRules& rules,
                               uint64_t position) {
    if (index != index_) *this = {};
    index_ = index;
    if (!replaced_at_ && position > held_to_) {
        if (!reading_) reading_ = std::make_unique<Reading>(parser, track);
        replaced_at_ = reading_->read_to(position, index, rules);
        held_to_ = reading_->ended ? UINT64_MAX : position;
    }
    return !replaced_at_ || position < *replaced_at_;
}

std::optional<CheckPoint> last_entry_point(const StreamParser& parser, const Track& track, int index,
                                           const FrameRules& rules, uint64_t position, double expected, double time,
                                           uint64_t end, OpeningSetsReach& reach, std::optional<uint64_t>& unmet_from) {
    const uint64_t searched_from = unmet_from && *unmet_from > position ? *unmet_from : UINT64_MAX;
    const TrackType type = track.info().type;
    // Of those that bring their own parameter sets, and of all
    std::optional<CheckPoint> last_with_sets, last;
    bool last_brings_sets = false;
    OpeningSets opening(track.info());
    bool has_cut = false;
    // A packet's time stamps belong to the first picture that begins in it (ISO/IEC 13818-1 2.4.3.7), and a picture
    // with which decoding can begin may stand behind others in the same packet: the frames that the track's
    // constructor cuts have times of their own.
    read_frames(
        parser, track, index, rules,
        [&](const Frame& frame) {
            has_cut = true;
            opening.note(frame.bytes);
            const TimeStamps& times = frame.times;
            if (!times.known()) return true;
            // Pictures are decoded in order, so none decoded after the time is shown at or before it.
            if ((times.decoding >= 0 ? times.decoding : times.presentation) > time) return false;
            if (times.presentation <= time && enters_at(frame, type, opening.hold())) {
                // Decoding begins at the start of the input alike, where the other tracks keep what precedes it.
                const bool first_of_input = position == 0 && !last;
                last = CheckPoint{times.presentation, first_of_input ? 0 : frame.position};
                last_brings_sets = brings_entry(frame, type);
                if (last_brings_sets) last_with_sets = last;
            }
            return true;
        },
        [](uint64_t) { return false; }, nullptr, position, expected, end,
        // A reading that begins between entry points cuts no frame before the next one, which may lie far beyond the
        // time, or nowhere before the end. Every frame that begins in a packet decoded after the time, or later, is
        // decoded after it too, so once the constructor has cut none and holds nothing of the packets before such a
        // one, the frames to come hold no entry point by the time. Nor do those that begin where a reading for the
        // same time met none, once the ones before have been cut.
        [&](size_t, const Payload& payload, const FrameConstructor& cutter) {
            if (payload.kind != Payload::Kind::kPacketStart) return true;
            const TimeStamps& times = payload.times;
            const bool decoded_after =
                times.known() && (times.decoding >= 0 ? times.decoding : times.presentation) > time;
            const bool past_time = !has_cut && decoded_after && !cutter.HoldsBytesBefore(payload.position);
            const bool searched = payload.position >= searched_from && !cutter.HoldsBytesBefore(searched_from);
            return !past_time && !searched;
        });
    unmet_from = last ? std::nullopt : std::optional(std::min(position, unmet_from.value_or(UINT64_MAX)));
    if (!last || last_brings_sets || reach.hold_at(parser, track, index, rules, last->position)) return last;
    return last_with_sets;
}

namespace {

/// `rate` where it lies within `kRateTolerance` of a whole rate or of such a rate over 1.001, which the times of 90 kHz
/// ticks can't state exactly.
double nearest_common_rate(double rate) {
    for (const double divisor : {1.0, 1.001}) {
        const double common = std::round(rate * divisor) / divisor;
        if (common > 0 && std::abs(rate - common) <= kRateTolerance * common) return common;
    }
    return rate;
}

}  // namespace

std::optional<StampedRate> stamped_rate(const StreamParser& parser, const Track& track, int index,
                                        const FrameRules& rules) {
    RateStamps stamps;
    const bool read = read_frames(
        parser, track, index, rules, [&](const Frame& frame) { return stamps.note(frame); },
        [&](uint64_t position) {
            if (position <= kMaxHeadSize) return false;
            stamps.cut_short();
            return true;
        });
    return read ? stamps.rate() : std::nullopt;
}

bool RateStamps::note(const Frame& frame) {
    if (complete()) return false;
    fields_ = fields_ || frame.is_field;
    if (frame.times.known()) times_.push_back(frame.times.presentation);
    cut_short_ = ++pictures_ >= kRatePictures;
    return !complete();
}

std::optional<StampedRate> RateStamps::rate() const {
    if (fields_) return std::nullopt;
    std::vector<double> times = times_;
    std::ranges::sort(times);
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // A picture shown before the last ones read may be decoded after them.
    constexpr auto kLeading = static_cast<size_t>(kMostLeadingPictures);
    if (cut_short_) times.resize(times.size() > kLeading ? times.size() - kLeading : 0);
    if (times.size() < 2) return std::nullopt;
    double least = times[1] - times[0];
    for (size_t i = 2; i < times.size(); ++i) least = std::min(least, times[i] - times[i - 1]);
    const auto whole_steps = [&](size_t i) {
        const double steps = (times[i] - times[i - 1]) / least;
        return std::abs(steps - std::round(steps)) * least <= kStampTolerance;
    };
    bool varies = false;
    for (size_t i = 1; i < times.size() && !varies; ++i) varies = !whole_steps(i);
    // The mean of the least steps, which the clock's ticks round apart.
    double sum = 0;
    int64_t steps = 0;
    bool has_gaps = false;
    for (size_t i = 1; i < times.size(); ++i) {
        const double step = times[i] - times[i - 1];
        const auto count = varies ? 1 : static_cast<int64_t>(std::round(step / least));
        sum += step;
        steps += count;
        has_gaps = has_gaps || count > 1;
    }
    if (!(sum > 0)) return std::nullopt;
    // A picture that no packet stamps leaves a gap in the times alone.
    has_gaps = has_gaps && std::cmp_equal(times_.size(), pictures_);
    return StampedRate{
        .rate = nearest_common_rate(static_cast<double>(steps) / sum), .varies = varies, .has_gaps = has_gaps};
}

std::optional<uint64_t> count_frames(const StreamParser& parser, const Track& track, int index, const FrameRules& rules,
                                     double* frame_rate) {
    uint64_t fields = 0;  // Two for a frame coded as one picture
    std::optional<uint64_t> read_part;
    const bool read = read_frames(
        parser, track, index, rules,
        [&](const Frame& frame) {
            fields += frame.is_field ? 1 : 2;
            return true;
        },
        // Beyond so much, the rest of the input is taken to hold pictures of the same mean size.
        [&](uint64_t position) {
            if (position > kMaxCountedSize && fields > 0) read_part = position;
            return read_part.has_value();
        },
        frame_rate);
    if (!read) return std::nullopt;
    if (read_part) {
        const double scale = static_cast<double>(parser.GetSize()) / static_cast<double>(*read_part);
        return static_cast<uint64_t>(static_cast<double>(fields) * scale + 1) / 2;
    }
    return (fields + 1) / 2;
}

std::vector<double> counted_spans(const StreamParser& parser, const std::deque<Track>& tracks,
                                  const std::vector<int>& indices, const FrameRules& rules) {
    std::vector<const Track*> counted;
    std::vector<int> counted_indices;
    for (const int index : indices) {
        const TrackType type = tracks[index].info().type;
        if (!is_video(type) && !(is_audio(type) && bytes_tell_extent(tracks[index].info()))) continue;
        counted.push_back(&tracks[index]);
        counted_indices.push_back(index);
    }
    std::vector<double> spans(tracks.size(), kNoTime);
    if (counted.empty()) return spans;
    std::vector<double> first(counted.size(), kNoTime), end(counted.size(), kNoTime);
    const std::vector<bool> read = read_frames_of(
        parser, counted, counted_indices, rules,
        [&](size_t which, const Frame& frame) {
            const Mpeg2TrackInfo& track = counted[which]->info();
            // Only the first unit of sound whose frames don't tell their length takes its time from the clock; the
            // rest follow on from it, as a reader plays them.
            const bool follows_on = is_audio(track.type) && frame.times.presentation < 0 && end[which] >= 0;
            const double start = follows_on ? end[which] : frame.times.presentation;
            const double lasting =
                is_audio(track.type) ? duration_of_audio(frame.bytes, track).value_or(0) : frame.shown_for;
            if (start < 0 || !(lasting > 0)) return true;
            first[which] = first[which] < 0 ? start : std::min(first[which], start);
            end[which] = std::max(end[which], start + lasting);
            return true;
        },
        [](uint64_t position) { return position > kMaxCountedSize; });
    for (size_t which = 0; which < counted.size(); ++which)
        if (read[which] && end[which] > first[which] && first[which] >= 0)
            spans[counted_indices[which]] = end[which] - first[which];
    return spans;
}

FrameCount::FrameCount(const Mpeg2TrackInfo& track) : period_(frame_duration(track)) {}

// An I picture is shown after the B pictures that follow it in decoding order, those of an open group, which predict
// from the group before: a seek that enters there has none of them, so the entry is the last I picture shown at or
// before the time. A reader that a seek enters at it leaves them out, or a copy does, and the picture that the reader
// delivers next keeps the count that it has when read from the start: the entry counts on to it, and the pictures are
// shown one a frame period apart from where they are when read from the start.
std::optional<CountedEntry> counted_entry_point(const StreamParser& parser, const Track& track, int index,
                                                const FrameRules& rules, double time) {
    if (!is_video(track.info().type)) return std::nullopt;
    // Frames are timed at the default rate where the stream doesn't tell its own, when read from the start alike.
    const TrackType type = track.info().type;
    FrameCount count(track.info());
    OpeningSets opening(track.info());
    std::optional<CountedEntry> entry;
    std::vector<CountedEntry> since_entry;
    // Of an I picture that may be the entry, while the B pictures behind it are counted: its place in `since_entry`,
    // and when it is shown.
    std::optional<std::pair<size_t, FrameCount>> candidate;
    const auto settle_candidate = [&] {
        if (!candidate) return;
        const auto [at, shown] = *std::exchange(candidate, std::nullopt);
        if (shown.time() > time) return;
        entry = since_entry[at];
        since_entry.erase(since_entry.begin(), since_entry.begin() + static_cast<ptrdiff_t>(at));
    };
    int read_past = 0;
    const bool read = read_frames(
        parser, track, index, rules,
        [&](const Frame& frame) {
            if (count.time() > time && ++read_past > kMostLeadingPictures) return false;
            if (candidate && frame.type == FrameType::kB) {
                candidate->second.count(frame);
            } else {
                settle_candidate();
            }
            // Decoding begins at the start of the input alike, where whatever precedes the first frame is kept.
            const bool opening_sets_hold = opening.note(frame.bytes);
            const bool enters = frame.type == FrameType::kI && enters_at(frame, type, opening_sets_hold);
            if (!entry) {
                entry = CountedEntry{0, count};
            } else if (enters && read_past == 0) {
                candidate = {since_entry.size(), count};
            }
            since_entry.push_back({frame.position, count});
            count.count(frame);
            return true;
        },
        [](uint64_t) { return false; });
    if (!read) return std::nullopt;
    settle_candidate();
    // Where the last frame ends by then, nothing is left to read.
    if (read_past == 0 && count.time() <= time) return CountedEntry{parser.GetSize(), count};
    if (!entry) return entry;

    std::optional<bool> entry_is_field;
    read_frames(
        parser, track, index, rules,
        [&](const Frame& frame) {
            if (!entry_is_field) {
                entry_is_field = frame.is_field;
                return true;
            }
            const auto next = std::ranges::find(since_entry, frame.position, &CountedEntry::position);
            if (next != since_entry.end()) entry->count = next->count.before(*entry_is_field);
            return false;
        },
        [](uint64_t) { return false; }, nullptr, entry->position);
    return entry;
}

}  // namespace kvx
