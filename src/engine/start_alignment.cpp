#include "engine/start_alignment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "api/audio_format.h"
#include "api/media_sample.h"
#include "base/numeric.h"
#include "engine/components/components.h"
#include "engine/failure.h"
#include "engine/stream_clock.h"
#include "engine/stream_copy.h"
#include "media/core/stream_waits.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// Enough to get past the three header packets of Vorbis, which have no time.
constexpr int kMaxSamplesWithoutTime = 4;
/// A copy starts at the key frame before the seek time, so what follows it is read to see that the stream reaches
/// that time. Beyond this many samples it is taken to, unless the time lies at or past the end that the demultiplexer
/// states: then only a sample that plays from the time tells, however far the key frame lies before it.
constexpr int kMaxSamplesToSeekTime = 256;
/// Copied sound starts with its frame that plays at the seek time, which only reading up to it finds: within this many
/// seconds of the seek time it is read on past the bound. Encoders place a key picture every 250 pictures by default,
/// 10.4 s at 24 a second. An input that lands farther back, as one without an index lands at its start, is not read
/// through: its sound starts where the frames read tell that the frame playing then may start, up to a frame before.
constexpr double kMaxSoundSecondsToSeekTime = 12;
/// Seconds that decoding starts before the seek time where every chain decodes, so that the sound there is whole. A
/// Layer III frame may take its main data from up to 511 bytes before it (ISO/IEC 11172-3 2.4.2.7), and lower
/// sampling frequencies up to 255 (ISO/IEC 13818-3 2.4.1.7), which at the lowest bit rates is a quarter of a second
/// of stream; the first frame decoded only adds to the overlap of the next.
constexpr double kDecodingLead = 0.3;
/// Seconds into a frame of sound where a seek lands on it, not on the frame before that ends at its start: a few times
/// `kTimeTolerance`, less than half a sample at 96 kHz.
constexpr double kIntoTheFrame = 4 * kTimeTolerance;
/// Frames of copied sound read past the one that reaches the seek time, so that the steps from one to the next tell the
/// frames' length: a seek that lands just before a gap reads little more than the frame before it and the one behind.
constexpr int kSoundFramesPastSeekTime = 2;
/// Coded pictures read past the one that reaches the seek time, so that the one on screen then is among those read:
/// pictures come in the order of decoding, which may put up to 16 that are shown earlier behind a later one, as many
/// as a decoded picture buffer holds (ISO/IEC 14496-10 A.3.1).
constexpr int kPicturesPastSeekTime = 16;

/// The starts of the frames of copied sound that were read, and the length of a frame, which a gap in them exceeds.
struct SoundFrames {
    std::vector<double> starts;
    double length = 0;  ///< `median_step` of the starts
};

/// Where an input's demultiplexer really stands after a seek. Times count like the seek time.
struct SeekLanding {
    /// The input's start in its samples' own times.
    double origin = 0;
    /// Of the earliest sample.
    double first_time = 0;
    /// Where each chain that copies coded pictures or data starts: its first sample, with which decoding can begin, or
    /// the first picture that it shows where it orders pictures that follow the first sample before it.
    std::map<const Chain*, double> fixed_starts;
    /// The key picture that each chain which copies coded pictures landed on, with which its copy begins.
    std::map<const Chain*, double> key_pictures;
    /// The frames of each chain that copies coded sound, up to the seek time: it may start with any.
    std::map<const Chain*, SoundFrames> sound_starts;
    /// The chains that copy coded sound which ends before the seek time: none of it plays from then on.
    std::set<const Chain*> ended_sounds;
    /// Where the input's pictures are decoded: the start of the one on screen at the seek time, where that lies less
    /// than a period before it. The outputs start there, so that the pictures coded anew keep their whole periods.
    std::optional<double> picture_start;
    /// Where copied pictures are shown from: the start of the one on screen at the seek time. An MP4 output presents
    /// from there, so copied sound is decoded whole from there on.
    std::optional<double> copied_picture_start;
    /// Whether a chain decodes or copies the input's pictures.
    bool has_pictures = false;
    /// Whether the input was moved back behind where it landed, for a copy's lead: a stream that a chain decodes may
    /// then start at any entry point before `first_time`, which only reading it would find.
    bool moved_back = false;
};

/// For each input with a seek time.
using Landings = std::map<const Input*, SeekLanding>;

/// How long the demultiplexer says that a stream lasts; 0 when it doesn't know.
double stream_duration(const Input& input, int stream_index) {
    const SplitterInfo* container = input.demuxer() ? input.demuxer()->splitterInfo() : nullptr;
    if (!container || !container->hasStream(stream_index)) return 0;
    const StreamInfo* stream = container->streams[stream_index].streamInfo.get();
    return stream ? stream->duration() : 0;
}

