// Membership in a short list, which the standard library of g++ 12 has no word for.
#pragma once

#include <initializer_list>
#include <string_view>

namespace base {

template <class Items, class Wanted>
constexpr bool contains(const Items& items, const Wanted& wanted) {
  for (const auto& item : items) {
    if (item == wanted) return true;
  }
  return false;
}

constexpr bool is_among(std::string_view word, std::initializer_list<std::string_view> words) {
  return contains(words, word);
}

}  // namespace base
