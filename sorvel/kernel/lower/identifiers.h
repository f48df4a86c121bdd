// The identifiers under which source text spells the names of a document.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sorvel::kernel::lower {

/// The name itself, or "zr_" before one that C reserves or that begins with "_" or "zr_". A name
/// that the system made up is made an identifier: a cut's "#n7" becomes "zr_n7", and a load's
/// "#load:a.npy" becomes "zr_load_a_npy".
std::string cid(std::string_view name);

/// The identifiers in use in a struct, or in a scope and the scopes around it.
class NameScope {
 public:
  /// `wanted` when it is free, and otherwise the first free one of `wanted_2`, `wanted_3`, …
  std::string claim(std::string_view wanted);

  /// The point that `release` goes back to when an inner scope ends.
  std::size_t mark() const { return claimed_.size(); }
  void release(std::size_t mark);

 private:
  std::unordered_set<std::string> taken_;
  std::vector<std::string> claimed_;
};

}  // namespace sorvel::kernel::lower
