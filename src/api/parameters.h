// Creating parameters, and reading settings from a list of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "corvana/parameter_names.h"
#include "corvana/parameters.h"

namespace kovix::corvana {

Ref<ParameterList> create_parameter_list();
Ref<IntParameter> create_int_parameter();
Ref<FloatParameter> create_float_parameter();
Ref<StringParameter> create_string_parameter();
Ref<MediaBufferParameter> create_media_buffer_parameter();
Ref<VideoStreamInfoParameter> create_video_stream_info_parameter();

// Each reads the first parameter of that name. There is no value if the list is null, the name is missing, or the
// parameter has a type that the function does not take.

/// The low 32 bits of an integer parameter, or the leading decimal number of a string, which is 0 if there is none.
std::optional<int> read_parameter_as_int(const ParameterList* list, const char* name);
/// The same, but an integer parameter keeps all its bits.
std::optional<int64_t> read_parameter_as_int64(const ParameterList* list, const char* name);
/// Whether `read_parameter_as_int` is not 0.
std::optional<bool> read_parameter_as_bool(const ParameterList* list, const char* name);
/// A float parameter, or the leading number of a string. An integer parameter does not count.
std::optional<double> read_parameter_as_double(const ParameterList* list, const char* name);
std::optional<std::wstring> read_parameter_as_text(const ParameterList* list, const char* name);
/// The parameter's object, lent; null for no value.
codecs::MediaBuffer* read_parameter_as_buffer(const ParameterList* list, const char* name);
codecs::VideoStreamInfo* read_parameter_as_video_info(const ParameterList* list, const char* name);

/// Reads a parameter by the rule for the setting's type. Without a value the setting stays as it is.
template <typename Setting>
void apply_parameter(const ParameterList* list, const char* name, Setting& setting) {
    if constexpr (std::is_same_v<Setting, bool>) {
        setting = read_parameter_as_bool(list, name).value_or(setting);
    } else if constexpr (std::is_same_v<Setting, int>) {
        setting = read_parameter_as_int(list, name).value_or(setting);
    } else if constexpr (std::is_same_v<Setting, int64_t>) {
        setting = read_parameter_as_int64(list, name).value_or(setting);
    } else if constexpr (std::is_same_v<Setting, double>) {
        setting = read_parameter_as_double(list, name).value_or(setting);
    } else {
        setting = read_parameter_as_text(list, name).value_or(setting);
    }
}

}  // namespace kovix::corvana
