// What the readers of audio elementary streams share: a description, times that follow from counting samples, and
// finding the next frame past tags and damage.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/stream_info.h"
#include "containers/elementary/elementary_stream_splitter.h"
#include "media/audio/sound_frame.h"

namespace kovix::codecs {

/// A format's reader says how its frames begin; this class finds them. ID3 tags are stepped over wherever they stand:
/// streaming segments carry timed metadata in them between frames. Bytes that begin no frame are damage, and the
/// search goes on past them to the next place where frames follow each other, for up to `kMaxDamageBytes` in a row;
/// beyond that the stream is "Invalid stream", never an early end. A stream that holds more damage than frames is no
/// stream of the format: chance headers in other data chain for a few frames at a time, with more between the chains.
class AudioFrameReader : public ElementaryStreamReader {
public:
    static constexpr size_t kMaxDamageBytes = 1 << 20;

    int readFrame(StreamReader& source, MediaSample& sample) final;
    bool resumesFromACopy() const final { return true; }

protected:
    /// The frame that `bytes` begin with; they are `frameReach()` long but at the end of the stream, or
    /// `headerBytes()` long where only the header is tested. A frame whose size those bytes don't tell has size 0.
    virtual std::optional<kvx::SoundFrame> parseHeader(std::span<const uint8_t> bytes) const = 0;
    virtual size_t headerBytes() const = 0;
    /// How many bytes from a frame's start tell its size.
    virtual size_t frameReach() const { return headerBytes(); }
    /// The byte that every frame header begins with: the first eight bits of the sync word.
    virtual uint8_t syncByte() const = 0;
    /// Whether a last frame that the end of the stream cuts short is passed on, for a decoder to take as far as it
    /// goes.
    virtual bool passesCutLastFrame() const { return false; }
    /// Told of each frame that is read, before it is taken, with its first `headerBytes()`. `parseHeader` also tests
    /// places where no frame may begin, so a format whose frames' sizes follow from those before learns them here.
    virtual void frameRead(std::span<const uint8_t> /*header*/, const kvx::SoundFrame& /*frame*/) {}
    /// Whether two frames' first `headerBytes()` say that they belong to one stream. A stream changes what they say
    /// only from a frame that the next agrees with; a lone frame that disagrees with both neighbours is damage.
    virtual bool agree(std::span<const uint8_t> /*header*/, std::span<const uint8_t> /*other*/) const { return true; }
    /// Whether a header, of `headerBytes()`, states the size of its frame, which otherwise the next header shows.
    virtual bool statesItsSize(std::span<const uint8_t> /*header*/) const { return true; }
    /// The bits of a header's first `headerBytes()` that every frame of a stream shares, the sync word among them;
    /// empty where a flipped one isn't mended.
    virtual std::span<const uint8_t> sharedBits() const { return {}; }
    /// Whether a whole frame's check words vouch for all of its bytes, so that it is a frame wherever it stands: no
    /// chance header in damage or other data passes them.
    virtual bool vouchesForItself(std::span<const uint8_t> /*frame*/) const { return false; }
    /// Whether a whole frame's check words hold, where its header says that it has them; nothing where it has none. In
    /// a chain of frames that a frame whose check words hold vouches for, one whose check words fail is a damaged frame
    /// of the stream, for its decoder to judge.
    virtual std::optional<bool> checkWordsHold(std::span<const uint8_t> /*frame*/) const { return std::nullopt; }
    /// Whether every frame has such check words, so that one that fails them is damaged.
    virtual bool checksWholeFrames() const { return false; }
    /// Whether a frame shows what a frame of the format shows where its stream begins: check words that hold where its
    /// header says that it has them, and no code that the format reserves, unless the frame behind shares it. `frame`
    /// is all of it, but where the stream ends within it, and `next` the bytes behind it, up to `headerBytes()`. A
    /// chain that begins a stream is made of such frames, as other data holds chance headers that chain for a few
    /// frames; a frame that goes on from the last one read needn't be, and is its decoder's to judge.
    virtual bool beginsLikeAStream(std::span<const uint8_t> /*frame*/, std::span<const uint8_t> /*next*/) const {
        return true;
    }
    /// Whether a format's header states its frame's size in a field of its own, which damage may shorten.
    virtual bool sizeMayBeShortened() const { return false; }
    /// For such a format: whether `frame`, of the size that its header states, is sound (check words, where the
    /// header has them, decide), so that damage shortened nothing.
    virtual bool soundAsStated(std::span<const uint8_t> /*frame*/) const { return true; }
    /// For such a format, where a frame isn't sound as it states itself: `frame` runs from its start past the size that
    /// its header gives, up to where the stream goes on. Those bytes with the header restating their size, where the
    /// frame so taken is sound; otherwise nothing, and the bytes past the stated end are damage.
    virtual std::optional<std::vector<uint8_t>> restated(std::span<const uint8_t> /*frame*/) const {
        return std::nullopt;
    }

