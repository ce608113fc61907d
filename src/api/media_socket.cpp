/*
 * Implements the pins and sockets that describe a media input or output, together with the free
 * functions through which the library builds them and reaches what the public interfaces don't
 * show. A socket owns its list of pins, and cloning or freezing it carries down through the pins
 * to their stream infos and parameters, while the stream itself is shared between clones. The free
 * functions find the library's own classes by dynamic_cast and fall back to plain interface
 * behaviour for an object of another class.
 */
#include "api/media_socket.h"

#include <optional>
#include <string_view>

#include "api/host_stream.h"
#include "api/interface_text.h"
#include "api/parameters.h"

namespace kovix::corvana {
namespace {

using codecs::HostStream;
using codecs::Metadata;
using codecs::StreamInfo;

class MediaPinImpl final : public Freezable<MediaPin> {
public:
    int connection() const override { return connection_; }
    bool setConnection(int connection) override { return assign(connection_, connection); }
    StreamInfo* streamInfo() const override { return info_.get(); }
    bool setStreamInfo(StreamInfo* info) override { return hold(info_, info); }
    ParameterList* params() const override { return params_.get(); }
    bool setParams(ParameterList* params) override { return hold(params_, params); }

    // The copy constructor shares the stream info and the parameters with this pin, so both are
    // replaced by clones; otherwise a change made through the copy would show here. The offered
    // mark is copied along.
    MediaPin* clone() const override {
        return without_throwing([&] {
            auto copy = make_ref<MediaPinImpl>(*this);
            copy->info_ = clone_of(info_.get());
            copy->params_ = clone_of(params_.get());
            return copy.detach();
        });
    }

    bool isOffered() const { return offered_; }
    void markAsOffered() { offered_ = true; }

    void setFrozen(bool frozen) override {
        set_frozen(info_.get(), frozen);
        set_frozen(params_.get(), frozen);
        Freezable::setFrozen(frozen);
    }

private:
    int connection_ = 0;
    bool offered_ = false;
    Ref<StreamInfo> info_;
    Ref<ParameterList> params_ = create_parameter_list();
};

// Null equals only null: an unset name and an empty one count as different.
bool same_text(const char16_t* one, const char16_t* other) {
    if (!one || !other) return one == other;
    return std::u16string_view(one) == std::u16string_view(other);
}

class MediaSocketImpl final : public Freezable<MediaSocket> {
public:
    const char16_t* file() const override { return file_.get(); }
    bool setStream(Stream* stream) override {
        return !is_frozen(stream) && change([&] {
            // A stream that is a HostStream already, or null, gets no guard. The guard is made
            // before either member changes, so if making it throws, the old pair stays together.
            guard_ = !stream || dynamic_cast<HostStream*>(stream) ? nullptr : make_ref<HostStream>(*stream);
            stream_.reset(stream);
        });
    }
    Stream* stream() const override { return stream_.get(); }
    // What the library reads or writes through, whereas `stream()` gives back the very object that
    // was set.
    Stream* libraryStream() const { return guard_ ? guard_.get() : stream_.get(); }
    bool setStreamType(int type) override { return assign(stream_type_, type); }
    int streamType() const override { return stream_type_; }
    bool setStreamSubType(int subtype) override { return assign(stream_subtype_, subtype); }
    int streamSubType() const override { return stream_subtype_; }
    ParameterList* params() const override { return params_.get(); }
    bool setParams(ParameterList* params) override { return hold(params_, params); }
    MediaPinList* pins() const override { return pins_.get(); }
    bool setSeekTime(double seconds) override { return assign(seek_time_, seconds); }
    double seekTime() const override { return seek_time_; }
    Metadata* metadata() const override { return metadata_.get(); }
    bool setMetadata(Metadata* metadata) override { return hold(metadata_, metadata); }

    bool setFile(const char16_t* name) override {
        return change([&] {
            // Compared before `file_.set`, which overwrites the old name.
            const bool renamed = !same_text(name, file_.get());
            file_.set(name);
            // A type goes with the name it came from only while it is still in force. After
            // `setTypeFromName(A)`, a new name makes the type Unknown; with `setStreamType(B)` in
            // between, B stays. Setting the same name again changes neither the type nor its
            // origin.
            if (renamed && type_from_name_ && stream_type_ == *type_from_name_) stream_type_ = StreamType::Unknown;
            if (renamed) type_from_name_.reset();
        });
    }
    bool setTypeFromName(int type) {
        return change([&] {
            stream_type_ = type;
            type_from_name_ = type;
        });
    }