/// How far past the seek time the sound of a chain must go on for some of it to be left: decoded sound is cut at the
/// sample nearest to the seek time, so that sound which ends within half a sample after it keeps nothing. 0 for others.
double sound_left_after_cut(const Chain& chain) {
    const AudioStreamInfo* audio = as_audio(&chain.input.info());
    return chain.trims() && audio && audio->sampleRate() > 0 ? 0.5 / audio->sampleRate() : 0;
}

/// Where a sample of sound ends: as it tells, or as its size tells of PCM; none where neither does.
std::optional<double> sound_sample_end(const MediaSample& sample, const StreamInfo& info) {
    if (sample.endTime() > sample.startTime()) return sample.endTime();
    const AudioStreamInfo* audio = as_audio(&info);
    const int frame_bytes = audio && audio->streamType() == StreamType::Lpcm ? pcm_frame_bytes(*audio) : 0;
    if (frame_bytes <= 0 || !(audio->sampleRate() > 0) || !has_data(&sample)) return std::nullopt;
    return sample.startTime() + static_cast<double>(data_size(&sample)) / frame_bytes / audio->sampleRate();
}

/// Whether a chain copies coded sound whose samples can be left out one by one.
bool copies_sound(const Chain& chain) {
    return !chain.trims() && chain.input.info().mediaType() == MediaType::Audio &&
           demuxerGivesWholeFrames(chain.input.input().containerType(), chain.input.info());
}

/// Whether a chain copies sound that its demultiplexer reads as a run of blocks, where a seek lands on the block that
/// it asks for: the copy can start at any time.
bool copies_block_run(const Chain& chain) {
    return !chain.trims() && demuxerSeeksToAnyBlock(chain.input.input().containerType(), chain.input.info());
}

/// Whether a chain copies sound from a seek into an elementary file that tells how much of its start is decoded but
/// not presented, as an MPEG audio file's header frame does: the copy then starts early enough to be decoded from the
/// seek time on, and presents from there.
bool copies_into_its_file_from_a_seek(const Chain& chain) {
    const Output& output = chain.output.output();
    return chain.input.input().seekTime() > 0 && !chain.trims() && output.takesHeaderFrame() &&
           leadBeforeSeek(chain.input.info()) > 0;
}

/// The last of the times at or before `time`; `time` itself where none is.
double entry_before(const std::vector<double>& starts, double time) {
    std::optional<double> entry;
    for (const double start : starts) {
        if (start <= time + kTimeTolerance) entry = std::max(entry.value_or(start), start);
    }
    return entry.value_or(time);
}

/// Whether sound whose frames last `length` seconds has a gap in a step of `step` from one frame's start to the next.
/// Frames of some codings differ in length (Vorbis' short and long blocks): only a step of two frames or more is one.
bool is_gap(double step, double length) {
    return length > 0 && step > 2 * length + kTimeTolerance;
}

/// The start of the frame of sound that plays at `time`: the last at or before it, unless a gap in the sound follows
/// that one and `time` lies in the gap, where the first behind the gap plays next. `time` itself where none is.
double frame_playing_at(const SoundFrames& sound, double time) {
    const std::vector<double>& starts = sound.starts;
    const double entry = entry_before(starts, time), length = sound.length;
    const auto next = std::ranges::find_if(starts, [&](double start) { return start > time + kTimeTolerance; });
    if (next == starts.end() || entry + length > time + kTimeTolerance) return entry;
    const double after = *std::min_element(next, starts.end());
    return is_gap(after - entry, length) ? after : entry;
}

/// Where a chain that copies sound starts: with its sample that plays at `time`, or with the one before that where its
/// coding decodes a frame only after the one before, so that the sound plays from then on; a copy from the last frame
/// would otherwise hold no sound.
double sound_entry(const Chain& chain, const SoundFrames& sound, double time) {
    const double entry = frame_playing_at(sound, time);
    if (!decodesWithTheFrameBefore(chain.input.info())) return entry;
    std::optional<double> before;
    for (const double start : sound.starts) {
        if (start < entry - kTimeTolerance) before = std::max(before.value_or(start), start);
    }
    // A frame before a gap has no sound in common with the one behind it.
    return before && !is_gap(entry - *before, sound.length) ? *before : entry;
}

/// The longest that one of the frames of sound read lasts, from its start to the next one's; 0 where they tell none.
double longest_frame(const std::vector<double>& starts) {
    double longest = 0;
    for (size_t i = 1; i < starts.size(); ++i) longest = std::max(longest, starts[i] - starts[i - 1]);
    return longest;
}

/// Where the frames of sound that play from `time` on may start, for sound whose frames were read only up to a time
/// before it, of which the longest lasts `longest`: the one that plays then starts less than that before it, and the
/// one before that, with which some codings decode it, as much again. None where those read tell no length.
std::vector<double> frames_playing_from(double longest, double time) {
    if (longest <= 0) return {};
    return {time - 2 * longest, time - longest};
}

