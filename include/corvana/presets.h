// The names that `crv_create_media_socket_from_preset` accepts.
#pragma once

namespace kovix::Preset {

// DVD
inline constexpr char DvdPal_4x3Mp2[] = "dvd.pal.4x3.mp2";
// A constant's name is its string with dots and hyphens dropped and an underscore put before a
// part that starts with a digit, so "dvd.pal.16x9.mp2" becomes DvdPal_16x9Mp2. The string is what
// selects the preset; renaming a constant breaks callers at compile time, while editing its string
// breaks them only at run time.
inline constexpr char DvdPal_16x9Mp2[] = "dvd.pal.16x9.mp2";
// NTSC comes with either PCM or MP2 sound for both shapes, while PAL is listed with MP2 alone, so
// a PAL name can't be made by swapping one part of an NTSC name.
inline constexpr char DvdNtsc_4x3Pcm[] = "dvd.ntsc.4x3.pcm";
inline constexpr char DvdNtsc_4x3Mp2[] = "dvd.ntsc.4x3.mp2";
inline constexpr char DvdNtsc_16x9Pcm[] = "dvd.ntsc.16x9.pcm";
inline constexpr char DvdNtsc_16x9Mp2[] = "dvd.ntsc.16x9.mp2";

// Video CD
inline constexpr char VcdPal[] = "vcd.pal";
inline constexpr char VcdNtsc[] = "vcd.ntsc";

// HDV transport-stream
inline constexpr char HdvM2t_720p_24p[] = "hdv.m2t.720p.24p";
inline constexpr char HdvM2t_720p_25p[] = "hdv.m2t.720p.25p";
inline constexpr char HdvM2t_720p_30p[] = "hdv.m2t.720p.30p";
inline constexpr char HdvM2t_720p_50p[] = "hdv.m2t.720p.50p";
inline constexpr char HdvM2t_720p_60p[] = "hdv.m2t.720p.60p";
inline constexpr char HdvM2t_1080p_24p[] = "hdv.m2t.1080p.24p";
inline constexpr char HdvM2t_1080p_25p[] = "hdv.m2t.1080p.25p";
inline constexpr char HdvM2t_1080p_30p[] = "hdv.m2t.1080p.30p";
// The last part ends in "p" even though the part before it says 1080i. Code that looks for
// interlaced presets has to test the "1080i" part, not the final letter.
inline constexpr char HdvM2t_1080i_25p[] = "hdv.m2t.1080i.25p";
inline constexpr char HdvM2t_1080i_30p[] = "hdv.m2t.1080i.30p";

// BDAV
inline constexpr char BdavH264_1280x720_23_976pPcm[] = "bdav-h264-1280x720-23.976p-pcm";
inline constexpr char BdavH264_1280x720_24pPcm[] = "bdav-h264-1280x720-24p-pcm";
inline constexpr char BdavH264_1280x720_50pPcm[] = "bdav-h264-1280x720-50p-pcm";
inline constexpr char BdavH264_1280x720_59_94pPcm[] = "bdav-h264-1280x720-59.94p-pcm";
// 1440 columns fill a 16:9 picture only with pixels wider than they are high: 1440 x 4 / 3 = 1920.
inline constexpr char BdavH264_1440x1080_23_976pPcm[] = "bdav-h264-1440x1080-23.976p-pcm";
inline constexpr char BdavH264_1440x1080_24pPcm[] = "bdav-h264-1440x1080-24p-pcm";
// With "i" the number counts fields, two to a frame, so 50i is 25 frames a second and 59.94i is
// 29.97.
inline constexpr char BdavH264_1440x1080_50iPcm[] = "bdav-h264-1440x1080-50i-pcm";
inline constexpr char BdavH264_1440x1080_59_94iPcm[] = "bdav-h264-1440x1080-59.94i-pcm";
inline constexpr char BdavH264_1920x1080_23_976pPcm[] = "bdav-h264-1920x1080-23.976p-pcm";
inline constexpr char BdavH264_1920x1080_24pPcm[] = "bdav-h264-1920x1080-24p-pcm";
inline constexpr char BdavH264_1920x1080_50iPcm[] = "bdav-h264-1920x1080-50i-pcm";
inline constexpr char BdavH264_1920x1080_59_94iPcm[] = "bdav-h264-1920x1080-59.94i-pcm";

// MP4 player
inline constexpr char AppletvH264_480p[] = "appletv.h264.480p";
inline constexpr char AppletvH264_720p[] = "appletv.h264.720p";
inline constexpr char AppletvMpeg4_480p[] = "appletv.mpeg4.480p";
inline constexpr char IpadMp4H264_576p[] = "ipad.mp4.h264.576p";
inline constexpr char IpadMp4H264_720p[] = "ipad.mp4.h264.720p";
inline constexpr char IpadMp4Mpeg4_480p[] = "ipad.mp4.mpeg4.480p";
inline constexpr char IphoneMp4H264_480p[] = "iphone.mp4.h264.480p";
inline constexpr char IphoneMp4Mpeg4_480p[] = "iphone.mp4.mpeg4.480p";
inline constexpr char IpodMp4H264_240p[] = "ipod.mp4.h264.240p";
inline constexpr char IpodMp4Mpeg4_240p[] = "ipod.mp4.mpeg4.240p";
inline constexpr char AndroidPhoneMp4H264_360p[] = "android-phone.mp4.h264.360p";
inline constexpr char AndroidPhoneMp4H264_720p[] = "android-phone.mp4.h264.720p";
inline constexpr char AndroidTabletMp4H264_720p[] = "android-tablet.mp4.h264.720p";

// Bare MP4
inline constexpr char Mp4H264Aac[] = "mp4.h264.aac";
// The extra word comes first, so a search for names beginning with "mp4." finds the entry above
// but not this one.
inline constexpr char FastMp4H264Aac[] = "fast.mp4.h264.aac";

// MP4 profile
inline constexpr char GenericMp4H264_1080p[] = "generic.mp4.h264.1080p";
inline constexpr char GenericMp4H264_720p[] = "generic.mp4.h264.720p";
// Only 480p and 360p have a separate "wide" entry in this group; adding "wide" at another height
// gives a name that isn't listed.
inline constexpr char GenericMp4H264Wide_480p[] = "generic.mp4.h264.wide.480p";
inline constexpr char GenericMp4H264_480p[] = "generic.mp4.h264.480p";
inline constexpr char GenericMp4H264Wide_360p[] = "generic.mp4.h264.wide.360p";
inline constexpr char GenericMp4H264_360p[] = "generic.mp4.h264.360p";
inline constexpr char GenericMp4H264_240p[] = "generic.mp4.h264.240p";
// From here some strings contain capitals, and they must be passed on exactly as spelled.
// Lowercasing user input would turn "iPhone4" into text that matches no constant here.
inline constexpr char IPhone4Mp4H264_720p[] = "iPhone4.mp4.h264.720p";
inline constexpr char IPhone4sMp4H264_1080p[] = "iPhone4s.mp4.h264.1080p";
inline constexpr char IPhone3gsMp4H264_480p[] = "iPhone3gs.mp4.h264.480p";
inline constexpr char IPodTouchMp4H264_480p[] = "iPodTouch.mp4.h264.480p";
inline constexpr char AppleTV2gMp4H264_720p[] = "appleTV2g.mp4.h264.720p";
inline constexpr char AppleTV3gMp4H264_1080p[] = "appleTV3g.mp4.h264.1080p";
inline constexpr char WebMp4H264_720p[] = "Web.mp4.h264.720p";
// The dot in "8.9" belongs to the device's name. Splitting at dots gives five parts here, against
// four for the entry below.
inline constexpr char KindleFireHD8_9Mp4H264_1080p[] = "KindleFireHD8.9.mp4.h264.1080p";
inline constexpr char KindleFireHDMp4H264_720p[] = "KindleFireHD.mp4.h264.720p";
inline constexpr char KindleFireMp4H264_576p[] = "KindleFire.mp4.h264.576p";

// Segment-streaming transport-stream
inline constexpr char WifiWideH264_1920x1080_30p_11000kAac_128k[] = "wifi.wide.h264.1920x1080.30p.11000k.aac.128k";
inline constexpr char WifiWideH264_1280x720_30p_4500kAac_128k[] = "wifi.wide.h264.1280x720.30p.4500k.aac.128k";
inline constexpr char WifiWideH264_1280x720_30p_2500kAac_128k[] = "wifi.wide.h264.1280x720.30p.2500k.aac.128k";
inline constexpr char WifiWideH264_960x540_30p_1800kAac_128k[] = "wifi.wide.h264.960x540.30p.1800k.aac.128k";
inline constexpr char WifiWideH264_640x360_30p_1200kAac_96k[] = "wifi.wide.h264.640x360.30p.1200k.aac.96k";
// Size and frame rate equal those of the entry above; 600k against 1200k is the difference, so a
// lookup needs the rate as well as the size.
inline constexpr char WifiWideH264_640x360_30p_600kAac_96k[] = "wifi.wide.h264.640x360.30p.600k.aac.96k";
inline constexpr char WifiH264_1280x960_30p_4500kAac_128k[] = "wifi.h264.1280x960.30p.4500k.aac.128k";
inline constexpr char WifiH264_960x720_30p_2500kAac_128k[] = "wifi.h264.960x720.30p.2500k.aac.128k";
inline constexpr char WifiH264_960x720_30p_1200kAac_96k[] = "wifi.h264.960x720.30p.1200k.aac.96k";
inline constexpr char WifiH264_640x480_30p_1200kAac_96k[] = "wifi.h264.640x480.30p.1200k.aac.96k";
inline constexpr char WifiH264_640x480_30p_800kAac_96k[] = "wifi.h264.640x480.30p.800k.aac.96k";
inline constexpr char WifiH264_640x480_30p_600kAac_96k[] = "wifi.h264.640x480.30p.600k.aac.96k";
inline constexpr char CellularH264_400x300_30p_400kAac_40k[] = "cellular.h264.400x300.30p.400k.aac.40k";
// An exact 16:9 height would be 400 x 9 / 16 = 225, which is odd and doesn't suit video with
// halved chroma rows; 224 is even and also a multiple of 16.
inline constexpr char CellularWideH264_400x224_30p_400kAac_40k[] = "cellular.wide.h264.400x224.30p.400k.aac.40k";

// WebM
inline constexpr char WebmVp8Vorbis[] = "webm.vp8.vorbis";
inline constexpr char AndroidTabletWebmVp8_720p[] = "android-tablet.webm.vp8.720p";
inline constexpr char WebmVp8_3g_240p_350kVorbis_64k[] = "webm.vp8.3g.240p.350k.vorbis.64k";
inline constexpr char WebmVp8_4g_360p_700kVorbis_64k[] = "webm.vp8.4g.360p.700k.vorbis.64k";
inline constexpr char WebmVp8Sd_480p_1200kVorbis_128k[] = "webm.vp8.sd.480p.1200k.vorbis.128k";
inline constexpr char WebmVp8Sd_576p_1600kVorbis_128k[] = "webm.vp8.sd.576p.1600k.vorbis.128k";
inline constexpr char WebmVp8Wide_3g_240p_350kVorbis_64k[] = "webm.vp8.wide.3g.240p.350k.vorbis.64k";
inline constexpr char WebmVp8Wide_4g_360p_700kVorbis_64k[] = "webm.vp8.wide.4g.360p.700k.vorbis.64k";
// The "hd" entries exist only with "wide"; the "3g", "4g" and "sd" ones come in both forms with
// equal rates.
inline constexpr char WebmVp8WideHd_1080p_5000kVorbis_192k[] = "webm.vp8.wide.hd.1080p.5000k.vorbis.192k";
inline constexpr char WebmVp8WideHd_720p_2500kVorbis_192k[] = "webm.vp8.wide.hd.720p.2500k.vorbis.192k";
inline constexpr char WebmVp8WideSd_480p_1200kVorbis_128k[] = "webm.vp8.wide.sd.480p.1200k.vorbis.128k";
inline constexpr char WebmVp8WideSd_576p_1600kVorbis_128k[] = "webm.vp8.wide.sd.576p.1600k.vorbis.128k";

// Audio-only
inline constexpr char Aac[] = "aac";
inline constexpr char WavAudiocd[] = "wav.audiocd";
inline constexpr char Mp4Aac_44100hz_128kbps[] = "mp4.aac.44100hz.128kbps";
inline constexpr char Mp4Aac_44100hz_256kbps[] = "mp4.aac.44100hz.256kbps";
inline constexpr char Mp2Dvd[] = "mp2.dvd";
inline constexpr char Mp3_44100hz_128kbps[] = "mp3.44100hz.128kbps";
inline constexpr char Mp3_44100hz_256kbps[] = "mp3.44100hz.256kbps";
// The WMA names can be requested, but `corvana/parameter_names.h` notes that the library has no
// encoder for the WMA quality parameter that presets set.
inline constexpr char WmaCbr_64kbps[] = "wma.cbr.64kbps";
inline constexpr char WmaCbr_96kbps[] = "wma.cbr.96kbps";
inline constexpr char WmaCbr_128kbps[] = "wma.cbr.128kbps";
inline constexpr char WmaCbr_160kbps[] = "wma.cbr.160kbps";
inline constexpr char WmaProQ75[] = "wma.pro.q75";
inline constexpr char WmaProQ90[] = "wma.pro.q90";
inline constexpr char WmaProQ100[] = "wma.pro.q100";
inline constexpr char WmaLosslessAudiocd[] = "wma.lossless.audiocd";
inline constexpr char OggVorbisQ4[] = "ogg.vorbis.q4";
inline constexpr char OggVorbisQ8[] = "ogg.vorbis.q8";
inline constexpr char Mp4AacLowQuality[] = "mp4.aac.low.quality";
inline constexpr char Mp4AacGoodQuality[] = "mp4.aac.good.quality";
inline constexpr char Mp4AacHighQuality[] = "mp4.aac.high.quality";
inline constexpr char Mp3AmRadio_32kbps[] = "mp3.am.radio.32kbps";
// The rate is the same 32kbps as in the AM entry, so the rate alone doesn't tell these two apart.
inline constexpr char Mp3FmRadio_32kbps[] = "mp3.fm.radio.32kbps";
inline constexpr char Mp3Voice_64kbps[] = "mp3.voice.64kbps";
inline constexpr char Mp3Radio_112kbps[] = "mp3.radio.112kbps";
inline constexpr char Mp3Tape_128kbps[] = "mp3.tape.128kbps";
inline constexpr char Mp3HiFi_160kbps[] = "mp3.hi.fi.160kbps";
inline constexpr char Mp3Audiocd_192kbps[] = "mp3.audiocd.192kbps";
inline constexpr char Mp3Studio_256kbps[] = "mp3.studio.256kbps";

}  // namespace kovix::Preset
