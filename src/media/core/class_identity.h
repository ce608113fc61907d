// Lets an object that crossed an interface as a base pointer say which classes it belongs to.
#pragma once

#include <cstring>
#include <type_traits>

namespace kvx {

/// Its address identifies a class inside the library, and the text that it returns across modules.
using ClassNameFunction = const char* (*)();

/// The root of every class that answers the identity queries.
class Identifiable {
public:
    virtual bool MatchesClassFunction(ClassNameFunction) const { return false; }
    virtual bool MatchesClassName(ClassNameFunction) const { return false; }
    virtual ~Identifiable() = default;

    Identifiable() = default;
    Identifiable(const Identifiable&) = default;
    Identifiable& operator=(const Identifiable&) = default;
};

}  // namespace kvx

/// In the public part of a class: its identity queries and `DynamicCast`, which gives null for null or another class.
#define KVX_CLASS_IDENTITY(Class, Base)                                                                   \
    static const char* ClassName() {                                                                      \
        return #Class;                                                                                    \
    }                                                                                                     \
    bool MatchesClassFunction(::kvx::ClassNameFunction name) const override {                             \
        return name == &ClassName || Base::MatchesClassFunction(name);                                    \
    }                                                                                                     \
    bool MatchesClassName(::kvx::ClassNameFunction name) const override {                                 \
        return std::strcmp(name(), #Class) == 0 || Base::MatchesClassName(name);                          \
    }                                                                                                     \
    template <typename From, typename To = std::conditional_t<std::is_const_v<From>, const Class, Class>> \
    static To* DynamicCast(From* object) {                                                                \
        const bool matches =                                                                              \
            object && (object->MatchesClassFunction(&ClassName) || object->MatchesClassName(&ClassName)); \
        return matches ? static_cast<To*>(object) : nullptr;                                              \
    }                                                                                                     \
    static_assert(true)