/// Whether a sample of the stream plays at `seek_time` or after it. Presented time counts from the end of the lead-in,
/// and a sample plays no further than the stream's presentation, though the last frames' coded length may reach
/// beyond it, as the padding that an edit or the decoder's delay leaves out. A picture is shown for its period.
bool plays_from(const MediaSample& sample, const InputBlock& stream, double seek_time) {
    const double from = seek_time + stream.leadIn();
    const double until = stream.presentedEnd().value_or(std::numeric_limits<double>::infinity());
    const double start = sample.startTime();
    const double end = std::max({sample.endTime(), start + showing_period(sample, stream.info())});
    return start < until - kTimeTolerance &&
           (start >= from - kTimeTolerance || std::min(end, until) > from + kTimeTolerance);
}

/// Takes `on_screen`, the start of a chain's decoded picture on screen at the seek time, as where the pictures start,
/// where it lies less than a period before that time: a slideshow's picture, on screen for seconds, is shown from the
/// seek time.
void note_picture_on_screen(SeekLanding& landing, const Chain& chain, double seek_time, double on_screen) {
    const VideoStreamInfo* video = as_video(&chain.input.info());
    const double period = video && video->frameRate() > 0 ? kvx::longest_unseen_start(video->frameRate()) : 0;
    if (seek_time - on_screen < period - kTimeTolerance)
        landing.picture_start = std::min(landing.picture_start.value_or(on_screen), on_screen);
}

