/*
 * Serialises header structures field by field in the order and widths that the standard fixes. The
 * values are written as they come, so whoever fills the structures has to keep them in range. The
 * sequence extension goes directly behind its header, and the picture coding extension has to
 * follow the picture header in the same way, which is left to the caller.
 */
#include "media/mpeg2/encoder/header_writer.h"

#include <algorithm>
#include <cmath>

#include "media/mpeg2/headers/start_codes.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::mpeg2 {
namespace {

// A set bit between long fields keeps a run of zeros from looking like a start code.
constexpr bool kMarkerBit = true;

void start_extension(BitWriter& bits, ExtensionId id) {
    write_start_code(bits, start_code::kExtension);
    bits.write(static_cast<uint32_t>(id), 4);
}

void write_sequence_extension(BitWriter& bits, const SequenceExtension& extension) {
    start_extension(bits, ExtensionId::kSequence);
    bits.write(extension.profile_and_level_indication, 8);
    bits.write_flag(extension.progressive_sequence);
    bits.write(static_cast<uint32_t>(extension.chroma_format), 2);
    // This and the next field hold the two bits above the 12 in the sequence header: a width of
    // 4100 is split into 1 and 4.
    bits.write(extension.horizontal_size_extension, 2);
    bits.write(extension.vertical_size_extension, 2);
    bits.write(extension.bit_rate_extension, 12);
    bits.write_flag(kMarkerBit);
    bits.write(extension.vbv_buffer_size_extension, 8);
    bits.write_flag(extension.low_delay);
    bits.write(extension.frame_rate_extension_n, 2);
    bits.write(extension.frame_rate_extension_d, 5);
}

}  // namespace

void write_quantiser_matrix(BitWriter& bits, const std::optional<CodedQuantiserMatrix>& matrix) {
    bits.write_flag(matrix.has_value());
    // The intra matrix starts one bit short of a byte boundary, and the load flag after it fills
    // that byte.
    if (matrix) bits.write_bytes(*matrix);
}

void write_sequence_header(BitWriter& bits, const Sequence& sequence) {
    const SequenceHeader& header = sequence.header;
    write_start_code(bits, start_code::kSequenceHeader);
    bits.write(header.horizontal_size_value, 12);
    bits.write(header.vertical_size_value, 12);
    bits.write(header.aspect_ratio_information, 4);
    bits.write(header.frame_rate_code, 4);
    bits.write(header.bit_rate_value, 18);
    bits.write_flag(kMarkerBit);
    bits.write(header.vbv_buffer_size_value, 10);
    bits.write_flag(header.constrained_parameters_flag);
    write_quantiser_matrix(bits, header.intra_quantiser_matrix);
    write_quantiser_matrix(bits, header.non_intra_quantiser_matrix);
    // Its presence is what tells a decoder that the stream is MPEG-2 and not MPEG-1.
    if (sequence.extension) write_sequence_extension(bits, *sequence.extension);
}

void write_user_data(BitWriter& bits, ByteSpan data) {
    // A start code inside the data would end it early for a decoder, so the data is cut there
    // before the test for emptiness.
    data = data.first(find_start_code(data));
    if (data.empty()) return;
    write_start_code(bits, start_code::kUserData);
    bits.write_bytes(data);
}

uint32_t time_code_of(int64_t frame_index, double frame_rate) {
    constexpr int64_t kMostPictures = 60;
    // Rounds 29.97 to 30, and is at least 1 so that the divisions below hold.
    const int64_t rate = std::max(std::lround(frame_rate), 1L);
    const int64_t seconds = frame_index / rate;
    // The field goes up to 59, so at higher rates the last pictures of a second share that number.
    const int64_t pictures = std::min(frame_index % rate, kMostPictures - 1);
    // At 25 frames per second, frame 91012 is 3640 seconds and 12 pictures, or 1:00:40:12. Hours
    // wrap after 24, and the top bit, the drop frame flag, stays 0.
    return static_cast<uint32_t>(seconds / 3600 % 24 << 19 | seconds / 60 % 60 << 13 | kMarkerBit << 12 |
                                 seconds % 60 << 6 | pictures);
}

void write_group_header(BitWriter& bits, const GroupHeader& group) {
    write_start_code(bits, start_code::kGroup);
    bits.write(group.time_code, 25);
    bits.write_flag(group.closed_gop);
    bits.write_flag(group.broken_link);
}

void write_picture_header(BitWriter& bits, const PictureHeader& header) {
    write_start_code(bits, start_code::kPicture);
    bits.write(header.temporal_reference, 10);
    bits.write(static_cast<uint32_t>(header.picture_coding_type), 3);
    bits.write(header.vbv_delay, 16);
    for (int s = 0; s < direction_count(header.picture_coding_type); ++s) {
        bits.write_flag(header.full_pel_vector[s]);
        bits.write(header.f_code[s], 3);
    }
    bits.write_flag(false);  // extra_bit_picture
}

void write_picture_coding_extension(BitWriter& bits, const PictureCodingExtension& coding) {
    start_extension(bits, ExtensionId::kPictureCoding);
    // All four are written whatever the picture's type, so unused ones need a value too.
    for (const auto& direction : coding.f_code)
        for (const int f_code : direction) bits.write(f_code, 4);
    bits.write(coding.intra_dc_precision, 2);
    bits.write(static_cast<uint32_t>(coding.picture_structure), 2);
    bits.write_flag(coding.top_field_first);
    bits.write_flag(coding.frame_pred_frame_dct);
    bits.write_flag(coding.concealment_motion_vectors);
    bits.write_flag(coding.q_scale_type);
    bits.write_flag(coding.intra_vlc_format);
    bits.write_flag(coding.alternate_scan);
    bits.write_flag(coding.repeat_first_field);
    bits.write_flag(coding.chroma_420_type);
    bits.write_flag(coding.progressive_frame);
    bits.write_flag(false);  // composite_display_flag
}

}  // namespace kvx::mpeg2
