// Tags and cover pictures.
//
// Metadata that the library publishes is frozen with all that it holds: changes answer false. A clone is never frozen.
// A change also answers false when memory is short. Texts and bytes are copied in, and lent out until they are changed.
#pragma once

#include <cstdint>

#include "corvana/reference.h"

namespace kovix::codecs {

/// A named text, such as the title.
class MetaAttribute : public Reference {
public:
    /// A copy that the caller owns; null when memory is short.
    virtual MetaAttribute* clone() const = 0;
    /// The text; null when none is set.
    virtual const char16_t* value() const = 0;
    virtual bool setValue(const char16_t* value) = 0;
    /// The name in UTF-8; never null.
    virtual const char* name() const = 0;
    virtual bool setName(const char* name) = 0;
    virtual bool isFrozen() const = 0;

protected:
    ~MetaAttribute() = default;
};

/// An attached picture file.
class MetaPicture : public Reference {
public:
    /// A copy that the caller owns; null when memory is short.
    virtual MetaPicture* clone() const = 0;
    /// Such as "image/jpeg"; never null.
    virtual const char* mimeType() const = 0;
    virtual bool setMimeType(const char* type) = 0;
    /// What the picture shows, numbered as in ID3v2's attached-picture frame.
    virtual int pictureType() const = 0;
    virtual bool setPictureType(int type) = 0;
    /// A caption; null when none is set.
    virtual const char16_t* description() const = 0;
    virtual bool setDescription(const char16_t* description) = 0;
    /// The picture file's bytes; null when there are none.
    virtual const uint8_t* data() const = 0;
    virtual int dataSize() const = 0;
    /// Null or a size below 1 removes the bytes.
    virtual bool setData(const uint8_t* bytes, int size) = 0;
    virtual bool isFrozen() const = 0;

protected:
    ~MetaPicture() = default;
};

/// Holds a reference to each of its attributes. A change answers false for an index out of range or a frozen attribute.
class MetaAttributeList : public Reference {
public:
    /// An entry, lent; null for an index out of range.
    virtual MetaAttribute* item(int index) const = 0;
    /// The first attribute whose name agrees in its first 64 bytes, lent; null if there is none.
    virtual MetaAttribute* find(const char* name) const = 0;
    /// Appends an entry, which may be null.
    virtual bool add(MetaAttribute* attribute) = 0;
    virtual int count() const = 0;
    /// Removes every entry.
    virtual bool clear() = 0;
    /// Removes one entry.
    virtual bool remove(int index) = 0;
    /// Inserts before `index`, which may be `count()`.
    virtual bool insert(int index, MetaAttribute* attribute) = 0;
    /// Replaces an entry.
    virtual bool set(int index, MetaAttribute* attribute) = 0;
    virtual bool isFrozen() const = 0;

protected:
    ~MetaAttributeList() = default;
};

/// The same for pictures.
class MetaPictureList : public Reference {
public:
    virtual MetaPicture* item(int index) const = 0;
    virtual bool add(MetaPicture* picture) = 0;
    virtual int count() const = 0;
    virtual bool clear() = 0;
    virtual bool remove(int index) = 0;
    virtual bool insert(int index, MetaPicture* picture) = 0;
    virtual bool set(int index, MetaPicture* picture) = 0;
    virtual bool isFrozen() const = 0;

protected:
    ~MetaPictureList() = default;
};

/// The tags of a file.
class Metadata : public Reference {
public:
    /// A deep copy that the caller owns; null when memory is short.
    virtual Metadata* clone() const = 0;
    /// The two lists, lent; never null.
    virtual MetaAttributeList* attributes() const = 0;
    virtual MetaPictureList* pictures() const = 0;
    virtual bool isFrozen() const = 0;

protected:
    ~Metadata() = default;
};

}  // namespace kovix::codecs