/// Finds out where an input's seek has arrived by reading on from there, and goes back.
SeekLanding settle_seek(Input& input, const std::vector<const Chain*>& chains) {
    // A demultiplexer may state a duration short of what the input holds, so a seek at or after it fails only where
    // no stream has anything that plays from then on.
    const double duration = input.duration();
    const bool beyond_stated_end = duration > 0 && input.seekTime() >= duration - kTimeTolerance;
    bool plays_beyond = false;
    SeekLanding landing{.origin = input.startTime()};
    const double seek_time = landing.origin + input.seekTime();
    // What decodes is trimmed to the seek time, so it may start earlier; what copies starts with its entry point.
    const bool all_decode = std::ranges::all_of(chains, &Chain::trims);
    const double entry = all_decode ? std::max(0.0, input.seekTime() - kDecodingLead) : input.seekTime();
    if (entry < input.seekTime()) input.reposition(entry);
    Ref<MediaSample> sample = create_media_sample();
    std::optional<double> first_time;
    bool all_ended = true, overshot = false;
    // A chain that read to the end of its stream without reaching the seek time has had the input read that far: the
    // others read on as far, rather than taking the time to be reached at the bound.
    bool read_to_an_end = false;
    for (const Chain* chain : chains) {
        bool ended = false, reached = false, untimed = false;
        std::optional<double> chain_start;
        // Of copied sound, how long the last sample read lasts as its coding tells, where the steps between the starts
        // can't: a seek into the last frame lands on it alone.
        const std::unique_ptr<PacketLengths> lengths =
            copies_sound(*chain) ? packet_lengths_for(chain->input.info()) : nullptr;
        double last_lasts = 0;
        const double cut_left = sound_left_after_cut(*chain);
        // Of decoded sound, where the last sample read ends, where that is known.
        std::optional<double> last_end;
        FirstPictureShown shown(*chain);
        std::vector<double> starts;
        const bool decodes_pictures = chain->trims() && chain->input.info().mediaType() == MediaType::Video;
        // The picture on screen at the seek time is found among the starts of the pictures decoded.
        ShownPictureStarts pictures(chain->input.info().streamType());
        const auto begins_picture = [&] { return !decodes_pictures || pictures.begins(bytes_of(sample.get())); };
        const auto reads_on = [&](int pulled) {
            return pulled <= kMaxSamplesToSeekTime || beyond_stated_end || read_to_an_end ||
                   (copies_sound(*chain) && chain_start &&
                    input.seekTime() - *chain_start <= kMaxSoundSecondsToSeekTime);
        };
        // A copy keeps those pictures behind its key picture that are shown before it and that later ones refer to
        // (see `InputBlock::skipPicturesShownBeforeTheFirst`), and starts with the earliest of them.
        const bool copies_pictures = !chain->trims() && chain->input.info().mediaType() == MediaType::Video;
        const std::span<const uint8_t> decoder_config = bytes_of(chain->input.decoderConfig());
        std::optional<double> key_time;  ///< Of the key picture, while those shown before it follow it
        for (int pulled = 1; reads_on(pulled) && !ended && !reached; ++pulled) {
            const ReadResult result = input.pull(sample, chain->input.streamIndex());
            ended = result == ReadResult::kEnded;
            if (result != ReadResult::kSample) continue;
            shown.take(*sample);
            const bool begins = begins_picture();
            if (sample->startTime() < 0) {
                untimed = true;
                reached = !chain_start && pulled >= kMaxSamplesWithoutTime;
                continue;
            }
            if (!chain_start) {
                chain_start = sample->startTime() - landing.origin;
                if (copies_pictures) key_time = landing.key_pictures[chain] = *chain_start;
            } else if (key_time && sample->startTime() - landing.origin < *key_time - kTimeTolerance) {
                if (leadingPictureIsReference(chain->input.info(), decoder_config, bytes_of(sample.get())))
                    chain_start = std::min(*chain_start, sample->startTime() - landing.origin);
            } else {
                key_time.reset();
            }
            if (begins) starts.push_back(sample->startTime() - landing.origin);
            if (cut_left > 0) last_end = sound_sample_end(*sample, chain->input.info());
            if (lengths && lengths->unitsPerSecond() > 0)
                last_lasts = static_cast<double>(lengths->advance(bytes_of(sample.get()))) / lengths->unitsPerSecond();
            // Still shown then, a picture for its period from its start: a seek into that period is within the input.
            reached = beyond_stated_end ? plays_from(*sample, chain->input, seek_time)
                                        : sample->startTime() >= seek_time - kTimeTolerance ||
                                              (cut_left > 0 ? sample->endTime() > seek_time + cut_left
                                                            : sample->endTime() >= seek_time - kTimeTolerance) ||
                                              sample->startTime() + showing_period(*sample, chain->input.info()) >
                                                  seek_time + kTimeTolerance;
        }
        read_to_an_end = read_to_an_end || (ended && !reached);
        landing.has_pictures = landing.has_pictures || chain->input.info().mediaType() == MediaType::Video;
        for (int pulled = 0; decodes_pictures && reached && !ended && pulled < kPicturesPastSeekTime; ++pulled) {
            const ReadResult result = input.pull(sample, chain->input.streamIndex());
            if (result == ReadResult::kEnded) break;
            if (result == ReadResult::kSample && begins_picture() && sample->startTime() >= 0)
                starts.push_back(sample->startTime() - landing.origin);
        }
        if (decodes_pictures && reached && !starts.empty()) {
            // Presented time counts from the end of the lead-in, as in `plays_from`.
            const double lead_in = chain->input.leadIn();
            note_picture_on_screen(landing, *chain, input.seekTime(),
                                   std::max(0.0, entry_before(starts, input.seekTime() + lead_in) - lead_in));
        }
        // Of copied pictures, those read up to the seek time: one shown at it that comes later in decoding order leaves
        // an earlier start, from which copied sound is decoded whole too.
        if (copies_pictures && reached && !starts.empty()) {
            const double on_screen = entry_before(starts, input.seekTime());
            landing.copied_picture_start = std::min(landing.copied_picture_start.value_or(on_screen), on_screen);
        }
        for (int read = 0, pulled = 0; copies_sound(*chain) && reached && !ended && read < kSoundFramesPastSeekTime &&
                                       pulled < kMaxSamplesToSeekTime;
             ++pulled) {
            const ReadResult result = input.pull(sample, chain->input.streamIndex());
            if (result == ReadResult::kEnded) break;
            if (result != ReadResult::kSample || sample->startTime() < 0) continue;
            starts.push_back(sample->startTime() - landing.origin);
            ++read;
        }
        // The pictures shown before the first to be shown wait for it, as the copy's reordering holds them.
        for (int pulled = 1; shown.awaits() && !ended && pulled <= kMaxSamplesToSeekTime; ++pulled) {
            const ReadResult result = input.pull(sample, chain->input.streamIndex());
            if (result == ReadResult::kEnded) break;
            if (result == ReadResult::kSample) shown.take(*sample);
        }
        shown.end();
        // Sound whose samples tell no end, as in AVI and in program and transport streams, plays its last frame for as
        // long as the longest step between the frames read, or its coding says: a seek into that frame lies within the
        // input.
        const double frame = std::max(longest_frame(starts), last_lasts);
        const bool last_frame_plays_on =
            ended && !reached && chain->input.info().mediaType() == MediaType::Audio && !starts.empty() &&
            (cut_left > 0 && last_end ? *last_end - landing.origin : starts.back() + frame) >
                input.seekTime() + std::max(kTimeTolerance, cut_left);
        // Decoded sound whose presentation ends where the cut at the seek time leaves nothing of it
        const std::optional<double> presented_end = chain->input.presentedEnd();
        const bool nothing_left =
            cut_left > 0 && presented_end && *presented_end - chain->input.leadIn() - seek_time <= cut_left;
        // Timed samples read up to the bound are taken to reach the time; samples without one tell nothing of it.
        plays_beyond = plays_beyond || (!nothing_left && chain_start && (reached || !ended));
        if (chain_start) first_time = std::min(first_time.value_or(*chain_start), *chain_start);
        if (copies_sound(*chain)) {
            // Sound that ends without reaching the seek time, its last frame lasting no longer than the longest of the
            // others, has none that plays then, nor has sound whose presentation ends before it, though its last frames
            // run on into the padding that the end leaves out. Presented time counts from the end of the lead-in.
            // Sound read up to the bound without reaching it still goes on there: its last sample read is not the one
            // that plays then, which starts less than a frame before the time. Sound read to its end holds that one,
            // and the frames before it, with their own starts.
            const double from = input.seekTime() + chain->input.leadIn() + kTimeTolerance;
            const std::optional<double> presented_end = chain->input.presentedEnd();
            if ((presented_end && *presented_end - landing.origin <= from) ||
                (ended && !reached && (starts.empty() || starts.back() + frame <= from)))
                landing.ended_sounds.insert(chain);
            if (!reached && !ended) starts = frames_playing_from(frame, input.seekTime());
            const double length = median_step(std::span<const double>(starts));
            landing.sound_starts[chain] = {.starts = std::move(starts), .length = length};
        } else if (!chain->trims() && chain_start) {
            landing.fixed_starts[chain] = shown.time() ? *shown.time() - landing.origin : *chain_start;
        }
        // Samples without any time may lie anywhere in the stream. A stream without times is sought by a guess from
        // its data rate, which can land behind its last entry point, such as the only sequence parameter set of an
        // elementary H.264 stream: the stream's duration tells.
        const bool found_nothing = ended && !chain_start && !untimed;
        const bool lasts_longer = stream_duration(input, chain->input.streamIndex()) > input.seekTime();
        overshot = overshot || (found_nothing && lasts_longer);
        all_ended = all_ended && (nothing_left || (ended && !last_frame_plays_on && (chain_start || !untimed) &&
                                                   !(found_nothing && lasts_longer)));
    }
    if (all_ended || (beyond_stated_end && !plays_beyond))
        fail_with_codec_error(CodecError::EndOfStream, input.seekBeyondTheEnd());

    // The entry point before the seek time is the stream's start: where a guess has overshot it, and in a stream
    // without times, where counting decoded frames from the start is exact.
    const bool from_start = !first_time && (overshot || std::ranges::all_of(chains, &Chain::decodes));
    input.reposition(from_start ? 0 : entry);
    if (from_start) {
        landing.sound_starts.clear();
        landing.ended_sounds.clear();
        landing.picture_start.reset();
        // Decoded from the start, pictures without times are counted one a period.
        for (const Chain* chain : chains) {
            const VideoStreamInfo* video = as_video(&chain->input.info());
            if (!chain->trims() || !video || !(video->frameRate() > 0)) continue;
            const double rate = video->frameRate();
            note_picture_on_screen(landing, *chain, input.seekTime(),
                                   std::floor((input.seekTime() + kTimeTolerance) * rate) / rate);
        }
    }
    landing.first_time = from_start ? 0 : first_time.value_or(entry);
    for (const Chain* chain : chains) {
        if (!chain->trims() && !landing.sound_starts.contains(chain))
            landing.fixed_starts.try_emplace(chain, landing.first_time);
    }
    return landing;
}

