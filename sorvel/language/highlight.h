// Colours source by its words and their neighbours. Nothing is parsed, so half-typed text works.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::highlight {

enum class Capture : std::uint8_t {
  Comment,
  String,
  Number,
  Boolean,
  Keyword,
  KeywordOperator,
  Operator,
  Bracket,
  Delimiter,
  Variable,
  Port,
  Namespace,
  Function,
  BuiltinFunction,
  Constructor,
  Type,
  Property,
  BuiltinConstant,
};

/// As the highlight queries of tree-sitter spell it: "punctuation.bracket".
std::string_view name(Capture capture);

/// "hl-punctuation-bracket"
std::string html_class(Capture capture);

/// Appends `text` as the content of an HTML element.
void escape_into(std::string& out, std::string_view text);

/// The text with each span in a `span` element of its class, and nothing around it.
std::string html(std::string_view text);

/// The token dump.
std::string json(std::string_view text);

}  // namespace sorvel::highlight
