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

#include "base/result.h"

namespace platform::line {

struct Completions {
  std::size_t typed = 0;  ///< The bytes before the cursor that the labels would replace.
  std::vector<std::string> labels;
};

/// Given the line so far and the cursor's byte offset in it.
using Complete = std::function<Completions(std::string_view line, std::size_t cursor)>;

/// On the terminal of standard input and output.
class LineEditor {
 public:
  virtual ~LineEditor() = default;

  /// A line without its line feed, or nothing at the end of the input.
  virtual std::optional<std::string> read(std::string_view prompt) = 0;
};

/// The history starts from the file `history`, when it can be read, and is kept there. Fails when
/// the module cannot be loaded.
Result<std::unique_ptr<LineEditor>> open_line_editor(std::filesystem::path history,
                                                     Complete complete);

class Module {
 public:
  virtual std::unique_ptr<LineEditor> open(std::filesystem::path history, Complete complete) = 0;

 protected:
  ~Module() = default;
};

}  // namespace platform::line