Landings settle_seeks(std::span<Chain> chains) {
    std::map<Input*, std::vector<const Chain*>> chains_by_input;
    for (const Chain& chain : chains) {
        Input& input = chain.input.input();
        if (input.seekTime() > 0 && chain.input.streamIndex() >= 0) chains_by_input[&input].push_back(&chain);
    }
    Landings landings;
    for (const auto& [input, its_chains] : chains_by_input) landings[input] = settle_seek(*input, its_chains);
    return landings;
}

/// Where a chain that copies sound starts so that it plays from its first frame that begins at or after `time`, counted
/// as presented, behind the track's lead-in, as the pictures count it: with the frame after the one playing then, where
/// that one begins before it, or with the frame before where its coding decodes a frame only after the one before. The
/// frame that plays then where none follows it, as at the end of the sound.
double sound_entry_from(const Chain& chain, const SoundFrames& sound, double time) {
    const double from = time + chain.input.leadIn(), playing = frame_playing_at(sound, from);
    std::optional<double> next;
    for (const double start : sound.starts) {
        if (start > playing + kTimeTolerance) next = std::min(next.value_or(start), start);
    }
    if (playing >= from - kTimeTolerance || !next) return sound_entry(chain, sound, from);
    if (!decodesWithTheFrameBefore(chain.input.info())) return *next;
    return is_gap(*next - playing, sound.length) ? *next : playing;
}

