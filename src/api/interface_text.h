// A text that an object keeps for its host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvana/text.h"

namespace kovix {

/// A well-formed UTF-16 text, or none. Malformed input is stored as an empty text. Reading never allocates.
class InterfaceText {
public:
    /// Null unsets the text.
    void set(const char16_t* text) {
        if (text) {
            text_ = unicode::convert<char16_t>(std::u16string_view(text));
        } else {
            reset();
        }
    }

    void setUtf8(std::string_view text) { text_ = toUtf16(text); }
    void reset() { text_.reset(); }

    /// The text, valid until it is changed, or `fallback` when it is not set.
    const char16_t* get(const char16_t* fallback = nullptr) const { return text_ ? text_->c_str() : fallback; }

private:
    std::optional<std::u16string> text_;
};

}  // namespace kovix
