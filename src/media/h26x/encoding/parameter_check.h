// Checks an encoder's settings against a list of rules.
#pragma once

#include <initializer_list>

namespace kvx::h26x {

struct Rule {
    bool holds;
    const char* message;
};

constexpr bool within(int value, int low, int high) {
    return value >= low && value <= high;
}

/// The message of the first rule that is broken, or null.
inline const char* first_broken(std::initializer_list<Rule> rules) {
    for (const Rule& rule : rules)
        if (!rule.holds) return rule.message;
    return nullptr;
}

}  // namespace kvx::h26x
