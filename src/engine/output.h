// What all chains of one output socket share: its stream and its multiplexer.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/header_frame.h"
#include "api/header_rewrite.h"
#include "api/muxer.h"
#include "api/stream_writer.h"
#include "api/streams.h"
#include "corvana/media_socket.h"
#include "engine/components/components.h"

namespace kovix::corvana {

/// Samples go through a multiplexer into the stream, or straight into it. Without a stream the host pulls them, and
/// the output only counts its inputs.
class Output {
public:
    /// Creates no file yet: `open` does. Unless `keepFile` is called, that file is deleted with the output, so that a
    /// job that fails before all its outputs are open leaves none behind.
    static std::shared_ptr<Output> forSocket(const MediaSocket& socket, int socket_index);

    Output(int socket_index, int container_type, Ref<Stream> stream, Ref<codecs::Muxer> muxer,
           Ref<codecs::MuxerParams> muxer_params);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    int socketIndex() const { return socket_index_; }
    int containerType() const { return container_type_; }
    bool isPulled() const { return !stream_; }
    bool hasMuxer() const { return muxer_ != nullptr; }
    /// Whether a header frame may go in front of an elementary file's stream: only into a file of the output's own,
    /// which takes it where it can seek back to complete it once all is in.
    bool takesHeaderFrame() const { return !muxer_ && own_file_; }
    /// What the format of the socket's type declares, written here or pulled by the host; nothing for an elementary
    /// file.
    const codecs::Muxer* format() const { return format_.get(); }
    /// Whether each picture keeps its own time: a container stamps it, and a host that pulls is given it. An elementary
    /// file has none but the rate that its stream states, nor has a picture that a program stream leaves unstamped.
    bool keepsPictureTimes() const;
    /// Whether no picture keeps a time of its own, as in an elementary file: the rate that its stream states alone
    /// times them.
    bool keepsNoPictureTime() const { return !isPulled() && !format_; }
    codecs::PcmForms pcmForms() const { return format_ ? format_->pcmForms() : codecs::PcmForms{}; }
    bool takesFullRange() const { return !format_ || format_->takesFullRange(); }

    /// The tags to write; may be null.
    codecs::Metadata* metadata() const { return metadata_.get(); }
    /// The first tags offered are kept.
    void offerMetadata(codecs::Metadata* metadata);

    /// Before any decoder or encoder of the job is made, with the description of each stream planned for the output
    /// by its index: refuses, as `addInput` and `open` would, a stream whose codec the output can't carry, so that
    /// nothing is coded for it.
    void refuseUncarriedCodecs(const std::map<int, Ref<codecs::StreamInfo>>& planned);
    /// Before `open`, for each chain that ends here.
    /// `language`: an ISO 639-2 code, or empty where the input doesn't tell. `is_lead_in_exact`: see
    /// `Muxer::setLeadIn`. `is_copy_from_container`: whether the stream arrives coded as its source holds it, from a
    /// container of another kind. `is_coded_here`: whether an encoder of the job codes it.
    void addInput(int input_index, const codecs::StreamInfo& info, double lead_in, bool is_lead_in_exact,
                  std::string_view language, const kvx::DisplayMatrix& display_matrix,
                  const std::optional<kvx::ColourDescription>& colour, bool is_copy_from_container, bool is_coded_here);
    void setLeadOut(int input_index, double seconds) {
        if (muxer_) muxer_->setLeadOut(input_index, seconds);
        if (header_frame_) header_frame_->setLeadOut(seconds);
    }
    /// Before `open` (see `Muxer::setStreamStart`).
    void setStreamStart(int input_index, double seconds) {
        if (muxer_) muxer_->setStreamStart(input_index, seconds);
    }
    /// An elementary file's header frame tells what the frames hold beyond this end as the encoder's padding.
    void setLeadIn(int input_index, double seconds, bool is_lead_in_exact) {
        if (muxer_) muxer_->setLeadIn(input_index, seconds, is_lead_in_exact);
    }
    void setPresentedEnd(int input_index, double seconds) {
        if (muxer_) muxer_->setPresentedEnd(input_index, seconds);
        if (!muxer_) presented_end_ = seconds;
    }
    void setSampleOnItsWay(int input_index, bool on_its_way) {
        if (muxer_) muxer_->setSampleOnItsWay(input_index, on_its_way);
    }
    /// Before `open` (see `Muxer::setTimedByPresentation`).
    void setTimedByPresentation(int input_index) {
        if (muxer_) muxer_->setTimedByPresentation(input_index);
    }
    /// Before `open`: the output presents its samples from this time on (see `Muxer::setPresentedStart`).
    void setPresentedStart(double seconds) {
        if (muxer_) muxer_->setPresentedStart(seconds);
    }
    void open();
    /// For a copy into an MPEG audio file from the start of one that begins with the frame of an "Info" header: that
    /// frame goes in front of the copy's frames too, and tells their number and bytes once they are all written. Only
    /// a file that can seek takes it.
    void keepHeaderFrame(std::span<const uint8_t> frame);
    /// For an MPEG audio file of Layer III frames whose rate varies, which a player can time only by a count of them:
    /// a frame of an "Xing" header made for the stream goes in front of its first frame, behind the ID3v2 tag, and
    /// tells their number and bytes once they are all written. Only a file that can seek takes it. So too for a
    /// stream whose first `delay` samples are to be left out, which the frame then tells.
    void makeHeaderFrame(std::optional<int> delay = std::nullopt);
    /// Once the tags in front of the stream are written.
    void writeHeaderFrame();
    /// Once every output of the job is open: the file stays, unless the job fails.
    void keepFile() { keeps_file_ = true; }
    /// The job has failed: the file that it created goes at once, and nothing more is written to it. What a host's
    /// stream was given stays, as it is the host's.
    void discardFile();

