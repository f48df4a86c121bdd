#include "platform/line/line_editor.h"

#include "platform/os/module.h"

namespace platform::line {

Result<std::unique_ptr<LineEditor>> open_line_editor(std::filesystem::path history,
                                                     Complete complete) {
  return TRY(os::open_module<Module>("line"))->open(std::move(history), std::move(complete));
}

}  // namespace platform::line
