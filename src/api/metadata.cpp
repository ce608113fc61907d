/*
 * Implements the metadata objects behind the public interfaces: attributes, pictures, the lists
 * that hold them, and the object that owns one list of each kind. The objects keep their own
 * strings and bytes, and the getters lend pointers into that storage, so a later change to the
 * same value can leave such a pointer dangling. The classes are local to this file; callers get
 * them from the create functions as references to the interfaces.
 */
#include "api/metadata.h"

#include <string>
#include <vector>

#include "api/generic_list.h"
#include "api/interface_text.h"

namespace kovix::codecs {
namespace {

class MetaAttributeImpl final : public Freezable<MetaAttribute> {
public:
    const char16_t* value() const override { return value_.get(); }
    const char* name() const override { return name_.c_str(); }
    // Null is stored as an empty name, so `name()` never gives null.
    bool setName(const char* name) override { return assign(name_, name ? name : ""); }

    bool setValue(const char16_t* value) override {
        return change([&] { value_.set(value); });
    }

    MetaAttribute* clone() const override {
        return without_throwing([&] { return make_ref<MetaAttributeImpl>(*this).detach(); });
    }

private:
    std::string name_;
    InterfaceText value_;
};

class MetaPictureImpl final : public Freezable<MetaPicture> {
public:
    const char* mimeType() const override { return mime_type_.c_str(); }
    bool setMimeType(const char* type) override { return assign(mime_type_, type ? type : ""); }
    int pictureType() const override { return picture_type_; }
    bool setPictureType(int type) override { return assign(picture_type_, type); }
    const char16_t* description() const override { return description_.get(); }
    // An empty picture gives null here, in step with a `dataSize` of 0.
    const uint8_t* data() const override { return data_.empty() ? nullptr : data_.data(); }
    int dataSize() const override { return static_cast<int>(data_.size()); }

    bool setDescription(const char16_t* description) override {
        return change([&] { description_.set(description); });
    }

    bool setData(const uint8_t* bytes, int size) override {
        // The bytes are copied, so the caller's buffer need not outlive the call. Null, or a size
        // of 0 or less, empties the picture: after `setData(bytes, -1)`, `data()` is null and
        // `dataSize()` is 0.
        return change([&] { data_ = bytes && size > 0 ? std::vector(bytes, bytes + size) : std::vector<uint8_t>(); });
    }

    MetaPicture* clone() const override {
        return without_throwing([&] { return make_ref<MetaPictureImpl>(*this).detach(); });
    }

private:
    std::string mime_type_;
    int picture_type_ = 0;
    InterfaceText description_;
    std::vector<uint8_t> data_;
};

/// The metadata lists have their own names for two operations.
template <typename Interface, typename Item>
class MetaList : public GenericList<Interface, Item> {
public:
    // `this->` is needed because the base class depends on the template's parameters, so its
    // members aren't found by name alone.
    Item* item(int index) const override { return this->at(index); }
    bool remove(int index) override { return this->removeAt(index); }
};

using MetaPictureListImpl = MetaList<MetaPictureList, MetaPicture>;

class MetaAttributeListImpl final : public MetaList<MetaAttributeList, MetaAttribute> {
public:
    MetaAttribute* find(const char* name) const override { return find_by_name(*this, name); }
};

class MetadataImpl final : public Freezable<Metadata> {
public:
    MetaAttributeList* attributes() const override { return attributes_.get(); }
    MetaPictureList* pictures() const override { return pictures_.get(); }

    // Copying the members would share the lists between both objects. A new object with lists of
    // its own is filled with clones of the items instead, so changing the copy leaves the source
    // as it was.
    Metadata* clone() const override {
        return without_throwing([&] {
            auto copy = make_ref<MetadataImpl>();
            copy->attributes_->appendClones(*attributes_);
            copy->pictures_->appendClones(*pictures_);
            return copy.detach();
        });
    }

    // A host reaches the lists directly through `attributes()` and `pictures()`, so they need the
    // mark as well as this object. Passing false reaches them too.
    void setFrozen(bool frozen) override {
        attributes_->setFrozen(frozen);
        pictures_->setFrozen(frozen);
        Freezable::setFrozen(frozen);
    }

private:
    // Made with the object and not replaced later, so neither list is ever null.
    Ref<MetaAttributeListImpl> attributes_ = make_ref<MetaAttributeListImpl>();
    Ref<MetaPictureListImpl> pictures_ = make_ref<MetaPictureListImpl>();
};

}  // namespace

Ref<Metadata> create_metadata() {
    return make_ref<MetadataImpl>();
}

Ref<MetaAttribute> create_meta_attribute() {
    return make_ref<MetaAttributeImpl>();
}

Ref<MetaPicture> create_meta_picture() {
    return make_ref<MetaPictureImpl>();
}

void add_attribute(Metadata& metadata, const char* name, const char16_t* value) {
    const Ref<MetaAttribute> attribute = create_meta_attribute();
    // The attribute is complete before it joins the list, so a failure on the way leaves no
    // half-filled entry behind. A false from any of the three calls ends in the same exception.
    if (!attribute->setName(name) || !attribute->setValue(value) || !metadata.attributes()->add(attribute.get())) {
        throw std::bad_alloc();
    }
}

}  // namespace kovix::codecs
