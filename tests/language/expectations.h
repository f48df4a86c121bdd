// What the comments of a document under tests/language/ say of it. Each speaks of the last item
// that starts on or above its line:
//
//     x = 1 + 1    # => 2                  the value's display text, exactly
//     y = 2 ^ 63   # refuses: overflow     a refusal whose text holds these words
//     z = scal     # error: did you mean   a diagnostic on this very line that holds these words
//     while true { n <- n + "a" }  # fails: Str     stepping the update ends in such a failure
//     # steps: 3                           so many passes over the updates come before all checks
//
// A binding without such a comment must give a value, and any other diagnostic or failed step fails
// the test. Documents whose names start with `_` are only used by others.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace test {

struct Expectation {
  enum class Kind { Gives, Refuses, Error, Fails };

  Kind kind;
  std::string text;
  std::size_t line;
  std::size_t item_line;  ///< Where the item starts; 0 above the first.
};

struct Expectations {
  std::vector<Expectation> stated;
  std::size_t steps = 0;

  static Expectations read(std::string_view source);

  /// Those of one kind about the item that starts on `item_line`.
  std::vector<Expectation> about(std::size_t item_line, Expectation::Kind kind) const;
};

}  // namespace test
