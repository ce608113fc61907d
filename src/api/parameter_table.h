// Every parameter name that the library reads, with the type and range of its values, so that a name it doesn't know
// or a value outside the range is refused when a job opens rather than silently ignored.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvana/parameters.h"
#include "corvana/stream_info.h"

namespace kovix::corvana {

enum class ParameterKind { kInteger, kFloat, kText, kMediaBuffer, kVideoDescription, kAnything };

struct ParameterRange {
    const char* name;
    ParameterKind kind;
    double lowest = 0;
    double highest = 0;
    /// For an enumeration with gaps: the only values taken. Empty means every value in the range.
    std::span<const int> values = {};
};

std::span<const ParameterRange> known_parameters();

/// What is wrong with the list, in a sentence that names the parameter; nothing when all is well.
std::optional<std::string> find_parameter_fault(const ParameterList& list);

/// The list that a parameter stands in: the engine reads each list for some components only.
enum class ParameterHome { kInputSocket, kInputPin, kOutputSocket, kOutputPin };

/// A parameter of the list that has no effect where it stands, named with the place where it would have one: on an
/// input, on a pin of the other media or of another coding than its encoder's, or on a socket where it belongs on a
/// pin or the other way round. `pin` is the pin's description. Nothing when each one counts there.
std::optional<std::string> find_misplaced_parameter(const ParameterList& list, ParameterHome home,
                                                    const codecs::StreamInfo* pin = nullptr);

/// A decoder's parameter of the list that names another coding than the one that the stream's decoder decodes.
std::optional<std::string> find_parameter_of_other_decoder(const ParameterList& list, int decoded_coding);

/// The known names closest to a misspelt one, best first.
std::string nearest_parameter_names(std::string_view name);

}  // namespace kovix::corvana
