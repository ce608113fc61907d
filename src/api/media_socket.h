// Creating pins and sockets.
#pragma once

#include "api/generic_list.h"
#include "corvana/media_info.h"
#include "corvana/media_socket.h"

namespace kovix::corvana {

using PinList = GenericList<MediaPinList, MediaPin>;
using SocketList = GenericList<MediaSocketList, MediaSocket>;

Ref<MediaPin> create_media_pin();
Ref<MediaSocket> create_media_socket();

/// The stream through which the library reads or writes the socket's: a `codecs::HostStream` that stands for the
/// host's; null without a stream.
Stream* library_stream(const MediaSocket& socket);

/// Appends a new pin for `info` to a socket and lends it. Neither may be frozen. Throws `std::bad_alloc`.
MediaPin& add_pin(MediaSocket& socket, codecs::StreamInfo* info);

/// A preset's pin is an offer: it tells what an output makes of an input stream of its kind, if there is one. A pin
/// that a host adds asks for a stream, and a job without one to pair with it fails. A clone keeps the mark.
void mark_as_offered(MediaPin& pin);
bool is_offered(const MediaPin& pin);

/// Sets the stream type that the name of the socket's file tells, which holds only for that file: another file that
/// the host gives the socket later is of the type that its own name tells.
void set_stream_type_from_name(MediaSocket& socket, int type);

/// Gives a socket that is not frozen the type, file, stream, metadata and streams that `info` has found. Nothing
/// happens unless `info` has exactly one output. Throws `std::bad_alloc`.
void fill_socket_from_media_info(MediaSocket& socket, const MediaInfo& info);

}  // namespace kovix::corvana
