#include "sorvel/syntax/parser/sharpen.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/utf8.h"

namespace sorvel::parser {
namespace {

using norlith::tree::LineTable;

/// The offsets of opening brackets, innermost last and so ascending.
using Openers = std::vector<std::size_t>;

bool is_closer(char byte) { return byte == ')' || byte == ']' || byte == '}'; }

/// The closer of an opening bracket, and 0 for any other byte.
char partner(char byte) {
  switch (byte) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    default: return 0;
  }
}

/// The offset after the string or comment that opens at `at`, or else after that one byte.
std::size_t step(std::string_view text, std::size_t at) {
  constexpr std::string_view triple = R"(""")";
  if (text[at] == '#') return std::min(text.find('\n', at), text.size());
  if (text[at] != '"') return at + 1;
  if (text.substr(at).starts_with(triple)) {
    std::size_t close = text.find(triple, at + triple.size());
    return close == text.npos ? text.size() : close + triple.size();
  }
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    if (text[at] == '\\') ++at;
  }
  return std::min(at + 1, text.size());
}

struct Brackets {
  std::vector<std::optional<std::size_t>> innermost;  ///< What is open at each diagnostic.
  Openers unclosed;                                   ///< What is still open at the end.
  Openers unclosed_braces;
};

Brackets scan(std::string_view text, const std::vector<norlith::tree::Diag>& diags) {
  Brackets found;
  Openers& open = found.unclosed;
  std::size_t at = 0;
  auto advance_to = [&](std::size_t offset) {
    for (; at < std::min(offset, text.size()); at = step(text, at)) {
      if (partner(text[at])) {
        open.push_back(at);
      } else if (!open.empty() && partner(text[open.back()]) == text[at]) {
        open.pop_back();
      }
    }
  };
  for (const norlith::tree::Diag& diag : diags) {
    advance_to(diag.offset);
    found.innermost.push_back(open.empty() ? std::nullopt : std::optional(open.back()));
  }
  advance_to(text.size());
  for (std::size_t opener : open) {
    if (text[opener] == '{') found.unclosed_braces.push_back(opener);
  }
  return found;
}

std::optional<std::size_t> last_before(const Openers& openers, std::size_t offset) {
  auto after = std::lower_bound(openers.begin(), openers.end(), offset);
  if (after == openers.begin()) return std::nullopt;
  return *(after - 1);
}

std::string_view leading_name(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size()) {
    base::utf8::Char next = base::utf8::decode(text, end);
    if (next.code != '_' && !base::utf8::is_alphanumeric(next.code)) break;
    end += next.bytes;
  }
  return text.substr(0, end);
}

/// Where the parser stood, when `closer` closes nothing there.
std::optional<std::string> stray_closer_place(char closer, const norlith::tree::Diag& diag,
                                              std::optional<std::size_t> innermost,
                                              std::string_view text, const LineTable& lines) {
  if (!innermost) {
    if (!diag.message.starts_with("expected ")) return std::nullopt;
    return "the parser stood at the document's top level";
  }
  if (partner(text[*innermost]) == closer) return std::nullopt;
  return base::format("the parser stood inside the `{}` opened on line {}", text[*innermost],
                      lines.line_of(*innermost));
}

ast::Diag sharpen_one(const norlith::tree::Diag& diag, std::optional<std::size_t> innermost,
                      const Brackets& brackets, std::string_view text, const LineTable& lines) {
  std::size_t line = lines.line_of(diag.offset);
  std::string_view rest = text.substr(std::min(diag.offset, text.size()));
  auto on_line_of = [&](std::size_t offset, std::string message) {
    return ast::Diag{std::nullopt, std::move(message), lines.line_of(offset), diag.at_end};
  };

  std::optional<std::size_t> brace = last_before(brackets.unclosed_braces, diag.offset);
  if (brace && diag.message.starts_with("a local must be declared with `:=`")) {
    return on_line_of(*brace,
                      base::format("a body must close with `}}` before the document's next item; "
                                   "this body is still open at line {}, where `{}` is bound with "
                                   "`=` at the top level — close the body above that line",
                                   line, leading_name(rest)));
  }
  if (!rest.empty() && is_closer(rest[0])) {
    if (auto place = stray_closer_place(rest[0], diag, innermost, text, lines)) {
      return on_line_of(
          diag.offset, base::format("unexpected `{}`, which closes nothing — {}", rest[0], *place));
    }
  }
  if (std::optional<std::size_t> opener = last_before(brackets.unclosed, diag.offset)) {
    return on_line_of(*opener,
                      base::format("a `{}` must close with `{}`; this one is still open where the "
                                   "parse stopped, on line {} — close it above that line",
                                   text[*opener], partner(text[*opener]), line));
  }
  return on_line_of(diag.offset, diag.message);
}

}  // namespace

std::vector<ast::Diag> sharpen(const norlith::parse::Parse& parse, const LineTable& lines) {
  std::vector<ast::Diag> sharpened;
  if (parse.diags.empty()) return sharpened;
  Brackets brackets = scan(parse.source(), parse.diags);
  for (std::size_t i = 0; i < parse.diags.size(); ++i) {
    sharpened.push_back(
        sharpen_one(parse.diags[i], brackets.innermost[i], brackets, parse.source(), lines));
    // A bracket still open at the end wants more text, wherever the parse gave up: a refusal at
    // the bracket itself, such as a call cut short, gives up before the end.
    sharpened.back().at_end = sharpened.back().at_end || !brackets.unclosed.empty();
  }
  return sharpened;
}

}  // namespace sorvel::parser
