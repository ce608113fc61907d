#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "api/media_sample.h"
#include "api/muxer_base.h"
#include "containers/ogg/ogg_components.h"
#include "containers/ogg/ogg_pages.h"
#include "media/audio/vorbis/vorbis_stream.h"

namespace kovix::codecs {
namespace {

constexpr int kFirstSerialNumber = 1000;
/// Seconds beyond which a sample's time is taken for none.
constexpr double kLatestTime = 1e9;

/// The first pages of all streams must come first in the file, then their other headers, then the sound.
enum Section { kBeginnings, kHeaders, kSound, kSectionCount };
using Pages = std::array<std::vector<uint8_t>, kSectionCount>;

/// Makes the pages of one Vorbis stream. Each packet waits for the next, so that the last one can be marked. Sound
/// waits until the file's time origin is known: its granule positions count from there. A stream that has not begun
/// by then is taken to begin later, and its last header goes without waiting, so that the others' sound can follow.
/// Where the sound brings new headers after its end, as a copy of a chained file does, the stream goes on in a new
/// link (RFC 3533, 4): a logical stream of its own, whose granule positions count from the link's start.
class VorbisPager {
public:
    explicit VorbisPager(int serial_number) {
        stream_.emplace(serial_number);
        vorbis_.emplace();
    }

    bool has_headers() const { return vorbis_->has_headers(); }
    /// Why `add` refused a header.
    std::string header_fault(std::span<const uint8_t> packet) const { return vorbis_->fault_of(packet); }
    /// Sound can't begin before the first link's headers of every stream.
    bool awaits_first_headers() const { return !has_headers() && !in_later_link_; }
    bool ended() const { return ended_ || ending_; }
    /// Whether the sample begins the stream anew, with the identification header of a first packet.
    bool begins_anew(const MediaSample& sample) const {
        const std::span<const uint8_t> bytes = bytes_of(&sample);
        return has_headers() && (sample.flags() & SampleFlags::FirstPacket) && !bytes.empty() && bytes[0] == 1;
    }
    bool has_sound() const { return has_sound_; }
    /// Headers that no sound has followed give way to the new ones, as where a copy starts in a later link.
    void start_over() {
        stream_.emplace(stream_->state.serialno);
        vorbis_.emplace();
        waiting_.clear();
        packet_count_ = 0;
    }
    /// Once the stream has ended, at the time origin, its sound goes on in a new link.
    void start_link(int serial_number) {
        stream_.emplace(serial_number);
        vorbis_.emplace();
        waiting_.clear();
        granule_ = paged_granule_ = packet_count_ = 0;
        follows_gap_ = ending_ = ended_ = has_sound_ = false;
        link_start_ = sound_end_;
        in_later_link_ = true;
        // A later link plays from its start.
        lead_in_ = 0;
        shift_.reset();
        lead_packets_.clear();
        has_paged_sound_ = false;
    }

    /// False for a bad header.
    bool add(const MediaSample& sample, std::optional<double> origin, Pages& pages) {
        const std::span<const uint8_t> bytes = bytes_of(&sample);
        if (has_headers()) {
            has_sound_ = true;
            held_.push_back({{bytes.begin(), bytes.end()},
                             sample.startTime(),
                             sample.endTime(),
                             (sample.flags() & SampleFlags::LastPacket) != 0});
            if (held_.back().last) ending_ = true;
            if (origin) release(*origin, pages);
            return true;
        }
        if (!vorbis_->add_header(bytes)) return false;
        submit_waiting_packet(pages);
        waiting_.assign(bytes.begin(), bytes.end());
        return true;
    }

    /// The end comes once the sound held before it has gone.
    void end(std::optional<double> origin, Pages& pages) {
        ending_ = true;
        if (origin) release(*origin, pages);
    }