/// Where the sound of a copy that starts as `sound_entry` has it begins to play. A frame that decodes only after the
/// one before plays nothing as the first of a copy, and only primes the next.
double sound_plays_from(const Chain& chain, const SoundFrames& sound, double time) {
    const double entry = sound_entry(chain, sound, time), playing = frame_playing_at(sound, time);
    if (entry < playing - kTimeTolerance) return playing;
    if (!decodesWithTheFrameBefore(chain.input.info())) return entry;
    std::optional<double> next;
    for (const double start : sound.starts) {
        if (start > entry + kTimeTolerance) next = std::min(next.value_or(start), start);
    }
    return next.value_or(entry);
}

/// Whether a chain copies sound from a seek whose decoder needs frames before the first that plays, where the outputs
/// leave out what plays before the seek time and take them (`frames_before_left_out`): the copy starts with them
/// (`secondsToDecodeBefore`), as far back as the stream's start.
bool copies_frames_to_decode_before(const Chain& chain, bool frames_before_left_out) {
    return frames_before_left_out && chain.input.input().seekTime() > 0 && !chain.trims() &&
           chain.input.info().mediaType() == MediaType::Audio && secondsToDecodeBefore(chain.input.info()) > 0;
}

/// Where such a copy starts whose first frame that plays starts at `entry`.
double with_frames_to_decode_before(const Chain& chain, double entry) {
    return std::max(0.0, entry - secondsToDecodeBefore(chain.input.info()));
}

/// Where an input's outputs present from, counted like its seek time: the seek time, or the start of the picture on
/// screen then where the pictures are decoded.
double presented_from(const Input& input, const SeekLanding& landing) {
    return landing.picture_start.value_or(input.seekTime());
}

/// Where an output that shows every picture from its start presents an input from: `presented_from`, or the start of
/// the copied picture on screen then, where that lies before it.
double shown_from(const Input& input, const SeekLanding& landing) {
    return std::min(presented_from(input, landing),
                    landing.copied_picture_start.value_or(presented_from(input, landing)));
}

/// Whether copied sound starts to play with its first frame that begins at or after the pictures' start: beside
/// pictures, in outputs that can't leave out what plays before the start. The frame that plays when the first picture
/// starts may begin up to a frame before it, and more where a track delays its sound by an edit, so that a player
/// would sound it with no picture; starting with the next one delays the sound by less than a frame, which stays within
/// what viewers accept where sound as early may not (EBU R 37: 40 ms early, 60 ms late).
bool sound_follows_pictures(const SeekLanding& landing, bool leads_left_out) {
    return !leads_left_out && landing.has_pictures;
}

/// Where an input's outputs start, counted like its seek time: at the seek time, unless a copy has to start earlier.
/// Copied pictures start at their key picture, and copied sound with its sample that plays then. A frame that the copy
/// keeps before that one only for it to decode by doesn't move the pictures: it goes in front of them. Sound alone
/// starts with it, so that its times stay whole where a format can't place it before the start. Sound that follows the
/// pictures starts with them or after them. Where `frames_before_left_out`, copied sound beside no copied pictures
/// starts with the frames that its decoder needs before the first.
double start_of_outputs(const Input& input, const SeekLanding& landing, bool leads_left_out,
                        bool frames_before_left_out) {
    double start = presented_from(input, landing);
    for (const auto& [chain, first] : landing.fixed_starts) start = std::min(start, first);
    double outputs = start;
    // An elementary file's sound starts with the frame that plays at the seek time, and a seek lands on the frame that
    // plays at its time, or on the one before where that ends there: the frames before are sought a little into the
    // first of them, which the input's clock then starts at, less than a sample late.
    for (const auto& [chain, first] : landing.fixed_starts)
        if (copies_frames_to_decode_before(*chain, frames_before_left_out))
            outputs = std::min(outputs, with_frames_to_decode_before(*chain, first) + kIntoTheFrame);
    if (sound_follows_pictures(landing, leads_left_out)) return outputs;
    for (const auto& [chain, frames] : landing.sound_starts) {
        double sound =
            landing.fixed_starts.empty() ? sound_entry(*chain, frames, start) : sound_plays_from(*chain, frames, start);
        // Beside copied pictures, the sound is decoded whole from the picture on screen at the seek time.
        if (copies_frames_to_decode_before(*chain, frames_before_left_out))
            sound = std::min(sound, with_frames_to_decode_before(
                                        *chain, landing.fixed_starts.empty()
                                                    ? sound
                                                    : sound_plays_from(*chain, frames,
                                                                       landing.copied_picture_start.value_or(start))));
        outputs = std::min(outputs, sound);
    }
    return outputs;
}

