// What all chains of one input socket share: its stream and its demultiplexer.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "api/demuxer.h"
#include "corvana/media_socket.h"
#include "engine/start_replay.h"

namespace kovix::corvana {

/// What came of asking an input for a sample.
enum class ReadResult {
    kSample,
    kEnded,
    kStarved,      ///< Another stream of the input has to be read first.
    kInputNeeded,  ///< The host has to push first.
};

/// There are four kinds. With a stream, a demultiplexer reads it or else the chain does, a unit at a time. Without one
/// the host pushes: a container's bytes into a demultiplexer, or else whole samples into the chain.
class Input {
public:
    /// Gives a file's socket the type that the file's name tells, if it has none.
    static std::shared_ptr<Input> forSocket(MediaSocket& socket, int socket_index);

    Input(int socket_index, int container_type, Ref<Stream> stream, Ref<codecs::Demuxer> demuxer);

    int socketIndex() const { return socket_index_; }
    int containerType() const { return container_type_; }
    Stream* stream() const { return stream_.get(); }
    codecs::Demuxer* demuxer() const { return demuxer_.get(); }
    /// Whether the stream's pictures have no times but those counted in the order of decoding, as the demultiplexer of
    /// its container type declares: also where the host pushes the samples of such a container itself.
    bool timesPicturesByDecoding(int stream_index) const;
    bool isPushed() const { return !stream_; }
    /// Why the container says that a job can't have the stream; empty where it says nothing.
    std::string refusalOf(int stream_index) const;
    /// Why the container describes a stream without what its first frame tells; empty where it has begun.
    std::string notBegunOf(int stream_index) const;
    /// The time of the input's start in its samples' own times: a broadcast's clock doesn't start at 0.
    double startTime() const;
    /// Where the input's start lies in the times that the job gives its samples, where it has no seek time: its own
    /// start time, or, beside other inputs, the latest of theirs, so that the starts of all meet.
    double startInJob() const { return start_in_job_.value_or(startTime()); }
    void setStartInJob(double seconds) { start_in_job_ = seconds; }
    /// Where reading is to start; 0 for an input that can't seek by time.
    double seekTime() const { return demuxer_ ? seek_time_ : 0; }
    /// For a stream that no demultiplexer reads, where its units are to start: those before are skipped whole. 0 for
    /// others.
    double unitSeekTime() const { return demuxer_ ? 0 : seek_time_; }
    void setSeekTime(double seconds);
    /// How long the input lasts from its start, from which a seek counts, to the end of the stream that ends last; 0
    /// when the demultiplexer doesn't know.
    double duration() const;
    /// Why a seek found nothing to read: `kSeekBeyondTheEnd`, with the input and its seek time.
    std::string seekBeyondTheEnd() const;

    /// Opens the stream and the demultiplexer, unless they are open, and moves to the seek time.
    void open(Ref<codecs::DemuxerParams> params);
    /// For an input whose demultiplexer a probe opened at its start: the job goes on with it from `seconds`, to which
    /// `moveToSeekTime` moves, as `open` moves a demultiplexer that it opens.
    void resumeFromProbe(double seconds);
    void moveToSeekTime() {
        if (std::exchange(awaits_seek_, false)) seekDemuxer(seek_time_);
    }
    /// The name by which a refusal names the file.
    void setFileName(std::u16string_view name) { file_name_ = name; }
    /// Empty for a host's stream.
    std::string fileName() const;
    /// "Input #1 (a.ogg)", or "Input #1" for a host's stream.
    std::string title() const;

    /// Goes back to a time after samples have been pulled.
    void reposition(double seconds);

    /// Notes that a chain reads this stream. `disableUnusedStreams` turns off the others.
    void useStream(int stream_index) { used_streams_.insert(stream_index); }
    /// Notes that an output stream, so titled, takes a stream of this media type where the input has one, and none
    /// was found at the opening. A pushed input that begins one later fails, as the job can't take it.
    void awaitLateStream(int media_type, std::string output_title) {
        late_streams_awaited_.try_emplace(media_type, std::move(output_title));
    }
    /// Whether the stream is a file that this input opened, and whose units only one chain reads.
    bool readsOwnFileAlone() const { return !file_name_.empty() && used_streams_.size() == 1; }
    void disableUnusedStreams();

