// A coded stream that is passed on without decoding: its framing, its configuration, and the choice among packets.
#pragma once

#include <optional>
#include <vector>

#include "corvana/parameters.h"
#include "engine/chain.h"

namespace kovix::corvana {

/// For a chain without filters. Outputs take streams that describe themselves, so a configuration that the input's
/// container keeps apart is put into the stream.
void prepare_stream_copy(Chain& chain);
/// The output's description as a copy gives it, framed as the output takes the stream, before the chain is built.
Ref<codecs::StreamInfo> copied_description(const Chain& chain);
/// Whether the stream allows the framing that a copy to the output needs: an ADTS header describes only some AAC
/// configurations (not lossless audio, nor the low-delay coding).
bool frames_for_copy(const Chain& chain);

/// Where pictures that a copy times by their order of decoding take the times of their presentation, the first that
/// it shows may take a later time than its first sample's: pictures that follow it are shown before it, and the copy
/// leaves them out where they predict from pictures before its start. Fed the samples as the container gives them,
/// this finds that time as the copy will, by the same filter.
class FirstPictureShown {
public:
    explicit FirstPictureShown(const Chain& chain);
    ~FirstPictureShown();
    FirstPictureShown(const FirstPictureShown&) = delete;
    FirstPictureShown& operator=(const FirstPictureShown&) = delete;

    /// Whether more samples may tell the time: false where the copy keeps the samples' times, and once it is found.
    bool awaits() const { return filter_ != nullptr; }
    void take(const codecs::MediaSample& sample);
    /// The stream has ended.
    void end();
    /// In the samples' own times; nothing where the copy keeps them, or no picture has one.
    std::optional<double> time() const { return time_; }

private:
    void finish();

    Ref<codecs::Codec> filter_;
    std::vector<uint8_t> config_;  ///< What goes in front of the first sample.
    Ref<codecs::MediaSample> sample_, output_;
    std::optional<double> time_;
};

/// Adds the filter for the programs and packet identifiers that a transport-stream output's socket names, if any.
void insert_transport_filter(Chain& chain, const ParameterList* socket_params);

}  // namespace kovix::corvana
