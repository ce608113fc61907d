/*
 * Implements parameters and their list, and reads typed values back out of a list. ParameterImpl
 * joins a name, a type number and a Storage that knows how to keep and copy its kind of value. The
 * list's add methods make such a parameter through the create functions, and the read functions
 * come back to it through find_value, which trusts the type number before it casts. Strings are
 * read as numbers too, so a host may give a number as text.
 */
#include "api/parameters.h"

#include <locale.h>

#include <cstdlib>

#include "api/generic_list.h"
#include "base/encoding.h"

namespace kovix::corvana {
namespace {

using codecs::MediaBuffer;
using codecs::VideoStreamInfo;

// How a parameter keeps each kind of value: `get` and `set` serve the interface, `copy` serves `clone`.

template <typename Number>
struct Storage {
    Number get() const { return number; }
    void set(Number value) { number = value; }
    Storage copy() const { return *this; }

    Number number = 0;
};

// The full specialization is needed: the one for Object* below would also match const wchar_t* and
// treat the text as a counted object.
template <>
struct Storage<const wchar_t*> {
    // Points into this storage's own text, so it is good only until the next set or the end of the
    // parameter.
    const wchar_t* get() const { return text.c_str(); }
    // A std::wstring must not be assigned a null pointer, so null is kept as an empty text.
    void set(const wchar_t* value) { text = value ? value : L""; }
    Storage copy() const { return *this; }

    std::wstring text;
};

// Keeps the object that it is given, so the parameter and its giver refer to the same one. Only
// copy makes a clone, which lets a cloned parameter stand apart from the first.
template <typename Object>
struct Storage<Object*> {
    Object* get() const { return object.get(); }
    void set(Object* value) { object.reset(value); }
    Storage copy() const { return {clone_of(object.get())}; }

    Ref<Object> object;
};

// kType has to match Value, since find_value casts to TypedParameter<Value> on the word of type()
// alone. The create functions below are where the pairs are fixed.
template <typename Value, int kType>
class ParameterImpl final : public ReferenceImp<TypedParameter<Value>> {
public:
    const char* name() const override { return name_.c_str(); }
    int type() const override { return kType; }
    Value value() const override { return storage_.get(); }

    bool setName(const char* name) override {
        return without_throwing([&] {
            // A null name becomes an empty one, which find_parameter_fault reports.
            name_ = name ? name : "";
            return true;
        });
    }

    bool setValue(Value value) override {
        return without_throwing([&] {
            storage_.set(value);
            return true;
        });
    }

    Parameter* clone() const override {
        return without_throwing([&] {
            // The copy stays in a Ref until it is complete, so an exception on the way releases
            // it; detach then hands the reference to the caller.
            auto copy = make_ref<ParameterImpl>();
            copy->name_ = name_;
            copy->storage_ = storage_.copy();
            return copy.detach();
        });
    }

private:
    std::string name_;
    Storage<Value> storage_;
};

class ParameterListImpl final : public GenericList<ParameterList, Parameter> {
public:
    Parameter* findByName(const char* name) const override { return find_by_name(*this, name); }

    bool addInt(const char* name, int64_t value) override { return addNew(create_int_parameter, name, value); }
    bool addFloat(const char* name, double value) override { return addNew(create_float_parameter, name, value); }

    bool addString(const char* name, const wchar_t* value) override {
        return addNew(create_string_parameter, name, value);
    }

    bool addMediaBuffer(const char* name, MediaBuffer* buffer) override {
        return addNew(create_media_buffer_parameter, name, buffer);
    }

    bool addVideoStreamInfo(const char* name, VideoStreamInfo* info) override {
        // A description that is_frozen reports is refused with false before any parameter is made.
        return !is_frozen(info) && addNew(create_video_stream_info_parameter, name, info);
    }

