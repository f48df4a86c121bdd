// Finds the name that a misspelt one was meant to be.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvel/graph/scope/scope.h"

namespace sorvel::graph::lower {

/// The names that one document defines or imports, indexed so that finding the nearest to a
/// misspelt name costs about the same however many there are. It holds views of the document's
/// names, which must outlive it.
class NearNames {
 public:
  explicit NearNames(const scope::DocCtx& doc);

  /// The one that the fewest edits make of `name`, and of several the first in byte order. None
  /// unless it takes at most two edits, and no more than one for every three bytes.
  std::optional<std::string_view> nearest(std::string_view name) const;

  /// Whether this indexes `doc` as it stands, with no name entered since.
  bool covers(const scope::DocCtx& doc) const;

 private:
  /// One character of the names that share everything before it.
  struct TrieNode {
    char32_t code = 0;
    std::uint32_t first_child = 0;  ///< 0 for none: the root is no one's child.
    std::uint32_t next_sibling = 0;
    std::optional<std::uint32_t> name;  ///< The name that ends here.
  };

  using Best = std::optional<std::pair<std::size_t, std::string_view>>;

  void insert(std::uint32_t name);
  void search_trie(std::string_view name, const std::u32string& wanted, std::size_t bound,
                   Best& best) const;
  void consider(std::size_t edits, std::string_view name, std::uint32_t candidate,
                Best& best) const;

  std::vector<std::string_view> names_;
  std::vector<std::u32string> characters_;
  /// The names of at most `longest_indexed` characters, one path from the root for each.
  std::vector<TrieNode> trie_;
  /// The longer names, which a search compares one by one.
  std::vector<std::uint32_t> unindexed_;
  std::size_t item_count_ = 0;
  std::size_t import_count_ = 0;
};

}  // namespace sorvel::graph::lower
