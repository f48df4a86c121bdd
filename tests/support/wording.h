// What no message of the program may show its user: its insides in place of the document's own
// words. The runners that see the program's messages (the language documents', the engines'
// comparison and the command line's) hand each one here, so that every refusal the tests produce
// is judged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace test {

/// What `message` shows of the program's insides, named for a reader: a regular expression, a
/// doubled or nested backtick, an argument that the call left out spelled `absent`, an internal
/// callee such as `(rows)`, or an item number of a list of work. None when it shows nothing.
std::optional<std::string> inside_words(std::string_view message);

/// Fails the running test, at the caller's line, when `message` shows the program's insides.
void expect_own_words(std::string_view message);

}  // namespace test
