// How a filter makes up the samples beyond the ends of a row or column.
#pragma once

#include <algorithm>
#include <optional>

namespace kvx::vision {

enum class BorderType : int {
    kConstant,      ///< v v | a b c | v v
    kReplicate,     ///< a a | a b c | c c
    kWrap,          ///< b c | a b c | a b
    kMirror,        ///< c b | a b c | b a
    kMirrorRepeat,  ///< b a | a b c | c b
};

struct Border {
    BorderType type = BorderType::kReplicate;
    int value = 0;  ///< For `kConstant`.
};

/// The sample that stands for `position`, however far outside that is; none where the constant does.
constexpr std::optional<int> border_index(int position, int length, BorderType type) {
    if (position >= 0 && position < length) return position;
    const auto modulo = [&](int period) { return (position % period + period) % period; };
    switch (type) {
        case BorderType::kReplicate: return std::clamp(position, 0, length - 1);
        case BorderType::kWrap: return modulo(length);
        case BorderType::kMirror: {
            const int period = std::max(2 * length - 2, 1);
            return std::min(modulo(period), period - modulo(period));
        }
        case BorderType::kMirrorRepeat: return std::min(modulo(2 * length), 2 * length - 1 - modulo(2 * length));
        default: return std::nullopt;
    }
}

}  // namespace kvx::vision
