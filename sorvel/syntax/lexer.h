// The lexical facts that the grammar does not state: the reserved words, and what the characters
// of a string literal mean.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::lexer {

/// The reserved words, in the order in which completions offer them.
inline constexpr std::array<std::string_view, 28> keywords = {
    "use",  "as",    "module", "port",  "state", "fiber", "affine", "every", "fold", "reduce",
    "for",  "each",  "in",     "while", "with",  "but",   "of",     "tap",   "if",   "then",
    "else", "match", "and",    "or",    "not",   "true",  "false",  "none"};

bool is_keyword(std::string_view word);

/// The value of the text between a literal's two quotes. `\n` and `\t` are a line feed and a tab,
/// `\u{1b}` the character of a code point written in one to six hexadecimal digits, and a backslash
/// before any other character gives that character.
std::string string_text(std::string_view body);

/// The sentence that refuses the first `\u{` in `body` that writes no character, or none when each
/// writes one. (`string_text` would read such an escape as plain text.)
std::optional<std::string> malformed_escape(std::string_view body);

/// The spaces and tabs that open every line of `text` that is not blank, as a view into it.
std::string_view common_indent(std::string_view text);

/// The value of the text between triple quotes: it loses one leading line break and its common
/// indentation, and knows no escapes.
std::string triple_text(std::string_view content);

/// `triple_text` over the texts between the holes of `f"""…"""`, read as one literal in which a
/// hole is a character that is not blank. Gives one text for each piece.
std::vector<std::string> triple_pieces(const std::vector<std::string>& pieces);

}  // namespace sorvel::lexer
