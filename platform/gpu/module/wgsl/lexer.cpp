#include "platform/gpu/module/wgsl/lexer.h"

#include <algorithm>

#include "base/utf8.h"

namespace platform::gpu::wgsl {
namespace {

using base::utf8::is_ascii_digit;

constexpr std::string_view long_symbols[] = {
    "<<=", ">>=", "->", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||",
    "++",  "--",  "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
constexpr std::string_view short_symbols = "()[]{}<>,.:;@=+-*/%&|^!~";

bool is_word_byte(unsigned char byte) {
  return byte == '_' || byte >= 0x80 || base::utf8::is_alphanumeric(byte);
}

std::size_t word_length(std::string_view rest) {
  return std::find_if_not(rest.begin(), rest.end(), is_word_byte) - rest.begin();
}

/// Takes all that could belong to a number; the checker judges its form.
std::size_t number_length(std::string_view rest) {
  const char exponent = rest.starts_with("0x") || rest.starts_with("0X") ? 'p' : 'e';
  std::size_t length = 1;
  for (; length < rest.size(); ++length) {
    const char c = rest[length];
    const bool sign = (c == '+' || c == '-') && (rest[length - 1] | 0x20) == exponent;
    if (!sign && c != '.' && !is_word_byte(c)) break;
  }
  return length;
}

std::size_t symbol_length(std::string_view rest) {
  for (const std::string_view symbol : long_symbols) {
    if (rest.starts_with(symbol)) return symbol.size();
  }
  return short_symbols.contains(rest[0]) ? 1 : 0;
}

/// Block comments nest. 0 for one that never ends.
std::size_t block_comment_length(std::string_view rest) {
  int open = 0;
  for (std::size_t at = 0; at + 1 < rest.size(); ++at) {
    const std::string_view pair = rest.substr(at, 2);
    if (pair != "/*" && pair != "*/") continue;
    open += pair == "/*" ? 1 : -1;
    ++at;
    if (open == 0) return at + 1;
  }
  return 0;
}

}  // namespace

Result<std::vector<Token>> lex(std::string_view source) {
  std::vector<Token> tokens;
  Position at;
  const auto skip = [&](std::size_t length) {
    for (const char c : source.substr(0, length)) {
      at = c == '\n' ? Position{at.line + 1, 1} : Position{at.line, at.column + 1};
    }
    source.remove_prefix(length);
  };
  const auto take = [&](Token::Kind kind, std::size_t length) {
    tokens.push_back({kind, source.substr(0, length), at});
    skip(length);
  };

  while (!source.empty()) {
    const char c = source[0];
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      skip(1);
    } else if (source.starts_with("//")) {
      skip(std::min(source.find('\n'), source.size()));
    } else if (source.starts_with("/*")) {
      const std::size_t length = block_comment_length(source);
      if (length == 0) return fail_at(at, "this comment never ends");
      skip(length);
    } else if (is_ascii_digit(c) || (c == '.' && source.size() > 1 && is_ascii_digit(source[1]))) {
      take(Token::Kind::Number, number_length(source));
    } else if (is_word_byte(c)) {
      take(Token::Kind::Word, word_length(source));
    } else if (const std::size_t length = symbol_length(source)) {
      take(Token::Kind::Symbol, length);
    } else {
      return fail_at(at, "`{}` has no meaning here", c);
    }
  }
  take(Token::Kind::End, 0);
  return tokens;
}

}  // namespace platform::gpu::wgsl
