/*
 * Builds the tables that let a receiver find and interpret the streams of a transport stream, each
 * returned as the bytes of one complete section. The three public functions fill a body from the
 * plan, and make_section then wraps it in the common header and checksum. Descriptors are gathered
 * in a writer of their own first, because their total length goes in front of them. The BDAV form
 * adds its own descriptors and a selection information table; a plain stream carries little beyond
 * types and PIDs. No state is kept between calls.
 */
#include "media/systems/mux/program_sections.h"

#include <algorithm>
#include <cmath>

#include "media/audio/ac3/headers/sync_frame_header.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/signal/crc.h"

namespace kvx {
namespace {

using namespace systems;

// Serves a field of any width up to 32 bits: it fills reserved bits, and the AC-3 lookups return
// it for a value that has no code.
constexpr uint32_t kOnes = UINT32_MAX;
constexpr uint8_t kRegistrationTag = 0x05, kIso639LanguageTag = 0x0A, kPartialStreamTag = 0x63, kAc3AudioTag = 0x81,
                  kCopyControlTag = 0x88;

/// Puts the header of the long section syntax before `body`, and the CRC behind it.
std::vector<uint8_t> make_section(TableId table_id, int table_id_extension, const BitWriter& body) {
    // The bytes between the length field and the body: two of extension, one of version and two of
    // section numbers. A body of 4 bytes thus states 5 + 4 + 4 = 13, and the section takes 16 with
    // the three bytes up to the length.
    constexpr size_t kHeaderFieldsSize = 5;
    BitWriter bits;
    bits.write(static_cast<uint32_t>(table_id), 8);
    bits.write(table_id == TableId::kSelectionInformation ? 0b1111 : 0b1011, 4);
    bits.write(kHeaderFieldsSize + body.bytes().size() + kCrcSize, 12);
    bits.write(table_id_extension, 16);
    bits.write(0b11'00000'1, 8);  // reserved, version_number, current_next_indicator
    bits.write(0, 16);            // section_number, last_section_number
    bits.append(body);
    // The checksum covers everything from table_id to the end of the body, so it has to be taken
    // before it is appended itself. The start value of 0 and the complement below belong together.
    uint32_t crc = 0;
    crc32_msb_first(bits.bytes().data(), static_cast<int>(bits.bytes().size()), &crc);
    bits.write(~crc, 32);
    return bits.to_vector();
}

// The three reserved bits round the PID up to two bytes: 0x100 becomes E1 00.
void write_pid(BitWriter& bits, int pid) {
    bits.write(kOnes, 3);
    bits.write(pid, 13);
}

// The length counts whole bytes, so `descriptors` must be complete and end on a byte boundary. An
// empty one still writes its length, as F0 00.
void write_descriptor_loop(BitWriter& bits, const BitWriter& descriptors) {
    bits.write(kOnes, 4);
    bits.write(descriptors.bytes().size(), 12);
    bits.append(descriptors);
}

// Nothing checks `length` against what follows: the caller must write exactly that many bytes, or
// a reader loses its place in the loop.
void start_descriptor(BitWriter& bits, uint8_t tag, int length) {
    bits.write(tag, 8);
    bits.write(length, 8);
}

/// Two bytes of attributes are to follow.
void start_stream_registration(BitWriter& bits, StreamType type) {
    // Four bytes of identifier, the filler, the stream type and the caller's two bytes of
    // attributes make 8.
    start_descriptor(bits, kRegistrationTag, 8);
    bits.write(fourcc("HDMV"), 32);
    bits.write(kOnes, 8);
    bits.write(static_cast<uint32_t>(type), 8);
}

// Close enough to tell 23.976 from 24, yet wide enough to match a rounded 23.976 with 24000/1001.
bool is_near(double a, double b) {
    return std::abs(a - b) < 0.001;
}

int bdav_video_format(const VideoStreamRecord& video) {
    const bool is_progressive = video.interlace_type == InterlaceType::kProgressive;
    // The order of the enumerators is the code itself, from 0 to 7, so they can't be rearranged.
    enum VideoFormat { kReserved, k480i, k576i, k480p, k1080i, k720p, k1080p, k576p };
    switch (video.height) {
        case 480: return is_progressive ? k480p : k480i;
        case 576: return is_progressive ? k576p : k576i;
        case 720: return is_progressive ? k720p : kReserved;
        case 1080: return is_progressive ? k1080p : k1080i;
        default: return kReserved;
    }
}

/// The codes are those of MPEG-2 video, but not all are allowed.
int bdav_frame_rate(double rate) {
    // Codes 5 and 8, which are 30 and 60 frames a second, are left out; such rates give 0.
    for (const int code : {1, 2, 3, 4, 6, 7})
        if (is_near(rate, mpeg2::frame_rate_of_code(code))) return code;
    return 0;
}

int bdav_aspect_ratio(const VideoStreamRecord& video) {
    if (video.height == 0 || video.aspect_height == 0) return 0;
    // The aspect fields are the shape of a pixel: 720x576 with 16:15 gives 1.333 and code 2, and
    // 1920x1080 with 1:1 gives 1.778 and code 3. The leading 1.0 keeps the division from being one
    // of integers.
    const double ratio = 1.0 * video.width * video.aspect_width / video.height / video.aspect_height;
    return is_near(ratio, 4.0 / 3) ? 2 : is_near(ratio, 16.0 / 9) ? 3 : 0;
}

/// ATSC A/52 Table A4.3: an exact rate, or from 32 on an upper limit.
uint32_t ac3_bit_rate_code(int bit_rate) {
    // Finds the first listed rate, in kbit/s, that is no lower than the stream's. 448000 is listed
    // and gives its index, 15; 400000 isn't, so it gets the same entry as an upper limit, 15 + 32
    // = 47.
    const auto limit = std::ranges::find_if(ac3::kBitRates, [bit_rate](int rate) { return 1000 * rate >= bit_rate; });
    if (limit == ac3::kBitRates.end()) return kOnes;
    return (limit - ac3::kBitRates.begin()) + (1000 * *limit == bit_rate ? 0 : 32);
}

/// ATSC A/52 Table A4.5
uint32_t ac3_num_channels(const AudioStreamRecord& audio) {
    // Three or four channels can be laid out in more than one way, so there the mask decides.
    const uint32_t mask = audio.channel_mask;
    switch (audio.channels) {
        case 1: return 1;
        case 2: return 2;
        case 3: return mask == kThreeFront ? 3 : mask == kTwoFrontOneBack ? 4 : kOnes;
        case 4: return mask == kThreeFrontOneBack ? 5 : mask == kTwoFrontTwoSide ? 6 : kOnes;
        case 5: return 7;
        default: return kOnes;
    }
}

void write_ac3_descriptors(BitWriter& bits, const AudioStreamRecord& audio) {
    constexpr int kBsid = 4;
    start_descriptor(bits, kRegistrationTag, 4);
    bits.write(fourcc("AC-3"), 32);
    // The fields below add up to these 4 bytes; a change to any width must keep the sum at 32
    // bits.
    start_descriptor(bits, kAc3AudioTag, 4);
    const auto rate = std::ranges::find(ac3::kSampleRates, audio.sample_rate);
    bits.write(rate == ac3::kSampleRates.end() ? kOnes : rate - ac3::kSampleRates.begin(), 3);
    bits.write(kBsid, 5);
    bits.write(ac3_bit_rate_code(audio.bit_rate), 6);
    bits.write(0, 2 + 3);  // surround_mode, bsmod
    bits.write(ac3_num_channels(audio), 4);
    bits.write_flag(true);  // full_svc
    bits.write(0, 8);       // langcod
}

BitWriter bdav_stream_descriptors(const StreamPlan& stream) {
    BitWriter bits;
    if (const VideoStreamRecord* video = stream.video()) {
        start_stream_registration(bits, stream.stream_type);
        bits.write(bdav_video_format(*video), 4);
        bits.write(bdav_frame_rate(video->frame_rate), 4);
        bits.write(bdav_aspect_ratio(*video), 4);
        bits.write(kOnes, 4);
    } else if (stream.stream_type == StreamType::kAc3) {
        write_ac3_descriptors(bits, *stream.audio());
    } else {
        // Whatever is neither video nor AC-3 is taken for LPCM here, so the stream must have an
        // audio record and a format and channel mask that bdav_lpcm_codes can express.
        const int channels = stream.audio()->channels;
        const BdavLpcmCodes codes = bdav_lpcm_codes(stream.lpcm_format(), stream.audio()->channel_mask).value();
        start_stream_registration(bits, stream.stream_type);
        bits.write(channels == 1 ? 1 : channels == 2 ? 3 : 6, 4);  // audio_presentation_type
        bits.write(codes.sampling_frequency, 4);
        bits.write(codes.bits_per_sample, 2);
        bits.write(kOnes, 6);
    }
    return bits;
}

/// ISO/IEC 13818-1 2.6.18: one ISO_639_language_code, with audio_type 0, undefined.
void write_language_descriptor(BitWriter& bits, const std::string& code) {
    // Three letters and the audio type, so `code` must have exactly three characters;
    // program_map_section checks that.
    constexpr int kEntrySize = 4;
    start_descriptor(bits, kIso639LanguageTag, kEntrySize);
    for (const char letter : code) bits.write(static_cast<uint8_t>(letter), 8);
    bits.write(0, 8);
}

/// A plain stream's: Blu-ray LPCM's registration.
BitWriter stream_descriptors(const StreamPlan& stream) {
    return stream.stream_type == StreamType::kBdavLpcm ? bdav_stream_descriptors(stream) : BitWriter();
}

void write_hdmv_registration(BitWriter& bits) {
    start_descriptor(bits, kRegistrationTag, 4);
    bits.write(fourcc("HDMV"), 32);
}

BitWriter bdav_program_descriptors() {
    constexpr uint32_t kCaSystemId = 0x0FFF, kCopyFreely = 0xFCFC;
    BitWriter bits;
    write_hdmv_registration(bits);
    start_descriptor(bits, kCopyControlTag, 4);
    bits.write(kCaSystemId, 16);
    bits.write(kCopyFreely, 16);
    return bits;
}

}  // namespace

std::vector<uint8_t> program_association_section(const MultiplexPlan& plan) {
    BitWriter body;
    // Program number 0 is set aside for the network, and its entry leads to the selection
    // information instead of a program map.
    if (plan.form == MultiplexForm::kBdav) {
        body.write(0, 16);  // The network's entry
        write_pid(body, pid::kSelectionInformation);
    }
    body.write(plan.params.program_number, 16);
    write_pid(body, plan.params.program_map_pid);
    return make_section(TableId::kProgramAssociation, plan.params.transport_stream_id, body);
}

std::vector<uint8_t> program_map_section(const MultiplexPlan& plan, bool with_languages) {
    const bool is_bdav = plan.form == MultiplexForm::kBdav;
    // Blu-ray LPCM in a plain transport stream is told from other private stream types by the discs' registration.
    const auto is_bdav_lpcm = [](const StreamPlan& stream) { return stream.stream_type == StreamType::kBdavLpcm; };
    const bool registers_hdmv = !is_bdav && std::ranges::any_of(plan.streams, is_bdav_lpcm);
    BitWriter body, registration;
    // Otherwise `registration` stays empty, and the program's descriptor loop is written with a
    // length of 0.
    if (registers_hdmv) write_hdmv_registration(registration);
    write_pid(body, plan.pcr_pid);
    write_descriptor_loop(body, is_bdav ? bdav_program_descriptors() : registration);
    for (const StreamPlan& stream : plan.streams) {
        body.write(static_cast<uint32_t>(stream.stream_type), 8);
        write_pid(body, stream.pid);
        BitWriter descriptors = is_bdav ? bdav_stream_descriptors(stream) : stream_descriptors(stream);
        // A language of any other length is left out silently, since the descriptor's size is
        // fixed.
        if (with_languages && stream.language.size() == 3) write_language_descriptor(descriptors, stream.language);
        write_descriptor_loop(body, descriptors);
    }
    return make_section(TableId::kProgramMap, plan.params.program_number, body);
}

std::vector<uint8_t> selection_information_section(const MultiplexPlan& plan) {
    // The rate is stated in units of 400 bit/s: 6,000,000 bytes a second become 120,000. The cap
    // is the most that 22 bits hold, so a higher rate saturates rather than losing its top bits.
    constexpr int64_t kRateUnit = 400, kMaxRate = (1 << 22) - 1;
    BitWriter descriptor;
    start_descriptor(descriptor, kPartialStreamTag, 8);
    descriptor.write(kOnes, 2);
    descriptor.write(std::min(8 * plan.bytes_per_second / kRateUnit, kMaxRate), 22);  // peak_rate
    descriptor.write(kOnes, 24);  // minimum_overall_smoothing_rate: undefined
    descriptor.write(kOnes, 16);  // maximum_overall_smoothing_buffer: undefined
    BitWriter body;
    write_descriptor_loop(body, descriptor);
    body.write(1, 16);       // service_id
    // The zero length says that no service descriptors follow, so the body ends here.
    body.write(0x8000, 16);  // reserved, running_status, service_loop_length
    return make_section(TableId::kSelectionInformation, 0xFFFF, body);
}

}  // namespace kvx
