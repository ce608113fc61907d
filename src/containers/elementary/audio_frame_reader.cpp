#include "containers/elementary/audio_frame_reader.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "media/audio/id3_skipper.h"

namespace kovix::codecs {
namespace {

constexpr int kChainedFrames = 5;
/// Bytes that may stand between two frames of a chain, as where a link or a writer put a byte between frames: frames
/// of one stream so close after each other are no chance where they agree.
constexpr size_t kMostChainGap = 8;
/// How far behind a lone first frame the stream may go on past damage: more than a frame of any of these formats, of
/// which ADTS states the largest, in 13 bits (ISO/IEC 13818-7 6.2.2).
constexpr size_t kLongestFrame = 8191;
constexpr size_t kLoneFrameReach = 2 * (kLongestFrame + 1);
/// Damage is searched this many bytes at a time, in place of a peek for each byte.
constexpr size_t kDamageWindow = 4096;

/// The size of the ID3 tag that `bytes` begin with, or 0; they are the last bytes of the stream where they are
/// `kvx::kId3v1Size` long.
size_t tag_size(std::span<const uint8_t> bytes) {
    if (bytes.size() == kvx::kId3v1Size && kvx::begins_id3v1_tag(bytes)) return kvx::kId3v1Size;
    return kvx::id3v2_tag_size(bytes);
}

/// The size of the ID3 tag that the source stands at, or 0.
size_t tag_size(StreamReader& source) {
    return tag_size(source.peek(kvx::kId3v1Size + 1));
}

/// Whether `count` bytes are left in the source, as far as its size is known.
bool fits(StreamReader& source, size_t count) {
    const int64_t size = source.size();
    return size < 0 || (source.position() <= size && count <= static_cast<uint64_t>(size - source.position()));
}

}  // namespace

Ref<AudioStreamInfo> AudioFrameReader::describe(int type, int subtype, int sample_rate, int channels, int bit_rate) {
    const Ref<AudioStreamInfo> info = create_audio_stream_info();
    info->setStreamType(type);
    info->setStreamSubType(subtype);
    info->setSampleRate(sample_rate);
    info->setBitsPerSample(16);
    info->setChannels(channels);
    info->setBitrate(bit_rate);
    return info;
}

std::optional<AudioFrameReader::FirstFrame> AudioFrameReader::firstFrame(StreamReader& source) {
    // The search moves past what it can't read, so what the start holds is looked at first.
    const std::string cut = cutFirstFrame(source);
    const std::optional<kvx::SoundFrame> first = synchronize(source, true);
    const std::span<const uint8_t> bytes = first ? source.peek(first->size) : std::span<const uint8_t>();
    if (first && bytes.size() == first->size) return FirstFrame{*first, bytes};
    damage_ = cut;
    return std::nullopt;
}

std::string AudioFrameReader::cutFirstFrame(StreamReader& source, std::string_view which) const {
    const size_t tag = tag_size(source);
    const size_t start = fits(source, tag) ? tag : 0;
    const std::optional<kvx::SoundFrame> frame = frameAt(source, start);
    const size_t held = source.peek(start + (frame ? frame->size : 0)).size();
    if (!frame || held >= start + frame->size) return {};
    return "The stream ends within its " + std::string(which) + ", " + std::to_string(held - start) + " of the " +
           std::to_string(frame->size) + " bytes that its header gives it: it is cut.";
}

int AudioFrameReader::readFrame(StreamReader& source, MediaSample& sample) {
    const std::optional<kvx::SoundFrame> frame = synchronize(source, false);
    if (!frame) return status_;
    const std::vector<uint8_t> mended = std::exchange(mended_, {});
    const std::span<const uint8_t> header =
        mended.empty() ? source.peek(headerBytes()) : std::span(mended).first(headerBytes());
    frameRead(header, *frame);
    last_header_.assign(header.begin(), header.end());
    const double start_time = time();
    if (frame->sample_rate != sample_rate_) {
        rate_change_time_ = start_time;
        sample_rate_ = frame->sample_rate;
        samples_read_ = 0;
    }
    samples_read_ += frame->samples;
    if (!mended.empty()) {
        frame_bytes_ += mended.size();
        return takeFrame(source, mended, start_time, time(), sample);
    }
    const std::optional<std::vector<uint8_t>> whole = shortenedFrame(source, *frame);
    if (!whole) {
        frame_bytes_ += frame->size;
        return takeFrame(source, frame->size, start_time, time(), sample, passesCutLastFrame());
    }
    frame_bytes_ += whole->size();
    return takeFrame(source, *whole, start_time, time(), sample);
}

std::optional<kvx::SoundFrame> AudioFrameReader::frameAt(StreamReader& source, size_t offset) const {
    const std::span<const uint8_t> bytes = source.peek(offset + frameReach());
    if (bytes.size() <= offset) return std::nullopt;
    const std::optional<kvx::SoundFrame> frame = parseHeader(bytes.subspan(offset));
    if (!frame || frame->size < headerBytes() || frame->samples <= 0 || frame->sample_rate <= 0) return std::nullopt;
    return frame;
}

std::optional<kvx::SoundFrame> AudioFrameReader::chainFrameAt(StreamReader& source, size_t offset) const {
    const std::optional<kvx::SoundFrame> frame = frameAt(source, offset);
    if (!frame) return std::nullopt;
    const std::span<const uint8_t> bytes = source.peek(offset + frame->size + headerBytes()).subspan(offset);
    const size_t size = std::min(frame->size, bytes.size());
    return beginsLikeAStream(bytes.first(size), bytes.subspan(size)) ? frame : std::nullopt;
}

bool AudioFrameReader::continuesStream(StreamReader& source, const kvx::SoundFrame& frame) const {
    const std::span<const uint8_t> header = source.peek(headerBytes());
    if (last_header_.empty() || agree(last_header_, header)) return true;
    if (frameAt(source, frame.size))
        return agree(header, source.peek(frame.size + headerBytes()).subspan(frame.size)) &&
               !goesOnWithin(source, frame);
    // With no frame behind it, a change is the stream's last frame, which ends where the data or a tag begins.
    const std::span<const uint8_t> rest = source.peek(frame.size + kvx::kId3v1Size + 1);
    return rest.size() == frame.size || (rest.size() > frame.size && tag_size(rest.subspan(frame.size)) > 0);
}

bool AudioFrameReader::goesOnWithin(StreamReader& source, const kvx::SoundFrame& frame) const {
    const uint8_t sync = syncByte();
    for (size_t at = 1; at < frame.size; ++at) {
        const std::span<const uint8_t> bytes = source.peek(at + headerBytes());
        if (bytes.size() < at + headerBytes()) return false;
        if (bytes[at] == sync && agree(last_header_, bytes.subspan(at)) && frameAt(source, at) &&
            startsChain(source, at, ChainPlace::kNearStream))
            return true;
    }
    return false;
}

bool AudioFrameReader::startsChain(StreamReader& source, size_t from, ChainPlace place) const {
    if (chainFollows(source, from, place, false)) return true;
    // Only a stream whose frames have check words has damaged ones among them that others vouch for.
    const std::optional<kvx::SoundFrame> first = frameAt(source, from);
    return first && checkWordsAt(source, from, *first) && chainFollows(source, from, place, true);
}

bool AudioFrameReader::chainFollows(StreamReader& source, size_t from, ChainPlace place, bool with_damaged) const {
    const auto header_at = [&](size_t offset) { return source.peek(offset + headerBytes()).subspan(offset); };
    // Frames that agree with the stream's last one, or with the first of a stream that begins with them, may stand a
    // few bytes apart. A chain that begins past damage, before the stream has begun, stands side by side for its first
    // three frames: sound of other kinds holds chance headers a few bytes apart.
    const bool may_gap = !last_header_.empty() || place != ChainPlace::kPastDamage;
    constexpr int kSideBySide = 3;
    if (const std::optional<kvx::SoundFrame> first = frameAt(source, from)) {
        const std::span<const uint8_t> bytes = source.peek(from + first->size);
        if (bytes.size() == from + first->size && vouchesForItself(bytes.subspan(from))) return true;
    }
    // A copy: the peeks below may move the window that the span points into.
    const std::span<const uint8_t> opening = header_at(from);
    const std::vector<uint8_t> first(opening.begin(), opening.end());
    // Two frames side by side where the stream begins are no chance, so damage close behind them loses none of them;
    // nor are two of the stream's own kind past damage in mid-stream, as between two bursts of it, where the header
    // states the frame's size: a chance header in damage that agrees with the stream and finds another that does where
    // its frame ends is rarer than one in 2^32 bytes.
    const bool goes_on =
        !last_header_.empty() && opening.size() == headerBytes() && agree(last_header_, first) && statesItsSize(first);
    const int least_before_damage = place == ChainPlace::kStreamStart || goes_on ? 2 : kChainedFrames;
    size_t offset = from;
    bool vouched = false;
    const auto holds = [&](bool chain) { return chain && (!with_damaged || vouched); };
    for (int frame = 0; frame < kChainedFrames; ++frame) {
        std::optional<kvx::SoundFrame> header = chainFrameAt(source, offset);
        bool holds_checks = false;
        if (with_damaged) {
            const std::optional<kvx::SoundFrame> found = header ? header : frameAt(source, offset);
            const std::optional<bool> checked = found ? checkWordsAt(source, offset, *found) : std::nullopt;
            if (!header && checked == false) header = found;
            holds_checks = checked == true;
        }
        // The frames of a chain are of one stream: a first frame that its neighbour disagrees with is damage, or a lone
        // frame of another stream, which begins none.
        if (header && frame > 0 && !agree(first, header_at(offset))) header.reset();
        vouched = vouched || (header && holds_checks);
        if (!header && frame > 0) {
            const std::span<const uint8_t> rest = source.peek(offset + kvx::kId3v1Size + 1);
            // A lone frame that the end cuts short proves nothing: a chance header in damage near the end claims
            // as much as its size field says, and would end the stream there.
            if (rest.size() < offset + headerBytes()) return holds(rest.size() >= offset || frame > 1);
            if (tag_size(rest.subspan(offset)) > 0) return holds(true);
            // A frame side by side with the frame before it and with one of the chain behind it is one of the stream
            // that damage spoilt, where its check words fail or a flipped bit of its header leaves it disagreeing
            // with the chain: a chance header in other data would have to end where a frame of the chain begins.
            if (const std::optional<kvx::SoundFrame> spoilt = frameAt(source, offset)) {
                const size_t behind = offset + spoilt->size;
                if (chainFrameAt(source, behind) && agree(first, header_at(behind))) header = spoilt;
            }
            const std::span<const uint8_t> stream =
                last_header_.empty() ? std::span<const uint8_t>(first) : std::span<const uint8_t>(last_header_);
            for (size_t gap = 1; (may_gap || frame >= kSideBySide) && !header && gap <= kMostChainGap; ++gap) {
                header = chainFrameAt(source, offset + gap);
                if (header && !agree(stream, header_at(offset + gap))) header.reset();
                if (header) offset += gap;
            }
        }
        if (!header) return holds(frame >= least_before_damage);
        offset += header->size;
    }
    return holds(true);
}

std::optional<bool> AudioFrameReader::checkWordsAt(StreamReader& source, size_t offset,
                                                   const kvx::SoundFrame& frame) const {
    const std::span<const uint8_t> bytes = source.peek(offset + frame.size);
    if (bytes.size() < offset + frame.size) return std::nullopt;
    return checkWordsHold(bytes.subspan(offset));
}

// Damage right behind the first frame leaves it without the frame beside it that proves it. A frame there is taken as
// one before damage is in mid-stream, where its own size holds (no chain of frames begins inside it) and the stream
// goes on past the damage within two frames of its end, with five frames side by side that agree with it: a chance
// header at the start would have to agree with the stream that follows and end right before it. Where every frame has
// check words, one that fails them is damage.
bool AudioFrameReader::beginsStreamAlone(StreamReader& source, const kvx::SoundFrame& frame) const {
    if (checksWholeFrames() || source.peek(frame.size).size() < frame.size) return false;
    const std::span<const uint8_t> whole = source.peek(frame.size + headerBytes());
    if (!beginsLikeAStream(whole.first(frame.size), whole.subspan(frame.size)) || sizeIsDamaged(source, frame))
        return false;
    const std::span<const uint8_t> opening = source.peek(headerBytes());
    const std::vector<uint8_t> first(opening.begin(), opening.end());
    const uint8_t sync = syncByte();
    for (size_t at = frame.size + 1; at <= frame.size + kLoneFrameReach; ++at) {
        const std::span<const uint8_t> bytes = source.peek(at + headerBytes());
        if (bytes.size() < at + headerBytes()) return false;
        if (bytes[at] != sync || !agree(first, bytes.subspan(at))) continue;
        const std::optional<kvx::SoundFrame> next = frameAt(source, at);
        if (!next || at - frame.size > 2 * std::max(frame.size, next->size) + kMostChainGap) continue;
        if (startsChain(source, at)) return true;
    }
    return false;
}

bool AudioFrameReader::sizeIsDamaged(StreamReader& source, const kvx::SoundFrame& frame) const {
    if (frameAt(source, frame.size)) return false;
    const std::span<const uint8_t> bytes = source.peek(frame.size + std::max(kvx::kId3v1Size + 1, headerBytes()));
    if (bytes.size() > frame.size && tag_size(bytes.subspan(frame.size)) > 0) return false;
    // A frame that the end of the stream cuts short is damaged too where frames of its stream begin inside it. A
    // chance header in a frame's data rarely begins two whole frames of the same stream.
    const uint8_t sync = syncByte();
    for (size_t at = 1; at < frame.size && at + headerBytes() <= bytes.size(); ++at) {
        if (bytes[at] != sync || !agree(bytes, bytes.subspan(at)) || !startsChain(source, at)) continue;
        size_t end = at;
        for (int whole = 0; whole < 2; ++whole) {
            const std::optional<kvx::SoundFrame> next = frameAt(source, end);
            if (!next || !agree(bytes, source.peek(end + headerBytes()).subspan(end))) break;
            end += next->size;
            if (source.peek(end).size() < end) break;
            if (whole == 1) return true;
        }
    }
    return false;
}

std::optional<std::vector<uint8_t>> AudioFrameReader::shortenedFrame(StreamReader& source,
                                                                     const kvx::SoundFrame& frame) const {
    if (!sizeMayBeShortened() || frameAt(source, frame.size)) return std::nullopt;
    const size_t reach = std::max(kvx::kId3v1Size + 1, headerBytes());
    // A copy: the peeks of the tests below may move the window that a span points into.
    const std::span<const uint8_t> window = source.peek(kLongestFrame + reach);
    const std::vector<uint8_t> bytes(window.begin(), window.end());
    const bool ends_in_window = bytes.size() < kLongestFrame + reach;
    if (bytes.size() <= frame.size || tag_size(std::span(bytes).subspan(frame.size)) > 0 ||
        soundAsStated(std::span(bytes).first(frame.size)))
        return std::nullopt;
    const uint8_t sync = syncByte();
    for (size_t end = frame.size + 1; end <= std::min(kLongestFrame, bytes.size()); ++end) {
        const std::span<const uint8_t> rest = std::span(bytes).subspan(end);
        const bool goes_on = end == bytes.size() ? ends_in_window
                                                 : tag_size(rest.first(std::min(rest.size(), reach))) > 0 ||
                                                       (rest[0] == sync && rest.size() >= headerBytes() &&
                                                        agree(bytes, rest) && frameAt(source, end));
        if (!goes_on) continue;
        std::optional<std::vector<uint8_t>> whole = restated(std::span(bytes).first(end));
        if (whole && (rest.empty() || tag_size(rest.first(std::min(rest.size(), reach))) > 0 ||
                      startsChain(source, end, ChainPlace::kNearStream)))
            return whole;
    }
    return std::nullopt;
}

std::optional<AudioFrameReader::MendedFrame> AudioFrameReader::mendedFrame(StreamReader& source) const {
    const std::span<const uint8_t> shared = sharedBits();
    if (shared.empty() || last_header_.empty()) return std::nullopt;
    const std::span<const uint8_t> window = source.peek(frameReach());
    if (window.size() < headerBytes()) return std::nullopt;
    std::vector<uint8_t> bytes(window.begin(), window.end());
    int flipped = 0;
    for (size_t at = 0; at < headerBytes(); ++at) {
        flipped += std::popcount(static_cast<uint8_t>((bytes[at] ^ last_header_[at]) & shared[at]));
        bytes[at] = static_cast<uint8_t>((bytes[at] & ~shared[at]) | (last_header_[at] & shared[at]));
    }
    // One bit: bytes of other data differ in about half of them.
    if (flipped != 1) return std::nullopt;
    const std::optional<kvx::SoundFrame> frame = parseHeader(bytes);
    if (!frame || frame->size < headerBytes() || frame->samples <= 0 || frame->sample_rate <= 0) return std::nullopt;
    const size_t reach = std::max(kvx::kId3v1Size + 1, headerBytes());
    const std::span<const uint8_t> whole = source.peek(frame->size + reach);
    if (whole.size() < frame->size) return std::nullopt;
    const std::span<const uint8_t> rest = whole.subspan(frame->size);
    // The frame stands where the stream goes on, so a frame of the stream behind it is enough, as damage may follow
    // that one.
    const bool goes_on = rest.empty() || tag_size(rest) > 0 ||
                         (rest.size() >= headerBytes() && agree(last_header_, rest) && frameAt(source, frame->size));
    if (!goes_on) return std::nullopt;
    // A copy, with the header's bits restored: the peeks of the test above may move the window.
    const std::span<const uint8_t> body = source.peek(frame->size);
    std::vector<uint8_t> mended(body.begin(), body.end());
    std::copy_n(bytes.begin(), headerBytes(), mended.begin());
    return MendedFrame{*frame, std::move(mended)};
}

void AudioFrameReader::passDamage(StreamReader& source, size_t& damage) const {
    const size_t reach = std::max(kvx::kId3v1Size + 1, headerBytes());
    const std::span<const uint8_t> window = source.peek(kDamageWindow + reach);
    // Short of the end of the data, the last `reach` bytes of the window are tested at the next call.
    const size_t end = window.size() == kDamageWindow + reach ? kDamageWindow : window.size();
    const uint8_t sync = syncByte();
    size_t at = 0;
    for (; at < end && damage < kMaxDamageBytes; ++at, ++damage) {
        const std::span<const uint8_t> rest = window.subspan(at);
        // Only these begin a frame header, an ID3v2 tag, or the ID3v1 tag at the end.
        if (rest[0] != sync && rest[0] != 'I' && rest.size() != kvx::kId3v1Size) continue;
        const bool is_id3v1 = rest.size() == kvx::kId3v1Size && kvx::begins_id3v1_tag(rest);
        if (is_id3v1 || kvx::id3v2_tag_size(rest) > 0 || parseHeader(rest.first(std::min(rest.size(), headerBytes()))))
            break;
    }
    source.skip(static_cast<int64_t>(at));
}

std::optional<kvx::SoundFrame> AudioFrameReader::synchronize(StreamReader& source, bool chained) {
    size_t damage = 0;
    int64_t damage_start = 0;
    // A first frame that damage spoilt, so that it begins no stream, still shows where the stream does: right behind
    // it, frames are sought as at the stream's start.
    std::optional<int64_t> behind_spoilt_first;
    for (;;) {
        // A tag that claims more than the rest of the input was damaged, or a broken tagger wrote its size: the
        // frames behind its header are searched for as behind other damage.
        if (const size_t tag = tag_size(source); tag > 0 && fits(source, tag)) {
            if (!source.skip(static_cast<int64_t>(tag))) break;
            continue;
        }
        if (source.peek(1).empty()) break;
        const std::optional<kvx::SoundFrame> frame = frameAt(source, 0);
        const bool continues = frame && continuesStream(source, *frame);
        if (!continues && !chained && damage == 0) {
            if (std::optional<MendedFrame> mended = mendedFrame(source)) {
                mended_ = std::move(mended->bytes);
                return mended->frame;
            }
        }
        const bool at_start = chained && (damage == 0 || source.position() == behind_spoilt_first);
        const ChainPlace place = at_start                  ? ChainPlace::kStreamStart
                                 : damage <= kMostChainGap ? ChainPlace::kNearStream
                                                           : ChainPlace::kPastDamage;
        const bool found =
            continues && ((!chained && damage == 0) ? !sizeIsDamaged(source, *frame) : startsChain(source, 0, place));
        if (found || (continues && place == ChainPlace::kStreamStart && beginsStreamAlone(source, *frame))) {
            damage_bytes_ += damage;
            return frame;
        }
        if (damage == 0) damage_start = source.position();
        if (damage == 0 && chained && frame)
            behind_spoilt_first = source.position() + static_cast<int64_t>(frame->size);
        if (++damage > kMaxDamageBytes) {
            status_ = CodecError::InvalidStream;
            damage_ = "The stream is damaged: the " + std::to_string(kMaxDamageBytes) + " bytes from byte " +
                      std::to_string(source.inFile(damage_start)) + " on hold no frame.";
            return std::nullopt;
        }
        source.skip(1);
        passDamage(source, damage);
    }
    damage_bytes_ += damage;
    status_ = CodecError::EndOfStream;
    if (damage_bytes_ > frame_bytes_) {
        status_ = CodecError::InvalidStream;
        damage_ = "The stream is damaged or of another format: " + std::to_string(damage_bytes_) +
                  " of its bytes hold no frame, more than the " + std::to_string(frame_bytes_) + " of its frames.";
    }
    return std::nullopt;
}

}  // namespace kovix::codecs
