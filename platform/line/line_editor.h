// Reading typed lines at a terminal, with editing, a history kept in a file, and completion on Tab.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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

struct Typed {
  enum Kind : std::uint8_t {
    Line,       ///< Entered, and without its line feed.
    Abandoned,  ///< Ctrl-C, or a SIGINT that came while the line was read.
    End,        ///< Ctrl-D on an empty line, or the end of the input.
  };

  Kind kind = End;
  std::string line{};
};

/// On the terminal of standard input and output. Ctrl-C abandons the line rather than raising a
/// signal, and so does a SIGINT sent while a line is read; no signal is sent on to the process
/// group.
class LineEditor {
 public:
  virtual ~LineEditor() = default;

  virtual Typed read(std::string_view prompt) = 0;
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