    MediaSocket* clone() const override {
        return without_throwing([&] {
            auto copy = make_ref<MediaSocketImpl>(*this);
            copy->params_ = clone_of(params_.get());
            copy->metadata_ = clone_of(metadata_.get());
            // The copy needs a list of its own first: until here it shares this socket's, and
            // appending to that would double the original's pins.
            copy->pins_ = make_ref<PinList>();
            copy->pins_->appendClones(*pins_);
            return copy.detach();
        });
    }

    void setFrozen(bool frozen) override {
        set_frozen(metadata_.get(), frozen);
        // Called without a null check, as no setter replaces the list that each socket is made
        // with.
        pins_->setFrozen(frozen);
        set_frozen(params_.get(), frozen);
        Freezable::setFrozen(frozen);
    }

private:
    InterfaceText file_;
    Ref<Stream> stream_;
    /// Stands for `stream_`, shared with the socket's clones, which read or write the same stream.
    Ref<HostStream> guard_;
    int stream_type_ = StreamType::Unknown;
    int stream_subtype_ = StreamSubType::Unknown;
    Ref<PinList> pins_ = make_ref<PinList>();
    Ref<ParameterList> params_ = create_parameter_list();
    Ref<Metadata> metadata_;
    double seek_time_ = 0;
    std::optional<int> type_from_name_;  ///< The stream type, where the name of the file gave it.
};

}  // namespace

Ref<MediaPin> create_media_pin() {
    return make_ref<MediaPinImpl>();
}

void mark_as_offered(MediaPin& pin) {
    if (auto* own = dynamic_cast<MediaPinImpl*>(&pin)) own->markAsOffered();
}

bool is_offered(const MediaPin& pin) {
    const auto* own = dynamic_cast<const MediaPinImpl*>(&pin);
    return own && own->isOffered();
}

Stream* library_stream(const MediaSocket& socket) {
    const auto* own = dynamic_cast<const MediaSocketImpl*>(&socket);
    return own ? own->libraryStream() : socket.stream();
}

Ref<MediaSocket> create_media_socket() {
    return make_ref<MediaSocketImpl>();
}

// The socket's list keeps the pin alive once the local reference is gone. A refusal by either call
// is thrown as std::bad_alloc, since a reference can't stand for failure.
MediaPin& add_pin(MediaSocket& socket, StreamInfo* info) {
    const Ref<MediaPin> pin = create_media_pin();
    if (!pin->setStreamInfo(info) || !socket.pins()->add(pin.get())) throw std::bad_alloc();
    return *pin;
}

void set_stream_type_from_name(MediaSocket& socket, int type) {
    if (auto* own = dynamic_cast<MediaSocketImpl*>(&socket)) {
        own->setTypeFromName(type);
    } else {
        // For a socket of another class the origin of the type isn't recorded.
        socket.setStreamType(type);
    }
}

void fill_socket_from_media_info(MediaSocket& socket, const MediaInfo& info) {
    // With no output or several, there is no single one to describe the socket by, so it is left
    // as it was.
    if (info.outputs()->count() != 1 || socket.isFrozen()) return;
    const MediaSocket& found = *info.outputs()->at(0);
    socket.setStreamType(found.streamType());
    socket.setStream(found.stream());
    if (!socket.setFile(found.file())) throw std::bad_alloc();
    // Metadata already in the socket stays where the output has none.
    if (found.metadata()) socket.setMetadata(clone_of(found.metadata()).get());
    for (int i = 0; i < found.pins()->count(); ++i) {
        const MediaPin& pin = *found.pins()->at(i);
        // Pins are added after those that the socket has. Each gets a clone of the stream info, so
        // that later changes don't reach `info`, and starts with new parameters, not those of the
        // pin found.
        add_pin(socket, clone_of(pin.streamInfo()).get()).setConnection(pin.connection());
    }
}

}  // namespace kovix::corvana
