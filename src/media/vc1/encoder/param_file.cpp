// The encoder's settings as a text file.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>

#include "media/vc1/encoder/vc1_video_encoder.h"

namespace kvx {
namespace {

/// A line is read in pieces of at most this many characters.
constexpr size_t kLongestRead = 511;

/// The profile has words; the picture's size and rate are in `info`.
using Field = std::variant<std::monostate, int VideoStreamRecord::*, int VC1EncoderParams::*, bool VC1EncoderParams::*>;

// The alternative that `field` holds also decides how the value is read: as a number, as a switch,
// or as words for the monostate.
struct Key {
    const char* name;
    Field field;
};

/// In the order in which they are looked for; the first that a line holds decides.
constexpr Key kKeys[] = {
    {"Profile:", std::monostate()},
    {"GOPLength:", &VC1EncoderParams::GOPLength},
    {"BFramesLength:", &VC1EncoderParams::BFramesLength},
    {"Bitrate:", &VideoStreamRecord::bit_rate},
    {"Width:", &VideoStreamRecord::width},
    {"Height:", &VideoStreamRecord::height},
    {"VSTtransform:", &VC1EncoderParams::VSTtransform},
    {"Deblocking:", &VC1EncoderParams::Deblocking},
    {"ConstQuantization:", &VC1EncoderParams::ConstQuantization},
    {"NumberOfFrames:", &VC1EncoderParams::NumberOfFrames},
    {"MESearchSpeed:", &VC1EncoderParams::MESearchSpeed},
    {"HRDBufferSize:", &VC1EncoderParams::HRDBufferSize},
    {"HRDInitFullness:", &VC1EncoderParams::HRDInitFullness},
    {"FrameRecoding:", &VC1EncoderParams::FrameRecoding},
    {"MixedMV:", &VC1EncoderParams::MixedMV},
    {"OriginalPredictedFrame:", &VC1EncoderParams::OriginalPredictedFrame},
    {"InterlaceField:", &VC1EncoderParams::InterlaceField},
    {"RefField:", &VC1EncoderParams::RefField},
    {"SceneAnalyzer:", &VC1EncoderParams::SceneAnalyzer},
    {"UseFeedback:", &VC1EncoderParams::UseFeedback},
    {"UpdateFeedback:", &VC1EncoderParams::UpdateFeedback},
    {"UseFastFeedback:", &VC1EncoderParams::UseFastFeedback},
    {"QuantType:", &VC1EncoderParams::QuantType},
    {"SelectVLCTables:", &VC1EncoderParams::SelectVLCTables},
    {"ChangeInterpPixelType:", &VC1EncoderParams::ChangeInterpPixelType},
    {"UseTreillisQuantization:", &VC1EncoderParams::UseTreillisQuantization},
};

/// The value stands at the column of the key's length, behind blanks.
int value_of(const std::string& line, const char* key) {
    // The column counts from the start of the line, not from where the key was found: "Width: 720"
    // is read from column 6 and gives 720, so a key belongs at the start of its line.
    const size_t column = std::char_traits<char>::length(key);
    // A line that ends with its key gives 0, as does text that doesn't begin with a number.
    return column < line.size() ? std::atoi(line.c_str() + column) : 0;
}

}  // namespace

// Settings whose keys don't occur keep their values, and a later line overrides an earlier one
// with the same key. A failure in the middle leaves what the lines before it have set.
Status VC1EncoderParams::ReadParamFile(const char* path) {
    if (!path) return Status::kOpenFailed;
    std::ifstream file(path);
    if (!file) return Status::kOpenFailed;
    for (std::string whole; std::getline(file, whole);) {
        // A line of 600 characters is taken as two lines, of 511 and 89, each with its own search
        // for a key and for '#'.
        for (size_t start = 0; start < whole.size(); start += kLongestRead) {
            const std::string line = whole.substr(start, kLongestRead);
            // A '#' at any place drops the whole piece, including a setting in front of it.
            if (line.find('#') != std::string::npos) continue;
            const auto key =
                std::ranges::find_if(kKeys, [&](const Key& key) { return line.find(key.name) != std::string::npos; });
            // Lines without a known key are no error.
            if (key == std::end(kKeys)) continue;
            const int value = value_of(line, key->name);
            if (const auto* number = std::get_if<int VideoStreamRecord::*>(&key->field)) {
                info.*(*number) = value;
            } else if (const auto* own = std::get_if<int VC1EncoderParams::*>(&key->field)) {
                // ConstQuantization keeps its lowest byte: 260 becomes 4 and -1 becomes 255.
                this->*(*own) = *own == &VC1EncoderParams::ConstQuantization ? value & 0xFF : value;
            } else if (const auto* flag = std::get_if<bool VC1EncoderParams::*>(&key->field)) {
                // Any number but 0 switches on. A word such as "true" is read as 0 and switches
                // off.
                this->*(*flag) = value != 0;
            } else {
                const std::string words = line.substr(std::min(line.size(), std::char_traits<char>::length(key->name)));
                const auto says = [&](const char* word) { return words.find(word) != std::string::npos; };
                // Case matters, and "Advance" also finds "Advanced". An unknown word ends the
                // reading at once.
                if (!says("Simple") && !says("Main") && !says("Advance")) return Status::kInvalidParams;
                // Where several words stand in the line, Simple goes before Main and Main before
                // Advance.
                profile = says("Simple") ? kSimple : says("Main") ? kMain : kAdvanced;
            }
        }
    }
    return Status::kOk;
}

}  // namespace kvx
