// Corvana's whole interface: the exported functions, and through the includes every object that they create.
//
// Each `crv_create_` function returns an object with one reference, which the caller owns (see `kovix::adopt`), or null
// when memory is short. None of them needs `crv_initialize`. No function throws.
#pragma once

// Below C++20 the one message is this, not the errors that the interface's templates would give.
#if __cplusplus < 202002L
#error "Corvana needs C++20 or later: compile with -std=c++20, as pkg-config --cflags corvana does"
#else

#include "corvana/config.h"
#include "corvana/error_info.h"
#include "corvana/media_info.h"
#include "corvana/media_sample.h"
#include "corvana/media_socket.h"
#include "corvana/media_types.h"
#include "corvana/metadata.h"
#include "corvana/parameter_names.h"
#include "corvana/parameters.h"
#include "corvana/presets.h"
#include "corvana/reference.h"
#include "corvana/stream.h"
#include "corvana/stream_info.h"
#include "corvana/text.h"
#include "corvana/transcoder.h"
#include "corvana/video_frame.h"

#define CRV_API extern "C" __attribute__((visibility("default")))

/// Starts a use of the library, from any thread. Uses nest. False if the codecs can't run here.
CRV_API bool crv_initialize();
/// Ends one use. Objects that the host still holds stay valid.
CRV_API void crv_shutdown();
/// Whether a use is under way.
CRV_API bool crv_is_initialized();

/// The three parts of the library's version.
CRV_API int crv_get_major_version();
CRV_API int crv_get_minor_version();
CRV_API int crv_get_patch_version();
/// The product, its version and its build in one constant line.
CRV_API const char* crv_get_description();

/// The settings of the process; not to be released.
CRV_API kovix::corvana::Config* crv_config();

/// A transcoder without sockets.
CRV_API kovix::corvana::Transcoder* crv_create_transcoder();
/// A media info with one empty input socket.
CRV_API kovix::corvana::MediaInfo* crv_create_media_info();
/// Error information that reports success.
CRV_API kovix::error::ErrorInfo* crv_create_error_info();

/// An empty socket.
CRV_API kovix::corvana::MediaSocket* crv_create_media_socket();
/// An input socket for what `info` found, which is opened first if need be. Null if `info` is null or fails to open.
CRV_API kovix::corvana::MediaSocket* crv_create_media_socket_from_media_info(kovix::corvana::MediaInfo* info);
/// An output socket as a `kovix::Preset` describes it. Null for an unknown name.
CRV_API kovix::corvana::MediaSocket* crv_create_media_socket_from_preset(const char* name);
/// A pin that is neither connected nor described.
CRV_API kovix::corvana::MediaPin* crv_create_media_pin();

/// Descriptions with every property 0.
CRV_API kovix::codecs::AudioStreamInfo* crv_create_audio_stream_info();
CRV_API kovix::codecs::VideoStreamInfo* crv_create_video_stream_info();
CRV_API kovix::codecs::StreamInfo* crv_create_data_stream_info();

/// A sample without buffer or times.
CRV_API kovix::codecs::MediaSample* crv_create_media_sample();
/// An empty buffer with room for `size` bytes; without memory if `size` is below 1.
CRV_API kovix::codecs::MediaBuffer* crv_create_media_buffer(int size);
/// A frame without planes.
CRV_API kovix::codecs::VideoFrame* crv_create_video_frame();

/// An empty list of parameters.
CRV_API kovix::corvana::ParameterList* crv_create_parameter_list();
/// Parameters without a name, whose value is 0, empty or null.
CRV_API kovix::corvana::IntParameter* crv_create_int_parameter();
CRV_API kovix::corvana::FloatParameter* crv_create_float_parameter();
CRV_API kovix::corvana::StringParameter* crv_create_string_parameter();
CRV_API kovix::corvana::MediaBufferParameter* crv_create_media_buffer_parameter();
CRV_API kovix::corvana::VideoStreamInfoParameter* crv_create_video_stream_info_parameter();

/// Empty metadata objects.
CRV_API kovix::codecs::Metadata* crv_create_metadata();
CRV_API kovix::codecs::MetaAttribute* crv_create_meta_attribute();
CRV_API kovix::codecs::MetaPicture* crv_create_meta_picture();

#endif
