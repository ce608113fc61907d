// The transcoder turns the media of its input sockets into what its output sockets describe.
#pragma once

#include "corvana/block.h"
#include "corvana/reference.h"

namespace kovix {

/// What `TranscoderCallback::onStatus` reports.
namespace TranscoderStatus {
inline constexpr int Completed = 0;
}  // namespace TranscoderStatus

namespace corvana {

/// Lets a host follow and stop a job. Called on the thread that drives the transcoder; times are seconds of media,
/// counted from the inputs' start or their seek time, whatever clock a broadcast keeps.
class TranscoderCallback : public HostObject {
public:
    /// Called about twice for each second of media.
    virtual void onProgress(double /*current_time*/, double /*total_time*/) {}
    /// Called with a `TranscoderStatus` when `run` has succeeded.
    virtual void onStatus(int /*status*/) {}
    /// False ends the job early, with its outputs properly finished.
    virtual bool onContinue(double /*current_time*/) { return true; }
    /// The streams of a pushed input have become known, and its socket has pins now.
    virtual void onInputDetected(int /*input_index*/) {}

    /// Never called by the library.
    virtual ~TranscoderCallback() = default;
};

/// Add sockets, `open`, then `run` (or `push` and `pull`), then `close`. `open` needs an initialised library.
class Transcoder : public Block {
public:
    /// Unless 0, `open` pairs the unconnected pins by media type and order. It is 1 at first.
    virtual void setAutoConnect(int enabled) = 0;
    virtual int autoConnect() const = 0;

    /// Runs the whole job. True means that every output is complete.
    virtual bool run() = 0;

    /// Holds a reference to `callback`, which may be null. One that counts no references must outlive its use.
    virtual void setCallback(TranscoderCallback* callback) = 0;
    /// The callback, lent; may be null.
    virtual TranscoderCallback* callback() const = 0;

protected:
    ~Transcoder() = default;
};

}  // namespace corvana
}  // namespace kovix