    /// Pages the sound held for want of the origin, and the end once that has come; or else the headers of a stream
    /// that has not begun.
    void release(double origin, Pages& pages) {
        for (; !held_.empty(); held_.pop_front()) {
            const double start = held_.front().start - origin - link_start_, end = held_.front().end - origin;
            // The first sound packet completes no sample, so the sound starts where the next one does, as some
            // writers place it a few milliseconds behind the first: the first's position says so (Vorbis I, A.2), in
            // place of a gap between the two.
            if (packet_count_ == kvx::kVorbisHeaderCount && !waiting_.empty() && start >= 0 && start < kLatestTime)
                granule_ = std::max<int64_t>(granule_, std::llround(start * static_cast<double>(vorbis_->info.rate)));
            submit_waiting_packet(pages);
            waiting_ = std::move(held_.front().bytes);
            granule_ = granule_after(waiting_, start, end - link_start_);
            if (held_.front().end >= 0) sound_end_ = end;
        }
        if (ending_ && !ended_) {
            ended_ = true;
            // Headers that have gone without sound after them leave no packet to mark the end on.
            if (waiting_.empty()) std::ranges::copy(stream_->end_page(), std::back_inserter(pages[kSound]));
            submit_waiting_packet(pages);
        } else if (has_headers() && !has_written_headers()) {
            submit_waiting_packet(pages);
        }
    }

    bool has_written_headers() const { return packet_count_ >= kvx::kVorbisHeaderCount; }
    /// Before the sound: seconds at its start, from the time origin, that are decoded but not played. The granule
    /// positions count from their end, and the first page's falls short of the frames that its packets complete by
    /// as many (Vorbis I, A.2): the packets that decoding needs before the first sample played are kept, and a player
    /// leaves out what they decode before it.
    void set_lead_in(double seconds) { lead_in_ = std::max(seconds, 0.0); }

private:
    struct Packet {
        std::vector<uint8_t> bytes;
        double start, end;  ///< As the sample states them
        bool last;
    };

    /// A granule position counts the sample frames up to the packet's end, from the time origin. Samples state where
    /// their sound starts, perhaps in whole milliseconds, so the start counts only for a gap; and perhaps how long it
    /// lasts, which cuts a packet that ends before its samples do, as the last one may. The first packet completes no
    /// sample: where it states an end, as one copied from the middle of a stream does, the sound starts there, and
    /// its position says so (Vorbis I, A.2), so that the next packet doesn't follow a gap.
    int64_t granule_after(std::span<const uint8_t> packet, double start, double end) {
        constexpr double kTolerance = 0.002;
        const int frames = vorbis_->advance(packet);
        const double rate = static_cast<double>(vorbis_->info.rate);
        if (!(start >= 0 && start < kLatestTime)) return granule_ + frames;
        if (frames == 0 && end > start && end < kLatestTime)
            return std::max<int64_t>(granule_, std::llround(end * rate));
        const int64_t kept = end >= start ? std::min<int64_t>(std::llround((end - start) * rate), frames) : frames;
        const int64_t stated = std::llround(start * rate);
        follows_gap_ = stated > granule_ + kTolerance * rate;
        return (follows_gap_ ? stated : granule_) + kept;
    }

    void submit_waiting_packet(Pages& pages) {
        if (waiting_.empty()) return;
        const bool follows_gap = std::exchange(follows_gap_, false);
        if (packet_count_ < kvx::kVorbisHeaderCount || shift_) {
            put_packet(std::exchange(waiting_, {}), granule_, follows_gap, pages);
            return;
        }
        // The packets of the lead-in that complete no frame played wait for the first that does, whose page they
        // share. Where that one ends the stream, its page's position would read as a cut end, not a lead-in: the
        // stream then plays from its first packet, which gets a page of its own.
        const int64_t lead_in = std::llround(lead_in_ * static_cast<double>(vorbis_->info.rate));
        if (granule_ - lead_in <= 0 && !ended_) {
            lead_packets_.push_back({std::exchange(waiting_, {}), granule_, follows_gap});
            return;
        }
        shift_ = ended_ ? 0 : lead_in;
        for (LeadPacket& packet : std::exchange(lead_packets_, {}))
            put_packet(std::move(packet.bytes), packet.granule, packet.follows_gap, pages);
        put_packet(std::exchange(waiting_, {}), granule_, follows_gap, pages);
    }

