// The names of the parameters that pins and sockets understand, and the values of those that are enumerations.
// Parameters are integers unless noted. A number may also be given as a string of decimal digits.
#pragma once

namespace kovix {
namespace Param {

// 1: decode and encode a stream even if it could be copied.
inline constexpr char ReencodeStream[] = "REENCODE_STREAM";

// A media buffer with the configuration of a stream that does not carry its own.
inline constexpr char DecoderConfig[] = "DECODER_CONFIG";

// 0: a damaged picture fails the job. By default it is concealed.
inline constexpr char DecoderVideoConcealDefects[] = "DECODER_VIDEO_CONCEAL_DEFECTS";

// The frames that the H.264 decoder may hold back; -1 leaves it to the stream.
inline constexpr char DecoderH264MaxDecFrameBuffering[] = "DECODER_H264_MAX_DEC_FRAME_BUFFERING";

// What to keep of a transport stream that is copied as packets. Both may be given several times.
inline constexpr char DemuxerMpegPacketId[] = "DEMUXER_MPEG_PACKET_ID";
inline constexpr char DemuxerMpegProgramNumber[] = "DEMUXER_MPEG_PROGRAM_NUMBER";

// The MP4 index goes before the media data, optionally by way of a temporary file in a directory (a string).
inline constexpr char MuxerMp4FastStart[] = "MUXER_MP4_FAST_START";
inline constexpr char MuxerMp4FastStartTempFileDirectory[] = "MUXER_MP4_FAST_START_TEMP_FILE_DIRECTORY";
inline constexpr char MuxerMp4FastStartUseTempFile[] = "MUXER_MP4_FAST_START_USE_TEMP_FILE";

// A `StereoMode`.
inline constexpr char EncoderAacStereoMode[] = "ENCODER_AAC_STEREOMODE";

// MPEG audio encoding: a flag, and a `StereoMode`.
inline constexpr char EncoderMpegAudioForceV1[] = "ENCODER_MPEGAUDIO_FORCE_V1";
inline constexpr char EncoderMpegAudioStereoMode[] = "ENCODER_MPEGAUDIO_STEREOMODE";

// A float; 0.4 by default.
inline constexpr char EncoderVorbisQuality[] = "ENCODER_VORBIS_QUALITY";

// Set by presets; the library has no such encoder.
inline constexpr char EncoderWmaQuality[] = "ENCODER_WMA_QUALITY";

// H.264 encoding.
inline constexpr char EncoderH264AccessUnitDelimiters[] = "ENCODER_H264_ACCESS_UNIT_DELIMITERS";
inline constexpr char EncoderH264DeblockingFilterAlpha[] = "ENCODER_H264_DEBLOCKING_FILTER_ALPHA";
inline constexpr char EncoderH264DeblockingFilterBeta[] = "ENCODER_H264_DEBLOCKING_FILTER_BETA";
inline constexpr char EncoderH264DeblockingFilterIdc[] = "ENCODER_H264_DEBLOCKING_FILTER_IDC";
inline constexpr char EncoderH264DirectPredMode[] = "ENCODER_H264_DIRECT_PRED_MODE";
inline constexpr char EncoderH264EntropyCodingMode[] = "ENCODER_H264_ENTROPY_CODING_MODE";
inline constexpr char EncoderH264FixedFramerate[] = "ENCODER_H264_FIXED_FRAMERATE";
inline constexpr char EncoderH264KeyFrameIdrInterval[] = "ENCODER_H264_KEY_FRAME_IDR_INTERVAL";
inline constexpr char EncoderH264KeyFrameInterval[] = "ENCODER_H264_KEY_FRAME_INTERVAL";
inline constexpr char EncoderH264LevelIdc[] = "ENCODER_H264_LEVEL_IDC";
inline constexpr char EncoderH264MeMethod[] = "ENCODER_H264_ME_METHOD";
inline constexpr char EncoderH264MeRangeSearchX[] = "ENCODER_H264_ME_RANGE_SEARCH_X";
inline constexpr char EncoderH264MeRangeSearchY[] = "ENCODER_H264_ME_RANGE_SEARCH_Y";
inline constexpr char EncoderH264MeSplitMode[] = "ENCODER_H264_ME_SPLIT_MODE";
inline constexpr char EncoderH264NumBFrames[] = "ENCODER_H264_NUM_B_FRAMES";
inline constexpr char EncoderH264NumRefFrames[] = "ENCODER_H264_NUM_REF_FRAMES";
inline constexpr char EncoderH264NumSlices[] = "ENCODER_H264_NUM_SLICES";
inline constexpr char EncoderH264PicCodingType[] = "ENCODER_H264_PIC_CODING_TYPE";
inline constexpr char EncoderH264ProfileIdc[] = "ENCODER_H264_PROFILE_IDC";
inline constexpr char EncoderH264QualitySpeed[] = "ENCODER_H264_QUALITY_SPEED";
inline constexpr char EncoderH264RateControlMethod[] = "ENCODER_H264_RATE_CONTROL_METHOD";
inline constexpr char EncoderH264RateControlQuantB[] = "ENCODER_H264_RATE_CONTROL_QUANT_B";
inline constexpr char EncoderH264RateControlQuantI[] = "ENCODER_H264_RATE_CONTROL_QUANT_I";
inline constexpr char EncoderH264RateControlQuantP[] = "ENCODER_H264_RATE_CONTROL_QUANT_P";
inline constexpr char EncoderH264Transform8x8[] = "ENCODER_H264_TRANSFORM8X8";
inline constexpr char EncoderH264TreatBFramesAsReference[] = "ENCODER_H264_TREAT_B_FRAMES_AS_REFERENCE";

// Accepted; the library has no such encoder.
inline constexpr char EncoderH265GopLength[] = "ENCODER_H265_GOP_LENGTH";
inline constexpr char EncoderH265LevelIdc[] = "ENCODER_H265_LEVEL_IDC";
inline constexpr char EncoderH265ProfileIdc[] = "ENCODER_H265_PROFILE_IDC";
inline constexpr char EncoderH265Tier[] = "ENCODER_H265_TIER";

// Accepted; all encoders are software.
inline constexpr char HardwareEncoderDevice[] = "HARDWARE_ENCODER_DEVICE";

// MPEG-1 and MPEG-2 video encoding: frames in a group (15), between anchor frames (3), and the buffer's size.
inline constexpr char EncoderMpeg2VideoGopSize[] = "ENCODER_MPEG2VIDEO_GOPSIZE";
inline constexpr char EncoderMpeg2VideoIpDistance[] = "ENCODER_MPEG2VIDEO_IPDISTANCE";
inline constexpr char EncoderMpeg2VideoVbvBufferSize[] = "ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE";

// Frames between VP8 key frames: at most 100 and at least 0 by default.
inline constexpr char EncoderVp8KeyFrameMaxDistance[] = "ENCODER_VP8_KEY_FRAME_MAX_DISTANCE";
inline constexpr char EncoderVp8KeyFrameMinDistance[] = "ENCODER_VP8_KEY_FRAME_MIN_DISTANCE";

// Pixels cut from each edge before resizing.
inline constexpr char CropBottom[] = "CROP_BOTTOM";
inline constexpr char CropLeft[] = "CROP_LEFT";
inline constexpr char CropRight[] = "CROP_RIGHT";
inline constexpr char CropTop[] = "CROP_TOP";

// Pixels added at each edge after resizing, and their colour.
inline constexpr char PadBottom[] = "PAD_BOTTOM";
inline constexpr char PadColor[] = "PAD_COLOR";
inline constexpr char PadLeft[] = "PAD_LEFT";
inline constexpr char PadRight[] = "PAD_RIGHT";
inline constexpr char PadTop[] = "PAD_TOP";

// An `InterpolationMethod`; cubic by default.
inline constexpr char ResizeInterpolationMethod[] = "RESIZE_INTERPOLATION_METHOD";

// A `DeinterlacingMethod` (blend by default) and the threshold of the last two methods.
inline constexpr char DeinterlacingMethod[] = "DEINTERLACING_METHOD";
inline constexpr char DeinterlacingThreshold[] = "DEINTERLACING_THRESHOLD";

// When the frame-rate converter is used (1 always, 2 if the rates differ, which is the default, 0 never), and a flag.
inline constexpr char VideoFrameRateFilter[] = "VIDEO_FRAME_RATE_FILTER";
inline constexpr char VideoFrameRateFilterRealTime[] = "VIDEO_FRAME_RATE_FILTER_REAL_TIME";

// A picture laid over the video: its bytes (a media buffer), their format (a video description), its place, the two
// opacities (floats, 1 by default) and an `OverlayMode`.
inline constexpr char OverlayBackgroundAlpha[] = "OVERLAY_BACKGROUND_ALPHA";
inline constexpr char OverlayForegroundAlpha[] = "OVERLAY_FOREGROUND_ALPHA";
inline constexpr char OverlayForegroundBuffer[] = "OVERLAY_FOREGROUND_BUFFER";
inline constexpr char OverlayForegroundBufferFormat[] = "OVERLAY_FOREGROUND_BUFFER_FORMAT";
inline constexpr char OverlayLocationX[] = "OVERLAY_LOCATION_X";
inline constexpr char OverlayLocationY[] = "OVERLAY_LOCATION_Y";
inline constexpr char OverlayMode[] = "OVERLAY_MODE";

}  // namespace Param

/// How an audio encoder codes two channels.
namespace StereoMode {
inline constexpr int LeftRight = 2;
inline constexpr int MidSide = 3;
inline constexpr int Joint = 4;  ///< Chosen as the signal suggests.
}  // namespace StereoMode

/// How pictures are resized.
namespace InterpolationMethod {
inline constexpr int Nearest = 1;
inline constexpr int Linear = 2;
inline constexpr int Cubic = 4;
inline constexpr int SuperSampling = 8;
inline constexpr int Lanczos = 16;
}  // namespace InterpolationMethod

/// How two fields become one frame.
namespace DeinterlacingMethod {
inline constexpr int LineDoubling = 1;
inline constexpr int Blend = 2;
inline constexpr int Median = 3;
inline constexpr int EdgeDirected = 4;
inline constexpr int MedianThreshold = 5;
inline constexpr int MotionAdaptive = 6;
}  // namespace DeinterlacingMethod

/// The Porter-Duff operator that combines the overlay with the video.
namespace OverlayMode {
inline constexpr int Over = 1;
inline constexpr int In = 2;
inline constexpr int Out = 3;
inline constexpr int Atop = 4;
inline constexpr int Xor = 5;
inline constexpr int Plus = 6;
}  // namespace OverlayMode

}  // namespace kovix
