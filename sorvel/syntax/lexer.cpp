#include "sorvel/syntax/lexer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"

namespace sorvel::lexer {
namespace {

/// Stands for a hole among the pieces of a tagged literal. No UTF-8 text holds this byte.
constexpr std::string_view hole_mark = "\xFF";

std::string_view indentation(std::string_view line) {
  return line.substr(0, line.find_first_not_of(" \t"));
}

char escaped(char written) {
  switch (written) {
    case 'n': return '\n';
    case 't': return '\t';
    default: return written;
  }
}

constexpr std::string_view code_point_opener = "\\u{";
constexpr std::size_t most_code_point_digits = 6;

/// What is wrong with the code point escape at the start of `text`, or none when it writes one.
std::optional<std::string> code_point_fault(std::string_view text) {
  constexpr std::string_view holds =
      "holds a character's code point in one to six hexadecimal digits, as `\\u{1b}`";
  std::size_t close = text.find('}');
  if (close == text.npos) {
    std::string_view written = text.substr(0, text.find_first_of("\"\\", 1));
    return base::format("`{}` has no closing `}}`: an escape `\\u{{…}}` {}", written, holds);
  }
  std::string_view written = text.substr(0, close + 1);
  std::string_view digits = text.substr(code_point_opener.size(), close - code_point_opener.size());
  std::uint32_t code = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, 16);
  if (digits.empty() || digits.size() > most_code_point_digits || error != std::errc() ||
      end != digits.data() + digits.size()) {
    return base::format("`{}` is no escape: `\\u{{…}}` {}", written, holds);
  }
  if (code > 0x10FFFF) {
    return base::format("`{}` names no character: code points end at `\\u{{10ffff}}`", written);
  }
  if (code >= 0xD800 && code <= 0xDFFF) {
    return base::format(
        "`{}` names no character: `\\u{{d800}}` to `\\u{{dfff}}` are surrogates, the halves "
        "of a pair in UTF-16, and UTF-8 writes the character itself",
        written);
  }
  return std::nullopt;
}

/// `\u{1b}` at the start of `text`: the character of that code point, and the bytes it is written
/// in. Literals spell control characters so, since they must not stand raw before a terminal.
std::optional<base::utf8::Char> code_point_escape(std::string_view text) {
  if (!text.starts_with(code_point_opener) || code_point_fault(text)) return std::nullopt;
  std::size_t close = text.find('}');
  std::uint32_t code = 0;
  std::from_chars(text.data() + code_point_opener.size(), text.data() + close, code, 16);
  return base::utf8::Char{code, close + 1};
}

}  // namespace

bool is_keyword(std::string_view word) {
  return std::find(keywords.begin(), keywords.end(), word) != keywords.end();
}

std::string string_text(std::string_view body) {
  std::string value;
  value.reserve(body.size());
  for (std::size_t at = 0; at < body.size(); ++at) {
    if (auto code = code_point_escape(body.substr(at))) {
      base::utf8::append(value, code->code);
      at += code->bytes - 1;
      continue;
    }
    bool escapes = body[at] == '\\' && at + 1 < body.size();
    value += escapes ? escaped(body[++at]) : body[at];
  }
  return value;
}

std::optional<std::string> malformed_escape(std::string_view body) {
  for (std::size_t at = 0; at < body.size(); ++at) {
    if (body[at] != '\\') continue;
    if (body.substr(at).starts_with(code_point_opener)) {
      if (auto fault = code_point_fault(body.substr(at))) return fault;
    }
    ++at;
  }
  return std::nullopt;
}

std::string_view common_indent(std::string_view text) {
  std::optional<std::string_view> common;
  for (std::string_view line : base::split(text, "\n")) {
    if (base::trim_start(line).empty()) continue;
    if (!common) common = indentation(line);
    auto differs = std::mismatch(common->begin(), common->end(), line.begin(), line.end()).first;
    common = std::string_view(common->begin(), differs);
    if (common->empty()) break;
  }
  return common.value_or("");
}

std::string triple_text(std::string_view content) {
  if (content.starts_with("\r\n")) content.remove_prefix(1);
  if (content.starts_with('\n')) content.remove_prefix(1);
  std::string_view indent = common_indent(content);
  if (indent.empty()) return std::string(content);
  return base::join(base::split(content, "\n"), "\n", [&](std::string_view line) {
    return line.substr(line.starts_with(indent) ? indent.size() : indentation(line).size());
  });
}

std::vector<std::string> triple_pieces(const std::vector<std::string>& pieces) {
  std::string whole = triple_text(base::join(pieces, hole_mark));
  std::vector<std::string_view> parts = base::split(whole, hole_mark);
  auto part = parts.begin();
  std::vector<std::string> texts;
  for (const std::string& piece : pieces) {
    std::string& text = texts.emplace_back(*part++);
    // Malformed text may hold the mark itself, and must still give one text for each piece.
    for (auto marks = std::count(piece.begin(), piece.end(), hole_mark[0]); marks > 0; --marks) {
      text.append(hole_mark).append(*part++);
    }
  }
  return texts;
}

}  // namespace sorvel::lexer