    /// Pages a packet that ends at `granule` frames from the time origin, less the lead-in.
    void put_packet(std::vector<uint8_t> bytes, int64_t granule, bool follows_gap, Pages& pages) {
        const int64_t number = packet_count_++;
        const int64_t shift = shift_.value_or(0);
        // The pages of a later link follow all of the link before.
        std::vector<uint8_t>& section = pages[in_later_link_                     ? kSound
                                              : number == 0                      ? kBeginnings
                                              : number < kvx::kVorbisHeaderCount ? kHeaders
                                                                                 : kSound];
        // A packet behind a gap gets a page of its own, whose position says where the sound goes on: readers time a
        // page's packets back from its one position, and not across the end of a stream, which may cut its last packet.
        // A page holds a second of sound at most, and libogg's pager ends it at about 4 KiB: a file cut inside a page
        // loses the page's sound, and a seek finds its place page by page.
        if (follows_gap || granule - paged_granule_ > vorbis_->info.rate) page_out(ogg_stream_flush, section);
        ogg_packet packet = kvx::packet_of(bytes);
        const bool last = ended_ && waiting_.empty();
        packet.e_o_s = last;
        packet.granulepos = granule - shift;
        if (ogg_stream_packetin(&stream_->state, &packet) != 0) throw std::bad_alloc();
        // Of a lead-in, only the first frame played ends the first page of sound.
        if (packet.granulepos < 0) return;

        // The first sound packet of the file gets a page of its own, whose position of 0 says where the sound starts:
        // on a page that also ends the stream, a position short of the packets' count would read as a cut end. The
        // first page of a lead-in ends with the packet that completes its first frame played. A later link's first
        // packet shares its page with those behind it, as an encoder writes it: readers that time a page's packets
        // back from its position, and count a sound of the first packet's block that a decoder drops (Vorbis I, 4.3.8),
        // place that before the link and the next packet at its start, where a page of its own gave both the start.
        const bool first_of_sound = number >= kvx::kVorbisHeaderCount && !has_paged_sound_;
        const bool ends_page = last || follows_gap || number == 0 || number == kvx::kVorbisHeaderCount - 1 ||
                               (first_of_sound && !in_later_link_);
        page_out(ends_page ? ogg_stream_flush : ogg_stream_pageout, section);
        has_paged_sound_ = has_paged_sound_ || first_of_sound;
    }

    void page_out(int (&take)(ogg_stream_state*, ogg_page*), std::vector<uint8_t>& section) {
        for (ogg_page page; take(&stream_->state, &page);) {
            section.insert(section.end(), page.header, page.header + page.header_len);
            section.insert(section.end(), page.body, page.body + page.body_len);
            if (ogg_page_granulepos(&page) >= 0) paged_granule_ = ogg_page_granulepos(&page) + shift_.value_or(0);
        }
    }

    std::optional<ogg::LogicalStream> stream_;
    std::optional<kvx::VorbisStream> vorbis_;
    std::vector<uint8_t> waiting_;
    std::deque<Packet> held_;
    int64_t granule_ = 0;        ///< After the waiting packet.
    int64_t paged_granule_ = 0;  ///< At the end of the last page.
    bool follows_gap_ = false;   ///< The waiting packet begins later than the one before it ends.
    int64_t packet_count_ = 0;
    bool ending_ = false;   ///< The last packet has come, or the end of the input.
    bool ended_ = false;    ///< And has been paged.
    double sound_end_ = 0;  ///< Of the last packet paged, in seconds from the time origin.
    double link_start_ = 0;
    bool in_later_link_ = false;
    bool has_sound_ = false;  ///< In this link.
    /// The packets that wait with the lead-in, and the frames by which the positions fall short of the count, once
    /// the first frame played tells.
    struct LeadPacket {
        std::vector<uint8_t> bytes;
        int64_t granule;
        bool follows_gap;
    };
    std::vector<LeadPacket> lead_packets_;
    std::optional<int64_t> shift_;
    bool has_paged_sound_ = false;
    double lead_in_ = 0;
};

class OggMuxer final : public MuxerBase {
public:
    OggMuxer() : MuxerBase("ogg-muxer") {}

private:
    std::string_view formatName() const override { return "an Ogg file"; }
    bool carriesCodec(const StreamInfo& input) const override { return input.streamType() == StreamType::Vorbis; }