    /// The sample is written, or fails the job, before this returns: a host may fill its buffer again then.
    void write(codecs::MediaSample& sample, int input_index);
    /// The end of the last input finishes the output.
    void endInput(int input_index);
    /// Completes the container and closes a file of our own. Does nothing the second time.
    void finish();

private:
    /// An elementary file holds the codec that its type names alone.
    void refuseOtherCodec(int input_index, const codecs::StreamInfo& info) const;
    /// Gives the multiplexer the input's description.
    void describeInput(int input_index, const codecs::StreamInfo& info);
    bool writeUnframed(const codecs::MediaSample& sample, int input_index);
    /// Gives a sample that goes to the multiplexer the bytes that its restatement makes of its own, where it makes
    /// others.
    void restate(codecs::MediaSample& sample, int input_index);
    bool writeUnframed(std::span<const uint8_t> bytes);
    /// Before the first frame that `bytes` may hold: writes the tag bytes that they begin with, then the header frame
    /// made for the stream, and leaves the rest in `bytes`.
    bool writeMadeHeaderFrame(std::span<const uint8_t>& bytes);
    /// Why a write failed: what the system said of our own file, or which write a host's stream refused.
    ErrorInfoImpl writeFailure() const;
    [[noreturn]] void failForGood(const ErrorInfoImpl& error);
    /// A failure to write, with the output that it befell, and its file, named first.
    ErrorInfoImpl named(ErrorInfoImpl error) const;
    /// The multiplexer's failure, and which output it befell behind its cause. `index` as for `initFromMuxer`.
    ErrorInfoImpl muxerFailure(int index) const;
    /// "Output #1 (b.mp4)", or without the file for a host's stream.
    std::string title() const;
    void removeOwnFile();

    int socket_index_;
    int container_type_;
    Ref<Stream> stream_;
    Ref<codecs::FileStream> own_file_;
    std::wstring own_path_;
    bool has_created_file_ = false;
    std::optional<codecs::StreamWriter> file_writer_;  ///< Gathers small samples; a host's stream gets each at once.
    int64_t bytes_to_stream_ = 0;  ///< What a host's stream has taken, for the place of a write that it refuses
    std::string refused_write_;
    std::vector<std::span<const uint8_t>> frame_runs_;  ///< Where the rows of a picture lie, as it is written
    std::unique_ptr<codecs::HeaderFrame> header_frame_;
    int64_t header_frame_at_ = -1;                                  ///< Where `header_frame_` was written; -1 before
    std::unique_ptr<codecs::HeaderFrameMaker> header_frame_maker_;  ///< Until the first frame of the stream has come
    std::map<int, SampleRestatement> restatements_;                 ///< Of copied inputs' samples, by input
    std::unique_ptr<codecs::HeaderRewrite> measured_rate_;          ///< Written over the headers at the end
    std::optional<double> presented_end_;  ///< Of an elementary file's samples, where the source's edit ends them
    std::optional<double> first_start_;    ///< Of the first sample written into an elementary file
    Ref<codecs::Muxer> muxer_;
    Ref<codecs::Muxer> format_;  ///< `muxer_`, or for a pulled output one that is never opened
    Ref<codecs::MuxerParams> muxer_params_;
    Ref<codecs::Metadata> metadata_;
    std::multiset<int> open_inputs_;
    bool finished_ = false;
    bool keeps_file_ = false;
    bool is_discarded_ = false;
    ErrorInfoImpl damage_;  ///< Why the output can no longer become complete. Trying again must not succeed.
};

}  // namespace kovix::corvana
