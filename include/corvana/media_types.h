// The codes that describe media: kinds of streams and containers, colour formats, speaker positions.
#pragma once

namespace kovix {

/// What a stream carries.
namespace MediaType {
inline constexpr int Unknown = 0;
inline constexpr int Audio = 1;
inline constexpr int Video = 2;
inline constexpr int Text = 3;  ///< Teletext.
inline constexpr int Data = 4;
}  // namespace MediaType

/// The coding of a stream, or the format of a container. Not every code has a codec or a container behind it.
namespace StreamType {
inline constexpr int Unknown = 0;

inline constexpr int Lpcm = 0x1001;
inline constexpr int AlawPcm = 0x1002;
inline constexpr int MulawPcm = 0x1003;
inline constexpr int DvdPcm = 0x1004;
inline constexpr int Ac3 = 0x1005;
inline constexpr int Dts = 0x1006;
inline constexpr int MpegAudio = 0x1007;
inline constexpr int Vorbis = 0x1008;
inline constexpr int Aac = 0x1009;
inline constexpr int AmrNb = 0x100A;
inline constexpr int AmrWb = 0x100B;
inline constexpr int G726Adpcm = 0x100C;
inline constexpr int Wma = 0x100D;
inline constexpr int WmaPro = 0x100E;
inline constexpr int WmaLossless = 0x100F;

inline constexpr int UncompressedVideo = 0x2001;
inline constexpr int Mpeg1Video = 0x2002;
inline constexpr int Mpeg2Video = 0x2003;
inline constexpr int Mpeg4Video = 0x2004;  ///< MPEG-4 Part 2.
inline constexpr int H261 = 0x2005;
inline constexpr int H263 = 0x2006;
inline constexpr int H264 = 0x2007;
inline constexpr int Wmv = 0x2008;
inline constexpr int Mjpeg = 0x2009;
inline constexpr int Vc1 = 0x200A;
inline constexpr int Avs = 0x200B;
inline constexpr int Vp8 = 0x200C;
inline constexpr int Theora = 0x200D;
inline constexpr int H265 = 0x200E;

inline constexpr int Avi = 0x3001;
inline constexpr int Mp4 = 0x3002;
inline constexpr int Asf = 0x3003;
inline constexpr int MpegPs = 0x3004;
inline constexpr int MpegTs = 0x3005;
inline constexpr int MpegPes = 0x3006;
inline constexpr int Wave = 0x3007;
inline constexpr int Flv = 0x3008;
inline constexpr int Ogg = 0x3009;
inline constexpr int WebM = 0x300A;

inline constexpr int Bmp = 0x4001;
inline constexpr int Png = 0x4002;
inline constexpr int Jpeg = 0x4003;
inline constexpr int Tiff = 0x4004;
inline constexpr int Gif = 0x4005;

inline constexpr int Teletext = 0x5001;
inline constexpr int MpegPsiPackets = 0x5002;
inline constexpr int MpegTsPackets = 0x5003;
}  // namespace StreamType

/// Whether a stream type is that of a still picture.
constexpr bool isPictureType(int stream_type) {
    return stream_type >= StreamType::Bmp && stream_type < 0x4FFF;
}

/// The framing or variant of a stream type.
namespace StreamSubType {
inline constexpr int Unknown = 0;
inline constexpr int AacAdts = 1;
inline constexpr int AacAdif = 2;
inline constexpr int AacMp4 = 3;      ///< Raw access units; the configuration travels apart.
inline constexpr int Avc1 = 4;        ///< H.264 with a length before each NAL unit.
inline constexpr int MpegTsBdav = 5;  ///< Transport stream of 192-byte packets.
inline constexpr int MpegAudioLayer1 = 6;
inline constexpr int MpegAudioLayer2 = 7;
inline constexpr int MpegAudioLayer3 = 8;
inline constexpr int G726MsbFirst = 9;  ///< The first code of a byte lies in its high bits.
inline constexpr int G726LsbFirst = 10;
inline constexpr int Mpeg1System = 11;
inline constexpr int Mpeg2System = 12;
inline constexpr int AvcAnnexB = 13;  ///< H.264 with start codes.
inline constexpr int AacRaw = 14;     ///< Asks the encoder for access units without any header.
inline constexpr int None = 0xFFFF;   ///< The stream type has no variants.
}  // namespace StreamSubType

/// The layout of an uncompressed picture. Planar formats store Y, U, V and then alpha, unless noted.
namespace ColorFormat {
inline constexpr int Unknown = 0;
inline constexpr int YV12 = 1;  ///< Planar 4:2:0, V before U.
inline constexpr int NV12 = 2;  ///< 4:2:0, a Y plane and a plane of U and V pairs.
inline constexpr int YUY2 = 3;  ///< Packed 4:2:2, Y U Y V.
inline constexpr int UYVY = 4;  ///< Packed 4:2:2, U Y V Y.
inline constexpr int YUV411 = 5;
inline constexpr int YUV420 = 6;
inline constexpr int YUV422 = 7;
inline constexpr int YUV444 = 8;
inline constexpr int Y411 = 9;   ///< Packed 4:1:1, four pixels in six bytes.
inline constexpr int Y41P = 10;  ///< Packed 4:1:1, eight pixels in twelve bytes.
inline constexpr int BGR32 = 11;
inline constexpr int BGR24 = 12;
inline constexpr int BGR565 = 13;
inline constexpr int BGR555 = 14;
inline constexpr int BGR444 = 15;
inline constexpr int GRAY = 16;
inline constexpr int YUV420A = 17;
inline constexpr int YUV422A = 18;
inline constexpr int YUV444A = 19;
inline constexpr int YVU9 = 20;  ///< Planar, one chroma sample for 4x4 pixels.
inline constexpr int BGRA32 = 21;
}  // namespace ColorFormat

/// How an encoder spends its bits.
namespace BitrateMode {
inline constexpr int Unknown = 0;
inline constexpr int Cbr = 1;  ///< Constant.
inline constexpr int Vbr = 2;  ///< Variable.
inline constexpr int Abr = 3;  ///< Variable around an average.
}  // namespace BitrateMode

/// Whether a frame holds two fields, and which is shown first.
namespace ScanType {
inline constexpr int Unknown = 0;
inline constexpr int Progressive = 1;
inline constexpr int TopFieldFirst = 2;
inline constexpr int BottomFieldFirst = 3;
}  // namespace ScanType

/// Bits that describe linear PCM. Without any, samples are signed little-endian integers.
namespace PcmFlags {
inline constexpr int Unsigned = 1;
inline constexpr int Float = 2;  ///< 32-bit samples only.
inline constexpr int BigEndian = 4;
}  // namespace PcmFlags

/// Speaker positions, the bits of a WAVE channel mask. A frame holds its channels in ascending bit order.
namespace ChannelLayout {
inline constexpr int FrontLeft = 0x1;
inline constexpr int FrontRight = 0x2;
inline constexpr int FrontCenter = 0x4;
inline constexpr int LowFrequency = 0x8;
inline constexpr int BackLeft = 0x10;
inline constexpr int BackRight = 0x20;
inline constexpr int FrontLeftOfCenter = 0x40;
inline constexpr int FrontRightOfCenter = 0x80;
inline constexpr int BackCenter = 0x100;
inline constexpr int SideLeft = 0x200;
inline constexpr int SideRight = 0x400;

inline constexpr int Mono = FrontCenter;
inline constexpr int Stereo = FrontLeft | FrontRight;
}  // namespace ChannelLayout

/// Bits of `MediaSample::flags`.
namespace SampleFlags {
inline constexpr int KeyFrame = 1;  ///< Decoding can start here.
inline constexpr int FirstPacket = 2;
inline constexpr int LastPacket = 4;
}  // namespace SampleFlags

/// How a coded picture was predicted.
namespace PictureType {
inline constexpr int None = 0;
inline constexpr int I = 1;
inline constexpr int P = 2;
inline constexpr int B = 3;
inline constexpr int D = 4;
}  // namespace PictureType

/// The value of a time that is not known.
inline constexpr double kNoTime = -1.0;

}  // namespace kovix