    ParameterList* clone() const override {
        return without_throwing([&] {
            auto copy = make_ref<ParameterListImpl>();
            copy->appendClones(*this);
            return copy.detach();
        });
    }

private:
    template <typename Value>
    bool addNew(Ref<TypedParameter<Value>> (*create)(), const char* name, Value value) {
        // Each step runs only if the one before succeeded, and add comes last, so a parameter
        // without its name or value never gets into the list. Value is deduced from both `create`
        // and `value`, so a factory for another type does not compile.
        const auto parameter = without_throwing(create);
        return parameter && parameter->setName(name) && parameter->setValue(value) && add(parameter.get());
    }
};

template <typename Value>
std::optional<Value> find_value(const ParameterList* list, const char* name, int type) {
    const Parameter* parameter = list ? list->findByName(name) : nullptr;
    // Nothing is converted: an Int asked for as a Float counts as missing. The test also has to
    // come before the cast below, which checks nothing itself.
    if (!parameter || parameter->type() != type) return std::nullopt;
    return static_cast<const TypedParameter<Value>*>(parameter)->value();
}

/// With a decimal point, whatever locale the host has chosen.
double parse_double(const std::string& text) {
    // Made once, on first use, and kept. With it "1.5" is 1.5 even under a locale with a decimal
    // comma, where plain strtod would stop at the point and give 1.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

Ref<ParameterList> create_parameter_list() {
    return make_ref<ParameterListImpl>();
}

Ref<IntParameter> create_int_parameter() {
    return make_ref<ParameterImpl<int64_t, ParamType::Int>>();
}

Ref<FloatParameter> create_float_parameter() {
    return make_ref<ParameterImpl<double, ParamType::Float>>();
}

Ref<StringParameter> create_string_parameter() {
    return make_ref<ParameterImpl<const wchar_t*, ParamType::String>>();
}

Ref<MediaBufferParameter> create_media_buffer_parameter() {
    return make_ref<ParameterImpl<MediaBuffer*, ParamType::MediaBuffer>>();
}

Ref<VideoStreamInfoParameter> create_video_stream_info_parameter() {
    return make_ref<ParameterImpl<VideoStreamInfo*, ParamType::VideoStreamInfo>>();
}

std::optional<int64_t> read_parameter_as_int64(const ParameterList* list, const char* name) {
    if (const auto text = read_parameter_as_text(list, name)) {
        return static_cast<int>(std::strtol(wstring_to_ascii(*text).c_str(), nullptr, 10));
    }
    return find_value<int64_t>(list, name, ParamType::Int);
}

std::optional<int> read_parameter_as_int(const ParameterList* list, const char* name) {
    const auto value = read_parameter_as_int64(list, name);
    return value ? std::optional(static_cast<int>(*value)) : std::nullopt;
}

std::optional<bool> read_parameter_as_bool(const ParameterList* list, const char* name) {
    const auto value = read_parameter_as_int(list, name);
    // Any number but 0 is true, -1 as well, in line with the range that flag() allows in
    // parameter_table.cpp.
    return value ? std::optional(*value != 0) : std::nullopt;
}

std::optional<double> read_parameter_as_double(const ParameterList* list, const char* name) {
    // Text comes first, then a Float parameter. An Int parameter gives nothing, which is why
    // number_of refuses it for a float.
    if (const auto text = read_parameter_as_text(list, name)) return parse_double(wstring_to_ascii(*text));
    return find_value<double>(list, name, ParamType::Float);
}

std::optional<std::wstring> read_parameter_as_text(const ParameterList* list, const char* name) {
    // A string parameter that was never set still gives an empty text, as its storage never
    // returns null. So the result is empty only when the name is missing or has another type.
    const wchar_t* text = find_value<const wchar_t*>(list, name, ParamType::String).value_or(nullptr);
    return text ? std::optional<std::wstring>(text) : std::nullopt;
}

// Hands out the pointer that the parameter holds, without a clone. Null stands both for a missing
// parameter and for one that holds no buffer; read_parameter_as_video_info does the same.
MediaBuffer* read_parameter_as_buffer(const ParameterList* list, const char* name) {
    return find_value<MediaBuffer*>(list, name, ParamType::MediaBuffer).value_or(nullptr);
}

VideoStreamInfo* read_parameter_as_video_info(const ParameterList* list, const char* name) {
    return find_value<VideoStreamInfo*>(list, name, ParamType::VideoStreamInfo).value_or(nullptr);
}

}  // namespace kovix::corvana