    /// The demultiplexer's next sample of one stream. It may exchange `sample` for another object.
    ReadResult pull(Ref<codecs::MediaSample>& sample, int stream_index);

    /// Hands the bytes of a pushed container to the demultiplexer. False if it has no room for all of them.
    bool pushBytes(codecs::MediaSample& sample);
    void endPushedBytes();
    bool hasPushedBytesEnded() const { return pushed_bytes_ended_; }
    /// Fetches the next unit of a pushed container and holds it for the chain that it belongs to.
    ReadResult fetchPushedUnit();
    bool holdsPushedUnit() const;
    /// That no streams were found in what was pushed, to the input that `to` names (" to input #1") where it does, with
    /// the demultiplexer's own words for why, where it has them.
    std::string noStreamsFound(std::string_view to = {}) const;

private:
    void openDemuxer(double seconds);
    void seekDemuxer(double seconds);
    ReadResult pullFromDemuxer(codecs::MediaSample& sample, int stream_index);
    ReadResult takePushedUnit(Ref<codecs::MediaSample>& sample, int stream_index);
    /// Fails where the unpaired stream is one that began late and that an output stream awaits.
    void refuseLateStream(int stream_index) const;
    /// The demultiplexer's failure once it is open, led by the input that it reads. `index` as for `initFromDemuxer`.
    ErrorInfoImpl failureOfDemuxer(int index) const;

    int socket_index_;
    int container_type_;
    Ref<Stream> stream_;
    /// Over a stream that can't seek, while the demultiplexer may hand it to that of what it found.
    Ref<StartReplayStream> replay_;
    Ref<codecs::Demuxer> demuxer_;
    Ref<codecs::DemuxerParams> demuxer_params_;
    double seek_time_ = 0;  ///< Of an input with a stream
    std::optional<double> start_in_job_;
    bool awaits_seek_ = false;  ///< A probe opened the demultiplexer, and the job's seek is yet to come
    std::set<int> used_streams_;
    std::map<int, std::string> late_streams_awaited_;  ///< By media type, the title of the output stream
    Ref<codecs::MediaSample> pushed_unit_;
    bool pushed_bytes_ended_ = false;
    std::string pushed_failure_cause_;
    std::u16string file_name_;
};

/// Why a file's container can't be read, by its name and the type that its first bytes show. Moves in the stream.
/// Where the demultiplexer `tells_damage`, a file whose first bytes show no type is only one that it can't read.
std::string unknown_type_hint(Stream& stream, int container_type, std::u16string_view file, bool tells_damage = false);

/// A stream over the named file, not yet open. A directory, a pipe or a device is refused with what it is.
Ref<Stream> input_file_stream(const char16_t* name);

/// The type of an input file, which is open, by its name and its first bytes (`containerOfInputFile`). Leaves the
/// stream at its start.
int inputTypeOfFile(Stream& stream, std::u16string_view file_name);

/// Opens a stream that is not open yet. A host's stream that fails is named by `title`, as "Input #0", where our own
/// file stream says why it failed.
void open_stream(Stream& stream, std::string_view title);
/// Moves a stream back to its start, or fails as `open_stream` does.
void rewind_stream(Stream& stream, std::string_view title);

/// A host's stream that has thrown fails the operation by its socket, "Input #0" or "Output #0", the call that threw
/// and what it threw, whatever the job made of the refusal with which the library answered in the stream's place: a
/// reader that went on without a size, or a writer without a position, may have failed for another cause or not at
/// all. A failure of a stream stays in `error`, told what the stream threw where it doesn't tell. False where the
/// failure of the stream that threw took the place of what `error` held. Without `outputs`, as for a media info, the
/// one input is "The input".
bool fail_by_host_stream_that_threw(ErrorInfoImpl& error, const MediaSocketList& inputs,
                                    const MediaSocketList* outputs = nullptr);
/// Trusts the host's streams of the sockets again, for a job that opens anew.
void trust_host_streams_again(const MediaSocketList& sockets);

}  // namespace kovix::corvana