/// Of the chains that read a stream of an input whose seek landed: whether any of them, and whether all, are as `is`
/// tells, for each input.
struct ChainsOfInput {
    bool any = false;
    bool all = true;
};
template <typename Is>
std::map<Input*, ChainsOfInput> chains_of_inputs(std::span<Chain> chains, const Landings& landings, Is is) {
    std::map<Input*, ChainsOfInput> inputs;
    for (const Chain& chain : chains) {
        Input& input = chain.input.input();
        if (chain.input.streamIndex() < 0 || !landings.contains(&input)) continue;
        ChainsOfInput& of_input = inputs[&input];
        const bool it_is = is(chain);
        of_input.any = of_input.any || it_is;
        of_input.all = of_input.all && it_is;
    }
    return inputs;
}

/// Moves the input to `lead` seconds before its seek time, where it would start later, or in any case.
void move_to_lead(Input& input, SeekLanding& landing, double lead, bool in_any_case) {
    const double start = std::max(0.0, input.seekTime() - lead);
    if (!in_any_case && start >= landing.first_time - kTimeTolerance) return;
    input.reposition(start);
    landing.first_time = start;
    landing.moved_back = true;
}

/// Moves each input whose every chain copies a run of blocks back to where the outputs start, `lead` seconds before its
/// seek time, as a copy's key picture in another input asks.
void move_block_runs_to_lead(std::span<Chain> chains, Landings& landings, double lead) {
    for (const auto& [input, block_runs] : chains_of_inputs(chains, landings, copies_block_run))
        if (block_runs.all) move_to_lead(*input, landings[input], lead, false);
}

/// Moves each input that such a copy reads, or one that `copies_frames_to_decode_before`, back to `lead` seconds before
/// its seek time, where it would start later. An input that only such copies read moves there in any case, as its
/// streams may each have landed apart, sound read from a frame or two before the seek time beside pictures from their
/// key.
void move_lead_copies_back(std::span<Chain> chains, Landings& landings, double lead, bool frames_before_left_out) {
    const auto copies_lead = [&](const Chain& chain) {
        return copies_into_its_file_from_a_seek(chain) || copies_frames_to_decode_before(chain, frames_before_left_out);
    };
    for (const auto& [input, lead_copies] : chains_of_inputs(chains, landings, copies_lead))
        if (lead_copies.any) move_to_lead(*input, landings[input], lead, lead_copies.all);
}

/// Whether an output's format leaves out what a copy holds before the seek time, and presents from then on: of its
/// pictures and its sound, or of sound where it holds no pictures.
bool presents_from_seek_time(const Output& output, std::span<const Chain> chains) {
    const int type = output.containerType();
    const auto holds_pictures = [&] {
        return std::ranges::any_of(chains, [&](const Chain& chain) {
            return &chain.output.output() == &output && chain.input.info().mediaType() == MediaType::Video;
        });
    };
    return !output.isPulled() && output.hasMuxer() &&
           (containerMarksLeadIn(type) || (containerMarksSoundStart(type) && !holds_pictures()));
}

