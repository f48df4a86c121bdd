#include "sorvel/graph/lower/suggest.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace sorvel::graph::lower {
namespace {

constexpr std::size_t most_edits = 2;
constexpr std::size_t bytes_per_edit = 3;

/// Longer names are compared one by one, and so a walk of the trie keeps a row of the edit distance
/// for each of at most this many characters.
constexpr std::size_t longest_indexed = 32;

std::u32string characters(std::string_view text) {
  std::u32string decoded;
  for (char32_t code : base::utf8::Chars(text)) decoded += code;
  return decoded;
}

/// The fewest insertions, deletions and substitutions that turn one text into the other, when that
/// is at most `bound`; else none. Only the band of cells within `bound` of the diagonal can stay
/// within it, and the work stops at the first row that has passed it everywhere.
std::optional<std::size_t> edit_distance(std::u32string_view a, std::u32string_view b,
                                         std::size_t bound) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > bound) return std::nullopt;
  const std::size_t beyond = bound + 1;
  // `row[j]` is the distance from the first `i` characters of `a` to the first `j` of `b`.
  std::vector<std::size_t> row(b.size() + 1, beyond);
  for (std::size_t j = 0; j <= std::min(b.size(), bound); ++j) row[j] = j;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t first = i + 1 > bound ? i + 1 - bound : 0;
    const std::size_t last = std::min(b.size(), i + 1 + bound);
    std::size_t diagonal = first == 0 ? i : row[first - 1];
    if (first == 0) row[0] = i + 1;
    std::size_t least = first == 0 ? row[0] : beyond;
    for (std::size_t j = std::max<std::size_t>(first, 1); j <= last; ++j) {
      std::size_t left = j - 1 >= first ? row[j - 1] : beyond;
      std::size_t cell = std::min({row[j] + 1, left + 1, diagonal + (a[i] != b[j - 1])});
      diagonal = std::exchange(row[j], std::min(cell, beyond));
      least = std::min(least, row[j]);
    }
    if (least > bound) return std::nullopt;
  }
  return row.back() <= bound ? std::optional(row.back()) : std::nullopt;
}

}  // namespace

NearNames::NearNames(const scope::DocCtx& doc)
    : trie_(1), item_count_(doc.items().size()), import_count_(doc.source.imports.size()) {
  for (const ast::Item* item : doc.items()) names_.push_back(item->name);
  for (const auto& [imported, source] : doc.source.imports) names_.push_back(imported);
  for (std::uint32_t candidate = 0; candidate < names_.size(); ++candidate) {
    characters_.push_back(characters(names_[candidate]));
    if (characters_.back().size() > longest_indexed) {
      unindexed_.push_back(candidate);
    } else {
      insert(candidate);
    }
  }
}

void NearNames::insert(std::uint32_t name) {
  std::uint32_t node = 0;
  for (char32_t code : characters_[name]) {
    std::uint32_t child = trie_[node].first_child;
    while (child != 0 && trie_[child].code != code) child = trie_[child].next_sibling;
    if (child == 0) {
      child = static_cast<std::uint32_t>(trie_.size());
      trie_.push_back({.code = code, .next_sibling = trie_[node].first_child});
      trie_[node].first_child = child;
    }
    node = child;
  }
  if (!trie_[node].name) trie_[node].name = name;
}

bool NearNames::covers(const scope::DocCtx& doc) const {
  return doc.items().size() == item_count_ && doc.source.imports.size() == import_count_;
}

std::optional<std::string_view> NearNames::nearest(std::string_view name) const {
  const std::u32string wanted = characters(name);
  Best best;
  // A misspelt name is most often one edit from the one meant, and a walk bounded by one edit
  // leaves nearly every path at its first steps; the walk bounded by two runs where none is so
  // near.
  if (wanted.size() <= longest_indexed + most_edits) {
    for (std::size_t bound = 1; bound <= most_edits && !best; ++bound) {
      search_trie(name, wanted, bound, best);
    }
  }
  for (std::uint32_t candidate : unindexed_) {
    if (auto edits = edit_distance(wanted, characters_[candidate], most_edits)) {
      consider(*edits, name, candidate, best);
    }
  }
  return best ? std::optional(best->second) : std::nullopt;
}

/// Walks the paths that stay within `bound` edits of `wanted`, with one row of the edit distance
/// for each character along the path; a path ends where its whole row has passed the bound, or the
/// edits of the best name found so far. Only the band of a row within `most_edits` of its diagonal
/// can stay within it, and the rest reads as past it.
void NearNames::search_trie(std::string_view name, const std::u32string& wanted, std::size_t bound,
                            Best& best) const {
  const std::size_t last = wanted.size();
  const std::size_t width = last + 2;
  const std::size_t beyond = most_edits + 1;
  // `rows[depth][j]` is the distance from the path's first `depth` characters to the first `j` of
  // `wanted`, for the `j` of the band; the cell on either side of the band holds `beyond`.
  std::vector<std::size_t> rows((longest_indexed + 1) * width, beyond);
  for (std::size_t j = 0; j <= std::min(last, most_edits); ++j) rows[j] = j;
  std::vector<std::pair<std::uint32_t, std::size_t>> pending;
  for (std::uint32_t child = trie_[0].first_child; child != 0; child = trie_[child].next_sibling) {
    pending.emplace_back(child, 1);
  }
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    const std::size_t* above = &rows[(depth - 1) * width];
    std::size_t* row = &rows[depth * width];
    const std::size_t low = depth > most_edits ? depth - most_edits : 1;
    const std::size_t high = std::min(last, depth + most_edits);
    row[low - 1] = low == 1 ? std::min(depth, beyond) : beyond;
    std::size_t least = row[low - 1];
    for (std::size_t j = low; j <= high; ++j) {
      std::size_t cell = std::min(
          {above[j] + 1, row[j - 1] + 1, above[j - 1] + (wanted[j - 1] != trie_[node].code)});
      row[j] = std::min(cell, beyond);
      least = std::min(least, row[j]);
    }
    if (high + 1 < width) row[high + 1] = beyond;
    std::size_t edits = last + most_edits >= depth && last <= high ? row[last] : beyond;
    if (trie_[node].name && edits <= bound) consider(edits, name, *trie_[node].name, best);
    // No path need go on that can only end further away than the best so far.
    if (least > (best ? best->first : bound)) continue;
    // The child that goes on as `wanted` does is walked first, so that a near name is found soon
    // and bounds the rest.
    std::optional<std::uint32_t> along;
    for (std::uint32_t child = trie_[node].first_child; child != 0;
         child = trie_[child].next_sibling) {
      if (depth < last && trie_[child].code == wanted[depth]) {
        along = child;
      } else {
        pending.emplace_back(child, depth + 1);
      }
    }
    if (along) pending.emplace_back(*along, depth + 1);
  }
}

void NearNames::consider(std::size_t edits, std::string_view name, std::uint32_t candidate,
                         Best& best) const {
  std::string_view text = names_[candidate];
  if (text == name || edits * bytes_per_edit > std::max(name.size(), text.size())) return;
  if (!best || std::pair(edits, text) < *best) best = {edits, text};
}

}  // namespace sorvel::graph::lower
