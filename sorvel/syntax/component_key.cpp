#include "sorvel/syntax/component_key.h"

#include <charconv>

#include "base/id.h"
#include "base/text.h"

namespace sorvel::value {

CompKey CompKey::read(std::string_view word) {
  std::string_view digits = word.substr(word.starts_with('+') ? 1 : 0);
  const char* end = digits.data() + digits.size();
  std::size_t position = 0;
  auto [stop, error] = std::from_chars(digits.data(), end, position);
  return error == std::errc() && stop == end ? at({position}) : named(word);
}

std::string CompKey::spelling() const {
  if (name()) return *name();
  std::string numbers =
      base::join(*positions(), ", ", [](std::size_t position) { return std::to_string(position); });
  return positions()->size() == 1 ? numbers : "(" + numbers + ")";
}

std::size_t CompKey::hash() const {
  if (name()) return std::hash<Name>()(*name());
  std::size_t seed = positions()->size();
  for (std::size_t position : *positions()) seed = base::hash_combine(seed, position);
  return seed;
}

}  // namespace sorvel::value
