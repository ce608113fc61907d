// Reads the packets of one Vorbis stream of an Ogg file, or of one link of a chained file, and times them.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "containers/ogg/ogg_pages.h"
#include "corvana/media_types.h"
#include "media/audio/vorbis/vorbis_stream.h"

namespace kovix::codecs::ogg {

struct Packet {
    std::vector<uint8_t> bytes;
    double start_time = kNoTime;
    double end_time = kNoTime;
    int flags = 0;
};

class VorbisTrack {
public:
    /// Of the link that the bytes from `begin` up to `end` hold, in which the stream's last page begins at `last`.
    VorbisTrack(StreamReader& input, int serial_number, int64_t begin = 0, int64_t end = INT64_MAX,
                int64_t last = INT64_MAX)
        : input_(input), serial_number_(serial_number), begin_(begin), end_(end), final_page_(last) {}

    /// Reads the headers and finds where the sound begins. False when they are missing or bad.
    bool open();
    /// After `open` has failed: what is wrong with the headers, and where, to follow "The headers of stream N ": they
    /// are cut short where the stream ends before its headers do, or else damaged.
    const std::string& fault() const { return fault_; }
    /// Until `set_aside`.
    const kvx::VorbisStream& vorbis() const { return *vorbis_; }
    /// Of a granule position, on the file's clock: granule positions count sample frames from its 0, or from the end
    /// of a lead-in.
    double time_of(int64_t granule) const;
    /// That of the first packet, where its decoded output starts.
    double start_time() const { return time_of(first_granule_); }
    /// Seconds from there that are decoded but not played, where the first page's position says so.
    double lead_in() const { return static_cast<double>(lead_in_frames_) / rate_; }
    /// How long the sound plays, up to the last granule position.
    double duration(int64_t last_granule) const;

    /// The position that the packets of sound end at, counted from the start.
    int64_t counted_end();

    int serial_number() const { return serial_number_; }
    /// The headers, then the audio packets.
    std::optional<Packet> next();
    /// Whether `next` gives a header first.
    bool has_headers_due() const { return !headers_.empty(); }
    /// Makes `next` give the headers again before the packet that is due.
    void give_headers_again() { headers_.assign(all_headers_.begin(), all_headers_.end()); }
    /// Back to the headers and the first packet of sound.
    void restart() {
        rewind_to_audio();
        give_headers_again();
    }
    /// Frees what reading takes, until the next `restart` or `seek`: a chained file may have thousands of links.
    void set_aside() {
        pages_.reset();
        stream_.reset();
        vorbis_.reset();
    }
    /// Resumes one packet before the one that holds this time, since the decoder needs it for the overlap. False if
    /// the stream ends before it.
    bool seek(double seconds);
    /// Lets `seek` find its place by the granule positions of the pages, in place of reading the sound up to it: only
    /// where each page of the link was read as it stands, so that the positions time the packets as a reading from the
    /// start does.
    void seek_by_positions() { seeks_by_positions_ = true; }

private:
    /// The sample frames of the packets up to the next that a page's position ends, and that position.
    struct PositionedFrames {
        int64_t frames = 0;
        int64_t granule = 0;
        bool ends_stream = false;
    };
    /// Counts on from the packet that is due; nothing where the stream ends first, or a packet on the way is unreadable
    /// or lost behind a gap, but for a gap in front of the `first` packet of sound, or on a page cut short.
    std::optional<PositionedFrames> frames_to_position(bool first);
    bool read_packet(ogg_packet& packet);
    /// Gives libogg the page, of the stream or another, and notes where the stream stands; false for another's.
    bool take_in(ogg_page& page, int64_t offset, bool was_cut);
    std::optional<Packet> read_audio_packet();
    /// Times `packet` and the rest of its page by the position that ends the page; `behind_gap`: `packet` is the
    /// first behind lost pages or damage.
    std::optional<Packet> read_page(ogg_packet& packet, bool behind_gap);
    void rewind_to_audio();
    /// As `seek`, where the place lies beyond the first page of sound; nothing where it can't tell.
    std::optional<bool> seek_from_a_page(double seconds);
    /// Of the pages of sound, the last that ends a packet before `seconds` and whose position lies below `below`,
    /// found by bisection of the link's bytes; nothing where the first one already doesn't.
    std::optional<PlacedPage> last_page_before(double seconds, int64_t below);
    /// Takes the stream's packets from the page at `offset` on, with a decoder that has had none before them.
    void resume_at(int64_t offset);
    /// Clears what reading has gathered, to read from where the pages stand; `within_stream`: past its first page.
    void start_reading(bool within_stream);
    /// Sets up what reading takes, where `set_aside` has freed it or nothing has read yet.
    void take_up();

    StreamReader& input_;
    int serial_number_;
    int64_t begin_, end_;
    int64_t final_page_;  ///< Where the stream's last page in the link begins
    bool began_ = false;  ///< Whether a page of the stream has been read since the start
    bool seeks_by_positions_ = false;
    int64_t last_header_page_ = -1;  ///< Where the page that ends the headers begins, once they are read
    std::optional<PageReader> pages_;
    std::optional<LogicalStream> stream_;
    std::optional<kvx::VorbisStream> vorbis_;
    double rate_ = 0;  ///< Of the sample frames, once the headers are read
    std::vector<Packet> all_headers_;
    std::deque<Packet> headers_;  ///< Those not yet handed out.
    std::deque<Packet> read_ahead_;
    std::deque<Packet> retimed_;  ///< The rest of the page behind a gap
    bool ended_ = false;
    std::string fault_;
    int64_t last_page_ = 0;     ///< Where the last page of the stream that was read begins
    int64_t page_before_ = 0;   ///< And the one before it
    bool passed_over_ = false;  ///< Whether reading a page left out a packet that damage made unreadable
    int64_t cut_pages_ = 0;     ///< The pages cut short that have been read
    /// A page of the stream ahead of the one due in number, kept until that one comes.
    struct HeldPage {
        uint32_t number = 0;
        std::vector<uint8_t> bytes;
        size_t header_size = 0;
        int64_t offset = 0;
        bool was_cut = false;
    };
    std::deque<HeldPage> held_;            ///< In the order of the file
    std::optional<uint32_t> next_number_;  ///< Of the page that the stream goes on with
    /// That of the stream's first sample frame: below 0 by the frames of a lead-in, which the times count from 0.
    int64_t first_granule_ = 0;
    int64_t lead_in_frames_ = 0;
    int64_t granule_ = 0;
};

}  // namespace kovix::codecs::ogg