    bool startOutput(const MuxerParams*, Metadata*) override {
        for (int i = 0; i < inputs()->count(); ++i) {
            if (!inputs()->at(i) || !carriesCodec(*inputs()->at(i))) return fail(CodecError::Unsupported);
            streams_.emplace_back(kFirstSerialNumber + i);
            streams_.back().set_lead_in(presentedStart() + leadIn(i));
        }
        next_serial_number_ = kFirstSerialNumber + inputs()->count();
        return !streams_.empty() || fail(CodecError::InvalidOperation);
    }

    bool writeSample(MediaSample& sample, int input_index) override {
        if (!has_data(&sample)) return true;
        if (VorbisPager& stream = streams_[input_index]; stream.begins_anew(sample)) {
            // A link begins all its streams anew, and a Vorbis decoder makes no sound of a stream's first packet,
            // whose only use is to be overlapped: the other streams would lose sound where the new link begins.
            if (streams_.size() > 1)
                return fail(CodecError::Unsupported,
                            "Stream " + std::to_string(input_index) +
                                " goes on in the next link of a chained Ogg input, with Vorbis headers of its own. A "
                                "link of an Ogg file begins all of its streams anew (RFC 3533, 4), and the other "
                                "streams here go on through it: begun anew, a Vorbis stream loses the sound of its "
                                "first packet, so a copy can't carry the chain beside them.");
            if (!stream.has_sound()) {
                // Nothing has been written: the one stream's pages are all held.
                stream.start_over();
                pages_ = {};
            } else {
                stream.end(presentationOrigin(), pages_);
                write_pages();
                stream.start_link(next_serial_number_++);
            }
        }
        if (streams_[input_index].ended()) {
            fail(CodecError::InvalidOperation);
            error().setMessage(u"OggMuxer: It's not allowed to write after the eos page of an elementary stream");
            return false;
        }
        if (streams_[input_index].has_headers() && !notePresented(input_index, sample)) return false;
        if (!streams_[input_index].add(sample, presentationOrigin(), pages_)) {
            return fail(CodecError::Unsupported, "Stream " + std::to_string(input_index) + ": " +
                                                     streams_[input_index].header_fault(bytes_of(&sample)));
        }
        return release_held_sound(input_index);
    }

    bool endInput(int input_index) override {
        if (!streams_[input_index].has_headers()) return fail(CodecError::InvalidStream, kvx::kVorbisHeadersMissing);
        streams_[input_index].end(presentationOrigin(), pages_);
        return release_held_sound(input_index);
    }

    /// Once the origin is known, the sound that waited for it goes on, and the pages that are ready are written. The
    /// first page of every stream comes before any sound, so one whose headers haven't come by then can't begin later.
    bool release_held_sound(int input_index) {
        if (const std::optional<double> origin = presentationOrigin()) {
            const auto without_headers = std::ranges::find_if(streams_, &VorbisPager::awaits_first_headers);
            if (without_headers != streams_.end())
                return failWaitingTooLong(input_index, static_cast<int>(without_headers - streams_.begin()));
            for (VorbisPager& stream : streams_) stream.release(*origin, pages_);
        }
        write_pages();
        return true;
    }

    bool finishOutput() override { return true; }

    void releaseOutput() override {
        streams_.clear();
        pages_ = {};
    }

    void write_pages() {
        if (!std::ranges::all_of(streams_, &VorbisPager::has_written_headers)) return;
        for (std::vector<uint8_t>& section : pages_) {
            writer().write(section);
            section.clear();
        }
    }

    std::deque<VorbisPager> streams_;
    Pages pages_;
    int next_serial_number_ = 0;  ///< Of the next link's stream
};

}  // namespace

Ref<Muxer> create_ogg_muxer() {
    return make_ref<OggMuxer>();
}

}  // namespace kovix::codecs