    struct FirstFrame {
        kvx::SoundFrame frame;
        std::span<const uint8_t> bytes;  ///< All of it, header included.
    };
    /// For `open`: the first frame, where the source then stands, or nothing if the stream has no whole frame.
    std::optional<FirstFrame> firstFrame(StreamReader& source);

    static Ref<AudioStreamInfo> describe(int type, int subtype, int sample_rate, int channels, int bit_rate);

    /// Where the stream, past a tag where the source stands, goes on with a frame header whose frame it doesn't hold:
    /// what that says of the cut, of the frame that `which` names; else nothing.
    std::string cutFirstFrame(StreamReader& source, std::string_view which = "first frame") const;

private:
    std::optional<kvx::SoundFrame> frameAt(StreamReader& source, size_t offset) const;
    /// The same for a frame of a chain that begins a stream, which has to begin like one.
    std::optional<kvx::SoundFrame> chainFrameAt(StreamReader& source, size_t offset) const;
    /// Whether the frame that the source stands at goes on from the last one read, or begins a change of the stream.
    bool continuesStream(StreamReader& source, const kvx::SoundFrame& frame) const;
    /// Whether frames of the stream of the last frame read follow each other from a place inside `frame`, which the
    /// source stands at. A frame of another stream is then a chance header in the stream's data, as one at the same
    /// place in every frame chains with the next; a stream that truly changes goes on, if at all, behind the change.
    bool goesOnWithin(StreamReader& source, const kvx::SoundFrame& frame) const;
    /// Where a chain of frames is looked for.
    enum class ChainPlace {
        kPastDamage,   ///< Past more damage than a gap between frames, before the stream has begun
        kNearStream,   ///< Within such a gap of where the stream began or went on
        kStreamStart,  ///< Where the stream begins, with no damage before it
    };
    /// Whether several frames follow each other from `from` bytes on, or at least one whole frame up to the end (a cut
    /// one only behind whole ones) or to a tag, or at the stream's start two up to damage, or one that vouches for
    /// itself. A few bytes of damage may stand between two
    /// that agree with the stream, but in a chain past more damage than that before the stream has begun.
    bool startsChain(StreamReader& source, size_t from = 0, ChainPlace place = ChainPlace::kPastDamage) const;
    /// The same, `with_damaged` frames among them whose check words fail, where another's hold.
    bool chainFollows(StreamReader& source, size_t from, ChainPlace place, bool with_damaged) const;
    /// What `checkWordsHold` says of the frame `offset` bytes on; nothing where the stream ends within it.
    std::optional<bool> checkWordsAt(StreamReader& source, size_t offset, const kvx::SoundFrame& frame) const;
    /// Whether a frame where the stream begins, at the start of the file or behind a tag, that no frame follows side by
    /// side begins the stream all the same (see the definition).
    bool beginsStreamAlone(StreamReader& source, const kvx::SoundFrame& frame) const;
    /// Whether the size in the header of the frame that the source stands at is damaged: no frame, tag or end
    /// follows where it says the frame ends, and frames follow each other from a place inside it.
    bool sizeIsDamaged(StreamReader& source, const kvx::SoundFrame& frame) const;
    /// Where damage shortened the size in the header of the frame that the source stands at: no frame, tag or end
    /// stands where it says the frame ends, and one of those follows a little later, up to which `restated` takes
    /// it. The frame up to there, with its size restated; else nothing.
    std::optional<std::vector<uint8_t>> shortenedFrame(StreamReader& source, const kvx::SoundFrame& frame) const;
    struct MendedFrame {
        kvx::SoundFrame frame;
        std::vector<uint8_t> bytes;
    };
    /// Where the frame right behind the last one read has one of the bits flipped that every frame of the stream
    /// shares, so that its header is none or disagrees with the stream: that frame with the bit restored, where the
    /// frame so read ends where the stream goes on, or the data or a tag begins; else nothing.
    std::optional<MendedFrame> mendedFrame(StreamReader& source) const;
    /// Steps over tags and damage up to the next frame. A frame right where the last one ended needn't start a chain.
    /// Nothing at the end of the stream, or past `kMaxDamageBytes`, which `status_` then tells.
    std::optional<kvx::SoundFrame> synchronize(StreamReader& source, bool chained);
    /// Steps over the bytes that begin neither a tag nor a frame header, counting them into `damage` up to
    /// `kMaxDamageBytes`.
    void passDamage(StreamReader& source, size_t& damage) const;
    double time() const { return rate_change_time_ + static_cast<double>(samples_read_) / sample_rate_; }

    int status_ = CodecError::EndOfStream;
    double rate_change_time_ = 0;
    int sample_rate_ = 1;
    int64_t samples_read_ = 0;   ///< at this rate
    uint64_t frame_bytes_ = 0;   ///< Of the frames read
    uint64_t damage_bytes_ = 0;  ///< Passed over between frames, tags aside
    std::vector<uint8_t> last_header_;
    std::vector<uint8_t> mended_;  ///< The next frame, where `synchronize` mended its header
};

}  // namespace kovix::codecs
