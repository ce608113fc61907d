/*
 * Gives a host the library as plain functions that return raw pointers. The creators go through
 * `hand_out`, which runs the engine's own creator, passes the new reference to the host and turns
 * an exception into null. The functions that start, stop and query the library, and the one for
 * its configuration, call the engine directly without that step.
 */
#include "api/config.h"
#include "api/error_info.h"
#include "api/media_sample.h"
#include "api/media_socket.h"
#include "api/metadata.h"
#include "api/parameters.h"
#include "api/stream_info.h"
#include "api/video_frame.h"
#include "corvana/corvana.h"
#include "engine/library.h"
#include "engine/media_info.h"
#include "engine/transcoder.h"
#include "presets/preset_socket.h"

using namespace kovix;
using namespace kovix::codecs;
using namespace kovix::corvana;

namespace {

/// Gives the host the new object's reference, or null in place of an exception.
template <typename Create, typename... Arguments>
auto hand_out(Create create, Arguments... arguments) {
    // Detaching keeps the object alive after the temporary Ref is gone, so the host now owns that
    // reference and has to release it. It happens inside the guarded call, so that a creator that
    // throws leaves nothing to detach.
    return without_throwing([&] { return create(arguments...).detach(); });
}

// Null comes back for a null info and for one that can't be opened. An info that isn't open yet is
// opened here and not closed again, so the host finds it open afterwards.
Ref<MediaSocket> socket_from_media_info(MediaInfo* info) {
    if (!info || (!info->isOpen() && !info->open())) return nullptr;
    Ref<MediaSocket> socket = create_media_socket();
    fill_socket_from_media_info(*socket, *info);
    return socket;
}

}  // namespace

bool crv_initialize() {
    return initialize_library();
}

void crv_shutdown() {
    shutdown_library();
}

bool crv_is_initialized() {
    return is_library_initialized();
}

// This is the address of the one global object. No reference is detached for the host, unlike with
// the creators below.
Config* crv_config() {
    return &global_config();
}

Transcoder* crv_create_transcoder() {
    return hand_out(create_transcoder);
}

MediaInfo* crv_create_media_info() {
    return hand_out(create_media_info);
}

error::ErrorInfo* crv_create_error_info() {
    return hand_out(make_ref<ErrorInfoImpl>);
}

MediaSocket* crv_create_media_socket() {
    return hand_out(create_media_socket);
}

MediaSocket* crv_create_media_socket_from_media_info(MediaInfo* info) {
    // Only the pointer is passed on, so the host keeps its own reference to the info.
    return hand_out(socket_from_media_info, info);
}

MediaSocket* crv_create_media_socket_from_preset(const char* name) {
    return hand_out(socketFromPreset, name);
}

MediaPin* crv_create_media_pin() {
    return hand_out(create_media_pin);
}

AudioStreamInfo* crv_create_audio_stream_info() {
    return hand_out(create_audio_stream_info);
}

VideoStreamInfo* crv_create_video_stream_info() {
    return hand_out(create_video_stream_info);
}

StreamInfo* crv_create_data_stream_info() {
    // The generic creator takes the media type as an argument; here it is fixed to data.
    return hand_out(create_generic_stream_info, MediaType::Data);
}

MediaSample* crv_create_media_sample() {
    return hand_out(create_media_sample);
}

MediaBuffer* crv_create_media_buffer(int size) {
    return hand_out(create_media_buffer, size, Filling::kWhole);
}

VideoFrame* crv_create_video_frame() {
    return hand_out(create_video_frame);
}

ParameterList* crv_create_parameter_list() {
    return hand_out(create_parameter_list);
}

IntParameter* crv_create_int_parameter() {
    return hand_out(create_int_parameter);
}

FloatParameter* crv_create_float_parameter() {
    return hand_out(create_float_parameter);
}

StringParameter* crv_create_string_parameter() {
    return hand_out(create_string_parameter);
}

MediaBufferParameter* crv_create_media_buffer_parameter() {
    return hand_out(create_media_buffer_parameter);
}

VideoStreamInfoParameter* crv_create_video_stream_info_parameter() {
    return hand_out(create_video_stream_info_parameter);
}

Metadata* crv_create_metadata() {
    return hand_out(create_metadata);
}

// Attributes and pictures are created on their own, with no tie to a metadata object yet, and the
// host holds a separate reference to each.
MetaAttribute* crv_create_meta_attribute() {
    return hand_out(create_meta_attribute);
}

MetaPicture* crv_create_meta_picture() {
    return hand_out(create_meta_picture);
}