/// Sets the offsets for outputs that start `lead` seconds before the seek times. A chain that trims drops what lies
/// before; copied sound leaves out its samples before the one that plays then. The outputs present from the seek times
/// on where all of them can leave out what comes before, so that they stay in step with one another. A job's progress
/// and its stop count from `told_from` seconds behind where the outputs start.
void set_start_offsets(std::span<Chain> chains, Landings& landings, double lead, bool from_seek_time,
                       double told_from) {
    for (Chain& chain : chains) {
        const SeekLanding& landing = landings[&chain.input.input()];
        // What the lead holds before the picture on screen at the seek time is presented from there.
        const double presented_lead =
            lead - (chain.input.input().seekTime() - presented_from(chain.input.input(), landing));
        if (from_seek_time) chain.output.output().setPresentedStart(presented_lead);
        if (chain.input.streamIndex() < 0) continue;
        // A stream without a demultiplexer starts at any unit, as early as the lead asks where it has units before.
        const double wanted_start = chain.input.input().seekTime() - chain.input.startUnitsAhead(lead);
        // The pictures behind the first that are shown before it predict from pictures before where reading begins,
        // as those behind the I picture of an open group do: a decoder has no more of them than a copy.
        const bool after_seek =
            chain.input.input().seekTime() > 0 && chain.input.info().mediaType() == MediaType::Video;
        if (after_seek) chain.input.skipPicturesShownBeforeTheFirst();
        // An input moved back for the frames that copied sound decodes by reaches an earlier key picture first: the
        // copied pictures still begin with the one that their seek landed on.
        if (const auto key = landing.key_pictures.find(&chain); landing.moved_back && key != landing.key_pictures.end())
            chain.input.skipSamplesBefore(landing.origin + key->second);
        if (chain.input.input().seekTime() > 0)
            for (Filter& filter : chain.filters) filter.followSoundPassedOver(chain.input.input().seekTime());
        if (chain.trims()) {
            const double first = landing.moved_back ? 0 : landing.first_time, offset = std::min(wanted_start, first);
            chain.input.setStart(landing.origin + first, landing.origin + offset);
            // Copied sound may start the outputs before the seek time, which they present from where they can. Decoded
            // pictures start with the one on screen at the seek time, behind the sound's first frame where need be.
            const double seek_time = chain.input.input().seekTime();
            std::optional<double> sought_from;
            if (landing.picture_start)
                sought_from = *landing.picture_start - wanted_start;
            else if (seek_time > 0)
                sought_from = from_seek_time ? seek_time - wanted_start : 0;
            chain.trimAt(wanted_start - offset, sought_from);
            chain.input.setOutputStart(landing.origin + wanted_start, told_from);
            continue;
        }
        // Where the outputs present from the seek time, sound that ends before it is not presented at all. Elsewhere it
        // plays in the lead from the key picture on, as the pictures do.
        if (from_seek_time && landing.ended_sounds.contains(&chain)) {
            chain.input.skipSamplesBefore(std::numeric_limits<double>::infinity());
        } else if (const auto sound = landing.sound_starts.find(&chain); sound != landing.sound_starts.end()) {
            // A copy that presents from the seek time keeps the frames of its lead to decode by.
            const double entry = copies_into_its_file_from_a_seek(chain) ? wanted_start
                                 : sound_follows_pictures(landing, from_seek_time)
                                     ? sound_entry_from(chain, sound->second, wanted_start)
                                     : sound_entry(chain, sound->second, wanted_start);
            chain.input.skipSamplesBefore(landing.origin + entry);
        }
        chain.input.setStart(landing.origin + std::max(wanted_start, landing.first_time),
                             landing.origin + wanted_start);
        chain.input.setOutputStart(landing.origin + wanted_start, told_from);
        // Of the frames that its decoder may need before the first that plays, a copy keeps those that it does.
        if (copies_frames_to_decode_before(chain, from_seek_time))
            chain.output.keepOnlyFramesToDecodeBy(
                presented_lead -
                (presented_from(chain.input.input(), landing) - shown_from(chain.input.input(), landing)) +
                chain.input.leadIn());
        if (copies_into_its_file_from_a_seek(chain))
            chain.output.presentFrom(chain.input.input().seekTime() + chain.input.leadIn() - wanted_start);
    }
}

/// Lines up the starts of the inputs without seek times, each counted in its own clock, as a broadcast's doesn't
/// start at 0 and an MP4 track's edit may start it later than 0: each input's times move by as much as its start lies
/// before the latest start, or, beside inputs with seek times, whose times count from their starts, by its start.
/// Only later times, which no input starts before, stay whole. A job of one such input keeps its times.
void join_starts(std::span<Chain> chains, Landings& landings) {
    std::set<Input*> inputs;
    bool seeks = false;
    for (const Chain& chain : chains) {
        if (chain.input.streamIndex() < 0) continue;
        Input& input = chain.input.input();
        if (input.seekTime() > 0)
            seeks = true;
        else
            inputs.insert(&input);
    }
    double latest = 0;
    for (const Input* input : inputs) latest = std::max(latest, input->startTime());
    const double start_in_job = seeks ? 0 : latest;
    for (Input* input : inputs) {
        input->setStartInJob(start_in_job);
        // Samples without times count from the input's time 0, as they do in a job of its own.
        SeekLanding& landing = landings[input];
        landing.origin = input->startTime() - start_in_job;
        landing.first_time = -landing.origin;
    }
}

}  // namespace

void alignStartPositions(std::span<Chain> chains, const std::function<void()>& once_landed) {
    Landings landings = settle_seeks(chains);
    once_landed();
    const bool from_seek_time = std::ranges::all_of(
        chains, [&](const Chain& chain) { return presents_from_seek_time(chain.output.output(), chains); });
    // Inputs keep in step: all start as early before their seek times as the one that starts earliest. Where the
    // outputs leave out what plays before the seek time, copied sound starts with the frames that its decoder needs
    // before its first, as a copy into an MP3 file does. A job's progress and its stop leave those out of their count,
    // so that a stop ends the presentation where it would end without them.
    const auto lead_of = [&](bool frames_before_left_out) {
        double lead = 0;
        for (const auto& [input, landing] : landings)
            lead = std::max(
                lead, input->seekTime() - start_of_outputs(*input, landing, from_seek_time, frames_before_left_out));
        for (const Chain& chain : chains)
            if (copies_into_its_file_from_a_seek(chain))
                lead = std::max(lead, chain.input.leadIn() + leadBeforeSeek(chain.input.info()));
        return lead;
    };
    const double lead = lead_of(from_seek_time);
    move_lead_copies_back(chains, landings, lead, from_seek_time);
    move_block_runs_to_lead(chains, landings, lead);
    join_starts(chains, landings);
    set_start_offsets(chains, landings, lead, from_seek_time, lead - lead_of(false));
}

}  // namespace kovix::corvana
