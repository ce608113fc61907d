// Named settings for pins and sockets. `corvana/parameter_names.h` has the names.
#pragma once

#include <cstdint>

#include "corvana/media_sample.h"
#include "corvana/reference.h"
#include "corvana/stream_info.h"

namespace kovix {

/// Which of the typed interfaces a parameter has.
namespace ParamType {
inline constexpr int Float = 1;
inline constexpr int MediaBuffer = 3;
inline constexpr int VideoStreamInfo = 4;
inline constexpr int String = 5;
inline constexpr int Int = 6;
}  // namespace ParamType

namespace corvana {

/// A name with a value. Setters answer false only when memory is short.
class Parameter : public Reference {
public:
    /// The name, lent until it is changed; never null.
    virtual const char* name() const = 0;
    /// Copies the name; null empties it.
    virtual bool setName(const char* name) = 0;
    /// A `ParamType`.
    virtual int type() const = 0;
    /// A copy, with a clone of an object value, that the caller owns; null when memory is short.
    virtual Parameter* clone() const = 0;

protected:
    ~Parameter() = default;
};

/// A parameter with a value of one type. Texts are copied and never read as null; of objects a reference is held.
/// `value` lends both until the next change.
template <typename Value>
class TypedParameter : public Parameter {
public:
    virtual Value value() const = 0;
    virtual bool setValue(Value value) = 0;

protected:
    ~TypedParameter() = default;
};

using FloatParameter = TypedParameter<double>;
using MediaBufferParameter = TypedParameter<codecs::MediaBuffer*>;
using VideoStreamInfoParameter = TypedParameter<codecs::VideoStreamInfo*>;
using StringParameter = TypedParameter<const wchar_t*>;
using IntParameter = TypedParameter<int64_t>;

/// Holds a reference to each of its parameters. A change answers false, and changes nothing, on a frozen list, for an
/// index out of range, or when memory is short.
class ParameterList : public Reference {
public:
    /// Appends an entry, which may be null.
    virtual bool add(Parameter* parameter) = 0;
    /// Removes one entry.
    virtual bool removeAt(int index) = 0;
    /// Removes every entry.
    virtual bool clear() = 0;
    virtual int count() const = 0;
    /// An entry, lent; null for an index out of range.
    virtual Parameter* at(int index) const = 0;
    /// The first parameter whose name agrees in its first 64 bytes, lent; null if there is none.
    virtual Parameter* findByName(const char* name) const = 0;
    /// Replaces an entry.
    virtual bool set(int index, Parameter* parameter) = 0;
    /// Inserts before `index`, which may be `count()`.
    virtual bool insert(int index, Parameter* parameter) = 0;

    /// Each appends a new parameter, even if the name is there already; the first of a name is the one that counts.
    virtual bool addInt(const char* name, int64_t value) = 0;
    virtual bool addFloat(const char* name, double value) = 0;
    virtual bool addString(const char* name, const wchar_t* value) = 0;
    virtual bool addMediaBuffer(const char* name, codecs::MediaBuffer* buffer) = 0;
    /// Also false for a frozen description.
    virtual bool addVideoStreamInfo(const char* name, codecs::VideoStreamInfo* info) = 0;

    /// A deep copy, not frozen, that the caller owns; null when memory is short.
    virtual ParameterList* clone() const = 0;
    virtual bool isFrozen() const = 0;

protected:
    ~ParameterList() = default;
};

}  // namespace corvana
}  // namespace kovix
