// The text of a prompt session: the items entered so far, in which a later item takes the place of
// an earlier one of its name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sorvel_cli::repl {

class SessionText {
 public:
  /// A text that is a whole document already, such as a file's.
  explicit SessionText(std::string_view text = "");

  /// This text with the items of `entered` after it. Each replaces every earlier item of its
  /// name, unless both are functions of different arities; a `use` line replaces the same line.
  SessionText joined(std::string_view entered) const;

  std::string text() const;

  /// Writes `literal` as the value of the durable port `name`, where it is declared.
  Result<> write_port(std::string_view name, std::string_view literal);

 private:
  struct Key {
    std::string name;
    std::optional<std::size_t> arity;  ///< A function's.

    bool replaces(const Key& earlier) const;
  };

  /// One top-level item, with the doc strings, comments and blank lines above it.
  struct Entry {
    std::string text;
    std::vector<Key> keys;
  };

  static std::vector<Entry> entries_of(std::string_view text);

  std::vector<Entry> entries_;
};

}  // namespace sorvel_cli::repl
