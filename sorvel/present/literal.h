// Values written back into documents, as source that reads back to them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sorvel/value/value.h"

namespace sorvel::literal {

/// Nothing for a value without a literal form: a view, a colour, most fields, or whatever holds a
/// number that is not finite. A rotation is rounded as by `turn`; all else is exact.
std::optional<std::string> value_literal(const value::Value& value);

/// A text in double quotes on one line: tabs and line feeds are escaped, as is every character
/// that a terminal may take for a command.
std::string one_line_string(std::string_view text);

/// A Map's key as a literal writes it: bare when it is a name, and otherwise a quoted text in
/// parentheses.
std::string map_key(std::string_view key);

/// Why the durable port `port` cannot hold `value`; nothing when it can.
std::optional<std::string> durable_refusal(std::string_view port, const value::Value& value);

/// `x` to a ten-thousandth of `scale`, keeping at least its own leading digits.
double round_display(double x, double scale);

/// An angle in radians, to a ten-thousandth.
std::string turn(double angle);

/// The byte offset of the first `wanted` that lies outside double-quoted strings.
std::optional<std::size_t> find_bare(std::string_view text, char wanted);

struct Write {
  std::size_t line;   ///< Where the port's declaration starts in the text as given, from 1.
  std::string text;   ///< Its new value, as a literal.
  std::string fiber;  ///< A fiber for the head to state, where the literal alone reads at another.
};

/// `source` with the whole value of each named `port` replaced, however many lines it spans. Heads
/// and trailing comments stay, and line ends become line feeds. Of two writes to one port the later
/// holds. Refused when a line starts no port, a write states a fiber where the head states one
/// already, or the result would have a new syntax error.
Result<std::string> rewrite(std::string_view source, std::span<const Write> writes);

}  // namespace sorvel::literal
