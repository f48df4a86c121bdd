#include "sorvel/graph/records.h"

#include <map>

#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"

namespace sorvel::graph {

std::string_view first_sentence(std::string_view text) {
  constexpr std::string_view end_marks = ".!?";
  constexpr std::string_view blanks = " \t\n\r\f";
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (end_marks.contains(text[at]) && (at + 1 == text.size() || blanks.contains(text[at + 1]))) {
      return base::trim(text.substr(0, at));
    }
  }
  return base::trim(text);
}

std::string AgentDef::title(std::size_t width) const {
  std::string_view sentence = doc ? first_sentence(*doc) : "";
  if (sentence.empty()) return base::format("line {}", line);
  if (base::utf8::count(sentence) <= width) return std::string(sentence);
  if (width == 0) return "";
  return base::format("{}…", base::utf8::prefix(sentence, width - 1));
}

std::vector<std::string> titles(std::span<const AgentDef> agents, std::size_t width) {
  std::vector<std::string> all;
  std::map<std::string, std::size_t> uses;
  for (const AgentDef& agent : agents) ++uses[all.emplace_back(agent.title(width))];
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (uses[all[i]] > 1) base::append(all[i], " ({})", agents[i].line);
  }
  return all;
}

Placed At::quoted(std::string_view message) const {
  if (!label) return {line, std::string(message)};
  return {used_at, base::format("{} line {}: {}", *label, line, message)};
}

Placed At::blamed(std::string_view message) const {
  std::string text(message);
  if (in_library && written) text = base::format("`{}`: {}", *written, text);
  if (called) base::append(text, " ({})", *called);
  return quoted(text);
}

}  // namespace sorvel::graph
