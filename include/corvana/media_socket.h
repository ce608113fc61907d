// How a job is described: a socket for each input and output, and in it a pin for each elementary stream.
//
// Sockets that the library publishes are frozen with all that they hold. A setter answers false, and changes nothing,
// on a frozen object, when it is given a frozen object, or when memory is short. A setter holds a reference to the
// object it is given, which may be null; a getter lends its object. A clone is never frozen.
#pragma once

#include "corvana/metadata.h"
#include "corvana/parameters.h"
#include "corvana/reference.h"
#include "corvana/stream.h"
#include "corvana/stream_info.h"

namespace kovix::corvana {

/// A list of pins or sockets, which holds a reference to each. A change also answers false for an index out of range.
template <typename Item>
class ObjectList {
public:
    /// Appends an entry, which may be null.
    virtual bool add(Item* item) = 0;
    /// Removes one entry.
    virtual bool removeAt(int index) = 0;
    /// Removes every entry.
    virtual bool clear() = 0;
    virtual int count() const = 0;
    /// An entry, lent; null for an index out of range.
    virtual Item* at(int index) const = 0;
    /// Replaces an entry.
    virtual bool set(int index, Item* item) = 0;
    /// Inserts before `index`, which may be `count()`.
    virtual bool insert(int index, Item* item) = 0;
    virtual bool isFrozen() const = 0;

    /// As in `Reference`.
    virtual int retain() const = 0;
    virtual int release() const = 0;
    virtual int refCount() const = 0;

protected:
    ~ObjectList() = default;
};

/// One elementary stream of an input or output.
class MediaPin : public Reference {
public:
    /// An input pin feeds the output pin with the same number. Below 1 the pin is not connected.
    virtual int connection() const = 0;
    virtual bool setConnection(int connection) = 0;
    /// What the stream is or should become; null at first.
    virtual codecs::StreamInfo* streamInfo() const = 0;
    virtual bool setStreamInfo(codecs::StreamInfo* info) = 0;
    /// Settings for the stream's codec and filters; an empty list at first.
    virtual ParameterList* params() const = 0;
    virtual bool setParams(ParameterList* params) = 0;
    /// A deep copy that the caller owns; null when memory is short.
    virtual MediaPin* clone() const = 0;
    virtual bool isFrozen() const = 0;

protected:
    ~MediaPin() = default;
};

using MediaPinList = ObjectList<MediaPin>;

/// An input or output: a file, a stream of the host's or, with neither, samples that the host pushes or pulls.
class MediaSocket : public Reference {
public:
    /// A deep copy that shares only the stream. The caller owns it; null when memory is short.
    virtual MediaSocket* clone() const = 0;
    /// The file's name, copied in and lent out until it is changed; null for no file. An output must not exist yet,
    /// and a job that fails removes it. An output's type must not be other than the one that its extension names.
    virtual bool setFile(const char16_t* name) = 0;
    virtual const char16_t* file() const = 0;
    /// The stream to use in place of a file. One that counts no references must outlive the socket.
    virtual bool setStream(Stream* stream) = 0;
    virtual Stream* stream() const = 0;
    /// The `StreamType` of the container or bare stream. For a file, `Unknown` lets its extension decide.
    virtual bool setStreamType(int type) = 0;
    virtual int streamType() const = 0;
    /// The container's `StreamSubType`.
    virtual bool setStreamSubType(int subtype) = 0;
    virtual int streamSubType() const = 0;
    /// Settings for the socket as a whole; an empty list at first.
    virtual ParameterList* params() const = 0;
    virtual bool setParams(ParameterList* params) = 0;
    /// The streams; never null. An input without pins is probed.
    virtual MediaPinList* pins() const = 0;
    /// Where reading an input starts, in seconds.
    virtual bool setSeekTime(double seconds) = 0;
    virtual double seekTime() const = 0;
    /// The tags found or to be written; null at first.
    virtual codecs::Metadata* metadata() const = 0;
    virtual bool setMetadata(codecs::Metadata* metadata) = 0;
    virtual bool isFrozen() const = 0;

protected:
    ~MediaSocket() = default;
};

using MediaSocketList = ObjectList<MediaSocket>;

}  // namespace kovix::corvana
