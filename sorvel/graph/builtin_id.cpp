#include "sorvel/graph/builtin_id.h"

#include <unordered_map>

namespace sorvel::builtins {

std::optional<BuiltinId> find_builtin_id(std::string_view name) {
  static const auto by_name = [] {
    std::unordered_map<std::string_view, BuiltinId> index;
    for (std::size_t position = 0; position < builtin_count; ++position) {
      index.emplace(builtin_names[position], static_cast<BuiltinId>(position));
    }
    return index;
  }();
  auto found = by_name.find(name);
  return found == by_name.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace sorvel::builtins
