// Reading typed lines at a terminal, with editing, a history kept in a file, and completion on Tab.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_cli::repl {

struct Completions {
  std::size_t typed = 0;  ///< The bytes before the cursor that the labels would replace.
  std::vector<std::string> labels;
};

class LineEditor {
 public:
  /// Given the line so far and the cursor's byte offset in it.
  using Complete = std::function<Completions(std::string_view line, std::size_t cursor)>;

  /// On the terminal of standard input and output. The history starts from `history`, which it
  /// keeps up to date, when that can be read.
  LineEditor(std::filesystem::path history, Complete complete);
  ~LineEditor();

  /// A line without its line feed, or nothing at the end of the input.
  std::optional<std::string> read(std::string_view prompt);

 private:
  struct State;

  std::unique_ptr<State> state_;
};

/// Under `XDG_STATE_HOME`, or where that is by default.
std::filesystem::path history_path();

}  // namespace sorvel_cli::repl
