#include "sorvel/graph/lower/suggest.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace sorvel::graph::lower {
namespace {

constexpr std::size_t most_edits = 2;
constexpr std::size_t bytes_per_edit = 3;

std::u32string characters(std::string_view text) {
  std::u32string decoded;
  for (char32_t code : base::utf8::Chars(text)) decoded += code;
  return decoded;
}

/// The fewest insertions, deletions and substitutions that turn one text into the other.
std::size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t diagonal = std::exchange(row[0], i + 1);
    for (std::size_t j = 0; j < b.size(); ++j) {
      std::size_t least = std::min({row[j + 1] + 1, row[j] + 1, diagonal + (a[i] != b[j])});
      diagonal = std::exchange(row[j + 1], least);
    }
  }
  return row.back();
}

}  // namespace

std::optional<std::string_view> nearest_in(const scope::DocCtx& doc, std::string_view name) {
  const std::u32string wanted = characters(name);
  std::optional<std::pair<std::size_t, std::string_view>> best;
  auto consider = [&](std::string_view candidate) {
    auto [shorter, longer] = std::minmax({wanted.size(), base::utf8::count(candidate)});
    if (candidate == name || longer - shorter > most_edits) return;
    std::size_t edits = edit_distance(wanted, characters(candidate));
    if (edits > most_edits || edits * bytes_per_edit > std::max(name.size(), candidate.size()))
      return;
    if (!best || std::pair(edits, candidate) < *best) best = {edits, candidate};
  };
  for (const ast::Item* item : doc.items()) consider(item->name);
  for (const auto& [imported, source] : doc.source.imports) consider(imported);
  return best ? std::optional(best->second) : std::nullopt;
}

}  // namespace sorvel::graph::lower
